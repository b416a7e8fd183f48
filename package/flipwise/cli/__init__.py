"""The ``flipwise`` command: best, solve, review, play, selfplay, data, book, serve, and the protocols gtp, nboard and match."""

from __future__ import annotations

import os
import sys
from collections.abc import Sequence

from .. import __version__
from . import best, book, data, play, review, selfplay, serve, solve
from . import gtp, match, nboard
from .errors import CliError, Parser

__all__ = ["main"]


def build_parser() -> Parser:
    parser = Parser(
        prog="flipwise",
        description="A Reversi (Othello) engine: the best moves of a position, exact endgames, game reviews, "
        "games against it or itself, matches and protocols for other programs, and its AI data file.",
    )
    parser.add_argument("--version", action="version", version=f"flipwise {__version__}")
    commands = parser.add_subparsers(title="commands", metavar="COMMAND")
    for command in (best, solve, review, play, selfplay, data, gtp, nboard, match, book, serve):
        command.add_parser(commands)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line; the exit status."""
    parser = build_parser()
    args = parser.parse_args(shield_positions(sys.argv[1:] if argv is None else argv))
    if not hasattr(args, "run"):
        parser.print_help(sys.stderr)
        return 2
    try:
        status: int = args.run(args)
        sys.stdout.flush()  # a reader gone away shows here, not at exit
        return status
    except CliError as e:
        print(f"flipwise: error: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("flipwise: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader went away (`| head`): stop quietly as other tools do, and
        # keep the interpreter's last flush from failing again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 141


def shield_positions(argv: Sequence[str]) -> list[str]:
    """Positions often start with "-" (a1 empty), which the option parser would
    take for an option: write such a leading run of "-" as ".", which means the same."""
    return [("." * (len(arg) - len(arg.lstrip("-"))) + arg.lstrip("-")) if looks_like_position(arg) else arg for arg in argv]


def looks_like_position(arg: str) -> bool:
    # Long, no "=", and no lowercase letter but x and o: no option looks like that.
    return (
        arg.startswith("-")
        and len(arg) >= 16
        and "=" not in arg
        and not set(arg) & set("abcdefghijklmnpqrstuvwyz")
    )
