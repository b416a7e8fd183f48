"""flipwise: a Reversi move-search engine.

``minimax_moves(board, player, depth, alpha, beta)`` searches a position and
returns every equally best move with its score.
"""

from ._flipwise import minimax_moves

__version__ = "0.1.0"

__all__ = ["minimax_moves", "__version__"]
