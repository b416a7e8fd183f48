"""The engine's vocabulary: disc colours, moves and the search result."""

from typing import TypeAlias, TypedDict

EMPTY = 0
BLACK = 1
WHITE = 2

Move: TypeAlias = tuple[int, int]
"""A square as the engine names it: (col, row), both 0..7, row 0 being row 1."""

Square: TypeAlias = Move | str
"""A square as (col, row) or by name ("d3")."""


class SearchResult(TypedDict):
    """What ``minimax_moves`` returns."""

    moves: list[Move]
    """Every move that reaches the best value, in the order searched."""
    val: float
    """The value from black's side: black maximises, white minimises."""


class SearchReport(TypedDict):
    """What ``_flipwise.search`` returns: ``minimax_moves``'s result and more."""

    moves: list[Move]
    val: float
    nodes: int
    """Positions the search visited."""
    table_depth: int | None
    """The depth of the root's table entry after the search."""


class EntryReport(TypedDict):
    """What ``_flipwise.lookup`` returns for a position the table holds."""

    value: float
    flag: str
    depth: int
    moves: list[Move]


class PlayReport(TypedDict):
    """What the player's midgame search returns."""

    moves: list[Move]
    score: float
    depth: int
    exact: bool
    nodes: int
    seconds: float
    pv: list[Move]  # the line expected: a best move, then the table's best replies


class EndgameSolution(TypedDict):
    """What ``_flipwise.solve`` returns."""

    score: int
    """The final disc difference for the side to move under perfect play."""
    moves: list[Move]
    """Every move that reaches the score; empty when the side must pass or the game is over."""
    nodes: int
    seconds: float
