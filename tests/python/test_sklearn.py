"""orvel.CRF, the estimator: its token forms, tagging, scoring, parameters,
pickling, held-out data and scikit-learn's model selection."""

import inspect
import pickle
import warnings

import pytest

import orvel
from conftest import SENTENCES, TEMPLATE

WORDS = [[w for w, _, _ in s] for s in SENTENCES]
TAGS = [[p for _, p, _ in s] for s in SENTENCES]
CHUNKS = [[c for _, _, c in s] for s in SENTENCES]


def word_features(words, tags):
    """sklearn-crfsuite style feature dicts of one sentence."""
    out = []
    for i, w in enumerate(words):
        out.append({
            "w": w.lower(), "tag": tags[i], "title": w.istitle(),
            "w[-1]": words[i - 1].lower() if i else "BOS",
            "len": len(w), "tags": {"next": tags[i + 1] if i + 1 < len(words) else "EOS"},
        })
    return out


def as_strings(token):
    """The feature strings the estimator reads a feature dict as."""
    out = []
    for key, value in token.items():
        if value is True:
            out.append(key)
        elif isinstance(value, dict):
            out.extend(key + ":" + k + "=" + v for k, v in value.items())
        elif value is not False:
            out.append("%s=%s" % (key, value))
    return out


X = [word_features(w, t) for w, t in zip(WORDS, TAGS)]
X_STRINGS = [[as_strings(token) for token in s] for s in X]


@pytest.fixture(scope="module")
def fitted():
    return orvel.CRF(max_iterations=50).fit(X, CHUNKS)


def test_it_learns_the_training_data(fitted):
    assert fitted.predict(X) == CHUNKS
    assert fitted.score(X, CHUNKS) == 1.0
    assert fitted.classes_ == sorted({c for s in CHUNKS for c in s})
    assert fitted.classes_ == list(fitted.tagger_.labels)
    assert fitted.model_bytes_ and fitted.training_log_
    assert fitted.train_result_.iterations == len(fitted.training_log_)


def test_feature_dicts_and_their_strings_make_the_same_model(fitted):
    again = orvel.CRF(max_iterations=50).fit(X_STRINGS, CHUNKS)
    assert again.model_bytes_ == fitted.model_bytes_
    assert again.predict(X_STRINGS) == fitted.predict(X)


def test_feature_order_within_a_token_does_not_matter(fitted):
    reordered = [[dict(reversed(list(t.items()))) for t in s] for s in X]
    # The same weights, summed in another order.
    for a, b in zip(fitted.predict_marginals(reordered), fitted.predict_marginals(X)):
        assert [pytest.approx(m, rel=1e-5) for m in a] == b


def test_column_tuples_with_a_template_train_as_orvel_train_does(tmp_path):
    rows = [[(w, p) for w, p, _ in s] for s in SENTENCES]
    crf = orvel.CRF(template=TEMPLATE, max_iterations=50).fit(rows, CHUNKS)
    (tmp_path / "template").write_text(TEMPLATE)
    orvel.train(tmp_path / "template", SENTENCES, tmp_path / "model",
                max_iterations=50, quiet=True)
    assert crf.model_bytes_ == (tmp_path / "model").read_bytes()
    tagger = orvel.Tagger(tmp_path / "model")
    assert crf.predict(rows) == [tagger.tag(r) for r in rows]
    path_template = tmp_path / "template"
    by_path = orvel.CRF(template=path_template, max_iterations=50).fit(rows, CHUNKS)
    assert by_path.model_bytes_ == crf.model_bytes_
    with pytest.raises(TypeError, match="trained on column tuples"):
        crf.predict([[{"w": "He"}]])


def test_features_with_blanks_percent_signs_and_empty_text_stay_apart():
    # Each pair differs only where the column file needs escapes; the label
    # follows the feature, so a model that mixed them up would miss.
    pairs = [("a b", "a%20b"), ("x\ty", "x%09y"), ("", "%"), ("p%", "p%25"),
             ("n\nl", "n%0Al")]
    X_, y_ = [], []
    for left, right in pairs:
        X_ += [[[left]], [[right]]]
        y_ += [["L"], ["R"]]
    crf = orvel.CRF(max_iterations=100).fit(X_ * 3, y_ * 3)
    assert crf.predict(X_) == y_


