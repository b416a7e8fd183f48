"""A Reversi position and the side to move, with the rules a game needs.

``Board`` and ``IllegalMoveError`` are compiled (flipwise._flipwise): the rules
run on the engine's own move generation, so the moves a game is offered are
the moves the search knows.
"""

from ._flipwise import Board, IllegalMoveError
from ._types import Square

__all__ = ["Board", "IllegalMoveError", "Square"]
