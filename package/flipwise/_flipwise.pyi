"""The compiled engine. The first three functions take positional arguments
only; paths are str, bytes or bytearray."""

from collections.abc import Callable, Sequence
from typing import Any, Literal

from typing_extensions import Buffer, Self, disjoint_base

from ._types import (
    EndgameSolution,
    EntryReport,
    Move,
    PlayReport,
    SearchReport,
    SearchResult,
    Square,
)

def init(path: str | bytes | bytearray, /) -> None:
    """Load AI data from file (or generate fresh if missing)"""

def save(path: str | bytes | bytearray, /) -> None:
    """Save AI data to file"""

def save_unsynced(path: str | bytes | bytearray, /) -> None:
    """Save AI data to file without waiting for the disk (a power cut may lose it)"""

def load_checked(path: str | bytes | bytearray, /) -> tuple[str | None, int]:
    """init, returning its warning (None when the file loaded or does not exist) and the number of bytes the file holds past its declared records, which are not read"""

def minimax_moves(
    board: Sequence[Sequence[int]], player: int, depth: int, alpha: float, beta: float, /
) -> SearchResult:
    """Run minimax. Returns {"moves": [(col, row), ...], "val": score}"""

class CancelToken:
    """A flag that stops the searches given it, raised from any thread."""

    def __init__(self) -> None: ...
    def cancel(self) -> None:
        """Stop every search that holds this token (and any later one given it)."""

    @property
    def cancelled(self) -> bool:
        """Whether cancel() has been called."""

class SearchStopped(Exception):
    """A search stopped before it was done: its result is not given."""

class SearchTimeout(SearchStopped, TimeoutError):
    """A search reached its deadline before it was done."""

class SearchCancelled(SearchStopped):
    """A search was cancelled through its CancelToken before it was done."""

def search(
    board: Sequence[Sequence[int]],
    player: int,
    depth: int,
    alpha: float,
    beta: float,
    *,
    seconds: float | None = None,
    cancel: CancelToken | None = None,
) -> SearchReport: ...
def lookup(board: Sequence[Sequence[int]], player: int) -> EntryReport | None: ...
MAX_THREADS: int
"""The most threads ``solve`` takes."""

def solve(
    board: Board | Sequence[Sequence[int]],
    player: int,
    *,
    seconds: float | None = None,
    cancel: CancelToken | None = None,
    threads: int | None = 1,
    weights: PatternWeights | None = None,
    all_best: bool = True,
) -> EndgameSolution: ...

class PatternWeights:
    """The player's pattern evaluation, from the bytes of a weights file (tools/train_eval writes them): bytes or a buffer such as a mapped file, read in place and held while the weights are."""

    def __init__(self, data: Buffer) -> None:
        """Raises ValueError saying what is wrong with a truncated, damaged or foreign file."""
    @property
    def stages(self) -> int: ...
    @property
    def stage_width(self) -> int: ...
    @property
    def scale(self) -> int: ...
    @property
    def probcut(self) -> list[tuple[int, int]]:
        """The depths the file's probcut lines serve, (depth, shallow depth) each; empty without."""

def play_evaluate(
    own: Sequence[int], opp: Sequence[int], weights: PatternWeights | None = None
) -> list[float]:
    """The player's static evaluation of each position (own to move, the two sides' discs as 64-bit masks), in discs: by `weights` (PatternWeights; None: the weights that ship with flipwise)."""

def play_search(
    board: Board | Sequence[Sequence[int]],
    player: int,
    *,
    depth: int | None = None,
    seconds: float | None = None,
    cancel: CancelToken | None = None,
    weights: PatternWeights | None = None,
    probcut: bool = True,
    threads: int | None = 1,
    on_depth: Callable[[int, float, list[Move], list[Move]], object] | None = None,
) -> PlayReport: ...

class IllegalMoveError(ValueError):
    """A move or pass that the rules do not allow in the position."""