def test_marginals_are_distributions_over_the_classes(fitted):
    marginals = fitted.predict_marginals(X)
    assert [len(s) for s in marginals] == [len(s) for s in X]
    for sentence in marginals:
        for token in sentence:
            assert sorted(token) == fitted.classes_
            assert sum(token.values()) == pytest.approx(1.0)
    assert fitted.predict_marginals_single(X[1]) == marginals[1]
    assert fitted.predict_single(X[2]) == fitted.predict(X)[2]


def test_empty_sentences_tag_as_empty(fitted):
    assert fitted.predict([[], X[0]]) == [[], CHUNKS[0]]
    assert fitted.predict_marginals([[]]) == [[]]


def test_a_token_wider_than_any_training_token_is_cut_with_a_warning(fitted):
    wide = [dict(X[0][0], **{"extra%d" % k: "v" for k in range(8)})] + X[0][1:]
    with pytest.warns(RuntimeWarning, match="1 tokens of X have more features"):
        assert fitted.predict([wide])[0][1:] == CHUNKS[0][1:]


@pytest.mark.parametrize("token, error, match", [
    ({"w": "a", "weight": 0.5}, ValueError, "real value 0.5.*no real-valued"),
    ({"w": "a", "bias": 1.0}, ValueError, "'bias' has the real value"),
    ({"w": "a", "deep": {"x": 2.5}}, ValueError, "'deep:x' has the real value"),
    ({"w": None}, TypeError, "feature 'w' must be a str, int, bool or dict"),
    ({1: "a"}, TypeError, "feature names must be str"),
    (["w=a", 3], TypeError, "a feature string must be str"),
    (5, TypeError, "must be a dict of features or a list of feature strings"),
])
def test_tokens_it_cannot_read_are_refused(token, error, match):
    with pytest.raises(error, match=match):
        orvel.CRF().fit([[token]], [["O"]])


def test_numpy_values_are_read_as_python_ones():
    np = pytest.importorskip("numpy")
    with pytest.raises(ValueError, match="real value"):
        orvel.CRF().fit([[{"w": np.float64(0.5)}]], [["O"]])
    a = orvel.CRF(max_iterations=20).fit(
        [[{"n": np.int64(3), "b": np.bool_(True), "f": np.bool_(False)}, {"n": 4}]],
        [["O", "X"]])
    b = orvel.CRF(max_iterations=20).fit([[["n=3", "b"], ["n=4"]]], [["O", "X"]])
    assert a.model_bytes_ == b.model_bytes_


@pytest.mark.parametrize("X_, y_, error, match", [
    ([[{"w": "a"}]], [["O"], ["O"]], ValueError, "1 sentences but its labels 2"),
    ([[{"w": "a"}, {"w": "b"}]], [["O"]], ValueError, "sentence 0 of X has 2 tokens but 1 labels"),
    ([[{"w": "a"}]], [["B NP"]], ValueError, "label 'B NP' of token 0 of sentence 0"),
    ([[{"w": "a"}]], [[""]], ValueError, "label '' of token 0"),
    ([[{"w": "a"}]], [[7]], TypeError, "label of token 0 of sentence 0 of X must be str"),
    ([[{"w": "a"}]], None, ValueError, "X needs its labels"),
    ("text", [["O"]], TypeError, "X must be a list of sentences"),
    (["text"], [["O"]], TypeError, "sentence 0 of X must be a list of tokens"),
    ([[{"w": "a"}]], ["O"], TypeError, "sentence 0 of the labels of X must be a list"),
])
def test_bad_training_data_is_refused_before_training(X_, y_, error, match):
    with pytest.raises(error, match=match):
        orvel.CRF().fit(X_, y_)


