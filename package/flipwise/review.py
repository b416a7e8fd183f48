"""A game judged move by move: what each side played, what was best, and
what every move lost, in discs.

``review(game, seconds=1.0)`` looks at each position once. From the end of
the game back, the solver proves each position while it finishes within
the time: those scores are exact. Before that point (the solver no longer
finishing), every legal move is ranked by the player's search, as
``rank_moves`` does it, so the best score and the played move's score come
from one ranking and the loss is never below 0.

The opening book is not asked for scores: its values come from shallow
searches, less sure than the review's own. A played move the shipped book
knows is marked (``ReviewedMove.book``) so that a reader can tell theory
from play.
"""

from __future__ import annotations

import html
from collections.abc import Callable, Iterable, Mapping
from dataclasses import dataclass, field, replace
from typing import Any

from . import svg
from ._flipwise import CancelToken, SearchCancelled, SearchTimeout
from ._types import BLACK, WHITE, Move
from .board import Board
from .book import Book
from .book_choice import SHIPPED, known_moves, resolve
from .endgame import solve
from .game import Game, fen, parse_fen
from .limits import check_threads
from .notation import format_moves, parse_player, parse_square, player_name, square_name
from .ranking import rank_moves
from .records import ggf
from .records.outcome import final_difference
from .records.wthor import WthorGame
from .timing import Deadline
from .weights import shipped_weights

INACCURACY = 2.0
"""A move that loses this many discs or more is an inaccuracy,"""
MISTAKE = 4.0
"""this many a mistake,"""
BLUNDER = 8.0
"""and this many a blunder."""

KINDS = ("inaccuracy", "mistake", "blunder")

GameSource = Game | str | ggf.Game | WthorGame
"""What ``review`` takes: a ``Game``, a transcript, or a game from ``flipwise.records``."""


def kind_of(loss: float) -> str | None:
    """"blunder", "mistake", "inaccuracy", or None for a loss below ``INACCURACY``."""
    if loss >= BLUNDER:
        return "blunder"
    if loss >= MISTAKE:
        return "mistake"
    if loss >= INACCURACY:
        return "inaccuracy"
    return None


@dataclass(frozen=True)
class ReviewedMove:
    ply: int
    """The move's index in the game from 0; passes are not moves here."""
    player: int
    """BLACK or WHITE, who played it."""
    move: Move
    best_moves: tuple[Move, ...]
    """Every move scored as the best."""
    best_score: float
    """The best move's score, in discs from the mover's view."""
    score: float
    """The played move's score, the mover's view."""
    loss: float
    """``best_score - score``, 0 or more."""
    exact: bool
    """The scores are proven by the solver."""
    depth: int
    """The plies searched after each move; 0 when exact."""
    book: bool = False
    """The shipped opening book knows the move (its scores are still the review's own)."""

    @property
    def black_score(self) -> float:
        """The position's value with the best move, from black's view."""
        return self.best_score if self.player == BLACK else -self.best_score

    @property
    def black_played(self) -> float:
        """The played move's score from black's view."""
        return self.score if self.player == BLACK else -self.score

    @property
    def kind(self) -> str | None:
        """How big a mistake the move is (``kind_of``)."""
        return kind_of(self.loss)

    def to_json(self) -> dict[str, Any]:
        return {
            "ply": self.ply,
            "player": player_name(self.player),
            "move": square_name(self.move),
            "best_moves": [square_name(m) for m in self.best_moves],
            "best_score": self.best_score,
            "score": self.score,
            "loss": self.loss,
            "exact": self.exact,
            "depth": self.depth,
            "book": self.book,
            "black_score": self.black_score,
            "kind": self.kind,
        }

    @classmethod
    def from_json(cls, data: Mapping[str, Any]) -> ReviewedMove:
        return cls(
            int(data["ply"]), parse_player(data["player"]), parse_square(data["move"]),
            tuple(parse_square(m) for m in data["best_moves"]), float(data["best_score"]),
            float(data["score"]), float(data["loss"]), bool(data["exact"]), int(data["depth"]),
            bool(data.get("book", False)),
        )  # fmt: skip


@dataclass(frozen=True)
class SideSummary:
    player: int
    moves: int
    """The moves the side played (passes not counted)."""
    total_loss: float
    mean_loss: float
    """Per move played; 0 when none was."""
    inaccuracies: int
    mistakes: int
    blunders: int

    def to_json(self) -> dict[str, Any]:
        return {
            "player": player_name(self.player),
            "moves": self.moves,
            "total_loss": self.total_loss,
            "mean_loss": self.mean_loss,
            "inaccuracies": self.inaccuracies,
            "mistakes": self.mistakes,
            "blunders": self.blunders,
        }

    def __str__(self) -> str:
        counts = ", ".join(f"{n} {word}" for n, word in (
            (self.blunders, "blunders" if self.blunders != 1 else "blunder"),
            (self.mistakes, "mistakes" if self.mistakes != 1 else "mistake"),
            (self.inaccuracies, "inaccuracies" if self.inaccuracies != 1 else "inaccuracy"),
        ))  # fmt: skip
        return (f"{player_name(self.player)}: lost {self.total_loss:.1f} discs in {self.moves} move{'s' if self.moves != 1 else ''} "
                f"({self.mean_loss:.2f} a move); {counts}")  # fmt: skip


