"""`flipwise gtp`: the engine over the Go Text Protocol, for board programs."""

from __future__ import annotations

import argparse
import random
import sys

from ..protocols.gtp import GtpEngine, serve
from .args import add_book_options, add_level_option, add_threads_option, book_of, seconds_arg
from .data_session import EngineData, add_data_options, data_path, max_size
from .protocol_io import text_input, until_output_closes


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "gtp",
        help="speak GTP on standard input and output (quarry, match programs)",
        description="Answer Go Text Protocol commands, Othello flavour, on standard input "
        "and output until 'quit' or the end of input. Register this command line as a "
        "GTP engine in a board program. A move from the opening book is told on standard "
        "error, with its value.",
    )
    parser.add_argument("--time", type=seconds_arg, default=1.0, metavar="S",
                        help="seconds per move when the controller sets no clock (default 1)")
    parser.add_argument("--seed", type=int, help="seed for the choice among equally good moves")
    parser.add_argument("--no-probcut", dest="probcut", action="store_false",
                        help="search without probcut pruning (to measure what it gains)")
    add_level_option(parser)
    add_threads_option(parser)
    add_book_options(parser)
    add_data_options(parser)
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    engine = GtpEngine(seconds=args.time, rng=random.Random(args.seed), probcut=args.probcut,
                       threads=args.threads, book=book_of(args), book_randomness=args.book_randomness,
                       level=args.level, err=sys.stderr)  # fmt: skip
    data = EngineData(data_path(args), sys.stderr, max_size(args), durable=not args.no_sync)
    with data, until_output_closes():
        serve(engine, text_input(), sys.stdout)
    return 0
