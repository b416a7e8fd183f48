"""`flipwise selfplay`: whole games of the engine against itself."""

from __future__ import annotations

import argparse
import random
import sys
import time
from dataclasses import dataclass, field
from typing import TextIO

from .._types import BLACK, WHITE
from ..board import Board
from .common import EngineData, add_data_options, data_path
from .display import count_entries, draw, plural
from .engine_move import add_move_options, engine_move, engine_words


@dataclass
class Tally:
    wins: dict[int, int] = field(default_factory=lambda: {BLACK: 0, WHITE: 0, 0: 0})
    discs: dict[int, int] = field(default_factory=lambda: {BLACK: 0, WHITE: 0})
    moves: int = 0
    searched: int = 0
    passes: int = 0
    search_time: float = 0.0
    slowest: float = 0.0


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "selfplay",
        help="games of the engine against itself",
        description="Play whole games engine against engine from the start, then summarise them. "
        "Every search adds to the AI data, which is saved at the end.",
    )
    parser.add_argument("--games", type=positive_arg, default=1, help="how many games (default 1)")
    add_move_options(parser)
    parser.add_argument(
        "--opening", type=count_arg, default=2,
        help="random moves that open each game, so that games differ (default 2)",
    )  # fmt: skip
    parser.add_argument("--seed", type=int, help="seed for the choice among equally good moves")
    add_data_options(parser)
    parser.set_defaults(run=run)


def count_arg(text: str) -> int:
    if not text.isdigit():
        raise argparse.ArgumentTypeError(f"expected a whole number, 0 or more, got {text!r}")
    return int(text)


def positive_arg(text: str) -> int:
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"expected a whole number, 1 or more, got {text!r}")
    return int(text)


def run(args: argparse.Namespace) -> int:
    rng = random.Random(args.seed)
    tally = Tally()
    out, progress = sys.stdout, sys.stderr
    live = progress.isatty()  # a line redrawn in place only where someone watches
    print(f"Self-play: {plural(args.games, 'game')}, the engine {engine_words(args)} on both sides.", file=out)
    with EngineData(data_path(args), sys.stderr, durable=not args.no_sync) as data:
        board = Board()
        for game in range(1, args.games + 1):
            board = Board()
            started, moves = time.perf_counter(), 0
            while not board.game_over:
                if board.must_pass:
                    board = board.pass_turn()
                    tally.passes += 1
                    continue
                if moves < args.opening:
                    board = board.play(rng.choice(board.legal_moves()))
                    moves += 1
                    continue
                start = time.perf_counter()
                chosen = engine_move(board, args, rng)
                tally.searched += 1
                took = time.perf_counter() - start
                tally.search_time += took
                tally.slowest = max(tally.slowest, took)
                board = board.play(chosen.move)
                moves += 1
                if live:
                    progress.write(
                        f"\rgame {game}/{args.games}  move {moves:2d}"
                        f"  X {board.count(BLACK):2d}  O {board.count(WHITE):2d}  {took:6.2f} s "
                    )
                    progress.flush()
            if live:
                progress.write("\r" + " " * 60 + "\r")
            tally.moves += moves
            record_game(tally, board)
            print(
                f"game {game}/{args.games}: {outcome(board)}, {moves} moves,"
                f" {time.perf_counter() - started:.2f} s",
                file=out, flush=True,
            )  # fmt: skip
        print(draw(board), file=out)
        entries = data.save()
        summarise(tally, args.games, entries, data, out)
    return 0


def record_game(tally: Tally, board: Board) -> None:
    winner = board.winner
    assert winner is not None
    tally.wins[winner] += 1
    for side in (BLACK, WHITE):
        tally.discs[side] += board.count(side)


def outcome(board: Board) -> str:
    black, white = board.count(BLACK), board.count(WHITE)
    verdict = "black wins" if black > white else "white wins" if white > black else "draw"
    return f"black {black} - white {white}, {verdict}"


def summarise(tally: Tally, games: int, entries: int, data: EngineData, out: TextIO) -> None:
    per_move = tally.search_time / tally.searched if tally.searched else 0.0
    print("Summary", file=out)
    print(
        f"  result: black won {tally.wins[BLACK]}, white won {tally.wins[WHITE]}, drawn {tally.wins[0]}"
        f" (mean discs: black {tally.discs[BLACK] / games:.1f}, white {tally.discs[WHITE] / games:.1f})",
        file=out,
    )
    print(
        f"  moves: {tally.moves}, of which {tally.searched} searched in {tally.search_time:.2f} s:"
        f" {per_move:.4f} s per move (slowest {tally.slowest:.3f} s); {plural(tally.passes, 'pass')}",
        file=out,
    )
    where = f" in {data.path}" if data.path is not None else ", not kept (--no-data)"
    print(f"  table: {count_entries(entries)}, {data.saved_bytes:,} bytes{where}", file=out)
