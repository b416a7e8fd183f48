"""`flipwise selfplay`: whole games of the engine against itself."""

from __future__ import annotations

import argparse
import os
import random
import sys
import tempfile
import time
from collections.abc import Callable
from contextlib import AbstractContextManager, nullcontext
from dataclasses import dataclass, field
from pathlib import Path
from typing import TextIO

from .. import _flipwise, parallel
from .._types import BLACK, WHITE, Move
from ..board import Board
from ..book_choice import BookSource
from ..game import Game as PlayedGame
from ..game import random_opening
from ..records import ggf, parse_transcript
from ..saving import save
from .args import add_book_options, book_source, count_arg, minutes_arg, positive_arg
from .data_session import EngineData, add_data_options, data_path, max_size
from .errors import CliError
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
    games: int = 0

    def add(self, record: GameRecord) -> None:
        board = Board(record.final)
        winner = board.winner
        assert winner is not None
        self.wins[winner] += 1
        for side in (BLACK, WHITE):
            self.discs[side] += board.count(side)
        self.moves += record.moves
        self.searched += record.searched
        self.passes += record.passes
        self.search_time += record.search_time
        self.slowest = max(self.slowest, record.slowest)
        self.games += 1


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "selfplay",
        help="games of the engine against itself",
        description="Play whole games engine against engine from the start, then summarise them. "
        "Games by --depth use the engine's fixed-depth search, whose every search adds to the "
        "AI data file (saved at the end and reused by the next run): they are the games that "
        "grow it. Games by time (--time, the default) are played by the player, which keeps a "
        "table of its own for each move and leaves the AI data file as it was, and answers "
        "known openings from its book (--book-randomness D, with --opening 0, varies them).",
    )
    parser.add_argument("--games", type=positive_arg, default=1, help="how many games (default 1)")
    add_move_options(parser)
    parser.add_argument(
        "--opening", type=count_arg, default=2,
        help="random moves that open each game, so that games differ (default 2)",
    )  # fmt: skip
    parser.add_argument("--seed", type=int, help="seed for the choice among equally good moves")
    add_book_options(parser)
    parser.add_argument(
        "--jobs", type=positive_arg, default=parallel.usable_cores(),
        help="games played at once, in worker processes from the table as it was at the start "
        "(games that open alike one after another in one worker); their tables are merged into "
        f"the AI data (default: the usable cores, {parallel.usable_cores()})",
    )  # fmt: skip
    parser.add_argument(
        "--checkpoint", type=minutes_arg, metavar="MINUTES",
        help="also save the AI data every MINUTES minutes (after the game that passes it)",
    )  # fmt: skip
    parser.add_argument(
        "--scheduler", metavar="ADDRESS",
        help="play the games on the Dask cluster with this scheduler (tcp://host:8786; "
        "needs pip install 'flipwise[dask]'); --jobs is then the cluster's",
    )  # fmt: skip
    parser.add_argument("--record", metavar="FILE", help="write every game to FILE as a GGF record, one a line")
    add_data_options(parser)
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    base = args.seed if args.seed is not None else random.SystemRandom().getrandbits(64)
    book = book_source(args)
    games = [Game(i, args.games, args.depth, args.time, args.opening, f"{base}/{i}", book, args.book_randomness)
             for i in range(1, args.games + 1)]  # fmt: skip
    tally = Tally()
    out, progress = sys.stdout, sys.stderr
    live = progress.isatty()  # a line redrawn in place only where someone watches
    jobs = min(args.jobs, args.games)
    print(f"Self-play: {plural(args.games, 'game')}, the engine {engine_words(args)} on both sides.", file=out)
    try:
        record_file = open(args.record, "w", encoding="utf-8") if args.record else None
    except OSError as e:
        raise CliError(f"cannot write the record {args.record}: {e.strerror}") from None
    with record_file or nullcontext(), EngineData(data_path(args), sys.stderr, max_size(args), durable=not args.no_sync) as data:
        checkpoint = Checkpoint(data, args.checkpoint)
        last, last_number = Board(), 0
        started = time.perf_counter()

        def finished(record: GameRecord) -> None:
            nonlocal last, last_number
            if live:
                progress.write("\r" + " " * 60 + "\r")
            board = Board(record.final)
            if record.number >= last_number:
                last, last_number = board, record.number
            tally.add(record)
            if record_file is not None:
                moves = parse_transcript(record.transcript)
                written = ggf.from_moves(moves, black="flipwise", white="flipwise", place="flipwise selfplay")
                record_file.write(ggf.format_game(written) + "\n")
                record_file.flush()
            print(f"game {record.number}/{args.games}: {outcome(board)}, {record.moves} moves, {record.seconds:.2f} s", file=out, flush=True)

        if jobs == 1 and args.scheduler is None:
            for game in games:
                finished(play_game(game, MoveLine(progress, game) if live else None))
                checkpoint.due()
        else:

            def one_done(_: int, record: GameRecord) -> None:
                finished(record)
                if live:
                    progress.write(f"\r{tally.games}/{args.games} games done, {time.perf_counter() - started:.0f} s ")
                    progress.flush()

            try:
                play_elsewhere(args.scheduler, jobs, games, one_done, checkpoint, out)
            except ConnectionError as e:
                raise CliError(str(e)) from None
            finally:
                if live:
                    progress.write("\r" + " " * 60 + "\r")
        print(draw(last), file=out)
        entries = data.save()
        summarise(tally, args.games, entries, data, out)
    return 0


