"""Type stubs of the orvel package."""

import os
from typing import Callable, Iterable, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union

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
    def __init__(self, standard: str, model_dir: _Path = ...) -> None: ...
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
          patience: int = ...) -> TrainResult:
    """Trains a CRF model as orvel-learn does; returns a TrainResult."""
