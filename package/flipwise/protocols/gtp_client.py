"""Deprecated: drive engines with ``flipwise.engine`` (``SimpleEngine.popen_gtp``).

``GtpClient`` remains for code that sends GTP commands by hand."""

from __future__ import annotations

import warnings
from types import TracebackType

from ..engine import CommandRefused, SimpleEngine
from ..engine import EngineError as EngineFailure

__all__ = ["EngineFailure", "GtpRefused", "GtpClient"]

warnings.warn("flipwise.protocols.gtp_client is replaced by flipwise.engine", DeprecationWarning, stacklevel=2)


class GtpRefused(Exception):
    """The engine answered `?`: the text is its reason."""


class GtpClient:
    """One engine process. `send` writes a command and waits for its answer."""

    def __init__(self, command: str, *, timeout: float = 30.0) -> None:
        self.command = command
        self.timeout = timeout
        self._engine = SimpleEngine.popen_gtp(command, timeout=timeout)

    def send(self, command: str, *, timeout: float | None = None) -> str:
        """The text of the engine's `=` answer; GtpRefused for `?`, EngineFailure
        when it exits, hangs past the timeout or answers out of form."""
        try:
            return self._engine.command(command, timeout=timeout)
        except CommandRefused as e:
            raise GtpRefused(e.reason) from None

    def close(self) -> None:
        self._engine.quit()

    def __enter__(self) -> GtpClient:
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None
    ) -> None:
        self.close()
