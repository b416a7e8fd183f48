"""`flipwise solve`: the exact result of a position under perfect play."""

from __future__ import annotations

import argparse
import json
import sys

from .._flipwise import SearchTimeout
from ..endgame import solve
from ..notation import format_moves, player_name, square_name
from .args import add_position_arguments, add_threads_option, board_of, seconds_arg
from .errors import CliError
from .display import draw
from .thinking import Thinking

MAX_EMPTIES = 30
"""The most empty squares solved with no time given: 30 take the solver
minutes, and each more about twice as long."""


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "solve",
        help="the exact result of a position and every best move",
        description="Solve a position to the end of the game under perfect play by both sides "
        "(passes included; empty squares go to the winner) and print the final disc "
        "difference for the side to move and every move that reaches it. Positions of "
        "20 or so empty squares take seconds; each more empty square about twice as long. "
        f"Without --time a position of more than {MAX_EMPTIES} empty squares is refused. "
        "The AI data file is neither read nor written.",
    )
    add_position_arguments(parser)
    parser.add_argument("--time", "--seconds", dest="seconds", type=seconds_arg, default=None, metavar="S",
                        help=f"give up after S seconds (default: no limit, up to {MAX_EMPTIES} empty squares)")
    add_threads_option(parser)
    parser.add_argument("--one-best", action="store_true",
                        help="prove one best move, the first of them, rather than every one (faster)")
    parser.add_argument("--json", action="store_true", help="print the result as JSON")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    board = board_of(args.position, args.side)
    empties = board.count(0)
    if args.seconds is None and empties > MAX_EMPTIES:
        raise CliError(f"{empties} empty squares: too many to solve with no time limit (at most {MAX_EMPTIES}); "
                       "give --time S to try for that long, or ask flipwise best for the best move")
    try:
        with Thinking(sys.stderr, f"solving {empties} empty squares"):
            found = solve(board, seconds=args.seconds, threads=args.threads, all_best=not args.one_best)
    except SearchTimeout:
        raise CliError(f"not solved: stopped at the {args.seconds:g} s given") from None
    state = "over" if board.game_over else "pass" if board.must_pass else "move"
    side = player_name(board.player)
    if args.json:
        print(json.dumps({
            "position": board.to_text(),
            "player": side,
            "score": found.score,
            "moves": [square_name(m) for m in found.moves],
            "coords": [list(m) for m in found.moves],
            "state": state,
            "nodes": found.nodes,
            "seconds": round(found.seconds, 6),
        }))  # fmt: skip
        return 0
    print(draw(board))
    print(f"{side} to move, {board.count(0)} empty squares, solved exactly")
    if state == "over":
        print("the game is over")
    elif state == "pass":
        print(f"{side} has no legal move and must pass")
    else:
        print(f"best: {format_moves(found.moves)}")
    verdict = "a draw" if found.score == 0 else f"{side} wins by {found.score}" if found.score > 0 else f"{side} loses by {-found.score}"
    print(f"score: {found.score:+d} for {side} with perfect play ({verdict})")
    rate = found.nodes / found.seconds if found.seconds > 0 else 0.0
    print(f"nodes: {found.nodes:,} in {found.seconds:.3f} s ({rate / 1e6:.1f} million a second)")
    return 0
