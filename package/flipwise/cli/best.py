"""`flipwise best`: the best moves and score of one position."""

from __future__ import annotations

import argparse
import json
import sys
from typing import Any

from ..board import Board
from ..classic import DepthResult
from ..classic import search as engine_search
from ..records.outcome import final_difference
from ..notation import format_line, format_moves, player_name, square_name
from ..player import best_move
from ..ranking import RankedMove, Ranking, rank_moves
from .args import add_book_options, add_position_arguments, add_threads_option, board_of, book_of, depth_arg, seconds_arg
from .data_session import EngineData, add_data_options, data_path, max_size
from ..display import book_words
from .display import describe_score, draw
from .thinking import Thinking

DEFAULT_SECONDS = 1.0


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "best",
        help="the best moves and score of a position",
        description="Search a position and print its best moves (a1..h8) and score. "
        "The position is 64 characters, row 1 first: - or . empty, X or * black, O white "
        "(or 'start'), optionally followed by the side to move (X or O), or the moves of a "
        "game from the start (f5d6c3). By default the player ranks every move for one "
        "second, deepening and printing a line for each depth it finishes; scores are in "
        "discs for the side to move. A position the opening book knows is answered from it "
        "at once: the book's moves with their values (--no-book searches it). "
        "--depth asks the classic search instead, in its own "
        "values from black's side.",
    )
    add_position_arguments(parser)
    limit = parser.add_mutually_exclusive_group()
    limit.add_argument(
        "--time", type=seconds_arg, metavar="SECONDS",
        help=f"rank every move, deepening the player's search for this long (default {DEFAULT_SECONDS:g} s)",
    )  # fmt: skip
    limit.add_argument("--depth", type=depth_arg,
                       help="one classic search (minimax_moves) this many plies deep instead; -1 to the end")
    add_threads_option(parser)
    add_book_options(parser, choosing=False)
    parser.add_argument("--json", action="store_true", help="print the result as JSON")
    add_data_options(parser)
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    board = board_of(args.position, args.side)
    path = data_path(args)
    data = None if path is None else str(path)
    with EngineData(path, sys.stderr, max_size(args), durable=not args.no_sync):
        if args.depth is not None:
            with Thinking(sys.stderr) as thinking:
                thinking.depth = args.depth
                found = engine_search(board, depth=args.depth)
            return report_depth(board, args, found, data)
        seconds = DEFAULT_SECONDS if args.time is None else args.time
        book = book_of(args)
        with Thinking(sys.stderr) as thinking:
            progress = None if args.json else RankingPrinter(board, thinking)
            depths: list[Ranking] = []

            def on_depth(ranking: Ranking) -> None:
                depths.append(ranking)
                if progress is not None:
                    progress(ranking)

            ranking = rank_moves(board, seconds=seconds, on_depth=on_depth, threads=args.threads, book=book)
            value = ranking.best.score if ranking.moves else position_score(board, seconds, args.threads)
        return report_ranking(board, args, ranking, depths, value, data)


def position_score(board: Board, seconds: float, threads: int | None = 1) -> float:
    """The score of a position without moves: the final result, or the
    player's score after the pass, from the side to move."""
    if board.game_over:
        return float(final_difference(board, board.player))
    return best_move(board, seconds=seconds, threads=threads, book=None).score


