"""`flipwise book`: build, deepen, show, merge and describe opening books."""

from __future__ import annotations

import argparse
import sys
import time
from contextlib import AbstractContextManager, nullcontext
from pathlib import Path
from typing import Any, TextIO

from .. import parallel
from ..board import Board
from ..book import Book, BookError, shipped_book
from ..book import build as building
from ..book import deepen as deepening
from ..book.build import Searched
from ..book.format import Key
from ..book.journal import Journal, JournalError
from ..notation import square_name
from ..records.ggf import GgfError
from ..records.wthor import WthorError
from .args import add_position_arguments, board_of, count_arg, positive_arg
from .display import byte_size, draw, plural
from .errors import CliError


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "book",
        help="build, deepen, show and merge opening books",
        description="The opening book: positions of the first moves with each known move's value, "
        "backed up from deep searches. Build one from game records, deepen it by self-play, show "
        "its moves at a position, merge books, or describe one.",
    )
    actions = parser.add_subparsers(title="actions", metavar="ACTION")
    build = actions.add_parser(
        "build", help="build a book from game records and the player's searches",
        description="Build a book from game records (WTHOR .wtb, GGF): the positions before the first "
        "PLIES moves that at least MIN_GAMES games reached; every move of each valued by a player search "
        "DEPTH plies deep after it; the values backed up by negamax. The searches are kept in OUT.journal "
        "as they come: a stopped build run again goes on from there.",
    )  # fmt: skip
    build.add_argument("records", nargs="+", help="WTHOR (.wtb) or GGF files of games from the start")
    build.add_argument("--out", "-o", default="book.bin", help="the book to write (default book.bin)")
    build.add_argument("--plies", type=positive_arg, default=20, help="positions before the first PLIES moves (default 20)")
    build.add_argument("--min-games", type=positive_arg, default=3, help="positions reached in at least this many games (default 3)")
    build.add_argument("--depth", type=positive_arg, default=12, help="the search depth after each move (default 12)")
    add_worker_options(build)
    build.set_defaults(run=run_build)
    deepen = actions.add_parser(
        "deepen", help="grow a book best-first by self-play from its own lines",
        description="Grow a book from its lines nearest the best: each round leaves the book by the "
        "best move outside it at the exits whose lines give away at most WINDOW discs (both sides' "
        "losses summed) and plays LINE positions on by the player's searches (DEPTH plies after each "
        "move), adding them; then backs the values up and writes the book. Stops once the book holds "
        "UNTIL positions, so a stopped run, run again, goes on to the same size. With --games, learns "
        "from game records instead: where each game left the book, its last book position and the LINE "
        "positions it reached after are searched (DEPTH plies after each move) and added; the searches "
        "are kept in BOOK.journal as they come, so a stopped run goes on from there.",
    )  # fmt: skip
    deepen.add_argument("book", help="the book to grow (written after every round)")
    deepen.add_argument("--until", type=positive_arg, help="grow until the book holds this many positions")
    deepen.add_argument("--games", nargs="+", metavar="RECORD", help="learn from these games (GGF, WTHOR) instead of self-play")
    deepen.add_argument("--lost-by", metavar="NAME", help="with --games (GGF): only the games the player of this name lost or drew")
    deepen.add_argument("--window", type=float, default=4.0, help="exits of the lines within this many discs of the best (default 4)")
    deepen.add_argument("--line", type=positive_arg, default=4, help="positions a line adds past its exit (default 4)")
    deepen.add_argument("--plies", type=positive_arg, default=34, help="exits before this ply only (default 34)")
    deepen.add_argument("--depth", type=positive_arg, default=12, help="the search depth after each move (default 12)")
    add_worker_options(deepen, pause=False)
    deepen.set_defaults(run=run_deepen)
    merge = actions.add_parser("merge", help="merge books into one",
                               description="Merge books into one: every position of each; where several hold a "
                               "position, each move from the book that searched it deepest; backed up again.")  # fmt: skip
    merge.add_argument("books", nargs="+", help="the books to merge")
    merge.add_argument("--out", "-o", required=True, help="the book to write")
    merge.set_defaults(run=run_merge)
    show = actions.add_parser("show", help="the book's moves at a position", description="Print the book's moves at a position, best first, with their values and counts.")
    add_position_arguments(show)
    add_book_option(show)
    show.set_defaults(run=run_show)
    info = actions.add_parser("info", help="a book's size, depth and the value of the start",
                              description="Print a book's positions, moves, size on disk, its deepest ply and the value of the start.")  # fmt: skip
    add_book_option(info)
    info.set_defaults(run=run_info)


def add_book_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--book", metavar="PATH", help="the book to read (default: the book that ships with flipwise)")


def add_worker_options(parser: argparse.ArgumentParser, pause: bool = True) -> None:
    parser.add_argument(
        "--jobs", type=positive_arg, default=parallel.usable_cores(),
        help=f"searches run at once, in worker processes (default: the usable cores, {parallel.usable_cores()})",
    )  # fmt: skip
    parser.add_argument(
        "--scheduler", metavar="ADDRESS",
        help="search on the Dask cluster with this scheduler (tcp://host:8786; needs pip install 'flipwise[dask]')",
    )  # fmt: skip
    if pause:
        parser.add_argument("--pause-after", type=count_arg, metavar="N",
                            help="stop after searching N positions; run the same command again to go on")  # fmt: skip