def play_elsewhere(
    scheduler: str | None, jobs: int, games: list[Game], done: Callable[[int, GameRecord], None],
    checkpoint: Checkpoint, out: TextIO,
) -> None:  # fmt: skip
    """The games in worker processes, each from the table as it is now."""
    with workers_for(scheduler, jobs) as workers, tempfile.TemporaryDirectory(prefix="flipwise-") as scratch:
        print(f"Games run on {workers.where}.", file=out, flush=True)
        start = Path(scratch) / "start.bin"
        save(os.fsencode(start), durable=False)  # read by the workers, then removed
        parallel.play_games(
            workers.executor, play_game, games, workers.ship(start),
            on_finished=done, on_merged=lambda _: checkpoint.due(),
            shared_dir=Path(scratch) if workers.shares_files else None,
            groups=parallel.alike_together([alike_key(game) for game in games], workers.count, GROUP_MOST),
        )  # fmt: skip


# Games of one group at most. A group's results and entries reach the run
# only when its last game ends, so the display and the checkpoints move
# group by group; a longer run of alike games is split, at the price of one
# more game that finds nothing of the earlier ones in its table.
GROUP_MOST = 16


def alike_key(game: Game) -> object:
    """Games by depth with the same position after their openings play much
    of one game: one worker plays them one after another, and the later ones
    find the earlier one's searches in its table. Games by time each stand
    alone: the player keeps no table between moves."""
    if game.depth is None:
        return game.number
    return open_game(game).board.to_text()


def workers_for(scheduler: str | None, jobs: int) -> AbstractContextManager[parallel.Workers]:
    if scheduler is None:
        return parallel.local_workers(jobs)
    try:
        import dask.distributed  # noqa: F401
    except ImportError:
        raise CliError("--scheduler needs Dask: pip install 'flipwise[dask]'") from None
    return parallel.dask_workers(scheduler)


@dataclass(frozen=True)
class Game:
    """One game to play: all a worker process needs."""

    number: int
    of: int
    depth: int | None  # a fixed depth, or None to play within `seconds` a move
    seconds: float | None
    opening: int
    seed: str
    book: BookSource = None  # the player's book, as the worker reads it (a path or the shipped one)
    book_randomness: float = 0.0


@dataclass(frozen=True)
class GameRecord:
    number: int
    final: str  # the last position's text
    moves: int
    searched: int
    passes: int
    search_time: float
    slowest: float
    seconds: float
    transcript: str = ""  # the moves, passes written


def choose_move(board: Board, game: Game, rng: random.Random) -> Move:
    """The engine's move, as the game's options ask for it."""
    return engine_move(board, game.depth, game.seconds, rng, book=game.book, randomness=game.book_randomness).move


@dataclass
class Opened:
    """A game after its random opening moves."""

    board: Board
    rng: random.Random  # drawn from further for the engine's choice among equal moves
    moves: int
    passes: int
    played: PlayedGame  # the opening's moves, for the record


def open_game(game: Game) -> Opened:
    rng = random.Random(game.seed)
    opening = random_opening(rng, game.opening)
    passes = sum(move is None for move in opening.moves)
    return Opened(opening.board, rng, opening.ply - passes, passes, opening)


def play_game(game: Game, on_move: Callable[[Board, int, float], None] | None = None) -> GameRecord:
    """One whole game from the start on this process's table; `on_move(board,
    moves, seconds)` after each searched move."""
    started = time.perf_counter()
    opened = open_game(game)
    board, rng, moves, passes = opened.board, opened.rng, opened.moves, opened.passes
    played = opened.played
    searched, search_time, slowest = 0, 0.0, 0.0
    while not board.game_over:
        if board.must_pass:
            board = played.push(None)
            passes += 1
            continue
        start = time.perf_counter()
        move = choose_move(board, game, rng)
        took = time.perf_counter() - start
        searched += 1
        search_time += took
        slowest = max(slowest, took)
        board = played.push(move)
        moves += 1
        if on_move is not None:
            on_move(board, moves, took)
    return GameRecord(game.number, board.to_text(), moves, searched, passes, search_time, slowest,
                      time.perf_counter() - started, played.transcript(passes=True))  # fmt: skip


class MoveLine:
    """The running move counter of a game played in this process."""

    def __init__(self, out: TextIO, game: Game) -> None:
        self.out, self.game = out, game

    def __call__(self, board: Board, moves: int, took: float) -> None:
        self.out.write(
            f"\rgame {self.game.number}/{self.game.of}  move {moves:2d}"
            f"  X {board.count(BLACK):2d}  O {board.count(WHITE):2d}  {took:6.2f} s "
        )
        self.out.flush()


class Checkpoint:
    """Saves the AI data every so many minutes of a long run."""

    def __init__(self, data: EngineData, minutes: float | None) -> None:
        self.data, self.seconds = data, None if minutes is None else minutes * 60
        self.last = time.monotonic()

    def due(self) -> None:
        if self.seconds is not None and time.monotonic() - self.last >= self.seconds:
            # Counted from the save's start: the next mark does not wait on the disk.
            self.last = time.monotonic()
            self.data.save()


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