def test_a_token_too_wide_for_the_training_file_is_refused():
    token = ["f%d=%s" % (k, "v" * 40) for k in range(200)]
    with pytest.raises(ValueError, match="which holds less than 8192"):
        orvel.CRF().fit([[token]], [["O"]])
    with pytest.raises(ValueError, match="1100 features; a token has at most 1023"):
        orvel.CRF().fit([[["f%d" % k for k in range(1100)]]], [["O"]])


def test_a_failed_training_raises_the_library_error_and_leaves_it_unfitted(fitted):
    crf = pickle.loads(pickle.dumps(fitted))
    with pytest.raises(orvel.OrvelError):
        crf.set_params(algorithm="no-such").fit(X, CHUNKS)
    assert not hasattr(crf, "tagger_")
    with pytest.raises(ValueError, match="not fitted"):
        crf.predict(X)


@pytest.mark.parametrize("method", ["predict", "predict_marginals", "score"])
def test_using_it_before_fit_raises_not_fitted(method):
    args = (X, CHUNKS) if method == "score" else (X,)
    with pytest.raises(ValueError, match="not fitted yet") as raised:
        getattr(orvel.CRF(), method)(*args)
    assert isinstance(raised.value, AttributeError)


@pytest.mark.parametrize("gold, predicted, f1, accuracy", [
    ([["B-NP", "I-NP", "O"]], [["B-NP", "I-NP", "O"]], 1.0, 1.0),
    # One of two chunks right, one spurious: P 1/2, R 1/2.
    ([["B-NP", "O", "B-VP"]], [["B-NP", "B-VP", "O"]], 0.5, 1 / 3),
    # A chunk cut short is wrong as a whole.
    ([["B-NP", "I-NP", "I-NP"]], [["B-NP", "I-NP", "O"]], 0.0, 2 / 3),
    # E and S close chunks; I after O opens one.
    ([["S-LOC", "B-PER", "E-PER"]], [["S-LOC", "I-PER", "E-PER"]], 1.0, 2 / 3),
    ([["O", "O"], ["B-X"]], [["O", "O"], ["O"]], 0.0, 2 / 3),
])
def test_chunk_score_follows_the_library_rules(gold, predicted, f1, accuracy):
    figures = orvel._orvel._chunk_score(gold, predicted)
    assert figures["f1"] == pytest.approx(f1)
    assert figures["accuracy"] == pytest.approx(accuracy)


@pytest.mark.parametrize("gold, predicted, match", [
    ([["O"]], [["O", "O"]], "1 gold labels but 2 predicted"),
    ([["O"], ["O"]], [["O"]], "different numbers of sentences"),
])
def test_chunk_score_refuses_sentences_that_do_not_pair_up(gold, predicted, match):
    with pytest.raises(orvel.OrvelError, match=match):
        orvel._orvel._chunk_score(gold, predicted)


def test_score_is_chunk_f1_for_chunk_labels_and_accuracy_otherwise(fitted):
    # "the deficit" cut in two in the gold labels: 16 gold chunks, 15
    # predicted, 14 of them right; with one wrong tag 18 of 19 tokens.
    gold = [list(s) for s in CHUNKS]
    gold[0][3] = "B-NP"
    assert fitted.score(X, gold) == pytest.approx(28 / 31)
    tagger = orvel.CRF(max_iterations=50).fit(X_STRINGS, TAGS)
    wrong = [list(s) for s in TAGS]
    wrong[0][0] = "NN"
    assert tagger.score(X_STRINGS, TAGS) == 1.0
    assert tagger.score(X_STRINGS, wrong) == pytest.approx(18 / 19)


def test_get_params_gives_every_init_argument_as_set():
    names = [p for p in inspect.signature(orvel.CRF).parameters]
    crf = orvel.CRF(c=0.25, algorithm="MIRA", threads=2)
    params = crf.get_params()
    assert list(params) == names
    assert (params["c"], params["algorithm"], params["threads"]) == (0.25, "MIRA", 2)
    assert crf.set_params(c=4.0, min_freq=2) is crf
    assert (crf.c, crf.min_freq) == (4.0, 2)
    with pytest.raises(ValueError, match="invalid parameter 'C' for CRF"):
        crf.set_params(C=1.0)
    assert repr(crf) == "CRF(algorithm='MIRA', c=4.0, min_freq=2, threads=2)"


