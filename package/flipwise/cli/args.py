"""Every argument type of the commands, written once."""

from __future__ import annotations

import argparse
import math

from .._types import BLACK
from ..aidata import HEADER_SIZE
from ..board import Board
from ..book import Book
from ..book_choice import SHIPPED, BookSource, resolve
from ..game import Game, looks_like_transcript, parse_fen
from ..levels import TOP_LEVEL
from ..limits import MAX_DEPTH, MAX_SECONDS, MAX_THREADS
from ..notation import parse_player, parse_position, player_name
from .errors import CliError


def depth_arg(text: str) -> int:
    try:
        depth = int(text)
    except ValueError:
        depth = MAX_DEPTH + 1
    if not -1 <= depth <= MAX_DEPTH:
        raise argparse.ArgumentTypeError(
            f"depth must be a whole number from -1 (search to the end) to {MAX_DEPTH}, got {text!r}"
        )
    return depth


def seconds_arg(text: str) -> float:
    try:
        seconds = float(text)
    except ValueError:
        seconds = math.nan
    if not (0 < seconds < MAX_SECONDS):
        raise argparse.ArgumentTypeError(f"time must be a number of seconds above 0, got {text!r}")
    return seconds


def move_depth_arg(text: str) -> int:
    """A depth at which the engine chooses a move: depth 0 only scores."""
    depth = depth_arg(text)
    if depth == 0:
        raise argparse.ArgumentTypeError("depth 0 only scores a position; the engine needs 1 or more (or -1)")
    return depth


def position_arg(text: str) -> str | Game:
    """A position: 'start', 64 squares (the side to move given apart), 64
    squares and the side to move ("...XO X", as ``fen`` writes), or the moves
    of a game from the start ("f5d6c3")."""
    if text.strip().lower() == "start":
        return Board().to_text()
    try:
        if looks_like_transcript(text):
            return Game.from_transcript(text)
        try:
            parse_position(text)
        except ValueError:
            if len(text.split()) < 2:
                raise
            try:
                return Game(parse_fen(text))
            except ValueError:
                pass
            raise
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None
    return text


def board_of(position: str | Game, side: int | None) -> Board:
    """The position an argument named, with `side` (black by default) to move
    where it does not say; CliError when it says otherwise."""
    if isinstance(position, Game):
        board = position.board
        if side is not None and side != board.player:
            raise CliError(f"--side {player_name(side)}: after those moves it is {player_name(board.player)}'s turn")
        return board
    return Board(position, BLACK if side is None else side)


def game_of(position: str | Game, side: int | None) -> Game:
    """As ``board_of``, the game that led there when the argument gave moves."""
    if isinstance(position, Game):
        board_of(position, side)
        return position.copy()
    return Game(board_of(position, side))


def side_arg(text: str) -> int:
    try:
        return parse_player(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None


def add_position_arguments(parser: argparse.ArgumentParser) -> None:
    """The position a command works on and its side to move (``board_of`` joins them)."""
    parser.add_argument("position", type=position_arg, help="the position's text, moves from the start (f5d6c3), or 'start'")
    parser.add_argument("--side", type=side_arg, default=None,
                        help="the side to move: black (default) or white; after moves, whose turn it is")  # fmt: skip


_UNITS = {"": 1, "b": 1, "k": 10**3, "m": 10**6, "g": 10**9, "t": 10**12}


def size_arg(text: str) -> int:
    """The size of an AI data file in bytes: 500M, 1.5G, 800MiB, 4096."""
    t = text.strip().lower().removesuffix("b")
    binary = t.endswith("i")
    t = t.removesuffix("i")
    unit = t[-1:] if t[-1:].isalpha() else ""
    try:
        number = float(t[: len(t) - len(unit)])
        scale = _UNITS[unit] if not binary else 1024 ** "kmgt".index(unit) * 1024
    except (ValueError, KeyError):
        number, scale = -1.0, 1
    if not (number >= 0 and math.isfinite(number)) or (binary and not unit):
        raise argparse.ArgumentTypeError(f"expected a size such as 500M, 2G or 800MiB, got {text!r}")
    if number * scale < HEADER_SIZE:
        raise argparse.ArgumentTypeError(f"an AI data file takes at least {HEADER_SIZE} bytes (its header), got {text!r}")
    return int(number * scale)


def size_limit_arg(text: str) -> int:
    """A size limit for an AI data file: a size as size_arg reads it, or 'none'
    (0) for no limit."""
    if text.strip().lower() in ("none", "0"):
        return 0
    return size_arg(text)


def depth_value_arg(text: str) -> int:
    """Any depth an entry may hold (a 32-bit whole number)."""
    try:
        depth = int(text)
    except ValueError:
        depth = 2**31
    if not -(2**31) <= depth < 2**31:
        raise argparse.ArgumentTypeError(f"expected a whole number, got {text!r}")
    return depth


def count_arg(text: str) -> int:
    if not text.isdigit():
        raise argparse.ArgumentTypeError(f"expected a whole number, 0 or more, got {text!r}")
    return int(text)


def positive_arg(text: str) -> int:
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"expected a whole number, 1 or more, got {text!r}")
    return int(text)


