"""One protocol session's game, as GTP and NBoard both keep it: the game and
its moves, undo, the pass rule, and the clock that sets a move's thinking time."""

from __future__ import annotations

from .._types import EMPTY, Move
from ..board import Board
from ..game import Game
from ..notation import player_name, square_name
from ..timing import Clock, MoveTime, TimeManager


class SessionError(ValueError):
    """A move the rules do not allow; the session is left as it was."""


class GameSession:
    """The game a controller builds move by move.

    A side whose turn it is not may still move when the side to move has no
    move: the pass is made for it. ``undo`` takes back the last accepted
    ``play`` whole, such a pass included.
    """

    def __init__(self, seconds: float = 1.0) -> None:
        self.seconds = seconds
        """Thinking time per move when no clock is set."""
        self.game = Game()
        self.history: list[int] = []
        """The game's ply before each accepted play, for undo."""
        self.clocks: dict[int, Clock] = {}
        self.main_time = 0.0
        self.byo_time = 0.0
        self.byo_stones = 0
        self.increment = 0.0
        """Seconds each move adds to the mover's clock."""
        self.manager = TimeManager()

    @property
    def board(self) -> Board:
        return self.game.board

    def reset(self, start: Board | None = None) -> None:
        """A new game from `start` (the usual start by default)."""
        self.game = Game(start)
        self.history.clear()

    def turn_of(self, color: int) -> Board:
        """The position with `color` to move: the current one, or after the pass
        of a side that has no move (the game's end is everyone's turn)."""
        board = self.board
        if board.player == color or board.game_over:
            return board
        if board.must_pass:
            return board.pass_turn()
        raise SessionError(f"it is {player_name(board.player)}'s turn")

    def play(self, color: int | None, move: Move | None) -> None:
        """`color` (by default the side whose turn it is, after a pass the
        rules force) plays `move`, or passes (None); a pass once the game is
        over changes nothing but is taken back by ``undo`` all the same."""
        if color is None:
            color = self.board.opponent if move is not None and self.board.must_pass else self.board.player
        board = self.turn_of(color)
        if board.game_over:
            if move is not None:
                raise SessionError("the game is over")
        elif move is None:
            if not board.must_pass:
                raise SessionError(f"{player_name(color)} has a move and cannot pass")
        elif not board.is_legal(move):
            raise SessionError(f"{square_name(move)} is not a legal move")
        self.history.append(self.game.ply)
        if board is not self.board:
            self.game.push(None)  # the other side's forced pass
        if not board.game_over:
            self.game.push(move)

    def undo(self) -> None:
        if not self.history:
            raise SessionError("cannot undo")
        ply = self.history.pop()
        while self.game.ply > ply:
            self.game.pop()

    def set_clock(self, main_time: float, byo_time: float, byo_stones: int) -> None:
        self.main_time, self.byo_time, self.byo_stones = main_time, byo_time, byo_stones
        self.clocks.clear()

    def budget(self, color: int) -> MoveTime | None:
        """This move's time by the time manager from `color`'s clock; None
        without a clock (then the set time per move)."""
        clock = self.clocks.get(color)
        if clock is None:
            if self.main_time > 0:
                clock = Clock(self.main_time, 0)
            elif self.byo_time > 0 and self.byo_stones > 0:
                clock = Clock(self.byo_time, self.byo_stones)
            else:
                return None
        # In the main time, the byo-yomi to come is as good as an increment.
        increment = self.increment
        if clock.stones == 0 and self.byo_time > 0 and self.byo_stones > 0:
            increment += self.byo_time / self.byo_stones
        return self.manager.plan(clock, self.board.count(EMPTY), increment)
