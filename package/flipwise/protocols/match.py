"""Matches of flipwise against another GTP engine: openings played both ways,
a running score, and the totals with an Elo estimate.

Each game starts a fresh engine process, so one that crashes or hangs costs
only its game: that game is reported and left out of the totals. Under a
game clock each side has the same seconds for the whole game (and an
increment after each move); a side that oversteps its clock loses the game
on time.
"""

from __future__ import annotations

import random
import statistics
import time
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from typing import TextIO

from .._types import BLACK, EMPTY, WHITE, Move
from ..board import Board
from ..engine import EngineError, EngineTimeoutError, Limit, SimpleEngine
from ..game import random_opening
from ..notation import player_name
from ..records import ggf, pgn
from ..records.outcome import final_difference
from ..timing import Clock, MoveTime, TimeManager
from .elo import describe

Chooser = Callable[[Board, float, MoveTime | None], Move | None]
"""flipwise's move in a position within a number of seconds, or within a time
manager's budget under a game clock."""

NAME = "flipwise"


@dataclass
class GameResult:
    number: int
    our_color: int
    record: ggf.Game
    failure: str | None = None
    """Why the game stopped before its end (the opponent's fault)."""
    our_times: list[float] = field(default_factory=list)
    their_times: list[float] = field(default_factory=list)
    lost_on_time: int | None = None
    """The colour that overstepped its clock, and so lost."""

    @property
    def finished(self) -> bool:
        return self.failure is None and (self.lost_on_time is not None or self.record.position().game_over)

    @property
    def difference(self) -> int:
        """Discs: ours minus theirs at the end, empty squares to the winner."""
        return final_difference(self.record.position(), self.our_color)


@dataclass
class MatchSettings:
    command: str
    games: int = 2
    seconds: float = 1.0
    opening_moves: int = 0
    seed: int | None = None
    move_timeout: float = 30.0
    clock: float | None = None
    """Seconds per side for the whole game, in place of `seconds` a move."""
    increment: float = 0.0
    """Seconds added to a side's clock after each of its moves."""


def openings(pairs: int, plies: int, rng: random.Random) -> list[list[Move]]:
    """Random legal move sequences from the start, one per pair of games (passes left out)."""
    return [[m for m in random_opening(rng, plies).moves if m is not None] for _ in range(pairs)]


