"""A live "thinking" line on a terminal while the engine searches.

The engine releases the interpreter lock while it searches, so a small
thread can redraw the line; it appears only once a search has taken half a
second, and only where someone watches (a terminal).
"""

from __future__ import annotations

import threading
import time
from types import TracebackType
from typing import TextIO

SHOW_AFTER = 0.5  # seconds: quick searches stay silent
REDRAW_EVERY = 0.1


class Thinking:
    """``with Thinking(sys.stderr) as t:`` around a search; ``t.depth = n``
    names the depth under way, ``t.what`` what is being done."""

    def __init__(self, out: TextIO, what: str = "thinking") -> None:
        self._out = out
        self.what = what
        self._live = out.isatty()
        self._started = 0.0
        self._done = threading.Event()
        self._thread: threading.Thread | None = None
        self._shown = False
        self._lock = threading.Lock()  # the line and other output take turns
        self.depth: int | None = None

    def __enter__(self) -> Thinking:
        self._started = time.monotonic()
        if self._live:
            self._thread = threading.Thread(target=self._run, name="flipwise-thinking", daemon=True)
            self._thread.start()
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        error: BaseException | None,
        trace: TracebackType | None,
    ) -> None:
        self._done.set()
        if self._thread is not None:
            self._thread.join()
        with self._lock:
            self._erase()

    def write_line(self, line: str, out: TextIO) -> None:
        """Print a line to `out` in place of the thinking line, which comes
        back below it at the next redraw."""
        with self._lock:
            self._erase()
            print(line, file=out, flush=True)

    def _erase(self) -> None:
        if self._shown:
            self._out.write("\r\033[K")
            self._out.flush()
            self._shown = False

    def _run(self) -> None:
        if self._done.wait(SHOW_AFTER):
            return
        while True:
            depth = f", depth {self.depth}" if self.depth is not None else ""
            with self._lock:
                if self._done.is_set():
                    return
                self._out.write(f"\r\033[K{self.what}{depth}, {time.monotonic() - self._started:.1f} s")
                self._out.flush()
                self._shown = True
            if self._done.wait(REDRAW_EVERY):
                return