def workers_for(args: argparse.Namespace) -> AbstractContextManager[parallel.Workers | None]:
    if args.scheduler is not None:
        try:
            import dask.distributed  # noqa: F401
        except ImportError:
            raise CliError("--scheduler needs Dask: pip install 'flipwise[dask]'") from None
        return parallel.dask_workers(args.scheduler)
    if args.jobs == 1:
        return nullcontext()
    return parallel.local_workers(args.jobs)


def read_book(path: str | None) -> Book:
    if path is None:
        book = shipped_book()
        if book is None:
            raise CliError("this flipwise ships no book; give one with --book PATH")
        return book
    try:
        return Book.read(path)
    except FileNotFoundError:
        raise CliError(f"no book at {path}") from None
    except OSError as e:
        raise CliError(f"cannot read the book {path}: {e.strerror}") from None
    except BookError as e:
        raise CliError(str(e)) from None


class Progress:
    """A line redrawn in place on a terminal: what is done, and the time left."""

    def __init__(self, out: TextIO, total: int, what: str) -> None:
        self.out, self.total, self.what = out, total, what
        self.live = out.isatty()
        self.done = 0
        self.started = time.monotonic()

    def step(self) -> None:
        self.done += 1
        if not self.live:
            return
        spent = time.monotonic() - self.started
        left = spent / self.done * (self.total - self.done)
        self.out.write(f"\r{self.done:,}/{self.total:,} {self.what}, {spent:.0f} s, about {left:.0f} s left ")
        self.out.flush()

    def end(self) -> None:
        if self.live:
            self.out.write("\r" + " " * 72 + "\r")
            self.out.flush()


def run_build(args: argparse.Namespace) -> int:
    out = sys.stdout
    started = time.monotonic()
    for path in args.records:
        if not Path(path).is_file():
            raise CliError(f"no record file at {path}")
    try:
        positions, counts = building.count_positions(building.record_games(args.records), args.plies)
    except (WthorError, GgfError, UnicodeDecodeError) as e:
        raise CliError(f"cannot read the records: {e}") from None
    keys = building.book_keys(positions, args.plies, args.min_games)
    if not keys:
        raise CliError(f"no position before the first {args.plies} moves was reached in {args.min_games} games")
    print(f"Book: {plural(len(keys), 'position')} of the records reached in at least "
          f"{plural(args.min_games, 'game')} before move {args.plies + 1}, each move searched "
          f"{args.depth} plies deep.", file=out, flush=True)  # fmt: skip
    # A position's searches depend on the depth alone: a journal serves any
    # build at that depth (another --plies or --min-games reuses what it holds).
    plan = {"depth": args.depth, "search": building.SEARCH_VERSION}
    searched = search_with_journal(args, keys, plan, args.depth)
    if searched is None:
        return 0
    book = Book.from_entries(building.back_up(building.entries_of(searched, counts)))
    write_book(book, args.out)
    Path(journal_path(args.out)).unlink(missing_ok=True)
    print(f"Wrote {args.out}: {describe(book, Path(args.out).stat().st_size)}, in {time.monotonic() - started:.0f} s.", file=out)
    return 0


def journal_path(out: str) -> str:
    return out + ".journal"


def search_with_journal(
    args: argparse.Namespace, keys: list[Key], plan: dict[str, Any], depth: int
) -> dict[Key, Searched] | None:
    """Every key searched, from the journal where an earlier run did it; None
    when --pause-after stopped the run first."""
    try:
        journal = Journal(journal_path(args.out), plan)
    except JournalError as e:
        raise CliError(str(e)) from None
    except OSError as e:
        raise CliError(f"cannot write the journal {journal_path(args.out)}: {e.strerror}") from None
    try:
        # Shallow positions first: a run stopped early has what a smaller book needs.
        todo = sorted((key for key in keys if key not in journal.done), key=lambda key: (building.ply_of(key), key))
        if len(todo) < len(keys):
            print(f"Going on from {journal.path}: {len(keys) - len(todo):,} searched already.", file=sys.stdout)
        paused = args.pause_after is not None and args.pause_after < len(todo)
        if paused:
            todo = todo[: args.pause_after]
        progress = Progress(sys.stderr, len(todo), "positions searched")

        def done(key: Key, searched: Searched) -> None:
            journal.add(key, searched)
            progress.step()

        try:
            with workers_for(args) as workers:
                if workers is not None:
                    print(f"Searches run on {workers.where}.", file=sys.stdout, flush=True)
                building.search_all(todo, depth, None if workers is None else workers.executor, done)
        except ConnectionError as e:
            raise CliError(str(e)) from None
        finally:
            progress.end()
        if paused:
            print(f"Paused: {len(journal.done):,} of {len(keys):,} positions searched, kept in {journal.path}; "
                  "run the same command again to go on.", file=sys.stdout)  # fmt: skip
            return None
        return {key: journal.done[key] for key in keys}
    finally:
        journal.close()


