"""The Go Text Protocol (version 2) as Othello programs speak it: the engine side.

Every command gets one answer, `=` or `?` with a reason; a bad command changes
nothing, and only `quit` or the end of input ends the loop.
"""

from __future__ import annotations

import random
import re
from collections.abc import Callable, Iterable
from dataclasses import dataclass, field
from typing import TextIO

from .. import __version__
from .._types import BLACK, WHITE
from ..board import Board
from ..book_choice import SHIPPED, BookSource, resolve
from ..display import book_words
from ..limits import MAX_SECONDS
from ..records.outcome import final_difference
from ..notation import parse_square, player_name, square_name
from ..player import best_move
from ..timing import Clock, MoveTime
from ..weights import shipped_weights
from .reading import MAX_LINE, LongLine, decimal_number, shown, whole_number
from .session import GameSession, SessionError

BOARD_SIZE = 8
GAMES = ("Othello",)
# What quarry asks for Reversi; "Reversi" is the same game by its other name.
GAME_NAMES = {"othello", "reversi"}

_CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f]")
_COLORS = {"b": BLACK, "black": BLACK, "w": WHITE, "white": WHITE}


class GtpError(Exception):
    """A command that failed: its message is the text of the `?` answer."""


def clean_line(raw: str) -> str:
    """A command line as GTP reads it: no control characters, tabs as spaces,
    no comment, no surrounding blanks."""
    line = _CONTROL.sub("", raw.replace("\t", " "))
    return line.split("#", 1)[0].strip()


def parse_color(text: str) -> int:
    color = _COLORS.get(text.lower())
    if color is None:
        raise GtpError(f"invalid color {shown(text)}")
    return color


def parse_vertex(text: str) -> tuple[int, int] | None:
    """a1..h8 in either case as (col, row); None for pass."""
    if text.lower() == "pass":
        return None
    try:
        return parse_square(text)
    except ValueError:
        raise GtpError(f"invalid vertex {shown(text)}") from None


def format_vertex(move: tuple[int, int] | None) -> str:
    return "pass" if move is None else square_name(move).upper()


def final_score(board: Board) -> str:
    """B+n, W+n or 0: the disc difference, empty squares to the winner."""
    diff = final_difference(board)
    return f"B+{diff}" if diff > 0 else f"W+{-diff}" if diff < 0 else "0"


def draw_board(board: Board) -> str:
    lines = ["    a b c d e f g h"]
    for row in range(8):
        cells = " ".join(".XO"[board[(col, row)]] for col in range(8))
        lines.append(f"  {row + 1} {cells}")
    if board.game_over:
        lines.append(f"Game over: {final_score(board)}")
    else:
        lines.append(f"Next move: {player_name(board.player).capitalize()}")
    return "\n".join(lines)


