"""ORVEL from Python: linear-chain CRF tagging and training, and the
named-entity recogniser of mivolo.

    import orvel
    orvel.train("template", "train.data", "model")
    tagger = orvel.Tagger("model")
    tagger.tag([("He", "PRP"), ("runs", "VBZ")])
    orvel.Recognizer("msra", model_dir="models").recognize("我在北京工作。")

Every failure of the library raises :class:`OrvelError` with the
library's message. A str that holds a lone surrogate ("\\ud800"), which
has no UTF-8 form, is refused with ValueError wherever text goes in: rows
and columns given to Tagger, text given to Recognizer, training and
held-out sentences given to train. The trainer's warnings are issued as
:class:`OrvelWarning` through :mod:`warnings`.
"""

import collections
import os
import tempfile

from . import _orvel
from .sklearn import CRF

__all__ = [
    "OrvelError",
    "OrvelWarning",
    "Tagger",
    "Recognizer",
    "Entity",
    "Marginals",
    "Iteration",
    "TrainResult",
    "train",
    "CRF",
]

__version__ = _orvel.__version__

OrvelError = _orvel.OrvelError
OrvelError.__module__ = "orvel"
OrvelError.__doc__ = (
    "A failure of the ORVEL library (bad option, missing or broken model, "
    "a row with too few columns, failed training); the message is the "
    "library's.")

OrvelWarning = _orvel.OrvelWarning
OrvelWarning.__module__ = "orvel"

Marginals = collections.namedtuple(
    "Marginals", ["labels", "marginals", "probability"])
Marginals.__doc__ = (
    "Result of Tagger.tag_marginals: the best labels, for each token a "
    "dict label -> marginal probability, and the probability of the whole "
    "labelled sentence.")

Iteration = collections.namedtuple(
    "Iteration",
    ["iteration", "token_error_rate", "sentence_error_rate", "active",
     "objective", "diff", "upper_active", "kkt", "devel_token_error_rate",
     "devel_precision", "devel_recall", "devel_f1"],
    defaults=(None, None, None, None))
Iteration.__doc__ = (
    "The figures of one training iteration, as its progress lines show "
    "them. CRF training sets diff (relative change of the objective); "
    "MIRA sets upper_active and kkt; the others are None. With held-out "
    "data (train's devel) devel_token_error_rate is the iteration's token "
    "error rate on it, and for chunk labels (B-X, I-X, ...) "
    "devel_precision, devel_recall and devel_f1 its chunk figures; "
    "without, they are None.")

TrainResult = collections.namedtuple(
    "TrainResult", ["iterations", "objective", "features", "seconds"])
TrainResult.__doc__ = (
    "Result of train: iterations run, the last iteration's objective, the "
    "number of feature weights, and the wall-clock seconds of the run.")


