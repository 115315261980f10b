"""orvel.train: the same model bytes as orvel-learn, the result, the
progress callable, and every failure."""

import threading

import pytest

import orvel
from conftest import SENTENCES, TEMPLATE, column_text, program, run, runs_without_the_gil


def learn(corpus, model, options):
    out = run([program("orvel-learn"), *options, str(corpus / "template"),
               str(corpus / "train.data"), str(model)])
    assert out.returncode == 0, out.stderr
    return out.stdout.decode()


# orvel-learn options and the same through train().
OPTIONS = [
    ([], {}),
    (["-a", "CRF-L1", "-c", "0.3"], {"algorithm": "CRF-L1", "c": 0.3}),
    (["-a", "MIRA", "-c", "0.7"], {"algorithm": "MIRA", "c": 0.7}),
    (["-f", "2", "-e", "0.01"], {"freq": 2, "eta": 0.01}),
    (["-m", "3"], {"max_iterations": 3}),
    (["-p", "3"], {"threads": 3}),
    (["-a", "mira", "-H", "1"], {"algorithm": "mira", "shrinking_size": 1}),
    (["-a", "CRF-L1", "-c", "0.3", "--prune"],
     {"algorithm": "CRF-L1", "c": 0.3, "prune": True}),
]


@pytest.mark.parametrize("options, kwargs", OPTIONS)
def test_same_model_bytes_as_orvel_learn(corpus, tmp_path, options, kwargs):
    learn(corpus, tmp_path / "cli", options + ["-t"])
    result = orvel.train(corpus / "template", corpus / "train.data",
                         tmp_path / "py", text_model=True, quiet=True, **kwargs)
    assert (tmp_path / "py").read_bytes() == (tmp_path / "cli").read_bytes()
    assert (tmp_path / "py.txt").read_bytes() == (tmp_path / "cli.txt").read_bytes()
    # An iterable of sentences trains the same model as the file.
    orvel.train(corpus / "template", SENTENCES, tmp_path / "it", quiet=True, **kwargs)
    assert (tmp_path / "it").read_bytes() == (tmp_path / "cli").read_bytes()
    assert result.iterations >= 1
    assert result.features > 0 and result.seconds >= 0.0


def test_result_and_progress_agree_with_the_printed_lines(corpus, tmp_path, capfd):
    seen = []
    result = orvel.train(corpus / "template", corpus / "train.data",
                         tmp_path / "m", progress=seen.append)
    out = capfd.readouterr().out
    printed = [l for l in out.splitlines() if l.startswith("iter=")]
    assert "Number of features:  %d\n" % result.features in out
    assert len(seen) == len(printed) == result.iterations
    assert [s.iteration for s in seen] == list(range(result.iterations))
    assert result.objective == seen[-1].objective
    last = dict(kv.split("=") for kv in printed[-1].split())
    assert float(last["obj"]) == pytest.approx(seen[-1].objective, abs=1e-5)
    assert float(last["terr"]) == pytest.approx(seen[-1].token_error_rate, abs=1e-5)
    assert int(last["act"]) == seen[-1].active
    assert seen[-1].kkt is None and seen[0].diff == 1.0


def test_quiet_prints_nothing(corpus, tmp_path, capfd):
    seen = []
    orvel.train(corpus / "template", corpus / "train.data", tmp_path / "m",
                algorithm="MIRA", progress=seen.append, quiet=True)
    out = capfd.readouterr()
    assert out.out == "" and out.err == ""
    assert seen and seen[0].kkt is not None and seen[0].diff is None


def test_a_raising_progress_stops_training(corpus, tmp_path):
    calls = []

    def stop(figures):
        calls.append(figures)
        if figures.iteration == 1:
            raise KeyboardInterrupt("enough")

    with pytest.raises(KeyboardInterrupt, match="enough"):
        orvel.train(corpus / "template", corpus / "train.data", tmp_path / "m",
                    progress=stop, quiet=True)
    assert len(calls) == 2
    assert not (tmp_path / "m").exists()


def test_the_gil_is_released_while_training(corpus, tmp_path):
    # From a file, so that no Python I/O gives the GIL up on the way.
    data = tmp_path / "big.data"
    data.write_text(column_text(SENTENCES * 2000))
    assert runs_without_the_gil(lambda: orvel.train(
        corpus / "template", data, tmp_path / "m", quiet=True, max_iterations=5))