@dataclass
class GtpEngine:
    """One GTP session's commands, on its game session."""

    seconds: float = 1.0
    """Thinking time per move when the controller gives no clock."""
    rng: random.Random = field(default_factory=random.Random)
    probcut: bool = True
    """Whether the search prunes by probcut (off to measure what it gains)."""
    threads: int | None = None
    """Threads that search together (None: every core)."""
    book: BookSource = SHIPPED
    """The opening book genmove answers from where it knows the position."""
    book_randomness: float = 0.0
    """Discs from the book's best within which its move is chosen at random."""
    level: int | None = None
    """The player's level for people (``flipwise.levels``); None: full strength."""
    err: TextIO | None = None
    """Where a move from the book is told, with its value (GTP's answer has only the move)."""
    done: bool = False

    def __post_init__(self) -> None:
        self.session = GameSession(self.seconds)
        self.commands: dict[str, Callable[[list[str]], str]] = {
            "protocol_version": lambda args: self._no_args(args, "2"),
            "name": lambda args: self._no_args(args, "flipwise"),
            "version": lambda args: self._no_args(args, __version__),
            "known_command": self.known_command,
            "list_commands": lambda args: self._no_args(args, "\n".join(self.commands)),
            "quit": self.quit,
            "boardsize": self.boardsize,
            "clear_board": self.clear_board,
            "komi": self.komi,
            "play": self.play,
            "genmove": self.genmove,
            "undo": self.undo,
            "showboard": lambda args: self._no_args(args, "\n" + draw_board(self.board)),
            "final_score": self.final_score,
            "time_settings": self.time_settings,
            "time_left": self.time_left,
            "list_games": lambda args: self._no_args(args, "\n".join(GAMES)),
            "set_game": self.set_game,
        }

    @property
    def board(self) -> Board:
        return self.session.board

    @board.setter
    def board(self, board: Board) -> None:
        self.session.reset(board)

    @property
    def history(self) -> list[int]:
        return self.session.history

    @property
    def clocks(self) -> dict[int, Clock]:
        return self.session.clocks

    def handle(self, raw: str) -> str | None:
        """The whole answer to one input line (ending in an empty line), or None
        for a line GTP ignores."""
        line = clean_line(raw)
        if not line:
            return None
        words = line.split()
        ident = ""
        if whole_number(words[0]) is not None:
            ident = words.pop(0)
            if not words:
                return f"?{ident} missing command\n\n"
        name, args = words[0], words[1:]
        command = self.commands.get(name)
        try:
            if isinstance(raw, LongLine):
                raise GtpError(f"syntax error: a line of more than {MAX_LINE} characters")
            if command is None:
                raise GtpError("unknown command")
            text = command(args)
        except GtpError as e:
            return f"?{ident} {e}\n\n"
        except Exception as e:  # a fault of ours must not end the session either
            return f"?{ident} internal error: {type(e).__name__}: {e}\n\n"
        return f"={ident} {text}".rstrip(" ") + "\n\n"

    # The commands. Each checks all its arguments before it changes anything.

    @staticmethod
    def _no_args(args: list[str], text: str) -> str:
        if args:
            raise GtpError("takes no arguments")
        return text

    @staticmethod
    def _args(args: list[str], count: int, usage: str) -> list[str]:
        if len(args) != count:
            raise GtpError(f"syntax error: expected {usage}")
        return args

    def known_command(self, args: list[str]) -> str:
        (name,) = self._args(args, 1, "a command name")
        return "true" if name in self.commands else "false"

    def quit(self, args: list[str]) -> str:
        self.done = True
        return ""

    def boardsize(self, args: list[str]) -> str:
        (text,) = self._args(args, 1, "a board size")
        size = whole_number(text)
        if size is None:
            raise GtpError("boardsize not an integer")
        if size != BOARD_SIZE:
            raise GtpError("unacceptable size")
        return self.clear_board([])

    def clear_board(self, args: list[str]) -> str:
        self._no_args(args, "")
        self.session.reset()
        return ""

    def komi(self, args: list[str]) -> str:
        (value,) = self._args(args, 1, "a komi")
        if decimal_number(value) is None:
            raise GtpError("komi not a float")
        return ""

    def set_game(self, args: list[str]) -> str:
        if not args:
            raise GtpError("syntax error: expected a game name")
        if " ".join(args).lower() not in GAME_NAMES:
            raise GtpError(f"unsupported game {shown(' '.join(args))}; only Othello")
        return self.clear_board([])

    def _turn_of(self, color: int) -> Board:
        try:
            return self.session.turn_of(color)
        except SessionError as e:
            raise GtpError(f"illegal move: {e}") from None

    def play(self, args: list[str]) -> str:
        color_text, vertex_text = self._args(args, 2, "a color and a vertex")
        color = parse_color(color_text)
        move = parse_vertex(vertex_text)
        try:
            self.session.play(color, move)
        except SessionError as e:
            raise GtpError(f"illegal move: {e}") from None
        return ""

    def genmove(self, args: list[str]) -> str:
        (color_text,) = self._args(args, 1, "a color")
        color = parse_color(color_text)
        board = self._turn_of(color)
        if board.game_over:
            return "pass"
        if board.must_pass:
            self.session.play(color, None)
            return "pass"
        choice = best_move(board, seconds=self.seconds, rng=self.rng, probcut=self.probcut, threads=self.threads,
                           book=self.book, book_randomness=self.book_randomness, budget=self.budget(color),
                           level=self.level)
        move = choice.move
        if move is None or not board.is_legal(move):  # never played, whatever the player says
            raise GtpError("the engine found no move")
        self.session.play(color, move)
        if choice.book is not None and self.err is not None:
            self.err.write(f"flipwise gtp: {format_vertex(move)} from the book: {choice.score:+.2f} discs for "
                           f"{player_name(color)} ({book_words(choice.book)})\n")  # fmt: skip
            self.err.flush()
        return format_vertex(move)

    def undo(self, args: list[str]) -> str:
        self._no_args(args, "")
        try:
            self.session.undo()
        except SessionError as e:
            raise GtpError(str(e)) from None
        return ""

    def final_score(self, args: list[str]) -> str:
        self._no_args(args, "")
        if not self.board.game_over:
            raise GtpError("cannot score: the game is not over")
        return final_score(self.board)

    def time_settings(self, args: list[str]) -> str:
        main, byo, stones = self._args(args, 3, "main time, byo-yomi time and stones")
        self.session.set_clock(_seconds(main), _seconds(byo), _count(stones))
        return ""

    def time_left(self, args: list[str]) -> str:
        color_text, left, stones = self._args(args, 3, "a color, seconds and stones")
        color = parse_color(color_text)
        self.session.clocks[color] = Clock(_seconds(left), _count(stones))
        return ""

    def budget(self, color: int) -> MoveTime | None:
        """This move's time from the clock by the time manager; None without a clock (then --time)."""
        return self.session.budget(color)


def _seconds(text: str) -> float:
    value = decimal_number(text)
    if value is None or not 0 <= value <= MAX_SECONDS:
        raise GtpError(f"syntax error: {shown(text)} is not a number of seconds from 0 to {MAX_SECONDS:.0f}")
    return value


def _count(text: str) -> int:
    count = whole_number(text)
    if count is None:
        raise GtpError(f"syntax error: {shown(text)} is not a count of stones")
    return count


def serve(engine: GtpEngine, lines: Iterable[str], out: TextIO) -> None:
    """Answer each line until `quit` or the end of input."""
    # The player's weights and book, read before the first answer: read by
    # the first genmove, they would count on the controller's clock.
    shipped_weights()
    resolve(engine.book)
    for raw in lines:
        answer = engine.handle(raw)
        if answer is None:
            continue
        out.write(answer)
        out.flush()
        if engine.done:
            return
