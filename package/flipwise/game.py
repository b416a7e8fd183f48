"""A game: where it started, the moves since (passes included), and undo.

``Game`` keeps the history a ``Board`` does not: ``push``/``pop``, the ply,
the transcript ("f5d6c3", the field's everyday notation) and back. ``fen``
writes a position with its side to move in one line that ``parse_fen``
reads back: the 64 squares as ``Board.to_text`` writes them, a blank, and
X (black) or O (white) to move.
"""

from __future__ import annotations

import random
import re
from collections.abc import Iterable, Iterator

from . import display, svg
from ._types import BLACK, Move, Square
from .board import Board, IllegalMoveError
from .notation import parse_square, square_name
from .records.transcript import format_transcript, parse_transcript

PASS = "pa"
"""A pass in a transcript."""

_TRANSCRIPT_GAPS = re.compile(r"[\s,;.\-]+")
_MOVES = re.compile(r"(?:[a-h][1-8]|pa)+")


def fen(board: Board) -> str:
    """The position and its side to move on one line: 64 squares, a blank, X or O."""
    return f"{board.to_text()} {'X' if board.player == BLACK else 'O'}"


def parse_fen(text: str) -> Board:
    """A position written by ``fen``: 64 squares (blanks and line breaks
    ignored, as ``Board`` reads them), then the side to move (X, O, black,
    white, b, w). ValueError when either is missing or wrong."""
    squares, _, side = text.strip().rpartition(" ") if " " in text.strip() else (text.strip(), "", "")
    if not side or len("".join(squares.split())) != 64:
        raise ValueError("a position's text is 64 squares, a blank and the side to move (X or O)")
    return Board(text)


class Game:
    """A start position and the moves played from it; ``None`` is a pass.

    ``board`` is the position now. ``push`` plays a move, or passes (``None``)
    when the side to move has no move; both raise ``IllegalMoveError`` when
    the rules forbid it. ``pop`` takes the last one back.
    """

    def __init__(self, start: Board | None = None, moves: Iterable[Square | None] = ()) -> None:
        self._boards = [Board() if start is None else start]
        self._moves: list[Move | None] = []
        for move in moves:
            self.push(move)

    @property
    def start(self) -> Board:
        return self._boards[0]

    @property
    def board(self) -> Board:
        """The position after every move."""
        return self._boards[-1]

    @property
    def moves(self) -> tuple[Move | None, ...]:
        """The moves in order, (col, row), ``None`` for a pass."""
        return tuple(self._moves)

    @property
    def ply(self) -> int:
        """How many moves (passes included) were played from the start."""
        return len(self._moves)

    def positions(self) -> list[Board]:
        """The start and the position after each move: ``ply + 1`` boards."""
        return list(self._boards)

    def push(self, move: Square | None) -> Board:
        """Play `move` (a square, or ``None`` / "pa" to pass); the new position."""
        board = self.board
        square = _square_or_pass(move)
        if square is None:
            if not board.must_pass:
                raise IllegalMoveError(
                    "the game is over: no pass to make" if board.game_over
                    else "a side with a legal move cannot pass"
                )  # fmt: skip
            after = board.pass_turn()
        else:
            after = board.play(square)
        self._boards.append(after)
        self._moves.append(square)
        return after

    def pop(self) -> Move | None:
        """Take back the last move (or pass) and return it; IndexError at the start."""
        if not self._moves:
            raise IndexError("no move to take back: the game is at its start")
        self._boards.pop()
        return self._moves.pop()

    def transcript(self, *, passes: bool = False) -> str:
        """The moves as one word, "f5d6c3"; with `passes`, each pass as "pa"."""
        return format_transcript(self._moves, passes=passes)

    @classmethod
    def from_transcript(cls, text: str, start: Board | None = None) -> Game:
        """The game a transcript plays from `start` (the usual start by default).

        Squares in either case, run together or apart ("F5 d6, c3"); passes
        may be written ("pa") or left out: a move made when the side to move
        has none is taken to follow the pass. ValueError names the first move
        that is not a square or not legal.
        """
        game = cls(start)
        for number, move in enumerate(parse_transcript(text), 1):
            word = PASS if move is None else square_name(move)
            if move is not None and game.board.must_pass:
                game.push(None)
            try:
                game.push(move)
            except IllegalMoveError as e:
                raise IllegalMoveError(f"move {number}, {word!r}, is not legal here: {e}") from None
        return game

    def fen(self) -> str:
        """The position now as ``fen`` writes it."""
        return fen(self.board)

    def copy(self) -> Game:
        game = Game(self.start)
        game._boards, game._moves = list(self._boards), list(self._moves)
        return game

    def __iter__(self) -> Iterator[Move | None]:
        return iter(self._moves)

    def __len__(self) -> int:
        return len(self._moves)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Game):
            return NotImplemented
        return self.start == other.start and self._moves == other._moves

    __hash__ = None  # type: ignore[assignment]  # a game changes as it is played

    def last_move(self) -> Move | None:
        """The last square played (passes skipped), None before any."""
        return next((move for move in reversed(self._moves) if move is not None), None)

    def __str__(self) -> str:
        return display.draw(self.board, last=self.last_move(), turn=True)

    def _repr_svg_(self) -> str:
        return svg.board(self.board, lastmove=self.last_move())

    def __repr__(self) -> str:
        start = "" if self.start == Board() else f", start=parse_fen({fen(self.start)!r})"
        return f"Game.from_transcript({self.transcript(passes=True)!r}{start})"


def _square_or_pass(move: Square | None) -> Move | None:
    if move is None:
        return None
    if isinstance(move, str):
        text = move.strip().lower()
        return None if text in (PASS, "pass") else parse_square(text)
    return move


def looks_like_transcript(text: str) -> bool:
    """Whether `text` is meant as moves ("f5d6c3", "F5 d6"), right or wrong,
    rather than as 64 squares: it opens with a move and is not 64 long."""
    letters = _TRANSCRIPT_GAPS.sub("", text).lower()
    return len("".join(text.split())) != 64 and _MOVES.match(letters[:2]) is not None


def random_opening(rng: random.Random, moves: int, start: Board | None = None) -> Game:
    """A game of `moves` random legal moves from `start` (passes made as they
    come and not counted), fewer if the game ends first."""
    game = Game(start)
    made = 0
    while made < moves and not game.board.game_over:
        if game.board.must_pass:
            game.push(None)
            continue
        game.push(rng.choice(game.board.legal_moves()))
        made += 1
    return game