def test_threads_train_at_once(corpus, tmp_path, capfd):
    # Progress callables run on their training threads while other Python
    # threads train too, some printing: all finish with the same model.
    results = {}
    counts = {}

    def work(k):
        name = "m%d" % k
        counts[name] = 0

        def progress(figures):
            counts[name] += 1

        results[name] = orvel.train(corpus / "template", corpus / "train.data",
                                    tmp_path / name, quiet=k % 2 == 0,
                                    progress=progress)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    models = {(tmp_path / n).read_bytes() for n in results}
    assert len(results) == 4 and len(models) == 1
    assert all(counts[n] == r.iterations for n, r in results.items())
    # The two printing runs' lines, each whole.
    out = capfd.readouterr().out
    assert out.count("Number of sentences: %d\n" % len(SENTENCES)) == 2


def write(folder, name, text):
    path = folder / name
    path.write_text(text)
    return path


@pytest.mark.parametrize("setup, kwargs, error, message", [
    (lambda d: ("nope", "train.data"), {}, orvel.OrvelError, "nope"),
    (lambda d: ("template", "nope"), {}, orvel.OrvelError, "nope"),
    (lambda d: ("template", write(d, "bad", "a B-NP x\nb c\n\n")), {},
     orvel.OrvelError, "."),
    (lambda d: ("template", write(d, "empty", "")), {}, orvel.OrvelError, "."),
    (lambda d: ("template", "train.data"), {"algorithm": "SVM"},
     orvel.OrvelError, "unknown alogrithm: svm"),
    (lambda d: ("template", "train.data"), {"c": -1.0},
     orvel.OrvelError, "C must be >= 0.0"),
    (lambda d: ("template", "train.data"), {"eta": 0.0},
     orvel.OrvelError, "eta must be > 0.0"),
    (lambda d: ("template", "train.data"), {"threads": 0},
     orvel.OrvelError, "threads"),
    (lambda d: ("template", "train.data"), {"threads": 70000},
     orvel.OrvelError, "threads"),
    (lambda d: ("template", "train.data"), {"algorithm": "MIRA", "threads": 2},
     orvel.OrvelError, "MIRA doesn't support multi-thrading"),
    (lambda d: ("template", "train.data"), {"freq": -1}, orvel.OrvelError, "freq"),
    (lambda d: ("template", "train.data"), {"freq": 1000},
     orvel.OrvelError, "no feature occurs at least 1000 times"),
    (lambda d: ("template", "train.data"), {"max_iterations": -1},
     orvel.OrvelError, "max_iterations"),
    (lambda d: ("template", "train.data"), {"shrinking_size": 0},
     orvel.OrvelError, "shrinking"),
    (lambda d: ("template", "train.data"), {"progress": 3}, TypeError, "callable"),
    (lambda d: ("template", "train.data"), {"c": "big"}, TypeError, "."),
    (lambda d: ("template", [[("a", "B")], [("b", "c", "O")]]), {},
     orvel.OrvelError, "."),
    (lambda d: ("template", []), {}, orvel.OrvelError, "."),
    (lambda d: ("template", ["a B"]), {}, TypeError, "not one string"),
    (lambda d: ("template", [[("a", 1)]]), {}, TypeError, "column must be str"),
    (lambda d: ("template", [[7]]), {}, TypeError, "row 0"),
    (lambda d: ("template", [[("a b", "O")]]), {}, orvel.OrvelError, "blank"),
    (lambda d: ("template", [[("", "O")]]), {}, orvel.OrvelError, "empty"),
])
def test_failures_raise(corpus, tmp_path, setup, kwargs, error, message):
    template, data = setup(tmp_path)
    if isinstance(template, str):
        template = corpus / template
    if isinstance(data, str):
        data = corpus / data
    with pytest.raises(error, match=message):
        orvel.train(template, data, tmp_path / "m", quiet=True, **kwargs)
    assert not (tmp_path / "m").exists()


def test_unwritable_model_raises(corpus, tmp_path):
    with pytest.raises(orvel.OrvelError):
        orvel.train(corpus / "template", corpus / "train.data",
                    tmp_path / "no" / "such" / "dir" / "m", quiet=True)


def test_trained_model_tags(corpus, tmp_path):
    orvel.train(corpus / "template", SENTENCES, tmp_path / "m", quiet=True)
    t = orvel.Tagger(tmp_path / "m")
    assert t.tag([r[:2] for r in SENTENCES[2]]) == [r[2] for r in SENTENCES[2]]
    assert TEMPLATE.splitlines()[0].startswith("U00")