class Tagger(_orvel.Tagger):
    """A CRF model opened for tagging.

    Tagger(model, nbest=0, verbose=0, cost_factor=1.0) opens the model
    file (written by orvel-learn or train, or a packed mivolo model).
    nbest and verbose shape result_text as orvel-test's -n and -v do;
    cost_factor multiplies every cost (orvel-test's -c).

    A sentence is a list of rows; a row is a list or tuple of column
    strings, or a plain string for a model of one column. A row needs at
    least column_count columns; further ones (an answer column, say) are
    ignored as orvel-test ignores them.

    A tagger serves one call at a time: calls from other threads wait
    for it (use one tagger per thread to tag in parallel). The GIL is
    released while a sentence is decoded.

    A column that is not a str raises TypeError; a str column holding a
    lone surrogate (no UTF-8 form) raises ValueError; a NUL, too few
    columns or another failure of the library raises OrvelError. A
    tagger is opened once: calling __init__ again on an open tagger
    raises OrvelError and leaves it as it was.
    """

    def tag(self, rows):
        """The best label of each row, as a list of str."""
        return _orvel.Tagger.tag(self, rows)

    def tag_marginals(self, rows):
        """The best labels with each token's marginal probability per label
        and the probability of the labelled sentence, as Marginals."""
        labels, table, probability = self._tag_marginals(rows)
        names = self.labels
        marginals = [dict(zip(names, row)) for row in table]
        return Marginals(labels, marginals, probability)

    def nbest(self, rows, n=None):
        """Yields up to n (labels, cost, probability) triples, best first.

        cost is the sentence's score under that labelling (the sum of its
        node and path costs: higher is better); probability its
        conditional probability. n defaults to the tagger's nbest. The
        whole list is computed at the call, so errors raise there.
        """
        if n is None:
            n = self.nbest_size
        return iter([(labels, cost, prob)
                     for labels, cost, prob in self._nbest(rows, n)])

    @property
    def nbest_size(self):
        """The nbest count the tagger was opened with."""
        return self._nbest_size

    def __init__(self, model, nbest=0, verbose=0, cost_factor=1.0):
        if getattr(self, "_nbest_size", None) is not None:
            raise OrvelError("this Tagger is open already; make a new "
                             "Tagger for another model")
        _orvel.Tagger.__init__(self, os.fspath(model), nbest, verbose,
                               cost_factor)
        self._nbest_size = nbest


Entity = collections.namedtuple("Entity", ["start", "end", "type", "surface"])
Entity.__doc__ = (
    "A named entity found by Recognizer.recognize: text[start:end] == "
    "surface, type \"PER\", \"ORG\" or \"LOC\".")


class Recognizer(_orvel.Recognizer):
    """mivolo's named-entity recogniser for text in a Python string.

    Recognizer(standard, model_dir=None) opens model-velka3ne or
    model-msra3ne from model_dir for the standard "velka" or "msra" (any
    case); without model_dir (None or ""), from the folder named by the
    environment's ORVEL_MODEL_DIR, else from the current directory, as
    mivolo does. Text is handled as mivolo --utf8 handles a file: lines end at
    "\n" (a "\r" before it belongs to the line end), fields at blanks,
    sentences at the standard's delimiters; a character that the
    standard's encoding (Big5, GBK) lacks is labelled as an unknown
    character and kept as it is. A text holding a lone surrogate, which
    has no UTF-8 form, raises ValueError.

    One call at a time per recogniser; the GIL is released while it
    labels.
    """

    def __init__(self, standard, model_dir=None):
        _orvel.Recognizer.__init__(
            self, standard, "" if model_dir is None else os.fspath(model_dir))

    def recognize(self, text):
        """The entities of text as a list of Entity(start, end, type,
        surface), in text order, with start and end positions in text."""
        return [Entity(*e) for e in _orvel.Recognizer.recognize(self, text)]

    def markup(self, text):
        """text with its entities marked as mivolo --utf8 writes it:
        " [characters]/PER " (ORG, LOC), each line ended by "\n"."""
        return _orvel.Recognizer.markup(self, text)


def _write_column_file(data, path, what):
    """Writes an iterable of sentences as column-format text; `what` names
    the argument in messages."""
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        for s, sentence in enumerate(data):
            if isinstance(sentence, (str, bytes)):
                raise TypeError("%s: sentence %d: a sentence is a list of "
                                "rows, not one string" % (what, s))
            for r, row in enumerate(sentence):
                if isinstance(row, str):
                    row = (row,)
                if not isinstance(row, (list, tuple)):
                    raise TypeError("%s: sentence %d, row %d must be a list "
                                    "or tuple of str, not %s"
                                    % (what, s, r, type(row).__name__))
                for column in row:
                    if not isinstance(column, str):
                        raise TypeError("%s: sentence %d, row %d: column "
                                        "must be str, not %s"
                                        % (what, s, r, type(column).__name__))
                    # The column format has no way to write these.
                    if column == "" or any(ch in column for ch in " \t\r\n\0"):
                        raise OrvelError("%s: sentence %d, row %d: column %r "
                                         "is empty or holds a blank or line "
                                         "end" % (what, s, r, column))
                line = "\t".join(row)
                try:
                    line.encode("utf-8")
                except UnicodeEncodeError as e:
                    raise ValueError("%s: sentence %d, row %d holds a lone "
                                     "surrogate (U+%04X), which has no UTF-8 "
                                     "form" % (what, s, r, ord(line[e.start])))
                out.write(line)
                out.write("\n")
            out.write("\n")


