"""flipwise: a Reversi move-search engine.

``init(path)`` loads the AI data (Zobrist keys and transposition table) from a
file, or starts afresh; ``minimax_moves(board, player, depth, alpha, beta)``
searches a position and returns every equally best move with its score;
``save(path)`` stores the AI data for the next run.
"""

from ._flipwise import init, minimax_moves, save

__version__ = "0.1.0"

__all__ = ["init", "save", "minimax_moves", "__version__"]
