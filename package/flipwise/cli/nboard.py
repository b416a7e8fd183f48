"""`flipwise nboard`: the engine over the NBoard protocol, for board programs."""

from __future__ import annotations

import argparse
import random
import sys

from ..protocols.nboard import NBoardEngine, serve
from .args import add_book_options, add_level_option, add_threads_option, book_of, seconds_arg
from .data_session import EngineData, add_data_options, data_path, max_size
from .protocol_io import drop_output, text_input, until_output_closes


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "nboard",
        help="speak the NBoard protocol on standard input and output",
        description="Answer NBoard protocol (version 2) commands on standard input and "
        "output until the end of input. Register this command line as an engine in NBoard.",
    )
    parser.add_argument("--time", type=seconds_arg, default=1.0, metavar="S",
                        help="seconds to think for go, hint and analyze (default 1)")
    parser.add_argument("--seed", type=int, help="seed for the choice among equally good moves")
    add_level_option(parser)
    add_threads_option(parser)
    add_book_options(parser)
    add_data_options(parser)
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    data = EngineData(data_path(args), sys.stderr, max_size(args), durable=not args.no_sync)
    with data, until_output_closes():
        engine = NBoardEngine(sys.stdout, sys.stderr, seconds=args.time, rng=random.Random(args.seed),
                              threads=args.threads, book=book_of(args), book_randomness=args.book_randomness,
                              level=args.level)
        serve(engine, text_input())
        if engine.gone:
            drop_output()
    return 0