def _column_file(data, path, what):
    """(file, name for messages) of `data`: itself when it is a file name
    (the name ""), else the sentences written to `path`."""
    if isinstance(data, (str, bytes, os.PathLike)):
        return os.fspath(data), ""
    _write_column_file(data, path, what)
    return path, "the %s argument" % what


def train(template, data, model, algorithm="CRF", c=1.0, freq=1,
          max_iterations=100000, threads=1, eta=0.0001, text_model=False,
          progress=None, shrinking_size=20, quiet=False, devel=None,
          keep_best=False, patience=0, prune=False):
    """Trains a CRF model and writes it to the file `model`, as orvel-learn
    does with the same options (the model bytes are the same).

    template: name of the template file.
    data: name of a column-format training file, or an iterable of
        sentences, each a list of rows (lists or tuples of str, the last
        column the answer label).
    algorithm: "CRF" (or "CRF-L2"), "CRF-L1" or "MIRA" (orvel-learn -a).
    c, freq, max_iterations, threads, eta, shrinking_size: orvel-learn's
        -c, -f, -m, -p, -e and -H.
    text_model: also write the text model model + ".txt" (-t).
    progress: None, or a callable that gets each iteration's Iteration;
        an exception it raises stops training (no model is written) and
        comes out of train.
    quiet: leave out the progress lines, which otherwise go to
        sys.stdout as orvel-learn prints them on standard output.
    devel: held-out data (orvel-learn's -d): a file name or an iterable of
        sentences, as data. Every iteration is then scored on it; its
        figures are printed and given to progress (Iteration.devel_*).
    keep_best: with devel, the model gets the weights of the iteration
        that scored best on it (--keep-best).
    patience: with devel, stop once the held-out score has not improved
        for this many iterations (--patience; 0: never).
    prune: write only the features with a non-zero weight (--prune): the
        model tags exactly as the full one, in a fraction of its size
        after CRF-L1.

    Ctrl-C (KeyboardInterrupt) stops training at the end of the current
    iteration; nothing is written and the exception comes out of train.
    The trainer's warnings (a template without %x macros, held-out labels
    the model does not know) are issued as OrvelWarning. A str holding a
    lone surrogate in data or devel raises ValueError.

    Returns a TrainResult. The GIL is released while training runs.
    """
    callback = None
    if progress is not None:
        if not callable(progress):
            raise TypeError("progress must be callable or None")

        def callback(figures):
            progress(Iteration(**figures))

    if devel is None and (keep_best or patience):
        raise OrvelError("patience and keep_best need held-out data (devel=)")
    # Sentences given as iterables are written to files of a temporary
    # folder; messages name the argument instead of such a file.
    with tempfile.TemporaryDirectory(prefix="orvel-train-") as folder:
        data_path, data_name = _column_file(
            data, os.path.join(folder, "train.data"), "data")
        devel_path, devel_name = "", ""
        if devel is not None:
            devel_path, devel_name = _column_file(
                devel, os.path.join(folder, "devel.data"), "devel")
        return _finish(_orvel._train_file(
            os.fspath(template), os.fsdecode(data_path), os.fspath(model),
            algorithm, c, freq, max_iterations, threads, eta, shrinking_size,
            text_model, callback, quiet, os.fsdecode(devel_path),
            bool(keep_best), patience, data_name, devel_name, bool(prune)))


def _finish(figures):
    return TrainResult(figures["iterations"], figures["objective"],
                       figures["features"], figures["seconds"])
