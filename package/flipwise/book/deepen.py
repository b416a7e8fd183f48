"""Deepening a book best-first: from the lines whose values are closest to
the best, leave the book by the best move outside it and play on by the
player's searches, adding the positions met.

A line's distance from the best is what its moves give away, summed over
both sides (each move's value below its position's best): the book's main
lines are 0 away. Each round takes the nearest exits within the window,
plays a short line from each in a worker (every position of it searched as
a build searches, and the exit's position searched again, since its next
best move outside the book is wanted now), then backs the values up again.

Games teach it too: where a game left the book (a player's lost ones, say,
against the opponents it meets), its last book position and the positions
just after are searched and added, so that the move that left is valued
through the replies actually played, and the book answers them next time.
"""

from __future__ import annotations

import heapq
import os
from collections import Counter
from collections.abc import Callable, Iterable, Iterator, Mapping
from concurrent.futures import Executor
from dataclasses import dataclass

from .._types import BLACK, WHITE, Move
from ..board import Board
from ..records import ggf
from ..records.outcome import final_difference
from .build import (
    Searched,
    back_up,
    book_moves,
    child_of,
    game_positions,
    key_board,
    key_of,
    ply_of,
    search_position,
    square,
)
from .format import SCALE, Key, RawMove
from .symmetry import to_image


@dataclass(frozen=True)
class Exit:
    """Where a line leaves the book: the position, its move outside, and how
    far the line is from the best (discs)."""

    distance: float
    key: Key
    square: int


def exits(entries: dict[Key, list[RawMove]], window: float, plies: int) -> list[Exit]:
    """The book's exits within `window` discs of the best line from the start,
    nearest first, before ply `plies`."""
    start = key_of(Board())[0]
    if start not in entries:
        return []
    near: dict[Key, float] = {start: 0.0}
    heap: list[tuple[float, Key]] = [(0.0, start)]
    found: list[Exit] = []
    done: set[Key] = set()
    while heap:
        distance, key = heapq.heappop(heap)
        if key in done:
            continue
        done.add(key)
        moves = entries[key]
        best = moves[0][3]
        board = key_board(key)
        for square, _, in_book, score, _ in moves:
            further = distance + (best - score) / SCALE
            if further > window:
                continue
            if not in_book:
                if ply_of(key) + 1 < plies:
                    found.append(Exit(further, key, square))
                continue
            child = child_of(board, (square % 8, square // 8)).key
            if child is not None and child in entries and further < near.get(child, float("inf")):
                near[child] = further
                heapq.heappush(heap, (further, child))
    found.sort(key=lambda e: (e.distance, e.key, e.square))
    return found


def play_line(exit_key: Key, square: int, depth: int, length: int) -> list[tuple[Key, Searched]]:
    """For a worker: the exit's position searched again, then the line from
    its move: each position searched, the player's best move played on, for
    `length` positions or to the game's end."""
    out = [(exit_key, search_position(exit_key, depth))]
    board = key_board(exit_key).play((square % 8, square // 8))
    for _ in range(length):
        if board.game_over:
            break
        if board.must_pass:
            board = board.pass_turn()
        key = key_of(board)[0]
        searched = search_position(key, depth)
        out.append((key, searched))
        best = searched[0][0]
        board = key_board(key).play((best % 8, best // 8))
    return out


def add_lines(
    entries: dict[Key, list[RawMove]], lines: list[tuple[Exit, list[tuple[Key, Searched]]]]
) -> dict[Key, list[RawMove]]:
    """The book with the lines' positions in it, backed up again (a move
    played in a line counts once more)."""
    searched: dict[Key, Searched] = {}
    played: Counter[tuple[Key, int]] = Counter()
    for exit, line in lines:
        played[(exit.key, exit.square)] += 1
        for index, (key, moves) in enumerate(line):
            searched[key] = moves
            if index > 0 and index + 1 < len(line):
                played[(key, moves[0][0])] += 1
    return grow(entries, searched, played)


def grow(
    entries: dict[Key, list[RawMove]], searched: Mapping[Key, Searched], played: Mapping[tuple[Key, int], int]
) -> dict[Key, list[RawMove]]:
    """The book with the searched positions in it (or searched anew), backed
    up again: each gets its moves into the book and its best move outside
    it, each move counted as often as before and `played` more."""
    grown = dict(entries)
    for key in searched:
        grown.setdefault(key, [])
    for key, moves in searched.items():
        old = {square: count for square, _, _, _, count in entries.get(key, [])}
        grown[key] = book_moves(key, ((sq, depth, score) for sq, score, depth in moves), grown.__contains__,
                                lambda sq, _, key=key, old=old: old.get(sq, 0) + played.get((key, sq), 0))  # type: ignore[misc]
    return back_up(grown)


def games_lost_by(paths: Iterable[str | os.PathLike[str]], player: str) -> Iterator[tuple[Move | None, ...]]:
    """The moves of the GGF games from the usual start that `player` (PB or
    PW) lost or drew."""
    for path in paths:
        with open(path, encoding="utf-8") as source:
            for record in ggf.read_games(source):
                sides = [color for color, name in ((BLACK, record.black), (WHITE, record.white)) if name == player]
                if record.start != Board() or record.type != "8" or not sides:
                    continue
                final = record.position()
                if any(final_difference(final, color) <= 0 for color in sides):
                    yield tuple(played.move for played in record.moves)


def departures(
    entries: Mapping[Key, list[RawMove]], games: Iterable[tuple[Move | None, ...]], line: int
) -> tuple[list[Key], Counter[tuple[Key, int]]]:
    """Where games left the book: for each, its last book position and the
    `line` positions it reached after, the positions to search (each once,
    in the order met, past ones the book holds) and how often each move
    was played from them (by square in the key's orientation)."""
    keys: dict[Key, None] = {}
    played: Counter[tuple[Key, int]] = Counter()
    for game in games:
        last: tuple[Key, int] | None = None
        after: list[tuple[Key, int]] = []
        for _, board, move in game_positions(game, 60):
            key, k = key_of(board)
            here = (key, square(to_image(move, k)))
            if not after and key in entries:
                last = here
                continue
            if last is None or len(after) == line:
                break
            after.append(here)
        if last is None or not after:
            continue
        for key, sq in (last, *after):
            played[(key, sq)] += 1
            if key == last[0] or key not in entries:
                keys.setdefault(key)
    return list(keys), played


def deepen_round(
    entries: dict[Key, list[RawMove]], chosen: list[Exit], depth: int, length: int,
    executor: Executor | None, on_line: Callable[[], None] = lambda: None,
) -> dict[Key, list[RawMove]]:  # fmt: skip
    """One round: a line from each exit chosen (in workers when given), the book grown by them."""
    if executor is None:
        lines = []
        for e in chosen:
            lines.append((e, play_line(e.key, e.square, depth, length)))
            on_line()
    else:
        futures = [executor.submit(play_line, e.key, e.square, depth, length) for e in chosen]
        lines = []
        try:
            for e, future in zip(chosen, futures):
                lines.append((e, future.result()))
                on_line()
        finally:
            for future in futures:
                future.cancel()
    return add_lines(entries, lines)
