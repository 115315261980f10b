"""orvel.CRF: a CRF sequence labeller in the estimator style of
scikit-learn (fit, predict, score, get_params, set_params), so that it
works with cross_val_score, GridSearchCV and pickle. scikit-learn itself
is not needed to use it.

Each sentence of X is a list of tokens, and a token is given as one of:

- a dict of features: {"w": "中", "w[-1]": "BOS", "is_digit": False};
  a str value v of key k is the feature "k=v", True is the feature "k",
  False leaves it out, an int v is "k=v", a nested dict d of key k gives
  the features of d with "k:" before their keys;
- a list of feature strings: ["w=中", "w[-1]=BOS"];
- with template= set, a tuple of column strings (or one str) that the
  template reads, as orvel.train and orvel.Tagger take rows.

Features given as dicts or strings reach the trainer through a generated
column file and template: a token's features are its columns, one after
the other, and the template has one unigram line per column, all with the
same name, so a feature is the same feature in whichever column it lands.
Tokens with fewer features than the widest training token fill the rest
with one filler value; its weights are a per-label bias that grows with
the number of features a token lacks.
"""

import inspect
import numbers
import os
import shutil
import tempfile
import warnings

from . import _orvel

# Feature strings are written as columns of the training file and as parts
# of the model's feature strings, where blanks, tabs, line ends and NUL
# cannot be; they are written as %XX, and "%" itself too, so two features
# never meet in one text. The empty string, which a column cannot be,
# becomes "%" alone.
_ESCAPES = str.maketrans({"%": "%25", " ": "%20", "\t": "%09", "\n": "%0A",
                          "\r": "%0D", "\0": "%00"})
_EMPTY = "%"
# The value of a column a token has no feature for; no escaped text is it.
_FILLER = "%_"
# The trainer reads rows of fewer than 8192 bytes with at most 1024 columns
# (the label among them).
_ROW_BYTES = 8192
_MAX_FEATURES = 1023


def _escaped(text):
    return text.translate(_ESCAPES) if text else _EMPTY


def _place(s, t):
    return "token %d of sentence %d" % (t, s)


def _dict_features(features, prefix, out, s, t):
    for key, value in features.items():
        if not isinstance(key, str):
            raise TypeError("%s: feature names must be str, not %s"
                            % (_place(s, t), type(key).__name__))
        name = prefix + key
        # numpy's booleans are no bool, but have a boolean dtype.
        if isinstance(value, bool) or getattr(
                getattr(value, "dtype", None), "kind", None) == "b":
            if value:
                out.append(name)
        elif isinstance(value, str):
            out.append(name + "=" + value)
        elif isinstance(value, numbers.Integral):
            out.append(name + "=" + str(int(value)))
        elif isinstance(value, numbers.Real):
            raise ValueError(
                "%s: feature %r has the real value %r, but orvel's models "
                "have no real-valued features; give a str, an int or a bool "
                "(True for a feature that is present, e.g. \"bias\": True)"
                % (_place(s, t), name, value))
        elif isinstance(value, dict):
            _dict_features(value, name + ":", out, s, t)
        else:
            raise TypeError("%s: feature %r must be a str, int, bool or dict, "
                            "not %s" % (_place(s, t), name,
                                        type(value).__name__))


def _token_features(token, s, t):
    """The escaped feature strings of one token given as a dict, a list of
    feature strings or one feature string."""
    if isinstance(token, dict):
        features = []
        _dict_features(token, "", features, s, t)
    elif isinstance(token, str):
        features = [token]
    elif isinstance(token, (list, tuple)):
        features = list(token)
        for f in features:
            if not isinstance(f, str):
                raise TypeError("%s: a feature string must be str, not %s"
                                % (_place(s, t), type(f).__name__))
    else:
        raise TypeError("%s must be a dict of features or a list of feature "
                        "strings, not %s"
                        % (_place(s, t), type(token).__name__))
    return [_escaped(f) for f in features]


def _sentences(X, what):
    if isinstance(X, (str, bytes, dict)):
        raise TypeError("%s must be a list of sentences, not %s"
                        % (what, type(X).__name__))
    out = list(X)
    for s, sentence in enumerate(out):
        if isinstance(sentence, (str, bytes, dict)):
            raise TypeError("sentence %d of %s must be a list of tokens, "
                            "not %s" % (s, what, type(sentence).__name__))
    return out


