"""How the commands that play choose the engine's move: within a time budget
through the player (the default), or at a fixed depth through the engine's
search (--depth)."""

from __future__ import annotations

import argparse
import math
import random
from dataclasses import dataclass

from .._types import Move
from ..board import Board
from ..book_choice import SHIPPED, BookSource
from ..classic import proven_ties
from ..display import book_words
from ..levels import TOP_LEVEL
from ..player import best_move
from ..classic import best_moves
from .args import move_depth_arg, seconds_arg
from .display import depth_words

DEFAULT_SECONDS = 1.0


def add_move_options(parser: argparse.ArgumentParser) -> None:
    group = parser.add_mutually_exclusive_group()
    group.add_argument(
        "--time", type=seconds_arg, default=None, metavar="SECONDS",
        help=f"the engine's time a move (default {DEFAULT_SECONDS:g}): deepening searches, "
        "and the endgame solved exactly once it fits in the time",
    )  # fmt: skip
    group.add_argument(
        "--depth", type=move_depth_arg, default=None,
        help="instead search every move exactly this many plies deep (-1 to the end), as the engine's minimax_moves does",
    )  # fmt: skip


def engine_words(args: argparse.Namespace) -> str:
    """How the engine chooses, for the line that opens a game."""
    if args.depth is not None:
        return f"searches {depth_words(args.depth)}"
    level = getattr(args, "level", None)  # selfplay has no levels
    if level is not None:
        return f"plays at level {level} of {TOP_LEVEL}"
    return f"takes {seconds_of(args):g} s a move"


def seconds_of(args: argparse.Namespace) -> float:
    return DEFAULT_SECONDS if args.time is None else float(args.time)


@dataclass(frozen=True)
class EngineMove:
    move: Move
    note: str  # how it was found, for a person


def engine_move(
    board: Board, depth: int | None, seconds: float | None, rng: random.Random, threads: int | None = 1,
    book: BookSource = SHIPPED, randomness: float = 0.0, level: int | None = None,
) -> EngineMove:  # fmt: skip
    """The engine's move for the side to move (which has a legal move): a
    search `depth` plies deep, or else best_move within `seconds` (1 s by
    default) on `threads` (None: every core), from the `book` in the
    opening (the fixed-depth search plays none)."""
    if depth is not None:
        # The fixed-depth search's list may hold moves only cut off at the best
        # value: choose among those proven equal to it.
        result = best_moves(board, depth)
        moves, _ = proven_ties(board, depth, result["val"], result["moves"], math.inf)
        return EngineMove(rng.choice(moves), f"depth {depth}, classic search value {result['val']:g} from black's side")
    choice = best_move(board, seconds=DEFAULT_SECONDS if seconds is None else seconds, rng=rng, threads=threads,
                       book=book, book_randomness=randomness, level=level)  # fmt: skip
    assert choice.move is not None
    if choice.book is not None:
        how = f"from the book: {choice.score:+.2f} discs for the engine, {book_words(choice.book)}"
    elif choice.solved:
        how = f"solved: {choice.score:+g} discs for the engine with perfect play"
    else:
        how = f"depth {choice.depth}, {choice.score:+.2f} discs for the engine"
    return EngineMove(choice.move, how)
