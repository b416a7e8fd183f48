#!/usr/bin/env python3
"""The web app under many pages at once: each page plays whole games against
the engine through the real `flipwise serve`, as the page's script does
(a click is /api/state, the engine's move /api/engine's events), and the
click's answer time is measured.

    python bench/app_pages.py                     # 20 pages, a game each, 0.1 s a move
    python bench/app_pages.py --pages 20 --games 2 --time 0.05

It prints the errors (there must be none) and the clicks' answer times
(median, 95th percentile, the most); a click must be answered within
0.1 s while the engine thinks for the other pages.
"""
import argparse
import http.client
import json
import random
import re
import statistics
import subprocess
import sys
import threading
import time

import httpx2 as httpx


def click(connection, body):
    """A click's request as the browser sends it: headers and body in one
    write (httpx writes them apart, and the delayed ACK adds 40 ms)."""
    connection.request("POST", "/api/state", body=json.dumps(body).encode(),
                       headers={"Content-Type": "application/json"})  # fmt: skip
    answer = connection.getresponse()
    text = answer.read()
    if answer.status != 200:
        raise RuntimeError(f"{answer.status}: {text[:200]!r}")
    return json.loads(text)


def play(url, page, games, seconds, rng, clicks, errors):
    host, port = re.match(r"http://([^:/]+):(\d+)/", url).groups()
    connection = http.client.HTTPConnection(host, int(port), timeout=120)
    with httpx.Client(base_url=url, timeout=120) as client:
        for _ in range(games):
            state = client.post("/api/state", json={"moves": []}).json()
            while not state["over"]:
                try:
                    if state["player"] == "black":  # the person
                        moves = [*state["moves"], rng.choice(state["legal"])]
                        started = time.perf_counter()
                        state = click(connection, {"start": state["start"], "moves": moves})
                        clicks.append(time.perf_counter() - started)
                    else:
                        body = {"start": state["start"], "moves": state["moves"], "seconds": seconds, "page": page}
                        with client.stream("POST", "/api/engine", json=body) as answer:
                            answer.raise_for_status()
                            text = "".join(answer.iter_text())
                        last = text.strip().split("\n\n")[-1]
                        if not last.startswith("event: move"):
                            raise RuntimeError(last)
                        state = json.loads(last.split("\n", 1)[1].removeprefix("data: "))["state"]
                except Exception as e:  # counted and shown: the run goes on
                    errors.append(f"{page}: {e!r}")
                    return


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pages", type=int, default=20)
    parser.add_argument("--games", type=int, default=1)
    parser.add_argument("--time", type=float, default=0.1, help="the engine's seconds a move")
    args = parser.parse_args()
    server = subprocess.Popen([sys.executable, "-m", "flipwise", "serve", "--no-browser", "--port", "0"],
                              stdout=subprocess.PIPE, text=True)  # fmt: skip
    try:
        url = re.search(r"http://\S+/", server.stdout.readline()).group()
        clicks, errors = [], []
        threads = [threading.Thread(target=play, args=(url, f"page{n}", args.games, args.time, random.Random(n),
                                                       clicks, errors)) for n in range(args.pages)]  # fmt: skip
        started = time.perf_counter()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        took = time.perf_counter() - started
    finally:
        server.terminate()
        server.wait(10)
    ordered = sorted(clicks)
    print(f"{args.pages} pages, {args.games} game(s) each at {args.time:g} s a move: {took:.1f} s, "
          f"{len(errors)} errors")  # fmt: skip
    for error in errors[:10]:
        print("  " + error)
    if ordered:
        p95 = ordered[min(len(ordered) - 1, int(0.95 * len(ordered)))]
        print(f"clicks: {len(ordered)}, answered in median {1000 * statistics.median(ordered):.1f} ms, "
              f"95% {1000 * p95:.1f} ms, most {1000 * ordered[-1]:.1f} ms")  # fmt: skip
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
