"""Building a book: the positions of game records up to a ply, every move of
each valued by a player search, and the values backed up by negamax.

A position's moves in the book are those that lead to book positions, whose
value is backed up from there, and the best of the others, valued by its
search: what leaving the book is worth. Positions have a ply of their own
(the discs on the board less four), so the book is a graph in layers and a
backup runs from the deepest layer up.
"""

from __future__ import annotations

import os
from collections import Counter
from collections.abc import Callable, Iterable, Iterator, Mapping
from concurrent.futures import Executor, as_completed
from dataclasses import dataclass

from .._flipwise import play_search
from .._types import BLACK, WHITE, Move
from ..board import Board
from ..records import ggf
from ..records.outcome import final_difference
from ..records.wthor import read_wthor
from .format import MOST_MOVES, SCALE, Key, RawMove
from .symmetry import canonical

EXACT = 60
"""A depth of this or more marks a value the end of the game gives (exact)."""


def key_of(board: Board) -> tuple[Key, int]:
    """The book key of `board` (the side to move's discs, the other's, as the
    least image) and the symmetry that takes the board to it."""
    own, opp = (board.black, board.white) if board.player == BLACK else (board.white, board.black)
    return canonical(own, opp)


def key_board(key: Key) -> Board:
    """The position of a key as a Board: the side to move black when the discs
    are even in number (as without passes), white otherwise."""
    own, opp = key
    if (own | opp).bit_count() % 2 == 0:
        return Board.from_masks(own, opp, BLACK)
    return Board.from_masks(opp, own, WHITE)


def ply_of(key: Key) -> int:
    return (key[0] | key[1]).bit_count() - 4


def square(move: Move) -> int:
    return move[1] * 8 + move[0]


@dataclass(frozen=True)
class Child:
    """Where a move of a book position leads: the position to move next (after
    the other side's pass, if it must), and the sign that turns its value into
    the mover's; `final` when the game is over, in discs for the mover."""

    key: Key | None
    sign: int
    final: int | None = None


def child_of(board: Board, move: Move) -> Child:
    after = board.play(move)
    if after.game_over:
        return Child(None, 1, final_difference(after, board.player))
    if after.must_pass:
        return Child(key_of(after.pass_turn())[0], 1)
    return Child(key_of(after)[0], -1)


def child_key(board: Board, move: Move) -> Key | None:
    """The key of the position a move leads to; None when the game ends."""
    return child_of(board, move).key


def record_games(paths: Iterable[str | os.PathLike[str]]) -> Iterator[tuple[Move | None, ...]]:
    """The moves of every game in WTHOR (.wtb) and GGF files played from the usual start."""
    for path in paths:
        if str(path).lower().endswith(".wtb"):
            for game in read_wthor(path):
                yield game.moves
            continue
        with open(path, encoding="utf-8") as source:
            for record in ggf.read_games(source):
                if record.start == Board() and record.type == "8":
                    yield tuple(played.move for played in record.moves)


def count_positions(games: Iterable[tuple[Move | None, ...]], plies: int) -> tuple[Counter[Key], Counter[tuple[Key, Key | None]]]:
    """How often each position before one of the first `plies` moves was
    reached, and each move played from it (by the position it leads to, so
    that moves the board's symmetry makes one are counted as one)."""
    positions: Counter[Key] = Counter()
    moves: Counter[tuple[Key, Key | None]] = Counter()
    for game in games:
        for _, board, move in game_positions(game, plies):
            key = key_of(board)[0]
            positions[key] += 1
            moves[(key, child_key(board, move))] += 1
    return positions, moves


def game_positions(game: Iterable[Move | None], plies: int) -> Iterator[tuple[int, Board, Move]]:
    """Each position of a game from the start before one of its first `plies`
    moves (passes, None, are not counted), with the ply and the move played."""
    board, played = Board(), 0
    for move in game:
        if played >= plies:
            break
        if move is None:
            board = board.pass_turn()
            continue
        yield played, board, move
        board = board.play(move)
        played += 1


# A time bound the book's fixed-depth searches do not reach: the search sizes
# its table by it, to about what such a search fills, where the largest table
# spends half the time in page faults. One that reaches it is done again
# without.
SIZING_SECONDS = 1.0
SEARCH_VERSION = 1  # changes when a search at a depth may give other values

Searched = list[tuple[int, int, int]]
"""Every legal move of a position: (square, score in hundredths, depth)."""


def search_position(key: Key, depth: int) -> Searched:
    """Every move of the key's position valued by a player search `depth`
    plies deep after it (exact when the game ends first), best first.

    A move into the book, backed up from the position below, has its horizon
    a ply deeper than this search's and comes out about 2.3 discs lower on
    average. That is kept: a book whose searches all ended on an even ply
    agreed with itself, but played worse from the start (47-52% of the points
    against no book at 0.1 s a move, where this one scores 63-71%), as it
    followed its own lines where a search does better."""
    board = key_board(key)
    out = []
    for move in board.legal_moves():
        after = board.play(move)
        if after.game_over:
            out.append((square(move), final_difference(after, board.player) * SCALE, EXACT))
            continue
        passed = after.must_pass
        if passed:
            after = after.pass_turn()
        found = play_search(after, after.player, depth=depth, seconds=SIZING_SECONDS)
        if found["depth"] < depth and not found["exact"]:
            found = play_search(after, after.player, depth=depth)
        score = found["score"] if passed else -found["score"]
        reached = EXACT if found["exact"] else int(found["depth"])
        out.append((square(move), round(score * SCALE), reached))
    out.sort(key=lambda m: -m[1])
    return out