def schedule(settings: MatchSettings) -> Iterator[tuple[int, int, list[Move]]]:
    """(game number, flipwise's colour, opening): each opening black then white."""
    rng = random.Random(settings.seed)
    pairs = openings((settings.games + 1) // 2, settings.opening_moves, rng)
    for number in range(1, settings.games + 1):
        yield number, BLACK if number % 2 == 1 else WHITE, pairs[(number - 1) // 2]


def check_engine(settings: MatchSettings) -> None:
    """Start the engine and end it: its EngineError if it will not start (a wrong
    command), told once before the match rather than once a game."""
    with SimpleEngine.popen_gtp(settings.command, timeout=settings.move_timeout):
        pass


def play_game(
    settings: MatchSettings, number: int, our_color: int, opening: list[Move], choose: Chooser
) -> tuple[GameResult, str]:
    """One game against a fresh engine process; the result and the engine's name."""
    game = ggf.Game(place="flipwise match")
    result = GameResult(number, our_color, game)
    their_name = settings.command.split()[0] if settings.command.split() else "?"
    names = {our_color: NAME, BLACK + WHITE - our_color: their_name}
    try:
        with SimpleEngine.popen_gtp(settings.command, timeout=settings.move_timeout) as engine:
            their_name = names[BLACK + WHITE - our_color] = engine.name
            game.black, game.white = names[BLACK], names[WHITE]
            _play_out(engine, game, result, opening, settings, choose)
    except EngineError as e:
        result.failure = e.message
        their_name = e.engine if e.engine != NAME else their_name
    game.black, game.white = names[BLACK], names[WHITE]
    return result, their_name


def _play_out(
    engine: SimpleEngine,
    game: ggf.Game,
    result: GameResult,
    opening: list[Move],
    settings: MatchSettings,
    choose: Chooser,
) -> None:
    board = game.start
    planned = list(opening)
    manager = TimeManager()
    theirs = BLACK + WHITE - result.our_color
    left = {BLACK: settings.clock or 0.0, WHITE: settings.clock or 0.0}
    if settings.clock is not None:
        game.tags["TI"] = f"{_clock_text(settings.clock)}/{_clock_text(settings.increment)}/"
    while not board.game_over:
        color = board.player
        if board.must_pass:
            # GTP engines pass implicitly, as gtp-rhino does: nothing is sent.
            game.moves.append(ggf.RecordedMove(color, None))
            board = board.pass_turn()
            continue
        started = time.monotonic()
        in_opening = bool(planned)
        score: float | None = None
        if planned:
            move: Move | None = planned.pop(0)
        elif color == result.our_color:
            budget = None
            if settings.clock is not None:
                budget = manager.plan(Clock(left[color], 0), board.count(EMPTY), settings.increment)
            move = choose(board, settings.seconds, budget)
            result.our_times.append(time.monotonic() - started)
            if move is None or not board.is_legal(move):
                raise EngineError(NAME, f"flipwise chose no legal move at {board.to_text()}")
        else:
            # The engine is told the moves since its last one, then asked for its own.
            limit = Limit() if settings.clock is None else Limit(clock=left[color])
            try:
                reply = engine.play(game, limit)
            except EngineTimeoutError:
                if settings.clock is None:
                    raise
                result.their_times.append(time.monotonic() - started)
                result.lost_on_time = theirs
                return
            result.their_times.append(time.monotonic() - started)
            move, score = reply.move, reply.score
        assert move is not None
        seconds = None if in_opening else time.monotonic() - started
        if settings.clock is not None and seconds is not None:
            left[color] -= seconds
            if left[color] < 0:
                result.lost_on_time = color
                return
            left[color] += settings.increment
        game.moves.append(ggf.RecordedMove(color, move, seconds, score))
        board = board.play(move)


@dataclass
class Tally:
    wins: int = 0
    losses: int = 0
    draws: int = 0
    unfinished: int = 0
    differences: list[int] = field(default_factory=list)
    our_times: list[float] = field(default_factory=list)
    their_times: list[float] = field(default_factory=list)
    our_games: list[float] = field(default_factory=list)
    """flipwise's thinking time in each game counted."""
    their_games: list[float] = field(default_factory=list)
    our_time_losses: int = 0
    their_time_losses: int = 0

    def add(self, result: GameResult) -> str:
        """Count a game; its outcome in words."""
        self.our_times += result.our_times
        self.their_times += result.their_times
        if not result.finished:
            self.unfinished += 1
            return "not counted"
        self.our_games.append(sum(result.our_times))
        self.their_games.append(sum(result.their_times))
        if result.lost_on_time is not None:
            if result.lost_on_time == result.our_color:
                self.losses += 1
                self.our_time_losses += 1
                return f"{NAME} loses on time"
            self.wins += 1
            self.their_time_losses += 1
            return f"{NAME} wins on time"
        diff = result.difference
        self.differences.append(diff)
        if diff > 0:
            self.wins += 1
            return f"{NAME} wins by {diff}"
        if diff < 0:
            self.losses += 1
            return f"{NAME} loses by {-diff}"
        self.draws += 1
        return "draw"

    @property
    def score(self) -> str:
        return f"+{self.wins} -{self.losses} ={self.draws}"


def run_match(
    settings: MatchSettings,
    choose: Chooser,
    out: TextIO,
    *,
    ggf_file: TextIO | None = None,
    pgn_file: TextIO | None = None,
) -> Tally:
    """Play the games, writing a line per game and the totals to `out`."""
    tally = Tally()
    their_name = settings.command.split()[0] if settings.command.split() else "?"
    for number, color, opening in schedule(settings):
        result, their_name = play_game(settings, number, color, opening, choose)
        final = result.record.position()
        outcome = tally.add(result)
        line = (f"game {number}/{settings.games}: {NAME} {player_name(color)}, "
                f"{final.count(color)}-{final.count(BLACK + WHITE - color)} after {len(result.record.moves)} moves: "
                f"{outcome}; score {tally.score}")  # fmt: skip
        if settings.clock is not None:
            line += f"; time used: {NAME} {sum(result.our_times):.1f} s, {their_name} {sum(result.their_times):.1f} s"
        out.write(line + "\n")
        if result.failure is not None:
            out.write(f"  game {number} stopped: {their_name}: {result.failure}\n")
        out.flush()
        if ggf_file is not None:
            ggf_file.write(ggf.format_game(result.record) + "\n")
            ggf_file.flush()
        if pgn_file is not None:
            pgn_file.write(pgn.format_game(result.record, round_number=number))
            pgn_file.flush()
    write_totals(tally, their_name, out, settings)
    return tally


def _clock_text(seconds: float) -> str:
    """Seconds as GGF clocks write them, m:ss."""
    minutes, rest = divmod(seconds, 60)
    return f"{int(minutes)}:{rest:05.2f}".replace(".00", "")


def write_totals(tally: Tally, their_name: str, out: TextIO, settings: MatchSettings | None = None) -> None:
    counted = tally.wins + tally.losses + tally.draws
    out.write(f"{NAME} against {their_name}: {counted} games: {tally.wins} won, {tally.losses} lost, "
              f"{tally.draws} drawn" + (f" ({tally.unfinished} not finished)" if tally.unfinished else "") + "\n")  # fmt: skip
    if tally.differences:
        out.write(f"mean disc difference: {statistics.fmean(tally.differences):+.1f} ({NAME}'s view)\n")
    elo = describe(tally.wins, tally.losses, tally.draws)
    if elo is not None:
        out.write(f"Elo difference: {elo}\n")
    ours = f"{statistics.fmean(tally.our_times):.2f} s" if tally.our_times else "-"
    theirs = f"{statistics.fmean(tally.their_times):.2f} s" if tally.their_times else "-"
    out.write(f"time per move: {NAME} {ours}, {their_name} {theirs}\n")
    if settings is not None and settings.clock is not None and tally.our_games:
        clock, increment = settings.clock, settings.increment

        def used(games: list[float], times: list[float]) -> str:
            # Of the clock a side had over a game: its start and every increment it earned.
            mean = statistics.fmean(games)
            return f"{mean:.1f} s ({mean / (clock + increment * len(times) / len(games)):.0%})"

        out.write(f"clock used per game: {NAME} {used(tally.our_games, tally.our_times)}, "
                  f"{their_name} {used(tally.their_games, tally.their_times)} of {clock:g} s"
                  + (f" + {increment:g} s a move" if increment else "") + "\n")  # fmt: skip
        out.write(f"lost on time: {NAME} {tally.our_time_losses}, {their_name} {tally.their_time_losses}\n")
    out.flush()