def add_threads_option(parser: argparse.ArgumentParser) -> None:
    """--threads: how many threads search together, the midgame search and
    the endgame solver alike; None (the default) is every core."""
    parser.add_argument("--threads", type=threads_arg, default=None, metavar="N",
                        help=f"threads that search together, midgame and endgame (default: every core, at most "
                        f"{MAX_THREADS}); an exact answer is the same for any number")


def threads_arg(text: str) -> int:
    threads = positive_arg(text)
    if threads > MAX_THREADS:
        raise argparse.ArgumentTypeError(f"expected at most {MAX_THREADS} threads, got {text!r}")
    return threads


def level_arg(text: str) -> int:
    if not text.isdigit() or not 1 <= int(text) <= TOP_LEVEL:
        raise argparse.ArgumentTypeError(f"a level from 1 (a beginner's) to {TOP_LEVEL} (full strength), got {text!r}")
    return int(text)


def add_level_option(parser: argparse.ArgumentParser, whose: str = "the engine") -> None:
    """--level N: how strongly the player plays, for people."""
    parser.add_argument("--level", type=level_arg, default=None, metavar="N",
                        help=f"{whose} plays at this level, from 1 (a beginner's) to {TOP_LEVEL} (full strength, "
                        "the default); a level below the top thinks at most its own time a move")


def minutes_arg(text: str) -> float:
    try:
        minutes = float(text)
    except ValueError:
        minutes = -1.0
    if not 0 < minutes < float("inf"):
        raise argparse.ArgumentTypeError(f"expected a number of minutes above 0, got {text!r}")
    return minutes


def add_book_options(parser: argparse.ArgumentParser, *, choosing: bool = True) -> None:
    """--book PATH / --no-book: the opening book the player answers from
    (the shipped one by default); with `choosing`, --book-randomness D too."""
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--book", metavar="PATH",
                       help="answer known openings from this book file instead of the shipped book")
    group.add_argument("--no-book", action="store_true",
                       help="search every move, the opening's too, without a book")
    if choosing:
        parser.add_argument("--book-randomness", type=randomness_arg, default=0.0, metavar="D",
                            help="choose at random among the book's moves within D discs of its best "
                            "(default 0: its best), so that games from the start vary")


def randomness_arg(text: str) -> float:
    try:
        discs = float(text)
    except ValueError:
        discs = -1.0
    if not 0 <= discs < math.inf:
        raise argparse.ArgumentTypeError(f"expected a number of discs, 0 or more, got {text!r}")
    return discs


def book_source(args: argparse.Namespace) -> BookSource:
    """The book the options name, as best_move takes it; CliError for a book
    file that cannot be read, told before anything is played."""
    if args.no_book:
        return None
    if args.book is None:
        return SHIPPED
    try:
        resolve(args.book)
    except (ValueError, OSError) as e:
        why = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
        raise CliError(f"cannot read the book {args.book}: {why}") from None
    return str(args.book)


def book_of(args: argparse.Namespace) -> Book | None:
    """The book the options name, read (see book_source)."""
    return resolve(book_source(args))