def write_book(book: Book, path: str) -> None:
    try:
        book.write(path)
    except OSError as e:
        raise CliError(f"cannot write the book {path}: {e.strerror}") from None


def deepest(book: Book) -> int:
    return max((building.ply_of(key) for key in book.keys()), default=0)


def describe(book: Book, size: int) -> str:
    start = book.lookup(Board())
    value = "not in the book" if start is None else f"{start.score:+.2f}"
    return (f"{plural(len(book), 'position')}, {plural(book.moves, 'move')}, {byte_size(size)}, "
            f"to ply {deepest(book)}; the start's value {value}")  # fmt: skip


def run_info(args: argparse.Namespace) -> int:
    book = read_book(args.book)
    print(describe(book, len(book.to_bytes())))
    return 0


def run_show(args: argparse.Namespace) -> int:
    board = board_of(args.position, args.side)
    book = read_book(args.book)
    print(draw(board))
    entry = book.lookup(board)
    if entry is None:
        print("not in the book")
        return 0
    print(f"book value {entry.score:+.2f} for the side to move")
    for move in entry.moves:
        where = "in the book" if move.in_book else "leaves the book"
        depth = "exact" if move.depth >= building.EXACT else f"depth {move.depth}"
        print(f"{square_name(move.move)}  {move.score:+7.2f}  {depth:>8}  played {move.count:,}  {where}")
    return 0



def run_deepen(args: argparse.Namespace) -> int:
    if not args.window >= 0:
        raise CliError(f"--window must be 0 or more, got {args.window}")
    if (args.until is None) == (args.games is None):
        raise CliError("deepen needs --until N (by self-play) or --games RECORD... (from games), not both")
    if args.lost_by is not None and args.games is None:
        raise CliError("--lost-by needs --games")
    if args.games is not None:
        return learn_from_games(args)
    book = read_book(args.book)
    entries = dict(book.items())
    started = time.monotonic()
    print(f"Deepening {args.book}: {plural(len(entries), 'position')}, to {args.until:,}.", flush=True)
    progress = Progress(sys.stderr, max(0, args.until - len(entries)), "positions added")
    try:
        with workers_for(args) as workers:
            per_round = 2 * (1 if workers is None else workers.count)
            while len(entries) < args.until:
                chosen = deepening.exits(entries, args.window, args.plies)[:per_round]
                if not chosen:
                    print(f"No exit left within {args.window:g} discs of the best before ply {args.plies}.")
                    break
                before = len(entries)
                entries = deepening.deepen_round(entries, chosen, args.depth, args.line,
                                                 None if workers is None else workers.executor)  # fmt: skip
                write_book(Book.from_entries(entries), args.book)
                for _ in range(len(entries) - before):
                    progress.step()
    except ConnectionError as e:
        raise CliError(str(e)) from None
    finally:
        progress.end()
    book = Book.read(args.book)
    print(f"Wrote {args.book}: {describe(book, len(book.to_bytes()))}, in {time.monotonic() - started:.0f} s.")
    return 0


def learn_from_games(args: argparse.Namespace) -> int:
    for path in args.games:
        if not Path(path).is_file():
            raise CliError(f"no record file at {path}")
        if args.lost_by is not None and path.lower().endswith(".wtb"):
            raise CliError(f"--lost-by reads the players' names of GGF records, not WTHOR: {path}")
    book = read_book(args.book)
    entries = dict(book.items())
    started = time.monotonic()
    games = building.record_games(args.games) if args.lost_by is None else deepening.games_lost_by(args.games, args.lost_by)
    try:
        keys, played = deepening.departures(entries, games, args.line)
    except (WthorError, GgfError, UnicodeDecodeError) as e:
        raise CliError(f"cannot read the records: {e}") from None
    print(f"Learning from {plural(len(args.games), 'record file')}: {plural(len(keys), 'position')} "
          f"where games left {args.book} or after, each move searched {args.depth} plies deep.", flush=True)  # fmt: skip
    args.out, args.pause_after = args.book, None
    plan = {"depth": args.depth, "search": building.SEARCH_VERSION}
    searched = search_with_journal(args, keys, plan, args.depth)
    assert searched is not None  # no --pause-after here
    book = Book.from_entries(deepening.grow(entries, searched, played))
    write_book(book, args.book)
    Path(journal_path(args.book)).unlink(missing_ok=True)
    print(f"Wrote {args.book}: {describe(book, len(book.to_bytes()))}, in {time.monotonic() - started:.0f} s.")
    return 0


def run_merge(args: argparse.Namespace) -> int:
    books = [read_book(path) for path in args.books]
    merged = Book.from_entries(building.merge_entries(dict(book.items()) for book in books))
    write_book(merged, args.out)
    print(f"Wrote {args.out}: {describe(merged, len(merged.to_bytes()))}.")
    return 0
