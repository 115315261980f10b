"""orvel.Tagger: tagging, marginals, n-best, properties, threads, errors."""

import math
import os
import threading

import pytest

import orvel
from conftest import SENTENCES, column_text, program, run, runs_without_the_gil

WORDS = [[row[:2] for row in s] for s in SENTENCES]
UNSEEN = [("They", "PRP"), ("reckon", "VBP"), ("a", "DT"), ("loss", "NN")]


def orvel_test_labels(model, sentences, tmp_path, options=()):
    """The labels orvel-test gives the same sentences."""
    path = tmp_path / "test.data"
    path.write_text(column_text(sentences))
    out = run([program("orvel-test"), "-m", str(model), *options, str(path)])
    assert out.returncode == 0, out.stderr
    blocks = out.stdout.decode().strip("\n").split("\n\n")
    return [[line.split("\t")[-1] for line in b.split("\n")] for b in blocks]


def test_properties(tagger):
    assert tagger.labels == ("B-NP", "B-PP", "B-VP", "I-NP")
    assert tagger.column_count == 2
    assert tagger.nbest_size == 0


def test_tag_matches_the_cpp_tagger(model, tagger, tmp_path):
    sentences = WORDS + [UNSEEN]
    expected = orvel_test_labels(model, sentences, tmp_path)
    assert [tagger.tag(s) for s in sentences] == expected
    # The training sentences are learned.
    assert [tagger.tag(s) for s in WORDS] == [[r[2] for r in s] for s in SENTENCES]


@pytest.mark.parametrize("rows", [
    [list(r) for r in UNSEEN],                  # lists
    [tuple(r) for r in UNSEEN],                 # tuples
    tuple(tuple(r) for r in UNSEEN),            # a tuple of rows
    (tuple(r) for r in UNSEEN),                 # any iterable of rows
    [r + ("B-NP",) for r in UNSEEN],            # an extra answer column
    [tuple(c.encode() for c in r) for r in UNSEEN],  # bytes columns
])
def test_row_forms_agree(tagger, rows):
    assert tagger.tag(rows) == tagger.tag(UNSEEN)


def test_plain_string_rows(one_column_model, tmp_path):
    t = orvel.Tagger(one_column_model)
    assert t.column_count == 1
    words = [w for w, _, _ in SENTENCES[0]]
    assert t.tag(words) == t.tag([(w,) for w in words])
    assert t.tag(words) == orvel_test_labels(one_column_model, [[(w,) for w in words]], tmp_path)[0]


def test_non_ascii_columns(one_column_model):
    t = orvel.Tagger(one_column_model)
    labels = t.tag(["北京", "é", "\U0001F600"])
    assert len(labels) == 3 and all(l in t.labels for l in labels)


def test_empty_sentence(tagger):
    assert tagger.tag([]) == []
    m = tagger.tag_marginals([])
    assert m.labels == [] and m.marginals == [] and m.probability == 1.0
    assert list(tagger.nbest([], 3)) == [([], 0.0, 1.0)]


def test_marginals(tagger, model, tmp_path):
    m = tagger.tag_marginals(UNSEEN)
    assert m.labels == tagger.tag(UNSEEN)
    assert len(m.marginals) == len(UNSEEN)
    for label, row in zip(m.labels, m.marginals):
        assert set(row) == set(tagger.labels)
        assert math.isclose(sum(row.values()), 1.0, rel_tol=1e-9)
        assert all(0.0 <= p <= 1.0 for p in row.values())
    # The sentence probability is the first n-best entry's.
    assert math.isclose(m.probability, next(tagger.nbest(UNSEEN, 1))[2], rel_tol=1e-12)
    # orvel-test -v 2 prints the same marginals to six places.
    path = tmp_path / "one.data"
    path.write_text(column_text([UNSEEN]))
    out = run([program("orvel-test"), "-m", str(model), "-v", "2", str(path)])
    rows = [l.split("\t") for l in out.stdout.decode().splitlines()[1:] if l]
    for row, marginal in zip(rows, m.marginals):
        printed = [float(c.split("/")[1]) for c in row[-len(tagger.labels):]]
        assert printed == pytest.approx([marginal[l] for l in tagger.labels], abs=1e-6)
    # Marginals leave plain tagging as it was.
    assert tagger.tag(UNSEEN) == m.labels


