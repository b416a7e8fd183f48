"""Other engines as child processes, driven over GTP or the NBoard protocol.

``SimpleEngine.popen_gtp("gtp-rhino -l 2")`` starts an engine and gives a
blocking handle; ``await popen_gtp(...)`` the asyncio protocol it wraps.
Either plays a position (``play(board_or_game, Limit(time=1.0))``) and, over
NBoard, evaluates every move (``analyse``). Every answer is read whole and
checked: an engine that exits, stays silent past its limit or answers what
the rules or the protocol do not allow raises an ``EngineError`` that names
the engine and quotes what it said. ``with`` ends the process.

A position is a ``Board``, or a game: anything with a ``start`` (or
``start_board``) ``Board`` and ``moves`` or ``move_stack`` ((col, row), None for a pass, or
records that hold a ``.move``). GTP can only replay moves from the usual
start, so a ``Board`` from elsewhere needs its game there.
"""

from __future__ import annotations

import asyncio
import collections
import contextlib
import os
import shlex
import subprocess
import threading
from collections.abc import Awaitable, Callable, Iterable, Sequence
from dataclasses import dataclass, field
from types import TracebackType
from typing import Any, TypeVar

from ._types import BLACK, Move
from .board import Board
from .notation import player_name, square_name
from .records import ggf
from .records.transcript import TranscriptError, parse_transcript, replay

_T = TypeVar("_T")
_QUIT_WAIT = 2.0  # seconds an engine gets to end by itself before it is killed
_KILL_WAIT = 5.0  # seconds a killed engine gets to be reaped
_LINE_LIMIT = 1 << 20  # bytes of one line, or one answer, an engine may send
_LIMIT_TEXT = "1 MB"
_ERROR_LINE = 200  # characters kept of each of its last lines on standard error


@dataclass(frozen=True)
class Limit:
    """How long an engine may think: `time` in seconds a move, `depth` in plies,
    or `clock`: the seconds left on the side's clock for the rest of the game.

    GTP engines are given the time as a clock (`time_settings`, and with a
    `clock` its start the first time, then `time_left` before each move) and
    have no depth; NBoard engines are given the depth (`set depth`) and no
    time, as the protocol has none: they think as they were started to.
    Either way an answer not there after `time` (or the `clock`) plus the
    engine's `timeout` is a hang."""

    time: float | None = None
    depth: int | None = None
    clock: float | None = None


@dataclass(frozen=True)
class PlayResult:
    move: Move | None
    """The engine's move, (col, row); None for a pass."""
    score: float | None = None
    """The engine's evaluation in discs from the mover's view, when it gives one."""
    seconds: float | None = None
    """The time the engine says it took, when it says."""


@dataclass(frozen=True)
class MoveInfo:
    """One move as the engine evaluated it."""

    move: Move
    score: float
    """Discs from the side to move's view."""
    depth: int | None
    """The depth searched; None for an exact solve."""
    exact: bool
    """Solved to the end of the game."""
    pv: tuple[Move | None, ...] = ()
    """The line the engine expects, starting with `move`."""


class EngineError(Exception):
    """The engine cannot go on: it would not start, exited, hung or answered
    nonsense. ``engine`` names it; the text quotes what it said."""

    def __init__(self, engine: str, message: str) -> None:
        super().__init__(f"{engine}: {message}")
        self.engine = engine
        self.message = message


class EngineTerminatedError(EngineError):
    """The engine could not start, or its process ended."""


class EngineTimeoutError(EngineError, TimeoutError):
    """No answer within the limit."""


class IllegalAnswerError(EngineError):
    """An answer out of the protocol's form, or a move the rules forbid."""


class CommandRefused(EngineError):
    """A GTP `?` answer: ``reason`` is its text. The engine is still usable."""

    def __init__(self, engine: str, command: str, reason: str) -> None:
        super().__init__(engine, f"refused {command!r}: {reason}")
        self.command = command
        self.reason = reason


@dataclass
class _Game:
    start: Board
    moves: list[Move | None]
    """With every pass in place."""
    board: Board

    def colors(self) -> list[int]:
        board, colors = self.start, []
        for move in self.moves:
            colors.append(board.player)
            board = board.pass_turn() if move is None else board.play(move)
        return colors


