"""orvel.train: the same model bytes as orvel-learn, the result, the
progress callable, and every failure."""

import contextlib
import io
import sys
import threading
import warnings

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
    (lambda d: ("template", [[("He", "PRP", "B-NP")], [("a\ud800", "DT", "B-NP")]]), {},
     ValueError, r"data: sentence 1, row 0 holds a lone surrogate \(U\+D800\)"),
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


# Held-out data as orvel-learn's -d, --keep-best and --patience take it:
# the same model bytes, and the figures of its "held-out iter=" lines in
# each Iteration.
HELD_OUT = [
    (["-d", "{dev}"], {}),
    (["-d", "{dev}", "--keep-best"], {"keep_best": True}),
    (["-d", "{dev}", "--patience=2", "-e", "1e-9"], {"patience": 2, "eta": 1e-9}),
    (["-a", "MIRA", "-d", "{dev}", "--keep-best", "--patience=1"],
     {"algorithm": "MIRA", "keep_best": True, "patience": 1}),
]


@pytest.mark.parametrize("options, kwargs", HELD_OUT)
def test_held_out_as_orvel_learn(corpus, tmp_path, options, kwargs):
    dev = write(tmp_path, "dev.data", column_text(SENTENCES[1:3]))
    printed = learn(corpus, tmp_path / "cli", [o.format(dev=dev) for o in options])
    held = [dict(kv.split("=") for kv in l.split()[1:])
            for l in printed.splitlines() if l.startswith("held-out iter=")]
    for devel in (dev, SENTENCES[1:3]):
        seen = []
        orvel.train(corpus / "template", corpus / "train.data", tmp_path / "py",
                    devel=devel, progress=seen.append, quiet=True, **kwargs)
        assert (tmp_path / "py").read_bytes() == (tmp_path / "cli").read_bytes()
        assert len(seen) == len(held)
        for it, line in zip(seen, held):
            assert it.iteration == int(line["iter"])
            for field, key in [("devel_token_error_rate", "terr"), ("devel_precision", "prec"),
                               ("devel_recall", "rec"), ("devel_f1", "f1")]:
                assert getattr(it, field) == pytest.approx(float(line[key]), abs=1e-5)


def test_figures_without_held_out_data_are_none(corpus, tmp_path):
    seen = []
    orvel.train(corpus / "template", corpus / "train.data", tmp_path / "m",
                progress=seen.append, quiet=True, max_iterations=2)
    assert all(s.devel_token_error_rate is None and s.devel_f1 is None for s in seen)
    # Callers that build an Iteration of the first eight figures still can.
    old = orvel.Iteration(0, 0.5, 1.0, 3, 2.0, 1.0, None, None)
    assert old.devel_precision is None and old._fields[:8] == seen[0]._fields[:8]


def test_held_out_labels_that_are_not_chunks_give_token_figures_only(corpus, tmp_path):
    seen = []
    data = [[(w, pos, pos) for w, pos, _ in s] for s in SENTENCES]
    orvel.train(corpus / "template", data, tmp_path / "m", devel=data[:2],
                progress=seen.append, quiet=True, max_iterations=2)
    assert seen[-1].devel_token_error_rate is not None
    assert seen[-1].devel_f1 is None


@pytest.mark.parametrize("kwargs, error, message", [
    ({"patience": 3}, orvel.OrvelError, r"need held-out data \(devel=\)"),
    ({"keep_best": True}, orvel.OrvelError, r"need held-out data \(devel=\)"),
    ({"devel": "train.data", "patience": -1}, orvel.OrvelError, "patience must be >= 0"),
    ({"devel": "nope"}, orvel.OrvelError, "nope"),
    ({"devel": []}, orvel.OrvelError, "the devel argument"),
    ({"devel": [[("a", "NN")]]}, orvel.OrvelError, "the devel argument"),
    ({"devel": ["a B"]}, TypeError, "devel: sentence 0"),
    ({"devel": [[("a\udc80", "x", "O")]]}, ValueError, "devel: sentence 0, row 0 holds a lone surrogate"),
])
def test_held_out_failures_raise(corpus, tmp_path, kwargs, error, message):
    if isinstance(kwargs.get("devel"), str):
        kwargs = dict(kwargs, devel=corpus / kwargs["devel"])
    with pytest.raises(error, match=message) as caught:
        orvel.train(corpus / "template", corpus / "train.data", tmp_path / "m",
                    quiet=True, **kwargs)
    assert "orvel-train-" not in str(caught.value)
    assert not (tmp_path / "m").exists()