def _label_sequences(X, y, what):
    if y is None:
        raise ValueError("%s needs its labels" % what)
    labels = _sentences(y, "the labels of " + what)
    if len(labels) != len(X):
        raise ValueError("%s holds %d sentences but its labels %d"
                         % (what, len(X), len(labels)))
    for s, (tokens, sentence) in enumerate(zip(X, labels)):
        sentence = list(sentence)
        labels[s] = sentence
        if len(sentence) != len(tokens):
            raise ValueError("sentence %d of %s has %d tokens but %d labels"
                             % (s, what, len(tokens), len(sentence)))
        for t, label in enumerate(sentence):
            if not isinstance(label, str):
                raise TypeError("label of %s of %s must be str, not %s"
                                % (_place(s, t), what, type(label).__name__))
            if not label or any(ch in label for ch in " \t\r\n\0"):
                raise ValueError("label %r of %s of %s: a label is not empty "
                                 "and holds no blank, tab, line end or NUL"
                                 % (label, _place(s, t), what))
    return labels


class NotFittedError(ValueError, AttributeError):
    """The estimator was used before fit (scikit-learn's NotFittedError
    when scikit-learn is there)."""


def _not_fitted(name):
    message = ("This CRF instance is not fitted yet: call fit before %s"
               % name)
    try:
        from sklearn.exceptions import NotFittedError as sklearn_error
    except ImportError:
        return NotFittedError(message)
    return sklearn_error(message)