@disjoint_base
class Board:
    """A position and the side to move; immutable, so playing makes a new one.

    ``Board()`` is the starting position with black to move; ``Board(text,
    player)`` reads the 64-character text form (row 1 first, "-" or "."
    empty, "X" or "*" black, "O" white), optionally followed by a blank and
    the side to move as ``fen`` writes it ("... O"), or "start". `player`
    (None: the text's side, else black) must agree with a side the text names.
    Squares are (col, row) tuples as the engine uses them, or names a1..h8.
    """

    def __new__(cls, text: str = ..., player: int | None = None) -> Self: ...
    @classmethod
    def from_list(cls, rows: Sequence[Sequence[int]], player: int = 1) -> Self:
        """A board from 8 rows of 8 cells (0 empty, 1 black, 2 white), as the engine takes."""

    @classmethod
    def from_masks(cls, black: int, white: int, player: int = 1) -> Self:
        """A board from the two sides' discs as 64-bit masks, bit row * 8 + col for a disc there."""

    @property
    def player(self) -> int:
        """The side to move: 1 black, 2 white."""

    @property
    def opponent(self) -> int:
        """The other side."""

    @property
    def black(self) -> int:
        """Black's discs: bit row * 8 + col set for a disc there."""

    @property
    def white(self) -> int:
        """White's discs, as `black`."""

    @property
    def legal_mask(self) -> int:
        """The legal moves of the side to move, as `black` holds discs."""

    @property
    def must_pass(self) -> bool:
        """The side to move has no move but the opponent has: the turn passes."""

    @property
    def game_over(self) -> bool:
        """Neither side has a move."""

    @property
    def winner(self) -> int | None:
        """Once the game is over, the side with more discs, 0 for a draw; None before."""

    def __getitem__(self, square: Square, /) -> int: ...
    def flips(self, square: Square) -> list[Move]:
        """The discs that playing `square` would turn; empty when it is not a legal move."""

    def legal_moves(self) -> list[Move]:
        """The moves of the side to move, in row-major order (row, then col)."""

    def is_legal(self, square: Square) -> bool:
        """Whether the side to move may play `square`."""

    def play(self, square: Square) -> Board:
        """The position after the side to move plays `square`, with its flips made."""

    def pass_turn(self) -> Board:
        """The same discs with the opponent to move; only when the side to move must pass."""

    def count(self, color: int | Literal["empty", "black", "white"]) -> int:
        """The number of discs of `color`: 1 or 'black', 2 or 'white'; 0 or 'empty' counts
        the empty squares."""

    def children(self) -> list[Board]:
        """The position after each legal move, in the order of legal_moves(); after the
        pass when the side to move must pass; none once the game is over."""

    def perft(self, depth: int) -> int:
        """The number of ways to play on `depth` plies from here: a pass is a ply, and a
        game that ends sooner counts once."""

    def to_list(self) -> list[list[int]]:
        """The 8 rows of 8 cells, ``board[row][col]``, that ``minimax_moves`` takes."""

    def to_text(self) -> str:
        """The 64-character text form: "-" empty, "X" black, "O" white, row 1 first."""

    def _repr_svg_(self) -> str:
        """The position as an SVG picture (``flipwise.svg.board``): how notebooks show it."""

    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...
    def __reduce__(self) -> tuple[Any, tuple[int, int, int]]: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: Any, /) -> Self: ...

def random_games(
    n: int, *, seed: int, opening: Board | None = None
) -> list[tuple[list[Move], int, int]]:
    """Play n games from the start (or from `opening`), every legal move equally likely at
    each turn; each game as (moves, black, white), passes not listed."""

class DifferentKeysError(ValueError):
    """An AI data file whose Zobrist keys differ from the table's: its entries are keyed for other positions, so it cannot be merged."""

def merge(path: str | bytes | bytearray, /) -> int:
    """Add the entries of the AI data file at path to the table; the number taken.

    Where both hold an entry for a position, the one from the deeper search wins
    (on a tie, the table's), so a merge never makes the table worse. The file is
    checked whole before the table changes: one whose Zobrist keys differ from the
    table's raises DifferentKeysError, one that init would not load ValueError, one
    that cannot be read OSError, and each leaves the table as it was.
    """

def table_size() -> int:
    """The number of entries in the table."""

def prune(*, min_depth: int | None = None, max_bytes: int | None = None) -> int:
    """Remove the table's entries from shallow searches; the number removed.

    min_depth drops every entry searched less deep; max_bytes keeps the entries of
    the deepest searches, whole depths at a time, whose AI data file fits in that
    many bytes. Depths rank as the search uses them: an entry answers probes of its
    depth and below, so entries searched to the end (-1 and below) rank lowest.
    """

def mark_table() -> None:
    """Remember the table as it is now, for save_changes (each entry's depth)."""

def save_changes(path: str | bytes | bytearray, /) -> None:
    """Save only the entries stored since mark_table() or replaced since by a deeper search: what a merge into a table holding the marked state would take. Does not wait for the disk (a scratch file)."""
