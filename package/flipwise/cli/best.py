"""`flipwise best`: the best moves and score of one position."""

from __future__ import annotations

import argparse
import json
import sys
from typing import Any

from ..classic import Analysis, DepthResult, analyze
from ..classic import search as engine_search
from ..board import Board
from ..notation import format_moves, player_name, square_name
from .args import board_of, depth_arg, position_arg, seconds_arg, side_arg
from .data_session import EngineData, add_data_options, data_path
from .display import describe_score, draw
from .thinking import Thinking

DEFAULT_SECONDS = 1.0


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "best",
        help="the best moves and score of a position",
        description="Search a position and print its best moves (a1..h8) and score. "
        "The position is 64 characters, row 1 first: - or . empty, X or * black, O white "
        "(or 'start'). By default the engine deepens its search for one second and prints "
        "a line for each depth it finishes.",
    )
    parser.add_argument("position", type=position_arg, help="the position's text, or 'start'")
    parser.add_argument("--side", type=side_arg, default=None,
                        help="the side to move: black (default) or white; after moves, whose turn it is")
    limit = parser.add_mutually_exclusive_group()
    limit.add_argument(
        "--time", type=seconds_arg, metavar="SECONDS",
        help=f"deepen the search depth by depth for this long (default {DEFAULT_SECONDS:g} s)",
    )  # fmt: skip
    limit.add_argument("--depth", type=depth_arg, help="one search this many plies deep instead; -1 to the end")
    parser.add_argument("--json", action="store_true", help="print the result as JSON")
    add_data_options(parser)
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    board = board_of(args.position, args.side)
    path = data_path(args)
    data = None if path is None else str(path)
    with EngineData(path, sys.stderr, args.max_size, durable=not args.no_sync):
        if args.depth is not None:
            with Thinking(sys.stderr) as thinking:
                thinking.depth = args.depth
                found = engine_search(board, depth=args.depth)
            return report_depth(board, args, found, data)
        seconds = DEFAULT_SECONDS if args.time is None else args.time
        with Thinking(sys.stderr) as thinking:
            progress = None if args.json else DepthPrinter(board, thinking)
            result = analyze(board, seconds=seconds, on_depth=progress)
        return report_analysis(board, args, result, data)


def state_of(board: Board) -> str:
    return "over" if board.game_over else "pass" if not board.legal_moves() else "move"


def report_depth(board: Board, args: argparse.Namespace, found: DepthResult, data: str | None) -> int:
    state = state_of(board)
    if args.json:
        print(json.dumps(answer_json(board, state, args.depth, found.moves, found.value, data)))
        return 0
    print(draw(board))
    side = player_name(board.player)
    print(f"{side} to move, depth {args.depth}")
    if found.answered_depth is not None:
        print(f"depth {args.depth} asked, answered from a depth-{found.answered_depth} search")
    print_moves(board, state, found.moves)
    print(f"score: {describe_score(found.value)}")
    return 0


def report_analysis(board: Board, args: argparse.Namespace, result: Analysis, data: str | None) -> int:
    state = state_of(board)
    if args.json:
        print(json.dumps({
            **answer_json(board, state, result.depth, result.moves, result.value, data),
            "time": result.seconds,
            "nodes": result.nodes,
            "stopped": result.stopped,
            "depths": [depth_json(d) for d in result.depths],
        }))  # fmt: skip
        return 0
    if state == "move":
        why = {
            "deadline": f"time ran out during depth {result.depth + 1}",
            "complete": "every line searched to its end",
            "max_depth": "the deepest asked",
            "cancelled": "cancelled",
        }[result.stopped]
        print(f"best: {format_moves(result.moves)} (depth {result.depth}: {why}; {result.seconds:.2f} s)")
    else:
        print_moves(board, state, result.moves)
    print(f"score: {describe_score(result.value)}")
    return 0


def print_moves(board: Board, state: str, moves: list[tuple[int, int]]) -> None:
    side = player_name(board.player)
    if state == "over":
        print("the game is over")
    elif state == "pass":
        print(f"{side} has no legal move and must pass")
    elif not moves:
        print("best: none (depth 0 only scores the position)")
    else:
        print(f"best: {format_moves(moves)}")


def answer_json(
    board: Board, state: str, depth: int, moves: list[tuple[int, int]], value: float, data: str | None
) -> dict[str, Any]:
    return {
        "position": board.to_text(),
        "player": player_name(board.player),
        "depth": depth,
        "moves": [square_name(m) for m in moves],
        "coords": [list(m) for m in moves],
        "val": value,
        "legal": [square_name(m) for m in board.legal_moves()],
        "state": state,
        "data": data,
    }


def depth_json(d: DepthResult) -> dict[str, Any]:
    return {
        "depth": d.depth,
        "moves": [square_name(m) for m in d.moves],
        "val": d.value,
        "nodes": d.nodes,
        "time": d.seconds,
        "answered_depth": d.answered_depth,
    }


class DepthPrinter:
    """The board, then a line for each finished depth, as analysis output goes."""

    def __init__(self, board: Board, thinking: Thinking) -> None:
        self._thinking = thinking
        print(draw(board))
        print(f"{player_name(board.player)} to move")
        print(f"{'depth':>5}  {'score':>10}  {'nodes':>12}  {'nodes/s':>10}  {'time':>7}  best", flush=True)
        thinking.depth = 1

    def __call__(self, d: DepthResult) -> None:
        rate = f"{d.nodes / d.seconds:,.0f}" if d.seconds > 0 else "-"
        answered = f"  (from a depth-{d.answered_depth} search)" if d.answered_depth is not None else ""
        line = (
            f"{d.depth:>5}  {d.value:>10.4g}  {d.nodes:>12,}  {rate:>10}  {d.seconds:>6.3f}s"
            f"  {format_moves(d.moves)}{answered}"
        )
        self._thinking.write_line(line, sys.stdout)
        self._thinking.depth = d.depth + 1
