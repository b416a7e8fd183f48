"""The engine inside a real program: other threads run while it searches,
Ctrl-C (or any signal handler that raises) stops a search, and a program
that forgets init() hears about it. Each runs in a process of its own, as a
user's program would; the limits are generous (they prove the mechanism;
bench/responsiveness.py measures the figures)."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from flipwise.aidata import entry_count


def python(code, *args, **kwargs):
    return subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs,
    )  # fmt: skip


TICKER = """
    import sys, threading, time, flipwise
    flipwise.init(sys.argv[1])
    worst = 0.0
    stop = threading.Event()
    def tick():
        global worst
        while not stop.is_set():
            before = time.monotonic()
            time.sleep(0.01)
            worst = max(worst, time.monotonic() - before - 0.01)
    def think():
        try:
            flipwise.search(flipwise.Board(), depth=30, seconds=2.0)
        except flipwise.SearchTimeout:
            pass
    if sys.argv[2] == "ticker":  # the search in the main thread, the ticker beside it
        t = threading.Thread(target=tick); t.start(); think(); stop.set(); t.join()
    else:  # the search in a worker thread, the main thread ticking
        t = threading.Thread(target=lambda: (think(), stop.set())); t.start(); tick(); t.join()
    print(worst)
"""


@pytest.mark.parametrize("where", ["ticker", "main"], ids=["search in main thread", "search in worker thread"])
def test_other_threads_run_while_the_engine_searches(tmp_path, where):
    proc = python(TICKER, tmp_path / "ai.bin", where)
    out, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err
    # Without the interpreter lock released the ticker would wait the whole 2 s.
    assert float(out) < 0.5


INTERRUPTED = """
    import signal, sys, time, warnings, flipwise
    class Stop(Exception):
        pass
    def raise_stop(signum, frame):
        raise Stop()
    signal.signal(signal.SIGUSR1, raise_stop)
    flipwise.init(sys.argv[1])
    print("searching", flush=True)
    try:
        flipwise.minimax_moves(flipwise.Board().to_list(), 1, 30, float("-inf"), float("inf"))
    except BaseException as e:
        caught = type(e).__name__
    stopped = time.monotonic()
    flipwise.save(sys.argv[1])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        flipwise.init(sys.argv[1])  # the table saved after the stop loads
    print(caught, stopped, flush=True)
"""


@pytest.mark.parametrize(
    "signum, exception",
    [(signal.SIGINT, "KeyboardInterrupt"), (signal.SIGUSR1, "Stop")],
    ids=["Ctrl-C", "a handler that raises"],
)
def test_a_signal_stops_a_search_with_the_handlers_exception(tmp_path, signum, exception):
    data = tmp_path / "ai.bin"
    proc = python(INTERRUPTED, data)
    assert proc.stdout.readline() == "searching\n"
    time.sleep(0.5)
    sent = time.monotonic()
    proc.send_signal(signum)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 0, err
    caught, stopped = out.split()
    assert caught == exception
    assert float(stopped) - sent < 2.0
    assert entry_count(data) > 0


@pytest.mark.parametrize(
    "command",
    [
        ["best", "start", "--depth", "-1"],
        ["play", "--color", "white", "--depth", "-1"],  # the engine moves first
        ["selfplay", "--games", "4", "--jobs", "2", "--depth", "-1"],
    ],
    ids=["best", "play", "selfplay in worker processes"],
)
def test_ctrl_c_in_the_cli_stops_saves_and_exits_130(tmp_path, command):
    data = tmp_path / "ai.bin"
    proc = subprocess.Popen(
        [sys.executable, "-m", "flipwise", *command, "--data", str(data)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        start_new_session=True,
    )  # fmt: skip
    assert proc.stderr.readline().startswith("AI data: ")
    time.sleep(1.5)
    os.killpg(proc.pid, signal.SIGINT)  # as a terminal's Ctrl-C: the whole group
    sent = time.monotonic()
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 130, err
    assert time.monotonic() - sent < 10
    assert err.rstrip().endswith("flipwise: interrupted") and "Traceback" not in err
    if command[0] != "selfplay":  # its unfinished games are in the workers' tables
        assert f"AI data saved: {data} (" in err
        assert entry_count(data) > 0


def test_searching_before_init_warns_once():
    proc = python(
        """
        import math, warnings, flipwise
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            for _ in range(3):
                flipwise.minimax_moves(flipwise.Board().to_list(), 1, 2, -math.inf, math.inf)
            flipwise.init("/nonexistent/ai.bin")
            flipwise.minimax_moves(flipwise.Board().to_list(), 1, 2, -math.inf, math.inf)
        print(len(caught), caught[0].category.__name__)
        print(caught[0].message)
        """
    )
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 0, err
    count, message = out.split("\n", 1)
    assert count == "1 RuntimeWarning"
    assert "without init every position shares one table entry" in message