def test_nbest(tagger):
    rows = UNSEEN[:2]
    results = list(tagger.nbest(rows, 100))
    # Two rows of four labels: every sequence once, best first.
    assert len(results) == 16
    assert len({tuple(r[0]) for r in results}) == 16
    assert results[0][0] == tagger.tag(rows)
    costs = [r[1] for r in results]
    assert costs == sorted(costs, reverse=True)
    assert math.isclose(sum(r[2] for r in results), 1.0, rel_tol=1e-9)
    # Probability and score agree: p = exp(cost - Z) with one Z.
    z = [r[1] - math.log(r[2]) for r in results]
    assert max(z) - min(z) < 1e-6
    assert list(tagger.nbest(rows, 0)) == []
    assert [r[0] for r in tagger.nbest(rows, 3)] == [r[0] for r in results[:3]]


def test_nbest_defaults_to_the_tagger_option(model):
    t = orvel.Tagger(model, nbest=2)
    assert len(list(t.nbest(UNSEEN))) == 2
    # The option shapes result_text as orvel-test -n does.
    assert t.result_text(UNSEEN).count("# ") == 2


def test_result_text_is_orvel_test_output(model, tmp_path):
    path = tmp_path / "one.data"
    path.write_text(column_text([UNSEEN]))
    for options, kw in [((), {}), (("-v", "1"), {"verbose": 1}),
                        (("-n", "3"), {"nbest": 3}),
                        (("-c", "0.5"), {"cost_factor": 0.5})]:
        out = run([program("orvel-test"), "-m", str(model), *options, str(path)])
        assert orvel.Tagger(model, **kw).result_text(UNSEEN) == out.stdout.decode()


def test_cost_factor_changes_the_marginals(model):
    sharp = orvel.Tagger(model, cost_factor=4.0).tag_marginals(UNSEEN)
    flat = orvel.Tagger(model, cost_factor=0.25).tag_marginals(UNSEEN)
    assert sharp.probability > flat.probability


