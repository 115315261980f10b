"""Type stubs of the orvel package."""

import os
from typing import Callable, Iterable, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union

__version__: str

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Column = Union[str, bytes]
_Row = Union[str, bytes, Sequence[_Column]]

class OrvelError(RuntimeError):
    """A failure of the ORVEL library; the message is the library's."""

class OrvelWarning(UserWarning):
    """A warning of the ORVEL trainer, issued through warnings."""

class Marginals(NamedTuple):
    """Best labels, per-token marginals per label, sentence probability."""
    labels: List[str]
    marginals: List[dict[str, float]]
    probability: float

class Iteration(NamedTuple):
    """The figures of one training iteration."""
    iteration: int
    token_error_rate: float
    sentence_error_rate: float
    active: int
    objective: float
    diff: Optional[float]
    upper_active: Optional[int]
    kkt: Optional[float]
    devel_token_error_rate: Optional[float] = ...
    devel_precision: Optional[float] = ...
    devel_recall: Optional[float] = ...
    devel_f1: Optional[float] = ...

class TrainResult(NamedTuple):
    """Iterations run, last objective, feature weights, wall seconds."""
    iterations: int
    objective: float
    features: int
    seconds: float

class Entity(NamedTuple):
    """A named entity: text[start:end] == surface."""
    start: int
    end: int
    type: str
    surface: str

class Tagger:
    """A CRF model opened for tagging."""
    def __init__(self, model: _Path, nbest: int = ..., verbose: int = ...,
                 cost_factor: float = ...) -> None: ...
    @property
    def labels(self) -> Tuple[str, ...]:
        """The model's labels in index order."""
    @property
    def column_count(self) -> int:
        """Number of observation columns a row needs."""
    @property
    def nbest_size(self) -> int:
        """The nbest count the tagger was opened with."""
    def tag(self, rows: Iterable[_Row]) -> List[str]:
        """The best label of each row."""
    def tag_marginals(self, rows: Iterable[_Row]) -> Marginals:
        """Best labels with marginals and the sentence probability."""
    def nbest(self, rows: Iterable[_Row], n: Optional[int] = ...) -> Iterator[Tuple[List[str], float, float]]:
        """Up to n (labels, cost, probability), best first."""
    def result_text(self, rows: Iterable[_Row]) -> str:
        """The sentence's result text as orvel-test prints it."""

class Recognizer:
    """mivolo's named-entity recogniser for str text."""
    def __init__(self, standard: str, model_dir: Optional[_Path] = ...) -> None: ...
    @property
    def standard(self) -> str:
        """"velka" or "msra"."""
    @property
    def model(self) -> str:
        """Path of the model file in use."""
    def recognize(self, text: str) -> List[Entity]:
        """The entities of text, positions in text."""
    def markup(self, text: str) -> str:
        """text with mivolo --utf8's entity markup."""

def train(template: _Path,
          data: Union[_Path, Iterable[Iterable[Sequence[str]]]],
          model: _Path,
          algorithm: str = ...,
          c: float = ...,
          freq: int = ...,
          max_iterations: int = ...,
          threads: int = ...,
          eta: float = ...,
          text_model: bool = ...,
          progress: Optional[Callable[[Iteration], object]] = ...,
          shrinking_size: int = ...,
          quiet: bool = ...,
          devel: Optional[Union[_Path, Iterable[Iterable[Sequence[str]]]]] = ...,
          keep_best: bool = ...,
          patience: int = ...,
          prune: bool = ...) -> TrainResult:
    """Trains a CRF model as orvel-learn does; returns a TrainResult."""

_Token = Union[dict, Sequence[str], str]

class CRF:
    """A linear-chain CRF in the scikit-learn estimator style."""
    classes_: List[str]
    tagger_: Tagger
    model_bytes_: bytes
    training_log_: List[Iteration]
    train_result_: TrainResult
    def __init__(self, algorithm: str = ..., c: float = ..., min_freq: int = ...,
                 max_iterations: Optional[int] = ..., eta: float = ...,
                 threads: int = ..., shrinking_size: int = ...,
                 template: Union[None, str, "os.PathLike[str]"] = ...,
                 verbose: bool = ...) -> None: ...
    def get_params(self, deep: bool = ...) -> dict:
        """The parameters as a dict name -> value."""
    def set_params(self, **params: object) -> "CRF":
        """Sets parameters by name."""
    def fit(self, X: Sequence[Sequence[_Token]], y: Sequence[Sequence[str]],
            X_dev: Optional[Sequence[Sequence[_Token]]] = ...,
            y_dev: Optional[Sequence[Sequence[str]]] = ...) -> "CRF":
        """Trains on X with the label sequences y."""
    def predict(self, X: Sequence[Sequence[_Token]]) -> List[List[str]]:
        """The best label sequence of each sentence."""
    def predict_single(self, xseq: Sequence[_Token]) -> List[str]:
        """The best label sequence of one sentence."""
    def predict_marginals(self, X: Sequence[Sequence[_Token]]) -> List[List[dict[str, float]]]:
        """Per token a dict label -> marginal probability."""
    def predict_marginals_single(self, xseq: Sequence[_Token]) -> List[dict[str, float]]:
        """predict_marginals of one sentence."""
    def score(self, X: Sequence[Sequence[_Token]], y: Sequence[Sequence[str]]) -> float:
        """Chunk F1 for chunk labels, else token accuracy."""
