"""Fixtures of the orvel Python tests: a tiny column corpus, its template,
a model trained on it, and the build's programs."""

import os
import subprocess

import pytest

import orvel

BUILD_DIR = os.environ.get("ORVEL_BUILD_DIR", "")
CORPUS_DIR = os.environ.get("ORVEL_CORPUS_DIR", "")

# Word, part of speech, chunk label: enough for features of both columns,
# bigrams, and more than one plausible labelling per sentence.
SENTENCES = [
    [("He", "PRP", "B-NP"), ("reckons", "VBZ", "B-VP"), ("the", "DT", "B-NP"),
     ("deficit", "NN", "I-NP"), ("narrows", "VBZ", "B-VP")],
    [("She", "PRP", "B-NP"), ("sees", "VBZ", "B-VP"), ("a", "DT", "B-NP"),
     ("big", "JJ", "I-NP"), ("gain", "NN", "I-NP")],
    [("Prices", "NNS", "B-NP"), ("rose", "VBD", "B-VP"), ("in", "IN", "B-PP"),
     ("March", "NNP", "B-NP")],
    [("The", "DT", "B-NP"), ("firm", "NN", "I-NP"), ("said", "VBD", "B-VP"),
     ("it", "PRP", "B-NP"), ("grew", "VBD", "B-VP")],
]

TEMPLATE = "U00:%x[-1,0]\nU01:%x[0,0]\nU02:%x[1,0]\nU03:%x[0,1]\nU04:%x[-1,1]/%x[0,1]\n\nB\n"


def column_text(sentences):
    return "".join("".join(" ".join(row) + "\n" for row in s) + "\n"
                   for s in sentences)


def program(name):
    path = os.path.join(BUILD_DIR, name)
    if not os.access(path, os.X_OK):
        pytest.fail("%s not built (ORVEL_BUILD_DIR=%r)" % (name, BUILD_DIR))
    return path


@pytest.fixture(scope="session")
def corpus(tmp_path_factory):
    folder = tmp_path_factory.mktemp("corpus")
    (folder / "template").write_text(TEMPLATE)
    (folder / "train.data").write_text(column_text(SENTENCES))
    return folder


@pytest.fixture(scope="session")
def model(corpus):
    path = corpus / "model"
    orvel.train(corpus / "template", corpus / "train.data", path, quiet=True)
    return path


@pytest.fixture(scope="session")
def one_column_model(tmp_path_factory):
    folder = tmp_path_factory.mktemp("one")
    (folder / "template").write_text("U00:%x[0,0]\nU01:%x[-1,0]\nB\n")
    data = [[(w, label) for w, _, label in s] for s in SENTENCES]
    orvel.train(folder / "template", data, folder / "model", quiet=True)
    return folder / "model"


@pytest.fixture
def tagger(model):
    return orvel.Tagger(model)


def run(args, **kw):
    return subprocess.run(args, check=False, capture_output=True, **kw)


def runs_without_the_gil(call, attempts=3):
    """Whether another Python thread runs while call() is inside the
    library. The switch interval is raised so far that the other thread
    can only take the GIL when the call gives it up. A busy machine may
    wake the other thread too late for one call, so a few calls are
    tried; a call that keeps the GIL fails every one."""
    import sys
    import threading

    for _ in range(attempts):
        inside = [False]
        seen = []
        go = threading.Event()

        def other():
            go.wait()
            seen.append(inside[0])

        interval = sys.getswitchinterval()
        sys.setswitchinterval(60.0)
        try:
            thread = threading.Thread(target=other)
            thread.start()
            inside[0] = True
            go.set()
            call()
            inside[0] = False
            thread.join()
        finally:
            sys.setswitchinterval(interval)
        if seen == [True]:
            return True
    return False