@dataclass(frozen=True)
class Review:
    moves: tuple[ReviewedMove, ...]
    """Every move of the game in order, passes left out."""
    start: Board = field(default_factory=Board)
    seconds: float = 1.0
    """The time each position was given."""
    result: int | None = None
    """Black's final disc difference when the game is over, else None."""

    @property
    def exact_from(self) -> int | None:
        """The ply from which every move's scores are exact; None when the last one's are not."""
        first = None
        for reviewed in reversed(self.moves):
            if not reviewed.exact:
                break
            first = reviewed.ply
        return first

    @property
    def transcript(self) -> str:
        return "".join(square_name(m.move) for m in self.moves)

    def game(self) -> Game:
        """The game reviewed, its passes in place."""
        return Game.from_transcript(self.transcript, self.start)

    def side(self, player: int) -> SideSummary:
        """The losses of `player` (BLACK or WHITE) over the game."""
        if player not in (BLACK, WHITE):
            raise ValueError(f"player must be BLACK (1) or WHITE (2), got {player!r}")
        own = [m for m in self.moves if m.player == player]
        total = sum(m.loss for m in own)
        kinds = [m.kind for m in own]
        return SideSummary(player, len(own), total, total / len(own) if own else 0.0,
                           kinds.count("inaccuracy"), kinds.count("mistake"), kinds.count("blunder"))  # fmt: skip

    def mistakes(self, at_least: float = MISTAKE) -> tuple[ReviewedMove, ...]:
        """The moves that lost `at_least` discs, in the order played."""
        return tuple(m for m in self.moves if m.loss >= at_least)

    def to_json(self) -> dict[str, Any]:
        """The review as plain data (``json.dumps`` writes it); ``from_json`` reads it back."""
        return {
            "start": fen(self.start),
            "transcript": self.transcript,
            "seconds": self.seconds,
            "result": self.result,
            "exact_from": self.exact_from,
            "moves": [m.to_json() for m in self.moves],
            "sides": {player_name(p): self.side(p).to_json() for p in (BLACK, WHITE)},
        }

    @classmethod
    def from_json(cls, data: Mapping[str, Any]) -> Review:
        result = data.get("result")
        return cls(tuple(ReviewedMove.from_json(m) for m in data["moves"]), parse_fen(data["start"]),
                   float(data["seconds"]), None if result is None else int(result))  # fmt: skip

    def __str__(self) -> str:
        lines = [f"{'':>4}{'side':<6}{'move':<6}{'score':>7}  {'best':>6}  {'loss':>5}  {'how':<9}best moves"]
        for before, m in zip((None, *self.moves), self.moves):
            if before is not None and before.player == m.player:
                lines.append(f"{'':>5}{player_name(BLACK + WHITE - m.player)} passes")
            how = "exact" if m.exact else f"depth {m.depth}"
            note = "".join(f"  {word}" for word in ("book" if m.book else None, m.kind) if word)
            lines.append(f"{m.ply + 1:>3}. {player_name(m.player):<6}{square_name(m.move):<6}{m.score:>+7.2f}  "
                         f"{m.best_score:>+6.2f}  {m.loss:>5.2f}  {how:<9}{format_moves(m.best_moves)}{note}")  # fmt: skip
        lines += [str(self.side(BLACK)), str(self.side(WHITE))]
        if self.exact_from is not None:
            lines.append(f"exact from move {self.exact_from + 1}")
        if self.result is not None:
            lines.append(f"result: {self.result:+d} for black")
        return "\n".join(lines)

    def _repr_html_(self) -> str:
        rows = "".join(
            f'<tr data-ply="{m.ply}"><td>{m.ply + 1}</td><td>{player_name(m.player)}</td><td>{square_name(m.move)}</td>'
            f"<td>{m.score:+.2f}</td><td>{html.escape(format_moves(m.best_moves))} ({m.best_score:+.2f})</td>"
            f"<td>{m.loss:.2f}</td><td>{'exact' if m.exact else f'depth {m.depth}'}</td>"
            f"<td>{'book ' if m.book else ''}{m.kind or ''}</td></tr>"
            for m in self.moves
        )
        sides = "".join(f"<p>{html.escape(str(self.side(p)))}</p>" for p in (BLACK, WHITE))
        head = "<tr><th></th><th>side</th><th>move</th><th>score</th><th>best</th><th>loss</th><th></th><th></th></tr>"
        return f"<div>{svg.score_graph(self)}{sides}<table>{head}{rows}</table></div>"


