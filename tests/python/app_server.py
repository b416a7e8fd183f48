"""The web app as its users start it: `flipwise serve --no-browser --port 0`
in a process of its own, its address read from the line it prints."""

import contextlib
import os
import re
import subprocess
import sys


@contextlib.contextmanager
def serving(*args):
    proc = subprocess.Popen(
        [sys.executable, "-m", "flipwise", "serve", "--no-browser", "--port", "0", *args],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=dict(os.environ, PYTHONUNBUFFERED="1"),
    )  # fmt: skip
    try:
        line = proc.stdout.readline()
        found = re.search(r"http://\S+/", line)
        assert found, f"no address printed: {line!r} {proc.stderr.read() if proc.poll() is not None else ''}"
        yield found.group(), proc
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