class CRF:
    """A linear-chain CRF trained and applied in the scikit-learn style.

    CRF(algorithm="CRF", c=1.0, min_freq=1, max_iterations=None,
        eta=0.0001, threads=1, shrinking_size=20, template=None,
        verbose=False)

    algorithm: "CRF" (or "CRF-L2"), "CRF-L1" or "MIRA"; c: the
    regularisation (CRF) or slack (MIRA) constant; min_freq: features seen
    fewer times are dropped; max_iterations: None for the trainer's
    default; eta: the stopping tolerance; threads: training threads;
    shrinking_size: MIRA's shrinking size. They are orvel.train's
    algorithm, c, freq, max_iterations, eta, threads and shrinking_size.

    template: None when tokens are feature dicts or lists of feature
    strings; otherwise the text of a template file (or the path of one, as
    os.PathLike) that reads tokens given as tuples of column strings.

    verbose: print the trainer's progress lines.

    After fit: classes_ (the labels, in the model's order), tagger_ (the
    orvel.Tagger), model_bytes_ (the model file's bytes, which pickling
    carries), training_log_ (the orvel.Iteration of every iteration) and
    train_result_ (orvel.TrainResult).
    """

    def __init__(self, algorithm="CRF", c=1.0, min_freq=1,
                 max_iterations=None, eta=0.0001, threads=1,
                 shrinking_size=20, template=None, verbose=False):
        self.algorithm = algorithm
        self.c = c
        self.min_freq = min_freq
        self.max_iterations = max_iterations
        self.eta = eta
        self.threads = threads
        self.shrinking_size = shrinking_size
        self.template = template
        self.verbose = verbose

    # -- parameters, as scikit-learn's clone and searches use them --------

    @classmethod
    def _param_names(cls):
        return [p for p in inspect.signature(cls.__init__).parameters
                if p != "self"]

    def get_params(self, deep=True):
        """The estimator's parameters as a dict name -> value."""
        return {name: getattr(self, name) for name in self._param_names()}

    def set_params(self, **params):
        """Sets parameters by name and returns the estimator."""
        valid = self._param_names()
        for name, value in params.items():
            if name not in valid:
                raise ValueError("invalid parameter %r for CRF; valid ones: %s"
                                 % (name, ", ".join(valid)))
            setattr(self, name, value)
        return self

    def __repr__(self):
        defaults = inspect.signature(type(self).__init__).parameters
        changed = ["%s=%r" % (name, value)
                   for name, value in self.get_params().items()
                   if value is not defaults[name].default
                   and value != defaults[name].default]
        return "CRF(%s)" % ", ".join(changed)

    # -- training ---------------------------------------------------------

    def fit(self, X, y, X_dev=None, y_dev=None):
        """Trains on the sentences X with the label sequences y.

        X_dev, y_dev: held-out sentences and their labels; their figures
        are taken each iteration (in training_log_) where orvel.train
        accepts held-out data, and skipped with a warning where it does
        not. Returns the estimator.
        """
        from . import train

        self._check_params()
        X = _sentences(X, "X")
        y = _label_sequences(X, y, "X")
        self._drop_fitted()
        template = self._template_text()
        if template is None:
            rows = self._feature_lists(X)
            columns = self._feature_columns(rows)
            rows = self._padded(rows, columns, "X", y)
            template = "".join("U:%%x[0,%d]\n" % j
                               for j in range(columns)) + "B\n"
        else:
            columns = None
            rows = self._column_rows(X, y)
        options = {}
        if self.max_iterations is not None:
            options["max_iterations"] = self.max_iterations
        if X_dev is not None or y_dev is not None:
            if X_dev is None:
                raise ValueError("y_dev is given without X_dev")
            X_dev = _sentences(X_dev, "X_dev")
            y_dev = _label_sequences(X_dev, y_dev, "X_dev")
            if "devel" in inspect.signature(train).parameters:
                options["devel"] = (
                    self._column_rows(X_dev, y_dev) if columns is None else
                    self._padded(self._feature_lists(X_dev), columns, "X_dev",
                                 y_dev))
            else:
                warnings.warn("this orvel.train takes no held-out data: "
                              "X_dev and y_dev are not used", RuntimeWarning,
                              stacklevel=2)
        log = []
        with tempfile.TemporaryDirectory(prefix="orvel-crf-") as folder:
            template_path = os.path.join(folder, "template")
            with open(template_path, "w", encoding="utf-8",
                      newline="\n") as out:
                out.write(template)
            model_path = os.path.join(folder, "model")
            result = train(template_path, rows, model_path,
                           algorithm=self.algorithm, c=self.c,
                           freq=self.min_freq, eta=self.eta,
                           threads=self.threads,
                           shrinking_size=self.shrinking_size,
                           progress=log.append, quiet=not self.verbose,
                           **options)
            with open(model_path, "rb") as f:
                model_bytes = f.read()
            self._open(model_path)
        self.model_bytes_ = model_bytes
        self.feature_columns_ = columns
        self.training_log_ = log
        self.train_result_ = result
        return self

    def _check_params(self):
        """Types of the parameters, checked here so that a wrong one is
        named; their ranges are the trainer's to check."""
        kinds = [("algorithm", str, "a str"), ("c", numbers.Real, "a number"),
                 ("eta", numbers.Real, "a number"),
                 ("min_freq", numbers.Integral, "an int"),
                 ("threads", numbers.Integral, "an int"),
                 ("shrinking_size", numbers.Integral, "an int")]
        if self.max_iterations is not None:
            kinds.append(("max_iterations", numbers.Integral,
                          "an int or None"))
        for name, kind, what in kinds:
            value = getattr(self, name)
            if not isinstance(value, kind) or isinstance(value, bool):
                raise TypeError("CRF parameter %s must be %s, not %r"
                                % (name, what, value))

    def _template_text(self):
        if self.template is None:
            return None
        if isinstance(self.template, os.PathLike):
            with open(self.template, encoding="utf-8") as f:
                return f.read()
        if not isinstance(self.template, str):
            raise TypeError("template must be None, the text of a template "
                            "or an os.PathLike naming one, not %s"
                            % type(self.template).__name__)
        return self.template

    @staticmethod
    def _feature_lists(X):
        return [[_token_features(token, s, t)
                 for t, token in enumerate(sentence)]
                for s, sentence in enumerate(X)]

    @staticmethod
    def _feature_columns(lists):
        widest = 1
        for s, sentence in enumerate(lists):
            for t, features in enumerate(sentence):
                if len(features) > _MAX_FEATURES:
                    raise ValueError("%s has %d features; a token has at "
                                     "most %d" % (_place(s, t), len(features),
                                                  _MAX_FEATURES))
                widest = max(widest, len(features))
        return widest

    @staticmethod
    def _padded(lists, columns, what, y=None):
        """Rows of `columns` feature columns per token (the lists of
        _feature_lists, changed in place), and the label last when y is
        given. Features past `columns` have no column: they are left out,
        with a warning."""
        cut = 0
        for s, sentence in enumerate(lists):
            for t, row in enumerate(sentence):
                if len(row) > columns:
                    del row[columns:]
                    cut += 1
                row.extend([_FILLER] * (columns - len(row)))
                if y is not None:
                    row.append(y[s][t])
                    size = sum(len(c.encode("utf-8")) + 1 for c in row)
                    if size >= _ROW_BYTES:
                        raise ValueError(
                            "%s of %s: its features take %d bytes in a row of "
                            "the training file, which holds less than %d"
                            % (_place(s, t), what, size, _ROW_BYTES))
        if cut:
            warnings.warn(
                "%d tokens of %s have more features than the widest training "
                "token (%d); the features past that many are not used"
                % (cut, what, columns), RuntimeWarning, stacklevel=3)
        return lists

    @staticmethod
    def _column_rows(X, y):
        rows = []
        for s, sentence in enumerate(X):
            rows.append([])
            for t, token in enumerate(sentence):
                if isinstance(token, str):
                    token = (token,)
                elif not isinstance(token, (list, tuple)):
                    raise TypeError("%s must be a tuple of column strings "
                                    "(the template reads columns), not %s"
                                    % (_place(s, t), type(token).__name__))
                rows[-1].append(tuple(token) + (y[s][t],))
        return rows

    def _open(self, model_path):
        from . import Tagger
        self.tagger_ = Tagger(model_path)
        self.classes_ = list(self.tagger_.labels)

    def _drop_fitted(self):
        for name in ("tagger_", "classes_", "model_bytes_", "feature_columns_",
                     "training_log_", "train_result_"):
            self.__dict__.pop(name, None)

    # -- tagging ----------------------------------------------------------

    def _fitted(self, name):
        if "tagger_" not in self.__dict__:
            raise _not_fitted(name)
        return self.tagger_

    def _rows(self, X, what):
        X = _sentences(X, what)
        columns = self.feature_columns_
        if columns is None:
            for s, sentence in enumerate(X):
                for t, token in enumerate(sentence):
                    if isinstance(token, dict):
                        raise TypeError("%s is a dict, but this CRF was "
                                        "trained on column tuples with a "
                                        "template" % _place(s, t))
            return [list(sentence) for sentence in X]
        return self._padded(self._feature_lists(X), columns, what)

    def predict(self, X):
        """The most likely label sequence of each sentence of X, as a list
        of lists of str."""
        tagger = self._fitted("predict")
        return [tagger.tag(rows) for rows in self._rows(X, "X")]

    def predict_single(self, xseq):
        """The most likely label sequence of one sentence."""
        return self.predict([xseq])[0]

    def predict_marginals(self, X):
        """For each token of each sentence of X a dict label -> marginal
        probability, as a list of lists of dicts."""
        tagger = self._fitted("predict_marginals")
        return [tagger.tag_marginals(rows).marginals
                for rows in self._rows(X, "X")]

    def predict_marginals_single(self, xseq):
        """predict_marginals of one sentence."""
        return self.predict_marginals([xseq])[0]

    def score(self, X, y):
        """Chunk F1 (a fraction) when the labels are chunk labels (B-, I-,
        E-, S- with a type, and O), else token accuracy, of the predicted
        labels of X against y; the rules are those of the trainer's
        held-out figures and orvel-test's evaluation."""
        X = _sentences(X, "X")
        gold = _label_sequences(X, y, "X")
        predicted = self.predict(X)
        figures = _orvel._chunk_score(gold, predicted)
        labels = set(self.classes_)
        for sentence in gold:
            labels.update(sentence)
        if _orvel._is_chunk_scheme(sorted(labels)):
            return figures["f1"]
        return figures["accuracy"]

    # -- pickling ---------------------------------------------------------

    def __getstate__(self):
        state = dict(self.__dict__)
        state.pop("tagger_", None)
        return state

    def __setstate__(self, state):
        self.__dict__.update(state)
        model_bytes = state.get("model_bytes_")
        if model_bytes is None:
            return
        # The tagger opens model files; it maps the file, so the file can
        # go once it is open.
        folder = tempfile.mkdtemp(prefix="orvel-crf-")
        try:
            path = os.path.join(folder, "model")
            with open(path, "wb") as out:
                out.write(model_bytes)
            self._open(path)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
