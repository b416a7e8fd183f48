"""`flipwise match`: games against another GTP engine, with the score."""

from __future__ import annotations

import argparse
import contextlib
import random
import sys
from typing import TextIO

from .._types import Move
from ..board import Board
from ..engine import EngineError
from ..limits import MAX_SECONDS
from ..player import best_move
from ..protocols.match import MatchSettings, check_engine, run_match
from ..timing import MoveTime
from ..weights import shipped_weights
from .args import add_book_options, add_level_option, add_threads_option, book_of, seconds_arg
from .data_session import EngineData, add_data_options, data_path, max_size
from .errors import CliError


def count_arg(text: str) -> int:
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"a count of 1 or more, got {text!r}")
    return int(text)


def plies_arg(text: str) -> int:
    if not text.isdigit() or int(text) > 60:
        raise argparse.ArgumentTypeError(f"a number of moves from 0 to 60, got {text!r}")
    return int(text)


def increment_arg(text: str) -> float:
    try:
        seconds = float(text)
    except ValueError:
        seconds = -1.0
    if not 0 <= seconds < MAX_SECONDS:
        raise argparse.ArgumentTypeError(f"an increment is a number of seconds, 0 or more, got {text!r}")
    return seconds


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "match",
        help="play flipwise against another GTP engine",
        description="Play flipwise against any engine that speaks GTP (e.g. \"gtp-rhino -l 2\"): "
        "each opening once with each colour, a line per game, then the totals, the mean disc "
        "difference, an Elo difference with its 95% interval, and the time per move (under --clock, "
        "each side's time used per game and its losses on time). flipwise "
        "answers known openings from its book; --book-randomness D varies games from the start.",
    )
    parser.add_argument("engine", help="the other engine's command line, quoted as one argument")
    parser.add_argument("--games", type=count_arg, default=2, help="games to play (default 2)")
    parser.add_argument("--time", type=seconds_arg, default=1.0, metavar="S", help="flipwise's seconds per move (default 1)")
    parser.add_argument("--clock", type=seconds_arg, metavar="S",
                        help="a game clock instead: S seconds per side for the whole game (GTP time_settings and "
                        "time_left for the other engine); a side that oversteps it loses on time")
    parser.add_argument("--increment", type=increment_arg, default=0.0, metavar="S",
                        help="with --clock, seconds added to a side's clock after each of its moves (default 0)")
    parser.add_argument("--opening-moves", type=plies_arg, default=0, metavar="K",
                        help="random moves that open each pair of games (default 0)")
    parser.add_argument("--seed", type=int, help="seed for the openings and flipwise's choice among equal moves")
    parser.add_argument("--move-timeout", type=seconds_arg, default=30.0, metavar="S",
                        help="seconds the other engine may take for one answer before its game is stopped (default 30)")
    parser.add_argument("--no-probcut", dest="probcut", action="store_false",
                        help="flipwise searches without probcut pruning (to measure what it gains)")
    add_level_option(parser, "flipwise")
    add_threads_option(parser)
    add_book_options(parser)
    records = parser.add_mutually_exclusive_group()
    records.add_argument("--record", "--ggf", dest="ggf", metavar="FILE",
                         help="write every game to FILE as a GGF record, one a line")
    records.add_argument("--pgn", metavar="FILE", help="write every game to FILE in PGN")
    add_data_options(parser)
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    if args.increment and args.clock is None:
        raise CliError("--increment needs --clock")
    settings = MatchSettings(args.engine, games=args.games, seconds=args.time,
                             opening_moves=args.opening_moves, seed=args.seed, move_timeout=args.move_timeout,
                             clock=args.clock, increment=args.increment)  # fmt: skip
    book = book_of(args)
    try:
        check_engine(settings)
    except EngineError as e:
        raise CliError(str(e)) from None
    rng = random.Random(args.seed)
    shipped_weights()  # read now, so that the first move's time is spent thinking

    def choose(board: Board, seconds: float, budget: MoveTime | None) -> Move | None:
        return best_move(board, seconds=seconds, rng=rng, probcut=args.probcut, threads=args.threads,
                         book=book, book_randomness=args.book_randomness, budget=budget,
                         level=args.level).move

    with contextlib.ExitStack() as files:
        record: dict[str, TextIO] = {}
        for kind in ("ggf", "pgn"):
            path = getattr(args, kind)
            if path is not None:
                try:
                    record[kind] = files.enter_context(open(path, "w", encoding="utf-8"))
                except OSError as e:
                    raise CliError(f"cannot write {path}: {e.strerror or e}") from None
        with EngineData(data_path(args), sys.stderr, max_size(args), durable=not args.no_sync):
            tally = run_match(settings, choose, sys.stdout, ggf_file=record.get("ggf"), pgn_file=record.get("pgn"))
    return 0 if tally.unfinished == 0 else 1