def _as_game(position: object) -> _Game:
    if isinstance(position, Board):
        return _Game(position, [], position)
    start = getattr(position, "start", None) or getattr(position, "start_board", None)
    moves = getattr(position, "moves", None)
    if moves is None or callable(moves):
        moves = getattr(position, "move_stack", None)
    if not isinstance(start, Board) or moves is None:
        raise TypeError(f"a position is a Board or a game with a start Board and moves, got {type(position).__name__}")
    squares = [getattr(m, "move", m) for m in moves]
    try:
        played, board = replay(squares, start)
    except TranscriptError as e:
        raise ValueError(f"the game's moves are not legal: {e}") from None
    return _Game(start, played, board)


class _Pipes(asyncio.SubprocessProtocol):
    """What an engine sends, kept within bounds: its output as lines (reading
    pauses while a limit's worth waits to be read, so a flood costs nothing),
    and the last few lines of its standard error, which is always read."""

    def __init__(self) -> None:
        self.transport: asyncio.SubprocessTransport | None = None
        self.lines: collections.deque[tuple[str, int]] = collections.deque()  # with their sizes
        self.waiting = 0  # bytes in `lines`
        self.partial = bytearray()  # the line being received
        self.overlong = False
        self.output_closed = False
        self.discard = False  # nothing more is wanted of its output
        self.errors: collections.deque[str] = collections.deque(maxlen=5)
        self._error = bytearray()
        self.errors_closed = False
        self.exited = False
        self.changed = asyncio.Event()

    def connection_made(self, transport: asyncio.BaseTransport) -> None:
        assert isinstance(transport, asyncio.SubprocessTransport)
        self.transport = transport

    def pipe_data_received(self, fd: int, data: bytes | bytearray) -> None:
        if fd == 2:
            self._take_errors(bytes(data))
            return
        if self.discard:
            return
        *ended, rest = (self.partial + data).split(b"\n")
        for line in ended:
            self.lines.append((line.decode("utf-8", "replace").rstrip("\r"), len(line) + 1))
            self.waiting += len(line) + 1
        self.partial = bytearray(rest)
        if len(self.partial) > _LINE_LIMIT:
            self.overlong, self.discard = True, True
            self.partial.clear()
        if self.waiting > _LINE_LIMIT:
            self._output(pause=True)
        self.changed.set()

    def take(self) -> str:
        line, size = self.lines.popleft()
        self.waiting -= size
        if self.waiting < _LINE_LIMIT // 2:
            self._output(pause=False)
        return line

    def drop_output(self) -> None:
        self.discard = True
        self.lines.clear()
        self.waiting = 0
        self.partial.clear()
        self._output(pause=False)

    def _output(self, *, pause: bool) -> None:
        pipe = self.transport.get_pipe_transport(1) if self.transport is not None else None
        if isinstance(pipe, asyncio.ReadTransport) and not pipe.is_closing():
            pipe.pause_reading() if pause else pipe.resume_reading()

    def _take_errors(self, data: bytes) -> None:
        *ended, rest = data.split(b"\n")
        for piece in ended:
            self._keep_error(self._error + piece[: _ERROR_LINE + 1])
            self._error = bytearray()
        self._error += rest[: max(0, _ERROR_LINE + 1 - len(self._error))]

    def _keep_error(self, line: bytes | bytearray) -> None:
        if text := line.decode("utf-8", "replace").strip():
            self.errors.append(text if len(text) <= _ERROR_LINE else text[:_ERROR_LINE] + "…")

    def pipe_connection_lost(self, fd: int, exc: Exception | None) -> None:
        if fd == 1:
            self.output_closed = True
        elif fd == 2:
            self._keep_error(self._error)
            self.errors_closed = True
        self.changed.set()

    def process_exited(self) -> None:
        self.exited = True
        self.changed.set()

    async def until(self, ready: Callable[[], bool], deadline: float) -> bool:
        """Whether `ready()` came true before the deadline (loop time)."""
        loop = asyncio.get_running_loop()
        while not ready():
            remaining = deadline - loop.time()
            if remaining <= 0:
                return False
            self.changed.clear()
            try:
                await asyncio.wait_for(self.changed.wait(), remaining)
            except asyncio.TimeoutError:
                pass
        return True