@pytest.mark.parametrize("data", [[], [[]]])
def test_sentence_lists_are_named_in_messages_not_their_temporary_file(corpus, tmp_path, data):
    with pytest.raises(orvel.OrvelError, match="the data argument") as caught:
        orvel.train(corpus / "template", data, tmp_path / "m", quiet=True)
    assert "orvel-train-" not in str(caught.value) and "train.data" not in str(caught.value)


def test_progress_lines_go_to_sys_stdout(corpus, tmp_path, capfd):
    printed = learn(corpus, tmp_path / "cli", [])
    seen = io.StringIO()
    with contextlib.redirect_stdout(seen):
        orvel.train(corpus / "template", corpus / "train.data", tmp_path / "py")
    # Nothing reached the process's standard output behind Python's back.
    assert capfd.readouterr().out == ""

    def steady(text):  # the lines without times
        return [l for l in text.splitlines() if " s" not in l or l.startswith("iter=")]
    assert steady(seen.getvalue()) == steady(printed)


def test_a_failing_sys_stdout_stops_training(corpus, tmp_path, monkeypatch):
    class Broken:
        def write(self, text):
            raise OSError("stdout is gone")

        def flush(self):
            pass

    monkeypatch.setattr(sys, "stdout", Broken())
    with pytest.raises(OSError, match="stdout is gone"):
        orvel.train(corpus / "template", corpus / "train.data", tmp_path / "m")
    assert not (tmp_path / "m").exists()


def test_trainer_warnings_are_python_warnings(corpus, tmp_path, capfd):
    template = write(tmp_path, "plain", "U00\nB\n")
    with pytest.warns(orvel.OrvelWarning, match=r"no %x\[row,col\] macro in .*plain") as record:
        orvel.train(template, corpus / "train.data", tmp_path / "m", quiet=True)
    assert len(record) == 1 and record[0].filename == __file__
    assert capfd.readouterr().err == ""
    assert (tmp_path / "m").exists()
    # Held-out labels the model does not know.
    dev = [[("He", "PRP", "B-XP")]]
    with pytest.warns(orvel.OrvelWarning, match="the devel argument"):
        orvel.train(corpus / "template", corpus / "train.data", tmp_path / "m2",
                    devel=dev, quiet=True, max_iterations=1)


def test_a_warning_turned_error_stops_training(corpus, tmp_path):
    template = write(tmp_path, "plain", "U00\nB\n")
    with warnings.catch_warnings():
        warnings.simplefilter("error", orvel.OrvelWarning)
        with pytest.raises(orvel.OrvelWarning):
            orvel.train(template, corpus / "train.data", tmp_path / "m", quiet=True)
    assert not (tmp_path / "m").exists()


# Ctrl-C while the trainer runs without a progress callable: a thread sends
# SIGINT once the iterations begin (after the "Number of features" line,
# which goes through sys.stdout); the run stops at the end of an iteration
# with KeyboardInterrupt and writes no model.
INTERRUPTED = r'''
import io, os, signal, sys, threading, time
import orvel
folder, model = sys.argv[1], sys.argv[2]
started = threading.Event()

class Out(io.StringIO):
    def write(self, text):
        if "Number of features" in text:
            started.set()
        return super().write(text)

def interrupt():
    started.wait()
    time.sleep(0.1)  # the main thread is inside the trainer by now
    os.kill(os.getpid(), signal.SIGINT)

threading.Thread(target=interrupt, daemon=True).start()
out = Out()
sys.stdout = out
try:
    orvel.train(os.path.join(folder, "template"), os.path.join(folder, "big.data"),
                model, eta=1e-30)
except KeyboardInterrupt:
    sys.__stdout__.write("interrupted after %d\n" % out.getvalue().count("iter="))
else:
    sys.__stdout__.write("finished after %d\n" % out.getvalue().count("iter="))
'''


def test_ctrl_c_without_progress_stops_and_writes_nothing(tmp_path):
    import random
    rng = random.Random(2)
    (tmp_path / "template").write_text("U00:%x[0,0]\nU01:%x[-1,0]\nB\n")
    # Labels that no feature predicts: dozens of slow iterations.
    (tmp_path / "big.data").write_text("".join(
        "".join("%s\t%s\n" % (rng.choice("abcdefghijklmnop"), rng.choice("ABC"))
                for _ in range(10)) + "\n" for _ in range(20000)))
    script = tmp_path / "interrupted.py"
    script.write_text(INTERRUPTED)
    out = run([sys.executable, str(script), str(tmp_path), str(tmp_path / "m")])
    assert out.returncode == 0, out.stderr
    words = out.stdout.decode().split()
    assert words[:2] == ["interrupted", "after"], out.stdout
    assert not (tmp_path / "m").exists()
