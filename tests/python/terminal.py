"""A command run with its stderr on a terminal, as someone watching it sees it."""

import contextlib
import os
import pty
import subprocess
import sys

import pytest


def on_a_terminal(*args):
    """Runs `flipwise ARGS` with stderr on a pseudo-terminal: the process and
    the bytes the terminal showed. Skips where no terminal can be opened."""
    try:
        watched, terminal = pty.openpty()
    except OSError:  # a root without /dev/pts mounted, as CI's 3.14 one
        pytest.skip("no terminal devices here")
    with os.fdopen(watched, "rb", buffering=0) as screen:
        proc = subprocess.run([sys.executable, "-m", "flipwise", *map(str, args)],
                              stdout=subprocess.PIPE, stderr=terminal, timeout=120)  # fmt: skip
        os.close(terminal)
        shown = b""
        with contextlib.suppress(OSError):  # the terminal's end, once everything is read
            while chunk := screen.read(4096):
                shown += chunk
    return proc, shown