def _why_not(program: str, error: OSError) -> str:
    """Why a program would not start, and where to look when it is not on PATH:
    Debian's games (gtp-rhino) are in /usr/games, which root's PATH leaves out."""
    if not isinstance(error, FileNotFoundError) or os.sep in program:
        return error.strerror or str(error)
    games = os.path.join("/usr/games", program)
    if os.access(games, os.X_OK):
        return f"not found on PATH, but there is {games} (give its full path, or add /usr/games to PATH)"
    return "not found on PATH"


class _Process:
    """A child process: lines in, lines out, its last words on standard error.
    After a fault that leaves its answers out of step it is stopped (killed),
    and every later command says why."""

    def __init__(self, name: str, command: str, transport: asyncio.SubprocessTransport, pipes: _Pipes) -> None:
        self.name = name
        self.command = command
        self.transport = transport
        self.pipes = pipes
        self.stopped: str | None = None
        self._asked = 0.0

    @classmethod
    async def start(cls, command: str | Sequence[str]) -> _Process:
        argv = shlex.split(command) if isinstance(command, str) else list(command)
        text = command if isinstance(command, str) else shlex.join(argv)
        if not argv:
            raise EngineTerminatedError("?", "empty engine command")
        name = argv[0]
        pipes = _Pipes()
        loop = asyncio.get_running_loop()
        try:
            transport, _ = await loop.subprocess_exec(
                lambda: pipes, *argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        except OSError as e:
            raise EngineTerminatedError(name, f"cannot start {text!r}: {_why_not(name, e)}") from None
        return cls(name, text, transport, pipes)

    @property
    def returncode(self) -> int | None:
        return self.transport.get_returncode()

    @property
    def errors(self) -> collections.deque[str]:
        return self.pipes.errors

    async def last_words(self) -> str:
        loop = asyncio.get_running_loop()
        await self.pipes.until(lambda: self.pipes.errors_closed, loop.time() + 1.0)
        return f" ({' / '.join(self.errors)})" if self.errors else ""

    def write(self, line: str) -> bool:
        """False once the engine is gone."""
        if self.stopped is not None:
            raise EngineTerminatedError(self.name, f"the engine was stopped after an earlier fault: {self.stopped}")
        stdin = self.transport.get_pipe_transport(0)
        if not isinstance(stdin, asyncio.WriteTransport) or stdin.is_closing():
            return False
        stdin.write((line + "\n").encode())
        return True

    def stop(self, reason: str) -> None:
        """Kill it now: what it would send next can no longer be trusted."""
        self.stopped = self.stopped or reason
        self.pipes.drop_output()
        if self.returncode is None:
            with contextlib.suppress(ProcessLookupError):
                self.transport.kill()

    async def readline(self, deadline: float, during: str) -> str:
        """The next line, without its end; raises past the deadline (killing the
        engine, whose late answer would be taken for the next one's)."""
        line = await self.line_before(deadline, during)
        if line is None:
            error = EngineTimeoutError(self.name, f"no answer to {during!r} within {self.waited(deadline):g} s")
            self.stop(error.message)
            raise error
        return line

    async def line_before(self, deadline: float, during: str) -> str | None:
        """The next line, or None if none came before the deadline; raises at the
        end of output or at a line over the limit (killing the engine)."""
        pipes = self.pipes
        # Past the deadline even with lines waiting: a flood must not outrun it.
        if asyncio.get_running_loop().time() >= deadline:
            return None
        if not await pipes.until(lambda: bool(pipes.lines) or pipes.overlong or pipes.output_closed, deadline):
            return None
        if pipes.lines:
            return pipes.take()
        if pipes.overlong:
            self.stop(f"a line of more than {_LIMIT_TEXT}")
            raise IllegalAnswerError(self.name, f"a line of more than {_LIMIT_TEXT} in answer to {during!r}")
        cut = f", in the middle of the line {pipes.partial[:40].decode('utf-8', 'replace')!r}" if pipes.partial else ""
        loop = asyncio.get_running_loop()
        await pipes.until(lambda: pipes.exited, loop.time() + _QUIT_WAIT)
        status = "" if self.returncode is None else f" (status {self.returncode})"
        raise EngineTerminatedError(self.name, f"the engine exited{status} during {during!r}{cut}{await self.last_words()}")

    def waited(self, deadline: float) -> float:
        return round(deadline - self._asked, 3)

    def deadline(self, seconds: float) -> float:
        self._asked = asyncio.get_running_loop().time()
        return self._asked + seconds

    async def end(self) -> None:
        """Close its input and wait a moment, then kill it; its output is thrown
        away meanwhile, and the pipes are closed even if a child of it holds them."""
        stdin = self.transport.get_pipe_transport(0)
        if stdin is not None and not stdin.is_closing():
            stdin.close()
        self.pipes.drop_output()
        loop = asyncio.get_running_loop()
        if not await self.pipes.until(lambda: self.pipes.exited, loop.time() + _QUIT_WAIT):
            with contextlib.suppress(ProcessLookupError):
                self.transport.kill()
            await self.pipes.until(lambda: self.pipes.exited, loop.time() + _KILL_WAIT)
        self.transport.close()
        await self.pipes.until(lambda: self.pipes.output_closed and self.pipes.errors_closed, loop.time() + 1.0)


class EngineProtocol:
    """What both protocols offer; ``name`` is the engine's own name once it gave one."""

    def __init__(self, process: _Process, timeout: float) -> None:
        self._process = process
        self.timeout = timeout
        """Seconds an answer may take beyond the limit's time."""
        self.name = process.name
        self.id: dict[str, str] = {}

    def _error(self, kind: type[EngineError], message: str) -> EngineError:
        return kind(self.name, message)

    async def play(self, position: object, limit: Limit = Limit()) -> PlayResult:
        raise NotImplementedError

    async def analyse(self, position: object, limit: Limit = Limit(), *, multipv: int = 60) -> list[MoveInfo]:
        raise self._error(EngineError, "GTP has no command to evaluate every move: analyse needs an NBoard engine")

    async def quit(self) -> None:
        await self._process.end()

    def _check(self, game: _Game, move: Move | None, answer: str) -> Move | None:
        board = game.board
        legal = board.must_pass if move is None else board.is_legal(move)
        if not legal:
            raise self._error(IllegalAnswerError,
                              f"the engine played the illegal move {answer!r} as {player_name(board.player)}")
        return move


class GtpProtocol(EngineProtocol):
    """A GTP engine (Go Text Protocol, Othello flavour), as board programs drive one."""

    def __init__(self, process: _Process, timeout: float) -> None:
        super().__init__(process, timeout)
        self._sent: list[Move | None] | None = None  # the moves the engine's board holds
        self._time: float | None = None
        self._clocked = False

    async def command(self, text: str, *, timeout: float | None = None) -> str:
        """The text of the `=` answer, every line of it; ``CommandRefused`` for `?`."""
        process = self._process
        if not process.write(text):
            raise self._error(EngineTerminatedError, f"the engine died before {text!r}{await process.last_words()}")
        deadline = process.deadline(self.timeout if timeout is None else timeout)
        lines: list[str] = []
        size = 0
        while True:
            line = await process.readline(deadline, text)
            if not line.strip():
                if lines:
                    break
                continue  # blank lines between answers
            lines.append(line)
            size += len(line) + 1
            if size > _LINE_LIMIT:
                process.stop(f"an answer of more than {_LIMIT_TEXT}")
                raise self._error(IllegalAnswerError, f"an answer of more than {_LIMIT_TEXT} to {text!r}")
        head = lines[0]
        if head[:1] not in ("=", "?"):
            raise self._error(IllegalAnswerError, f"not a GTP answer to {text!r}: {head[:60]!r}")
        first = head[1:].lstrip("0123456789") if head[1:2].isdigit() else head[1:]
        answer = "\n".join([first.strip(), *lines[1:]]).strip()
        if head.startswith("?"):
            raise CommandRefused(self.name, text, answer)
        return answer

    async def _handshake(self) -> None:
        names = []
        for key in ("name", "version"):
            try:
                self.id[key] = await self.command(key)
                names.append(self.id[key])
            except CommandRefused:
                pass
        # One line of plain text, whatever it answered: the name goes into records and reports.
        plain = "".join(c if c.isprintable() else " " for c in " ".join(names))
        self.name = self._process.name = " ".join(plain.split()) or self.name
        await self.command("boardsize 8")

    async def _sync(self, game: _Game) -> None:
        if game.start != Board():
            raise self._error(EngineError, "GTP has no way to set up a position: give the game from the start")
        sent = self._sent
        if sent is None or game.moves[: len(sent)] != sent:
            await self.command("clear_board")
            sent = []
        board = game.start
        for move in game.moves[: len(sent)]:
            board = board.pass_turn() if move is None else board.play(move)
        for move in game.moves[len(sent):]:
            # A side without a move is skipped, as gtp-rhino expects: no `play pass`.
            if move is not None:
                command = f"play {player_name(board.player)} {square_name(move).upper()}"
                try:
                    await self.command(command)
                except CommandRefused as e:
                    self._sent = None
                    raise self._error(IllegalAnswerError, f"the engine refused the legal move {command!r}: {e.reason}") from None
            board = board.pass_turn() if move is None else board.play(move)
            sent.append(move)
        self._sent = sent

    async def play(self, position: object, limit: Limit = Limit()) -> PlayResult:
        """The engine's move for the side to move (``genmove``); a side that must
        pass gets None without asking, as GTP engines pass implicitly."""
        game = _as_game(position)
        if game.board.game_over:
            raise ValueError("the game is over: there is no move to ask for")
        await self._sync(game)
        if game.board.must_pass:
            return PlayResult(None)
        color = player_name(game.board.player)
        if limit.clock is not None:
            # The first move of a side sees its whole clock: that is the main time.
            clock = f"{max(0.0, limit.clock):.3f}"
            try:
                if not self._clocked:
                    await self.command(f"time_settings {clock} 0 0")
                    self._clocked = True
                await self.command(f"time_left {color} {clock} 0")
            except CommandRefused:
                pass  # as for a time per move
        elif limit.time is not None and limit.time != self._time:
            try:
                await self.command(f"time_settings 0 {limit.time:g} 1")
                self._time = limit.time
            except CommandRefused:
                pass  # the engine keeps its own pace; the limit still bounds the wait
        command = f"genmove {color}"
        wait = limit.clock if limit.clock is not None else limit.time
        answer = await self.command(command, timeout=max(0.0, wait or 0.0) + self.timeout)
        word = answer.split()[0] if answer.split() else ""
        try:
            move = None if word.lower() == "pass" else parse_transcript(word)
        except TranscriptError:
            move = []
        if not (move is None or (isinstance(move, list) and len(move) == 1 and len(word) == 2)):
            self._sent = None
            raise self._error(IllegalAnswerError, f"the engine answered {command!r} with {answer[:40]!r}")
        square = None if move is None else move[0]
        self._check(game, square, answer)
        assert self._sent is not None
        self._sent.append(square)
        return PlayResult(square)

    async def quit(self) -> None:
        if self._process.returncode is None and self._process.stopped is None:
            try:
                await self.command("quit", timeout=_QUIT_WAIT)
            except EngineError:
                pass
        await self._process.end()


class NBoardProtocol(EngineProtocol):
    """An NBoard engine (protocol version 2): any position by its game record,
    ``go`` for a move and ``hint`` for every move's evaluation."""

    def __init__(self, process: _Process, timeout: float) -> None:
        super().__init__(process, timeout)
        self._pings = 0
        self._depth: int | None = None

    async def _send(self, *lines: str) -> None:
        for line in lines:
            if not self._process.write(line):
                raise self._error(EngineTerminatedError,
                                  f"the engine died before {line[:40]!r}{await self._process.last_words()}")

    async def _sync_ping(self, deadline: float, during: str, take: Callable[[str], None] | None = None) -> None:
        """Ping and read up to the pong: everything the engine had to say before
        it, each line given to `take` as it comes."""
        self._pings += 1
        await self._send(f"ping {self._pings}")
        while (line := await self._process.readline(deadline, during)) != f"pong {self._pings}":
            self._note(line)
            if take is not None:
                take(line)

    def _note(self, line: str) -> None:
        if line.startswith("set myname "):
            self.name = self._process.name = self.id["name"] = line[len("set myname "):].strip()

    async def _handshake(self) -> None:
        await self._send("nboard 2")
        await self._sync_ping(self._process.deadline(self.timeout), "nboard 2")

    async def _setup(self, game: _Game, limit: Limit) -> None:
        record = ggf.Game(start=game.start, moves=[ggf.RecordedMove(color, move)
                                                   for color, move in zip(game.colors(), game.moves)])  # fmt: skip
        lines = [f"set game {ggf.format_game(record, when=0)}"]
        if limit.depth is not None and limit.depth != self._depth:
            lines.append(f"set depth {limit.depth}")
            self._depth = limit.depth
        await self._send(*lines)

    async def play(self, position: object, limit: Limit = Limit()) -> PlayResult:
        """The engine's move (``go``), with its evaluation and time when it gives them."""
        game = _as_game(position)
        if game.board.game_over:
            raise ValueError("the game is over: there is no move to ask for")
        await self._setup(game, limit)
        await self._send("go")
        deadline = self._process.deadline((limit.time or 0.0) + self.timeout)
        while not (line := await self._process.readline(deadline, "go")).startswith("==="):
            self._note(line)
        answer = line[3:].strip()
        parts = answer.split("/")
        try:
            move = None if parts[0].strip().upper() == "PA" else parse_transcript(parts[0].strip())
            score = float(parts[1]) if len(parts) > 1 and parts[1].strip() else None
            seconds = float(parts[2]) if len(parts) > 2 and parts[2].strip() else None
        except (TranscriptError, ValueError):
            move, score, seconds = [], None, None
        if not (move is None or (len(move) == 1 and len(parts[0].strip()) == 2)):
            raise self._error(IllegalAnswerError, f"the engine answered 'go' with {line[:40]!r}")
        square = None if move is None else move[0]
        self._check(game, square, parts[0].strip())
        return PlayResult(square, score, seconds)

    async def analyse(self, position: object, limit: Limit = Limit(), *, multipv: int = 60) -> list[MoveInfo]:
        """Every move's evaluation as the engine last reported it (``hint``), best
        first: for `limit.time` seconds, or until the engine says it is done."""
        game = _as_game(position)
        board = game.board
        if board.game_over or board.must_pass:
            return []
        await self._setup(game, limit)
        await self._send(f"hint {multipv}")
        thinking = self._process.deadline(limit.time if limit.time is not None else self.timeout)
        found: dict[Move, MoveInfo] = {}
        # With a time, its end is no hang: the engine is told to stop by the ping.
        read = self._process.readline if limit.time is None else self._process.line_before
        while (line := await read(thinking, "hint")) is not None:
            self._take(line, board, found)
            if line.strip() == "status" and found:
                break  # done before the time was up
        # The rest of what it says before the pong belongs to this hint.
        await self._sync_ping(self._process.deadline(self.timeout), "hint", lambda line: self._take(line, board, found))
        return sorted(found.values(), key=lambda info: -info.score)

    def _take(self, line: str, board: Board, found: dict[Move, MoveInfo]) -> None:
        self._note(line)
        words = line.split()
        if not words or words[0] != "search":
            return
        if len(words) < 5:
            raise self._error(IllegalAnswerError, f"a search line needs a line, an evaluation, 0 and a depth: {line!r}")
        try:
            pv = tuple(parse_transcript(words[1]))
            score = float(words[2])
        except (TranscriptError, ValueError):
            raise self._error(IllegalAnswerError, f"not a search line: {line!r}") from None
        if not pv or pv[0] is None or not board.is_legal(pv[0]):
            raise self._error(IllegalAnswerError, f"the engine evaluated an illegal move: {line!r}")
        depth_text = words[4]
        exact = depth_text.startswith("100%")
        digits = "".join(c for c in depth_text.split("@")[0] if c.isdigit())
        depth = None if exact or not digits else int(digits)
        found[pv[0]] = MoveInfo(pv[0], score, depth, exact, pv)


async def _popen(kind: type[GtpProtocol] | type[NBoardProtocol], command: str | Sequence[str],
                 timeout: float) -> Any:  # fmt: skip
    process = await _Process.start(command)
    protocol = kind(process, timeout)
    try:
        await protocol._handshake()
    except BaseException:
        await process.end()
        raise
    return protocol


async def popen_gtp(command: str | Sequence[str], *, timeout: float = 30.0) -> GtpProtocol:
    """Start a GTP engine (a command line, or its words) and learn its name;
    `timeout` is the seconds an answer may take beyond a move's time."""
    protocol: GtpProtocol = await _popen(GtpProtocol, command, timeout)
    return protocol


async def popen_nboard(command: str | Sequence[str], *, timeout: float = 30.0) -> NBoardProtocol:
    """Start an NBoard engine and greet it (`nboard 2`), as ``popen_gtp``."""
    protocol: NBoardProtocol = await _popen(NBoardProtocol, command, timeout)
    return protocol


class SimpleEngine:
    """An engine for code that does not use asyncio: each call blocks until the
    answer, the protocol running on an event loop of its own thread."""

    def __init__(self, protocol: EngineProtocol, loop: asyncio.AbstractEventLoop, thread: threading.Thread) -> None:
        self.protocol = protocol
        self._loop = loop
        self._thread = thread
        self._closed = False

    @classmethod
    def popen_gtp(cls, command: str | Sequence[str], *, timeout: float = 30.0) -> SimpleEngine:
        return cls._start(lambda: popen_gtp(command, timeout=timeout))

    @classmethod
    def popen_nboard(cls, command: str | Sequence[str], *, timeout: float = 30.0) -> SimpleEngine:
        return cls._start(lambda: popen_nboard(command, timeout=timeout))

    @classmethod
    def _start(cls, opener: Any) -> SimpleEngine:
        loop = asyncio.new_event_loop()
        thread = threading.Thread(target=loop.run_forever, name="flipwise engine", daemon=True)
        thread.start()
        try:
            protocol = asyncio.run_coroutine_threadsafe(opener(), loop).result()
        except BaseException:
            _stop(loop, thread)
            raise
        return cls(protocol, loop, thread)

    def _run(self, call: Awaitable[_T]) -> _T:
        if self._closed:
            raise self.protocol._error(EngineTerminatedError, "the engine was closed")

        async def wrapped() -> _T:
            return await call

        return asyncio.run_coroutine_threadsafe(wrapped(), self._loop).result()

    @property
    def name(self) -> str:
        return self.protocol.name

    @property
    def id(self) -> dict[str, str]:
        return self.protocol.id

    def play(self, position: object, limit: Limit = Limit()) -> PlayResult:
        return self._run(self.protocol.play(position, limit))

    def analyse(self, position: object, limit: Limit = Limit(), *, multipv: int = 60) -> list[MoveInfo]:
        return self._run(self.protocol.analyse(position, limit, multipv=multipv))

    def command(self, text: str, *, timeout: float | None = None) -> str:
        """A GTP command's answer (GTP engines only)."""
        if not isinstance(self.protocol, GtpProtocol):
            raise TypeError("command() is for GTP engines")
        return self._run(self.protocol.command(text, timeout=timeout))

    def quit(self) -> None:
        """End the engine (asked first, killed if it will not go) and the loop's thread."""
        if self._closed:
            return
        try:
            self._run(self.protocol.quit())
        finally:
            self._closed = True
            _stop(self._loop, self._thread)

    close = quit

    def __enter__(self) -> SimpleEngine:
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None
    ) -> None:
        self.quit()


def _stop(loop: asyncio.AbstractEventLoop, thread: threading.Thread) -> None:
    loop.call_soon_threadsafe(loop.stop)
    thread.join()
    loop.close()


__all__ = [
    "Limit", "PlayResult", "MoveInfo", "EngineError", "EngineTerminatedError", "EngineTimeoutError",
    "IllegalAnswerError", "CommandRefused", "EngineProtocol", "GtpProtocol", "NBoardProtocol",
    "popen_gtp", "popen_nboard", "SimpleEngine",
]  # fmt: skip
