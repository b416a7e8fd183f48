"""`flipwise best`: the best moves and score of one position."""

from __future__ import annotations

import argparse
import json
import sys

from ..board import Board
from ..notation import format_moves, player_name, square_name
from .common import EngineData, add_data_options, data_path, depth_arg, position_arg, search, side_arg
from .display import describe_score, draw


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "best",
        help="the best moves and score of a position",
        description="Search a position and print its best moves (a1..h8) and score. "
        "The position is 64 characters, row 1 first: - or . empty, X or * black, O white "
        "(or 'start').",
    )
    parser.add_argument("position", type=position_arg, help="the position's text, or 'start'")
    parser.add_argument("--side", type=side_arg, default=1, help="the side to move: black (default) or white")
    parser.add_argument("--depth", type=depth_arg, default=8, help="plies to search; -1 to the end (default 8)")
    parser.add_argument("--json", action="store_true", help="print the result as JSON")
    add_data_options(parser)
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    board = Board(args.position, args.side)
    path = data_path(args)
    with EngineData(path, sys.stderr, args.max_size):
        result = search(board, args.depth)
    legal = board.legal_moves()
    state = "over" if board.game_over else "pass" if not legal else "move"
    if args.json:
        print(json.dumps({
            "position": board.to_text(),
            "player": player_name(board.player),
            "depth": args.depth,
            "moves": [square_name(m) for m in result["moves"]],
            "coords": [list(m) for m in result["moves"]],
            "val": result["val"],
            "legal": [square_name(m) for m in legal],
            "state": state,
            "data": None if path is None else str(path),
        }))  # fmt: skip
        return 0
    print(draw(board))
    side = player_name(board.player)
    print(f"{side} to move, depth {args.depth}")
    if state == "over":
        print("the game is over")
    elif state == "pass":
        print(f"{side} has no legal move and must pass")
    elif not result["moves"]:
        print("best: none (depth 0 only scores the position)")
    else:
        print(f"best: {format_moves(result['moves'])}")
    print(f"score: {describe_score(result['val'])}")
    return 0
