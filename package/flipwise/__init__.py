"""flipwise: a Reversi engine.

``best_move(board, seconds=1.0)`` is the player: the best move within a time
budget, with how it was found; ``rank_moves(board, seconds=...)`` scores every
legal move, in discs from the side to move, each with the line it expects;
``solve(board)`` solves an endgame exactly; ``review(game, seconds=...)``
judges every move of a game against the best. They need no set-up and no file.

``Board`` is a position and the side to move with the rules of the game: it
reads and writes the 64-character text form, names squares a1..h8, and gives
``to_list()`` for the classic engine. It is compiled, on the engine's own move
generation; ``random_games(n, seed=...)`` plays whole random games without
Python between moves. ``Game`` keeps a game's moves with their passes.

The classic engine: ``init(path)`` loads the AI data (Zobrist keys and
transposition table) from a file, or starts afresh; ``minimax_moves(board,
player, depth, alpha, beta)`` searches a position and returns every equally
best move with its score (from black's side); ``save(path)`` stores the AI
data for the next run, on the disk before it returns (``durable=False`` skips
that wait, for scratch files). ``merge(path)`` adds another AI data file's
entries (the deeper search wins), ``prune`` keeps the entries of the deepest
searches. ``analyze(board, seconds=...)`` deepens its search step by step
within a time budget; ``search`` is one search with a deadline or a
``CancelToken``; every search releases the interpreter lock and stops on
Ctrl-C.

The reference: docs/ in the source tree (mkdocs).
"""

from ._flipwise import (
    CancelToken,
    SearchCancelled,
    SearchStopped,
    SearchTimeout,
    DifferentKeysError,
    init,
    merge,
    minimax_moves,
    prune,
    table_size,
    random_games,
)
from ._types import BLACK, EMPTY, WHITE, Move, SearchResult
from .classic import Analysis, DepthResult, TableEntry, analyze, lookup, search
from .endgame import Solution, solve
from .board import Board, IllegalMoveError, Square
from .game import Game, fen, parse_fen
from .player import MoveChoice, best_move
from .ranking import RankedMove, Ranking, rank_moves
from .review import Review, ReviewedMove, SideSummary, review
from .notation import format_position, parse_position, parse_square, square_name
from .paths import default_data_path
from .saving import save


__version__ = "0.1.0"

__all__ = [
    "init",
    "save",
    "minimax_moves",
    "merge",
    "prune",
    "table_size",
    "DifferentKeysError",
    "analyze",
    "search",
    "lookup",
    "Analysis",
    "DepthResult",
    "TableEntry",
    "best_move",
    "MoveChoice",
    "rank_moves",
    "Ranking",
    "RankedMove",
    "review",
    "Review",
    "ReviewedMove",
    "SideSummary",
    "solve",
    "Solution",
    "CancelToken",
    "SearchStopped",
    "SearchTimeout",
    "SearchCancelled",
    "__version__",
    "Board",
    "Game",
    "fen",
    "parse_fen",
    "random_games",
    "IllegalMoveError",
    "Square",
    "Move",
    "SearchResult",
    "BLACK",
    "WHITE",
    "EMPTY",
    "square_name",
    "parse_square",
    "parse_position",
    "format_position",
    "default_data_path",
]