@pytest.mark.parametrize("params, match", [
    ({"c": "1.0"}, "parameter c must be a number, not '1.0'"),
    ({"eta": None}, "parameter eta must be a number"),
    ({"min_freq": 1.5}, "parameter min_freq must be an int"),
    ({"threads": True}, "parameter threads must be an int"),
    ({"max_iterations": "10"}, "parameter max_iterations must be an int or None"),
    ({"algorithm": 1}, "parameter algorithm must be a str"),
    ({"template": 3}, "template must be None, the text of a template"),
])
def test_a_parameter_of_the_wrong_type_is_named(params, match):
    with pytest.raises(TypeError, match=match):
        orvel.CRF(**params).fit(X, CHUNKS)


@pytest.mark.parametrize("params, match", [
    ({"threads": 0}, "threads must be between 1 and 65535"),
    ({"c": -1.0}, "C must be >= 0.0"),
    ({"eta": 0.0}, "eta must be > 0.0"),
    ({"algorithm": "MIRA", "threads": 2}, "MIRA doesn't support"),
])
def test_a_parameter_out_of_range_fails_with_the_trainer_message(params, match):
    with pytest.raises(orvel.OrvelError, match=match):
        orvel.CRF(**params).fit(X, CHUNKS)


@pytest.mark.parametrize("params, check", [
    ({"min_freq": 2}, lambda a, b: a.train_result_.features < b.train_result_.features),
    ({"c": 1e-4}, lambda a, b: a.model_bytes_ != b.model_bytes_),
    ({"max_iterations": 3}, lambda a, b: a.train_result_.iterations == 3),
    ({"algorithm": "MIRA"}, lambda a, b: a.training_log_[0].kkt is not None),
    ({"threads": 3}, lambda a, b: a.model_bytes_ == b.model_bytes_),
])
def test_each_parameter_reaches_the_trainer(params, check, fitted):
    params = dict({"max_iterations": 50}, **params)
    assert check(orvel.CRF(**params).fit(X, CHUNKS), fitted)


def test_training_is_quiet_unless_verbose(capfd):
    orvel.CRF(max_iterations=3).fit(X, CHUNKS)
    assert capfd.readouterr().out == ""
    orvel.CRF(max_iterations=3, verbose=True).fit(X, CHUNKS)
    assert "iter=" in capfd.readouterr().out


def test_a_pickled_estimator_tags_as_the_original(fitted):
    again = pickle.loads(pickle.dumps(fitted))
    assert again.model_bytes_ == fitted.model_bytes_
    assert again.classes_ == fitted.classes_
    assert again.predict_marginals(X) == fitted.predict_marginals(X)
    assert again.tagger_ is not fitted.tagger_
    unfitted = pickle.loads(pickle.dumps(orvel.CRF(c=3.0)))
    assert unfitted.c == 3.0 and not hasattr(unfitted, "tagger_")


def test_held_out_data_goes_to_train_as_its_training_rows(monkeypatch):
    seen = {}
    real = orvel.train

    def train(template, data, model, devel=None, **kw):
        seen["devel"], seen["data"] = devel, data
        return real(template, data, model, **kw)

    monkeypatch.setattr(orvel, "train", train)
    orvel.CRF(max_iterations=5).fit(X[:2], CHUNKS[:2], X_dev=X[2:], y_dev=CHUNKS[2:])
    columns = len(seen["data"][0][0]) - 1
    assert [[row[-1] for row in s] for s in seen["devel"]] == CHUNKS[2:]
    assert all(len(row) == columns + 1 for s in seen["devel"] for row in s)
    with pytest.raises(ValueError, match="y_dev is given without X_dev"):
        orvel.CRF().fit(X, CHUNKS, y_dev=CHUNKS)
    with pytest.raises(ValueError, match="X_dev needs its labels"):
        orvel.CRF().fit(X, CHUNKS, X_dev=X)


