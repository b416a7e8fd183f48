"""Ctrl-C at any moment of a search: every entry point raises a plain
KeyboardInterrupt, and the command line exits 130 with one line, no
traceback. Real processes, as a user's program or terminal would have them."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

# The call starts, and SIGINT comes after each delay in turn: before the
# first depth, inside the first, and deep in later ones (none finishes first).
SIGNALLED = """
    import os, signal, sys, threading, flipwise
    flipwise.init(sys.argv[2])
    board = flipwise.Board()
    calls = {
        "best_move": lambda: flipwise.best_move(board, seconds=600, book=None),
        "best_move on 3 threads": lambda: flipwise.best_move(board, seconds=600, book=None, threads=3),
        "rank_moves": lambda: flipwise.rank_moves(board, seconds=600, book=None),
        "solve": lambda: flipwise.solve(board),
        "search": lambda: flipwise.search(board, depth=40),
        "analyze": lambda: flipwise.analyze(board, seconds=600),
    }
    for delay in (0.0, 0.003, 0.02, 0.06, 0.12, 0.25, 0.4, 0.6, 0.9, 1.3):
        timer = threading.Timer(delay, os.kill, (os.getpid(), signal.SIGINT))
        try:
            timer.start()
            calls[sys.argv[1]]()
            caught = "finished"
        except BaseException as e:
            caught = type(e).__name__
        timer.join()
        print(delay, caught, flush=True)
"""


@pytest.mark.parametrize("entry", ["best_move", "best_move on 3 threads", "rank_moves", "solve", "search", "analyze"])
def test_ctrl_c_at_any_moment_raises_keyboard_interrupt(tmp_path, entry):
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(SIGNALLED), entry, str(tmp_path / "ai.bin")],
        capture_output=True, text=True, timeout=300,
    )  # fmt: skip
    assert proc.returncode == 0, proc.stderr
    caught = dict(line.split() for line in proc.stdout.splitlines())
    assert len(caught) == 10
    assert {delay: name for delay, name in caught.items() if name != "KeyboardInterrupt"} == {}


# What each command prints to stdout before it thinks for a long time.
@pytest.mark.parametrize(
    "command, thinking",
    [
        (["best", "f5d6c3", "--time", "30", "--no-book"], "depth "),
        (["play", "--color", "white", "--time", "30", "--no-book"], "    X black 2   O white 2"),
    ],
    ids=["best --time", "play while the engine thinks"],
)
def test_ctrl_c_while_the_player_thinks_exits_130_with_one_line(command, thinking):
    proc = subprocess.Popen(
        [sys.executable, "-m", "flipwise", *command, "--no-data"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        start_new_session=True, env={**os.environ, "PYTHONUNBUFFERED": "1"},
    )  # fmt: skip
    assert proc.stderr.readline().startswith("AI data: none")
    for line in proc.stdout:
        if line.startswith(thinking):
            break
    time.sleep(1.0)  # well into the deeper depths
    os.killpg(proc.pid, signal.SIGINT)  # as a terminal's Ctrl-C: the whole group
    out, err = proc.communicate(timeout=60)
    assert (proc.returncode, err) == (130, "flipwise: interrupted\n")
