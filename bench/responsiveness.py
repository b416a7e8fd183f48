#!/usr/bin/env python3
"""How the engine lives beside other threads and signals.

    python bench/responsiveness.py [--seconds S] [--runs N]

Prints, for a search of the start position that runs S seconds (to its
deadline): the worst lateness of a 10 ms ticker thread while the search runs
in the main thread, the same with the search in a worker thread and the
ticker in the main thread, and how long after SIGINT a search gives
KeyboardInterrupt back (median and worst of N runs, each in a fresh process).
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

TICKER = textwrap.dedent("""
    import sys, threading, time, flipwise
    flipwise.init(sys.argv[1])
    seconds = float(sys.argv[3])
    worst, ticks = 0.0, 0
    stop = threading.Event()
    def tick():
        global worst, ticks
        while not stop.is_set():
            before = time.monotonic()
            time.sleep(0.01)
            worst = max(worst, time.monotonic() - before - 0.01)
            ticks += 1
    def think():
        try:
            flipwise.search(flipwise.Board(), depth=30, seconds=seconds)
        except flipwise.SearchTimeout:
            pass
    if sys.argv[2] == "main":
        t = threading.Thread(target=tick); t.start(); think(); stop.set(); t.join()
    else:
        t = threading.Thread(target=lambda: (think(), stop.set())); t.start(); tick(); t.join()
    print(worst, ticks)
""")

INTERRUPT = textwrap.dedent("""
    import sys, time, flipwise
    flipwise.init(sys.argv[1])
    print("searching", flush=True)
    try:
        flipwise.minimax_moves(flipwise.Board().to_list(), 1, 30, float("-inf"), float("inf"))
    except KeyboardInterrupt:
        print(time.monotonic(), flush=True)
""")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "ai.bin")
        for where, label in (("main", "search in the main thread"), ("worker", "search in a worker thread")):
            worst = []
            for _ in range(args.runs):
                out = subprocess.run([sys.executable, "-c", TICKER, data, where, str(args.seconds)],
                                     capture_output=True, text=True, check=True).stdout.split()
                worst.append(float(out[0]))
            print(f"10 ms ticker, {label}, {args.seconds:g} s search: worst lateness "
                  f"{max(worst) * 1000:.1f} ms (median of runs {statistics.median(worst) * 1000:.1f} ms)")
        latencies = []
        for _ in range(args.runs):
            proc = subprocess.Popen([sys.executable, "-c", INTERRUPT, data], stdout=subprocess.PIPE, text=True)
            proc.stdout.readline()
            time.sleep(1.0)
            sent = time.monotonic()
            proc.send_signal(signal.SIGINT)
            latencies.append(float(proc.stdout.readline()) - sent)
            proc.wait()
        print(f"SIGINT to KeyboardInterrupt: median {statistics.median(latencies) * 1000:.1f} ms, "
              f"worst {max(latencies) * 1000:.1f} ms ({args.runs} runs)")


if __name__ == "__main__":
    main()