HAS_DEVEL = "devel" in inspect.signature(orvel.train).parameters


@pytest.mark.skipif(not HAS_DEVEL, reason="orvel.train takes no held-out data yet")
def test_held_out_figures_are_in_the_training_log():
    crf = orvel.CRF(max_iterations=5).fit(X[:3], CHUNKS[:3], X_dev=X[3:], y_dev=CHUNKS[3:])
    assert crf.training_log_
    assert crf.predict(X[:3]) is not None


@pytest.mark.skipif(HAS_DEVEL, reason="orvel.train takes held-out data")
def test_held_out_data_is_skipped_with_a_warning_where_train_takes_none():
    with pytest.warns(RuntimeWarning, match="X_dev and y_dev are not used"):
        crf = orvel.CRF(max_iterations=5).fit(X[:3], CHUNKS[:3], X_dev=X[3:],
                                              y_dev=CHUNKS[3:])
    assert crf.predict(X[:3])


def test_importing_orvel_needs_no_scikit_learn(tmp_path):
    import subprocess
    import sys
    blocker = tmp_path / "sklearn.py"
    blocker.write_text("raise ImportError('no scikit-learn here')\n")
    script = ("import sys, orvel; crf = orvel.CRF(max_iterations=3)\n"
              "print('sklearn' in sys.modules)\n"
              "try:\n    crf.predict([[]])\nexcept ValueError as e:\n"
              "    print(type(e).__name__)\n")
    out = subprocess.run([sys.executable, "-c", script], cwd=tmp_path,
                         capture_output=True, text=True, check=False,
                         env=dict(__import__("os").environ,
                                  PYTHONPATH=str(tmp_path) + ":" +
                                  __import__("os").environ.get("PYTHONPATH", "")))
    assert out.returncode == 0, out.stderr
    assert out.stdout == "False\nNotFittedError\n"


# -- scikit-learn's model selection ---------------------------------------

def corpus(n):
    """n sentences, the conftest ones again and again."""
    return [X[k % len(X)] for k in range(n)], [CHUNKS[k % len(X)] for k in range(n)]


def test_clone_makes_an_unfitted_copy_with_the_same_parameters(fitted):
    base = pytest.importorskip("sklearn.base")
    copy = base.clone(fitted.set_params(c=2.0))
    assert copy.get_params() == fitted.get_params()
    assert not hasattr(copy, "tagger_")


def test_cross_val_score_scores_each_fold():
    model_selection = pytest.importorskip("sklearn.model_selection")
    X_, y_ = corpus(12)
    scores = model_selection.cross_val_score(orvel.CRF(max_iterations=30), X_, y_, cv=3)
    assert len(scores) == 3 and all(s == 1.0 for s in scores)


def test_grid_search_picks_parameters_and_refits():
    model_selection = pytest.importorskip("sklearn.model_selection")
    X_, y_ = corpus(12)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        search = model_selection.GridSearchCV(
            orvel.CRF(max_iterations=30),
            {"c": [0.5, 2.0], "algorithm": ["CRF", "CRF-L1"]}, cv=3).fit(X_, y_)
    assert set(search.best_params_) == {"c", "algorithm"}
    assert len(search.cv_results_["mean_test_score"]) == 4
    assert search.best_estimator_.predict(X_[:2]) == y_[:2]
    assert search.score(X_, y_) == 1.0


def test_the_docs_example_runs_as_it_stands(tmp_path):
    import os
    import re
    import subprocess
    import sys
    page = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md")
    text = open(page, encoding="utf-8").read().split("\n## orvel.CRF", 1)[1]
    blocks = re.findall(r"```python\n(.*?)```", text, re.S)
    assert len(blocks) == 1
    out = subprocess.run([sys.executable, "-c", blocks[0]], cwd=tmp_path,
                         capture_output=True, text=True, check=False)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0] == "['B-NP', 'B-PP', 'B-VP', 'I-NP']"
    assert lines[2:] == ["True", "1.0"]