def report_ranking(
    board: Board, args: argparse.Namespace, ranking: Ranking, depths: list[Ranking], value: float, data: str | None
) -> int:
    state = state_of(board)
    moves = ranking.best_moves
    if args.json:
        print(json.dumps({
            **answer_json(board, state, ranking.depth, moves, value, data),
            "scale": SCALE,
            "time": ranking.seconds,
            "nodes": ranking.nodes,
            "stopped": "book" if ranking.from_book else ranking.stopped,
            "book": ranking.from_book,
            "depths": [depth_json(d, p.nodes if p else 0) for d, p in zip(depths, [None, *depths])],
            "ranking": [ranked_json(r) for r in ranking.moves],
        }, allow_nan=False))  # fmt: skip
        return 0
    side = player_name(board.player)
    if state == "move" and ranking.from_book:
        print(f"best: {format_moves(moves)} (from the book; {ranking.seconds:.2f} s)")
    elif state == "move":
        why = "solved exactly" if ranking.moves[0].exact and ranking.depth >= board.count(0) else {
            "deadline": f"time ran out during depth {ranking.depth + 1}",
            "complete": "every line searched to its end",
            "max_depth": "the deepest asked",
            "cancelled": "cancelled",
        }[ranking.stopped]
        print(f"best: {format_moves(moves)} (depth {ranking.depth}: {why}; {ranking.seconds:.2f} s)")
    else:
        print_moves(board, state, moves)
    print(f"score: {value:+.2f} discs for {side}, the side to move (above 0: {side} ahead)")
    if ranking.moves:
        print(f"every move ({side}'s score in discs; exact or the search depth after it; the line expected):")
        for ranked in ranking.moves:
            how = "book" if ranked.book is not None else "exact" if ranked.exact else f"depth {ranked.depth}"
            known = "" if ranked.book is None else f"  ({book_note(ranked)})"
            print(f"  {square_name(ranked.move)}  {ranked.score:+7.2f}  {how:>8}  {format_line(ranked.pv)}{known}")
    return 0


def book_note(ranked: RankedMove) -> str:
    assert ranked.book is not None
    where = "" if ranked.book.in_book else "the best move outside the book, "
    return where + book_words(ranked.book)


def ranked_json(ranked: RankedMove) -> dict[str, Any]:
    book = ranked.book
    return {
        "move": square_name(ranked.move),
        "score": ranked.score,
        "depth": ranked.depth,
        "exact": ranked.exact,
        "line": ["pa" if m is None else square_name(m) for m in ranked.pv],
        "book": None if book is None else {"count": book.count, "in_book": book.in_book},
    }


def state_of(board: Board) -> str:
    return "over" if board.game_over else "pass" if not board.legal_moves() else "move"


def report_depth(board: Board, args: argparse.Namespace, found: DepthResult, data: str | None) -> int:
    state = state_of(board)
    if args.json:
        # The classic search's values are checked finite: strict JSON, never NaN.
        print(json.dumps(answer_json(board, state, args.depth, found.moves, found.value, data), allow_nan=False))
        return 0
    print(draw(board))
    side = player_name(board.player)
    print(f"{side} to move, depth {args.depth}")
    if found.answered_depth is not None:
        print(f"depth {args.depth} asked, answered from a depth-{found.answered_depth} search")
    print_moves(board, state, found.moves)
    print(f"score: {describe_score(found.value)}")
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


def depth_json(ranking: Ranking, before: int) -> dict[str, Any]:
    return {
        "depth": ranking.depth,
        "moves": [square_name(m) for m in ranking.best_moves],
        "val": ranking.best.score,
        "nodes": ranking.nodes - before,
        "time": ranking.seconds,
        "answered_depth": None,
    }


SCALE = "discs, from the side to move"


class RankingPrinter:
    """The board, then a line for each finished depth of the player's ranking."""

    def __init__(self, board: Board, thinking: Thinking) -> None:
        self._thinking = thinking
        self._side = player_name(board.player)
        self.depths: list[dict[str, Any]] = []
        print(draw(board))
        print(f"{self._side} to move; scores in discs for {self._side}")
        print(f"{'depth':>5}  {'score':>10}  {'nodes':>12}  {'nodes/s':>10}  {'time':>7}  best", flush=True)
        thinking.depth = 1

    def __call__(self, ranking: Ranking) -> None:
        rate = f"{ranking.nodes / ranking.seconds:,.0f}" if ranking.seconds > 0 else "-"
        exact = "  (exact)" if all(r.exact for r in ranking.moves) else ""
        line = (
            f"{'book' if ranking.from_book else ranking.depth:>5}  {ranking.best.score:>+10.2f}  {ranking.nodes:>12,}  {rate:>10}"
            f"  {ranking.seconds:>6.3f}s  {format_moves(ranking.best_moves)}{exact}"
        )
        self._thinking.write_line(line, sys.stdout)
        self._thinking.depth = ranking.depth + 1