def review(
    game: GameSource,
    *,
    seconds: float = 1.0,
    threads: int | None = 1,
    progress: Callable[[int, int], None] | None = None,
    cancel: CancelToken | None = None,
) -> Review:
    """Every move of `game` judged against the best, each position given
    `seconds`: the solver's from the end of the game back while it finishes
    in that time, the player's ranking of every move before.

    `game` is a ``Game``, a transcript ("f5d6c3", ValueError naming the
    first bad move), a GGF record or a WTHOR game. `threads` solve the
    endgame together (None: every core). `progress(done, total)` is called
    after each position; `cancel` stops the review with ``SearchCancelled``.
    """
    if not seconds > 0:
        raise ValueError(f"seconds must be more than 0, got {seconds!r}")
    check_threads(threads)
    played = as_game(game)
    positions = [(board, move) for board, move in zip(played.positions(), played.moves) if move is not None]
    book = resolve(SHIPPED)
    shipped_weights()  # read once, before any position's clock starts
    done = 0
    found: dict[int, ReviewedMove] = {}
    solving = True
    # From the end back: once the solver runs out of time, a position with
    # more empty squares would too, and the rest is searched.
    for ply in reversed(range(len(positions))):
        board, move = positions[ply]
        reviewed = _solved(ply, board, move, seconds, threads, cancel) if solving else None
        if reviewed is None:
            solving = False
            reviewed = _searched(ply, board, move, seconds, threads, cancel)
        found[ply] = reviewed
        done += 1
        if progress is not None:
            progress(done, len(positions))
    moves = tuple(_with_book(found[ply], positions[ply][0], book) for ply in range(len(positions)))
    end = played.board
    result = final_difference(end, BLACK) if end.game_over else None
    return Review(moves, played.start, float(seconds), result)


def as_game(source: GameSource) -> Game:
    """The game a review takes, its passes in place; ValueError for moves the rules forbid."""
    if isinstance(source, Game):
        return source
    if isinstance(source, str):
        return Game.from_transcript(source)
    if isinstance(source, ggf.Game):
        source.position()  # GgfError where a move is not its side's or not legal
        return _replayed((m.move for m in source.moves), source.start)
    if isinstance(source, WthorGame):
        return _replayed(source.moves, Board())
    raise TypeError(f"expected a Game, a transcript or a game record, got {type(source).__name__}")


def _replayed(moves: Iterable[Move | None], start: Board) -> Game:
    game = Game(start)
    for number, move in enumerate(moves, 1):
        if move is not None and game.board.must_pass:
            game.push(None)  # a pass the record leaves out
        try:
            game.push(move)
        except ValueError as e:
            raise ValueError(f"move {number}: {e}") from None
    return game


def _solved(ply: int, board: Board, move: Move, seconds: float, threads: int | None,
            cancel: CancelToken | None) -> ReviewedMove | None:  # fmt: skip
    """The move judged by the solver, or None when it does not finish in `seconds`."""
    deadline = Deadline(seconds)
    try:
        best = solve(board, seconds=seconds, cancel=cancel, threads=threads)
        if move in best.moves:
            score = best.score
        else:
            child = board.play(move)
            if child.game_over:
                score = final_difference(child, board.player)
            elif deadline.passed:
                return None
            else:
                score = -solve(child, seconds=deadline.left(), cancel=cancel, threads=threads, all_best=False).score
    except SearchTimeout:
        return None
    return ReviewedMove(ply, board.player, move, best.moves, float(best.score), float(score),
                        float(best.score - score), True, 0)  # fmt: skip


def _searched(ply: int, board: Board, move: Move, seconds: float, threads: int | None,
              cancel: CancelToken | None) -> ReviewedMove:  # fmt: skip
    """The move judged by one ranking of every legal move."""
    ranking = rank_moves(board, seconds=seconds, cancel=cancel, lines=False, threads=threads, book=None)
    if cancel is not None and cancel.cancelled:
        raise SearchCancelled("cancelled")
    best = ranking.best
    score = next(r.score for r in ranking.moves if r.move == move)
    exact = all(r.exact for r in ranking.moves)
    return ReviewedMove(ply, board.player, move, tuple(ranking.best_moves), best.score, score,
                        best.score - score, exact, 0 if exact else ranking.depth)  # fmt: skip


def _with_book(reviewed: ReviewedMove, board: Board, book: Book | None) -> ReviewedMove:
    """The move marked when the book plays it in `board`."""
    entry = None if book is None else known_moves(book, board)
    if entry is None or not any(known.move == reviewed.move and known.in_book for known in entry.moves):
        return reviewed
    return replace(reviewed, book=True)