def test_one_tagger_per_thread(model):
    sentences = WORDS + [UNSEEN]
    expected = [orvel.Tagger(model).tag(s) for s in sentences]
    shared = orvel.Tagger(model)
    failures = []

    def work(t):
        try:
            for _ in range(200):
                for s, e in zip(sentences, expected):
                    if t.tag(s) != e or t.tag_marginals(s).labels != e:
                        failures.append("wrong labels")
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(repr(e))

    # Own taggers in parallel, and one tagger shared by several threads
    # (calls then wait for each other).
    threads = [threading.Thread(target=work, args=(orvel.Tagger(model),)) for _ in range(4)]
    threads += [threading.Thread(target=work, args=(shared,)) for _ in range(4)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert failures == []


def test_the_gil_is_released_while_tagging(tagger):
    long_sentence = UNSEEN * 10000
    assert runs_without_the_gil(lambda: tagger.tag(long_sentence))
    assert runs_without_the_gil(lambda: tagger.tag_marginals(long_sentence))


def broken_models(folder, model):
    good = model.read_bytes()
    cases = {
        "empty": b"",
        "text": b"this is not a model\n",
        "truncated": good[: len(good) // 2],
        "header only": good[:16],
    }
    paths = {}
    for name, content in cases.items():
        p = folder / name.replace(" ", "_")
        p.write_bytes(content)
        paths[name] = p
    return paths


@pytest.mark.parametrize("name", ["empty", "text", "truncated", "header only"])
def test_broken_model_raises(tmp_path, model, name):
    path = broken_models(tmp_path, model)[name]
    with pytest.raises(orvel.OrvelError) as e:
        orvel.Tagger(path)
    assert str(e.value)


@pytest.mark.parametrize("kwargs, message", [
    ({"nbest": -1}, "nbest"),
    ({"nbest": 2048}, "nbest"),
    ({"verbose": 8}, "verbose"),
    ({"verbose": -1}, "verbose"),
    ({"cost_factor": 0.0}, "cost factor must be positive"),
    ({"cost_factor": -2.0}, "cost factor must be positive"),
    ({"cost_factor": float("nan")}, "cost factor must be positive"),
    ({"cost_factor": float("inf")}, "cost factor must be a finite number"),
    # Its products with the weights would make every probability inf or NaN.
    ({"cost_factor": 1e300}, "cost factor 1e\\+300 is too large for this model"),
])
def test_bad_option_raises(model, kwargs, message):
    with pytest.raises(orvel.OrvelError, match=message):
        orvel.Tagger(model, **kwargs)


def test_missing_model_raises(tmp_path):
    with pytest.raises(orvel.OrvelError, match="no-such-model"):
        orvel.Tagger(tmp_path / "no-such-model")
    with pytest.raises(orvel.OrvelError, match="NUL"):
        orvel.Tagger("mo\0del")


@pytest.mark.parametrize("rows, error, message", [
    ([("He",)], orvel.OrvelError, r"row 0: .*x is small: size=1 xsize=2"),
    ([("He", "PRP"), ()], orvel.OrvelError, r"row 1: .*x is small: size=0"),
    (["He"], orvel.OrvelError, r"x is small"),
    ([("He", "P\0RP")], orvel.OrvelError, "NUL"),
    ([("He", 3)], TypeError, "column of row 0 must be str"),
    ([("He", None)], TypeError, "must be str"),
    ([5], TypeError, "row 0 must be a str"),
    ([{"He": "PRP"}], TypeError, "row 0"),
    # Lone surrogates have no UTF-8 form: refused in every column form.
    ([("He", "P\ud800")], ValueError,
     r"column of row 0 holds a lone surrogate \(U\+D800 at index 1\)"),
    ([("He", "PRP"), ("\udfff", "NN")], ValueError, r"column of row 1 .*U\+DFFF"),
    (["\udc80"], ValueError, "lone surrogate"),
    ("He PRP", TypeError, "not one string"),
    (42, TypeError, "list of rows"),
    (None, TypeError, "list of rows"),
])
def test_bad_rows_raise(tagger, rows, error, message):
    for call in (tagger.tag, tagger.tag_marginals, lambda r: tagger.nbest(r, 2),
                 tagger.result_text):
        with pytest.raises(error, match=message):
            call(rows)
    # The tagger is still good afterwards.
    assert tagger.tag(WORDS[0]) == [r[2] for r in SENTENCES[0]]


def test_error_messages_do_not_pile_up(tagger):
    for _ in range(3):
        with pytest.raises(orvel.OrvelError) as e:
            tagger.tag([("He",)])
    assert str(e.value).count("x is small") == 1


def test_nbest_rejects_a_negative_count(tagger):
    with pytest.raises(orvel.OrvelError, match="negative"):
        tagger.nbest(UNSEEN, -1)


def test_tagger_takes_path_objects(model):
    assert orvel.Tagger(os.fspath(model)).labels == orvel.Tagger(model).labels


@pytest.mark.parametrize("again", [
    lambda model, tmp: {"model": tmp / "no-such-model"},
    lambda model, tmp: {"model": model},
    lambda model, tmp: {"model": model, "nbest": 3},
])
def test_a_second_init_raises_and_leaves_the_tagger_as_it_was(model, tmp_path, again):
    t = orvel.Tagger(model)
    before = t.tag_marginals(WORDS[0])
    with pytest.raises(orvel.OrvelError, match="open already"):
        t.__init__(**again(model, tmp_path))
    assert t.tag_marginals(WORDS[0]) == before and t.nbest_size == 0


def test_init_after_a_failed_init_opens_the_tagger(model, tmp_path):
    t = orvel.Tagger.__new__(orvel.Tagger)
    with pytest.raises(orvel.OrvelError):
        t.__init__(tmp_path / "no-such-model")
    t.__init__(model)
    assert t.tag(WORDS[0]) == [r[2] for r in SENTENCES[0]]
