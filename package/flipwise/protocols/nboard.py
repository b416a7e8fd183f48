"""The NBoard protocol (version 2): the engine side.

Commands run in order on a worker thread, so the reader can stop a search the
moment `ping` arrives; `pong` is written once everything before it is done.
Unknown commands are ignored; malformed ones are reported on standard error
and change nothing. A line too long, or one other than `ping` that comes
while MAX_PENDING commands wait, is dropped with a word on standard error:
what the reader holds stays small whatever a board program sends while we
think.
"""

from __future__ import annotations

import queue
import random
import threading
from collections.abc import Callable, Iterable
from dataclasses import dataclass, field
from typing import TextIO

from .. import _flipwise
from .._types import BLACK, WHITE
from ..board import Board
from ..book_choice import SHIPPED, BookSource, resolve
from ..game import Game
from ..records.outcome import final_difference
from ..limits import MAX_DEPTH
from ..notation import square_name
from ..player import best_move
from ..ranking import Rankings
from ..records import ggf
from ..timing import Clock
from ..weights import shipped_weights
from .reading import MAX_LINE, LongLine, decimal_number, shown, whole_number
from .session import GameSession, SessionError

MAX_PENDING = 256
"""Commands that may wait for the worker; a board program waits for our
answers long before it has sent this many."""


class NBoardError(ValueError):
    """A malformed command: reported, and nothing changes."""


def format_move(move: tuple[int, int] | None) -> str:
    return "PA" if move is None else square_name(move).upper()


def format_depth(depth: int, exact: bool, book: bool = False) -> str:
    return "book" if book else "100%" if exact else str(depth)


