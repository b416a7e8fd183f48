"""The controller side of GTP: another engine as a child process, each command
answered within a time limit."""

from __future__ import annotations

import collections
import queue
import shlex
import subprocess
import threading
import time
from types import TracebackType


class EngineFailure(Exception):
    """The engine died, hung or answered nonsense: its game cannot go on."""


class GtpRefused(Exception):
    """The engine answered `?`: the text is its reason."""


class GtpClient:
    """One engine process. `send` writes a command and waits for its answer."""

    def __init__(self, command: str, *, timeout: float = 30.0) -> None:
        self.command = command
        self.timeout = timeout
        argv = shlex.split(command)
        if not argv:
            raise EngineFailure("empty engine command")
        try:
            self._process = subprocess.Popen(
                argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                text=True, encoding="utf-8", errors="replace", bufsize=1,
            )  # fmt: skip
        except OSError as e:
            raise EngineFailure(f"cannot start {command!r}: {e.strerror or e}") from None
        self._lines: queue.Queue[str | None] = queue.Queue()
        self._errors: collections.deque[str] = collections.deque(maxlen=5)
        self._readers = [threading.Thread(target=self._read, daemon=True),
                         threading.Thread(target=self._read_errors, daemon=True)]
        for reader in self._readers:
            reader.start()

    def _read(self) -> None:
        assert self._process.stdout is not None
        for line in self._process.stdout:
            self._lines.put(line.rstrip("\r\n"))
        self._lines.put(None)

    def _read_errors(self) -> None:
        assert self._process.stderr is not None
        for line in self._process.stderr:
            if line.strip():
                self._errors.append(line.strip())

    def send(self, command: str, *, timeout: float | None = None) -> str:
        """The text of the engine's `=` answer; GtpRefused for `?`, EngineFailure
        when it exits, hangs past the timeout or answers out of form."""
        assert self._process.stdin is not None
        try:
            self._process.stdin.write(command + "\n")
            self._process.stdin.flush()
        except (BrokenPipeError, OSError):
            raise EngineFailure(f"the engine died before {command!r}{self._last_words()}") from None
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        answer: list[str] = []
        while True:
            left = deadline - time.monotonic()
            try:
                line = self._lines.get(timeout=max(left, 0.0))
            except queue.Empty:
                raise EngineFailure(f"no answer to {command!r} within {self.timeout if timeout is None else timeout:g} s") from None
            if line is None:
                self._process.wait()
                raise EngineFailure(
                    f"the engine exited (status {self._process.returncode}) during {command!r}{self._last_words()}"
                )
            if not answer and not line.strip():
                continue  # blank lines between answers
            if answer and not line.strip():
                break
            answer.append(line)
        head = answer[0]
        if head[:1] not in "=?":
            raise EngineFailure(f"not a GTP answer to {command!r}: {head[:60]!r}")
        text = "\n".join([head[1:].lstrip("0123456789").strip(), *answer[1:]]).strip()
        if head.startswith("?"):
            raise GtpRefused(text)
        return text

    def _last_words(self) -> str:
        return f" ({' / '.join(self._errors)})" if self._errors else ""

    def close(self) -> None:
        """Ask the engine to quit; end it if it does not."""
        if self._process.poll() is None:
            try:
                self.send("quit", timeout=2.0)
            except (EngineFailure, GtpRefused):
                pass
        try:
            self._process.wait(timeout=2.0)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        try:
            assert self._process.stdin is not None
            self._process.stdin.close()
        except OSError:
            pass
        # The readers end at the end of the output; a grandchild may hold it open.
        for reader in self._readers:
            reader.join(timeout=1.0)

    def __enter__(self) -> GtpClient:
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        error: BaseException | None,
        trace: TracebackType | None,
    ) -> None:
        self.close()