def search_positions(keys: list[Key], depth: int) -> list[tuple[Key, Searched]]:
    """For a worker: `search_position` of each key."""
    return [(key, search_position(key, depth)) for key in keys]


def book_moves(
    key: Key, moves: Iterable[tuple[int, int, int]], held: Callable[[Key], bool],
    count: Callable[[int, Key | None], int],
) -> list[RawMove]:  # fmt: skip
    """A position's moves as the book keeps them, from (square, depth, score)
    best first: every move into the book (to a position `held`), and the best
    move out of it; `count(square, child)` how often each was played."""
    board = key_board(key)
    kept: list[RawMove] = []
    outside = False
    for sq, depth, score in moves:
        child = child_of(board, (sq % 8, sq // 8)).key
        in_book = child is not None and held(child)
        if in_book or not outside:
            kept.append((sq, depth, in_book, score, count(sq, child)))
            outside = outside or not in_book
    return kept[:MOST_MOVES]


def entries_of(
    searched: Mapping[Key, Searched], counts: Mapping[tuple[Key, Key | None], int]
) -> dict[Key, list[RawMove]]:
    """The book before its backup: each position's moves into the book, and
    its best move out of it, with the counts of the games."""
    return {
        key: book_moves(key, ((sq, depth, score) for sq, score, depth in moves), searched.__contains__,
                        lambda sq, child, key=key: counts.get((key, child), 0) if child else 0)  # type: ignore[misc]
        for key, moves in searched.items()
    }  # fmt: skip


def back_up(entries: dict[Key, list[RawMove]]) -> dict[Key, list[RawMove]]:
    """The entries with each move into the book valued by negamax over the
    positions below it (its depth the one the value comes from), best first.
    ValueError when a move into the book finds no position there."""
    values: dict[Key, tuple[int, int]] = {}
    out: dict[Key, list[RawMove]] = {}
    for key in sorted(entries, key=ply_of, reverse=True):
        board = key_board(key)
        moves = []
        for sq, depth, in_book, score, count in entries[key]:
            if in_book:
                child = child_of(board, (sq % 8, sq // 8))
                below = values.get(child.key) if child.key is not None else None
                if below is None:
                    raise ValueError(f"a book move leads to a position outside the book: {key}, {sq}")
                score, depth = child.sign * below[0], below[1]
            moves.append((sq, depth, in_book, score, count))
        moves.sort(key=lambda m: -m[3])
        out[key] = moves
        values[key] = (moves[0][3], moves[0][1])
    return out


def book_keys(positions: Mapping[Key, int], plies: int, min_games: int) -> list[Key]:
    """The positions the book holds: reached in `min_games` games, before one of the first `plies` moves."""
    return sorted(key for key, n in positions.items() if n >= min_games and ply_of(key) < plies)


# Positions a task searches: enough to keep a worker busy for a while, few
# enough that the journal keeps up and a stop loses little.
CHUNK = 4


def search_all(
    keys: list[Key], depth: int, executor: Executor | None, on_result: Callable[[Key, Searched], None]
) -> None:
    """`search_position` of every key, on `executor`'s workers (here without
    one); `on_result` as each comes, in any order."""
    if executor is None:
        for key in keys:
            on_result(key, search_position(key, depth))
        return
    futures = [executor.submit(search_positions, keys[i : i + CHUNK], depth) for i in range(0, len(keys), CHUNK)]
    try:
        for future in as_completed(futures):
            for key, searched in future.result():
                on_result(key, searched)
    finally:
        for future in futures:
            future.cancel()


def merge_entries(books: Iterable[Mapping[Key, list[RawMove]]]) -> dict[Key, list[RawMove]]:
    """The positions of all the books as one book: at a position held by
    several, each move from the book that searched it deepest (the first of
    equals), played as often as the most any book says; backed up again."""
    moves: dict[Key, dict[int, RawMove]] = {}
    for entries in books:
        for key, these in entries.items():
            known = moves.setdefault(key, {})
            for move in these:
                square, depth, _, _, count = move
                old = known.get(square)
                if old is None or depth > old[1]:
                    known[square] = move if old is None else (*move[:4], max(count, old[4]))
                elif count > old[4]:
                    known[square] = (*old[:4], count)
    merged = {
        key: book_moves(key, ((sq, depth, score) for sq, depth, _, score, _ in sorted(known.values(), key=lambda m: -m[3])),
                        moves.__contains__, lambda sq, child, known=known: known[sq][4])  # type: ignore[misc]
        for key, known in moves.items()
    }  # fmt: skip
    return back_up(merged)