@dataclass
class NBoardEngine:
    """One NBoard session's state and its commands; `feed` takes input lines."""

    out: TextIO
    err: TextIO
    seconds: float = 1.0
    rng: random.Random = field(default_factory=random.Random)
    depth: int = 20
    contempt: float = 0.0
    threads: int | None = None
    """Threads that search together (None: every core)."""
    book: BookSource = SHIPPED
    """The opening book go and hint answer from where it knows the position."""
    book_randomness: float = 0.0
    """Discs from the book's best within which go's move is chosen at random."""
    level: int | None = None
    """The level go plays at (``flipwise.levels``); None: full strength. Hints stay full strength."""

    def __post_init__(self) -> None:
        self.session = GameSession(self.seconds)
        self._jobs: queue.Queue[Callable[[], None] | None] = queue.Queue(MAX_PENDING)
        self._dropped = 0
        self._tokens: list[_flipwise.CancelToken] = []
        self._tokens_lock = threading.Lock()
        self._write_lock = threading.Lock()
        self._gone = False
        self._worker = threading.Thread(target=self._work, name="nboard", daemon=True)
        self._worker.start()

    @property
    def game(self) -> Game:
        return self.session.game

    @property
    def board(self) -> Board:
        return self.session.board

    @property
    def gone(self) -> bool:
        """The output was closed: the board program went away."""
        return self._gone

    # Reading: on the caller's thread.

    def feed(self, raw: str) -> None:
        """Take one input line; `ping` stops every search queued or running before it."""
        if isinstance(raw, LongLine):
            self._complain(f"{shown(raw)}: a line of more than {MAX_LINE} characters, dropped")
            return
        words = raw.replace("\t", " ").strip().split(" ", 1)
        ping = words[0] == "ping"
        # Only this thread adds jobs: a queue not full stays so until the put.
        if self._jobs.full() and not ping:
            if not self._dropped:
                self._complain(f"{MAX_PENDING} commands wait: dropping {shown(raw.strip())} and what follows "
                               "until there is room")
            self._dropped += 1
            return
        if self._dropped:
            self._complain(f"{self._dropped} lines dropped")
            self._dropped = 0
        if ping:
            with self._tokens_lock:
                for token in self._tokens:
                    token.cancel()
                self._tokens.clear()
        token = _flipwise.CancelToken()
        if words[0] in ("hint", "go", "analyze"):
            with self._tokens_lock:
                self._tokens.append(token)
        # A ping waits for room: it has stopped every search, so the queue drains.
        self._jobs.put(lambda: self._run(raw, token))

    def close(self) -> None:
        """Finish every command taken, then stop the worker."""
        self._jobs.put(None)
        self._worker.join()

    # Running: on the worker thread.

    def _work(self) -> None:
        while (job := self._jobs.get()) is not None:
            job()

    def _run(self, raw: str, token: _flipwise.CancelToken) -> None:
        line = raw.replace("\t", " ").strip()
        name, _, rest = line.partition(" ")
        rest = rest.strip()
        handlers: dict[str, Callable[[str, _flipwise.CancelToken], None]] = {
            "nboard": self.nboard, "set": self.set, "move": self.move, "hint": self.hint,
            "go": self.go, "ping": self.ping, "learn": self.learn, "analyze": self.analyze,
        }  # fmt: skip
        handler = handlers.get(name)
        if handler is None:
            return  # the protocol: unknown commands are ignored
        try:
            handler(rest, token)
        except NBoardError as e:
            self._complain(f"{line[:80]!r}: {e}")
        except Exception as e:  # a fault of ours must not end the session
            self._complain(f"{line[:80]!r}: internal error: {type(e).__name__}: {e}")
        finally:
            with self._tokens_lock:
                if token in self._tokens:
                    self._tokens.remove(token)

    def _say(self, line: str) -> None:
        with self._write_lock:
            if self._gone:
                return
            try:
                self.out.write(line + "\n")
                self.out.flush()
            except BrokenPipeError:
                self._gone = True  # the board program went away: nobody to tell

    def _complain(self, text: str) -> None:
        with self._write_lock:
            self.err.write(f"flipwise nboard: {text}\n")
            self.err.flush()

    def nboard(self, rest: str, token: _flipwise.CancelToken) -> None:
        if rest != "2":
            raise NBoardError("only protocol version 2 is spoken")
        self._say("set myname flipwise")

    def set(self, rest: str, token: _flipwise.CancelToken) -> None:
        key, _, value = rest.partition(" ")
        value = value.strip()
        if key == "depth":
            depth = _integer(value, "depth")
            if not 1 <= depth <= MAX_DEPTH:
                raise NBoardError(f"depth must be 1..{MAX_DEPTH}, got {depth}")
            self.depth = depth
        elif key == "game":
            try:
                record = ggf.parse(value)
            except ggf.GgfError as e:
                raise NBoardError(f"bad game: {e}") from None
            session = GameSession(self.seconds)
            session.reset(record.start)
            for played in record.moves:
                session.play(played.color, played.move)  # legal: the reader checked
            _set_clocks(session, record)
            self.session = session
        elif key == "contempt":
            contempt = decimal_number(value)
            if contempt is None:
                raise NBoardError(f"contempt must be a number, got {shown(value)}")
            self.contempt = contempt
        # Other settings (a board program's own) are ignored like unknown commands.

    def move(self, rest: str, token: _flipwise.CancelToken) -> None:
        if not rest:
            raise NBoardError("move needs a square or PA")
        try:
            played = ggf.parse_move(self.board.player, rest)
            board = self.board
            mover = board.opponent if played.move is not None and board.must_pass else board.player
            self.session.play(None, played.move)
        except (ggf.GgfError, SessionError) as e:
            raise NBoardError(str(e)) from None
        clock = self.session.clocks.get(mover)
        if clock is not None:
            clock.seconds += self.session.increment - (played.seconds or 0.0)

    def hint(self, rest: str, token: _flipwise.CancelToken) -> None:
        count = _integer(rest, "hint count")
        if count < 1:
            raise NBoardError(f"hint needs a count of 1 or more, got {count}")
        board = self.board
        if board.game_over:
            self._say("status the game is over")
            return
        if board.must_pass:
            self._say("status pass: no legal move")
            return
        self._say("status thinking")
        # The player's ranking, in discs as go's answer: deeper and deeper, the
        # best `count` moves after each depth.
        for ranking in Rankings(board, max_depth=self.depth, seconds=self.seconds, cancel=token,
                                threads=self.threads, book=resolve(self.book)):
            for ranked in ranking.moves[:count]:
                depth = format_depth(ranked.depth, ranked.exact, ranked.book is not None)
                self._say(f"search {format_move(ranked.move)} {ranked.score:.2f} 0 {depth}")
            self._say(f"nodestats {ranking.nodes} {ranking.seconds:.2f}")
        self._say("status")

    def go(self, rest: str, token: _flipwise.CancelToken) -> None:
        if token.cancelled:
            return  # a ping came before it started: the move is no longer wanted
        board = self.board
        if board.game_over:
            raise NBoardError("the game is over: no move to make")
        if board.must_pass:
            self._say("=== PA")
            return
        self._say("status thinking")
        # The game's clock bounds the set time: a board program sends one
        # with every game, whether or not anyone plays by it.
        budget = self.session.budget(board.player)
        choice = best_move(board, seconds=self.seconds, rng=self.rng, cancel=token, threads=self.threads,
                           book=self.book, book_randomness=self.book_randomness,
                           budget=None if budget is None else budget.within(self.seconds), level=self.level)
        if token.cancelled:
            self._say("status")
            return  # a ping stopped the thinking: the move is no longer wanted
        self._say(f"nodestats {choice.nodes} {choice.seconds:.2f}")
        self._say("status")
        self._say(f"=== {format_move(choice.move)}/{choice.score:.2f}/{choice.seconds:.1f}")

    def ping(self, rest: str, token: _flipwise.CancelToken) -> None:
        self._say(f"pong {rest}".rstrip())

    def learn(self, rest: str, token: _flipwise.CancelToken) -> None:
        # Nothing to learn: the player and the solver keep no table between
        # moves, and the classic search (whose table is saved at the end) does
        # not play here.
        self._say("learned")

    def analyze(self, rest: str, token: _flipwise.CancelToken) -> None:
        """`analysis N EVAL` for the position after each N moves, from the end
        back: the player's score in discs for the side to move there."""
        positions = self.game.positions()
        self._say("status analyzing")
        share = self.seconds / len(positions)
        for made in range(len(positions) - 1, -1, -1):
            board = positions[made]
            if board.game_over:
                score = float(final_difference(board, board.player))
            else:
                score = best_move(board, seconds=share, cancel=token, threads=self.threads, book=self.book).score
                if token.cancelled:
                    break  # stopped: what it found is not worth showing
            self._say(f"analysis {made} {score:.2f}")
        self._say("status")


def _set_clocks(session: GameSession, record: ggf.Game) -> None:
    """Each side's clock from the game's TI (or its own TB, TW) less the times
    its moves took, as the record gives them; none when there is no clock."""
    for color, key in ((BLACK, "TB"), (WHITE, "TW")):
        setting = ggf.parse_clock(record.tags.get(key) or record.tags.get("TI", ""))
        if setting is None:
            continue
        main, increment = setting
        made = [played for played in record.moves if played.color == color]
        spent = sum(played.seconds or 0.0 for played in made)
        session.clocks[color] = Clock(main + increment * len(made) - spent, 0)
        session.increment = increment


def _integer(text: str, what: str) -> int:
    number = whole_number(text.strip())
    if number is None:
        raise NBoardError(f"{what} must be a whole number, got {shown(text.strip())}")
    return number


def serve(engine: NBoardEngine, lines: Iterable[str]) -> None:
    """Feed every line to the engine; at the end of input, finish what was asked."""
    # The player's weights and book, read before the first command: read by
    # the first go, they would count on the board program's clock.
    shipped_weights()
    resolve(engine.book)
    try:
        for raw in lines:
            engine.feed(raw)
    finally:
        engine.close()
