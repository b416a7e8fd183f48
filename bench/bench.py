#!/usr/bin/env python3
"""flipwise benchmark: a fixed workload through the installed package.

    python bench/bench.py            # full workload (about a second of search)
    python bench/bench.py --quick    # a small one (a fraction of a second)
    python bench/bench.py --check    # also compare the signature with the recorded one

Searches a fixed set of positions by iterative deepening and a few endgames
to the end, with one table carried through and fixed Zobrist keys, then times
a save (and one that does not wait for the disk) and a load of the AI data. The signature (a checksum over every answer
and the table's entry count) changes whenever any answer changes: a change
that alters the search's results shows up at once. Recorded signatures are
in signature.json beside this file.
"""
import argparse
import hashlib
import json
import math
import os
import random
import struct
import sys
import tempfile
import time

import flipwise
from flipwise import BLACK, WHITE, Board

HERE = os.path.dirname(os.path.abspath(__file__))
SIGNATURES = os.path.join(HERE, "signature.json")

# (discs on the board, seed) of each position; iterative deepening to DEPTH.
WORKLOADS = {
    "full": {
        "midgame": [(4, 1), (10, 2), (15, 3), (22, 4), (27, 5), (34, 6), (39, 7), (46, 8)],
        "depth": 9,
        "endgame": [(49, 9), (50, 10), (51, 11)],
    },
    "quick": {
        "midgame": [(8, 1), (21, 2), (36, 3)],
        "depth": 6,
        "endgame": [(53, 4)],
    },
}


def position(discs, seed):
    """A random game from the start until `discs` discs are down and the side
    to move has a move (retried with other seeds if the game ends first)."""
    for attempt in range(100):
        rng = random.Random(seed * 7919 + attempt)
        board = Board()
        while not board.game_over:
            if board.must_pass:
                board = board.pass_turn()
            if board.count(BLACK) + board.count(WHITE) >= discs:
                return board.to_list(), board.player
            board = board.play(rng.choice(board.legal_moves()))
    raise RuntimeError("no game reached %d discs" % discs)


def rss_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def run(name):
    workload = WORKLOADS[name]
    jobs = []
    for discs, seed in workload["midgame"]:
        board, player = position(discs, seed)
        jobs += [(board, player, depth) for depth in range(1, workload["depth"] + 1)]
    for discs, seed in workload["endgame"]:
        board, player = position(discs, seed)
        jobs.append((board, player, -1))

    digest = hashlib.sha256()
    with tempfile.TemporaryDirectory(prefix="flipwise-bench-") as tmp:
        keys = os.path.join(tmp, "keys.bin")
        rng = random.Random(20261215)
        with open(keys, "wb") as f:
            f.write(b"FLIPW\0" + struct.pack("<3i", 0, 1, 0))
            f.write(struct.pack("<130Q", *(rng.getrandbits(64) for _ in range(130))))
            f.write(struct.pack("<I", 0))
        flipwise.init(keys)
        before = rss_kib()
        search = 0.0
        for board, player, depth in jobs:
            t0 = time.perf_counter()
            result = flipwise.minimax_moves(board, player, depth, -math.inf, math.inf)
            search += time.perf_counter() - t0
            digest.update(("%d %d %r %r\n" % (player, depth, result["moves"], result["val"])).encode())
        grown = rss_kib() - before

        data = os.path.join(tmp, "ai.bin")
        t0 = time.perf_counter()
        flipwise.save(data)
        save = time.perf_counter() - t0
        # The same without waiting for the disk: what the wait costs.
        t0 = time.perf_counter()
        flipwise.save(os.path.join(tmp, "scratch.bin"), durable=False)
        save_unsynced = time.perf_counter() - t0
        with open(data, "rb") as f:
            f.seek(1058)
            (entries,) = struct.unpack("<I", f.read(4))
        size = os.path.getsize(data)
        flipwise.init(os.path.join(tmp, "missing.bin"))  # empty the table
        t0 = time.perf_counter()
        flipwise.init(data)
        load = time.perf_counter() - t0
    return {
        "searches": len(jobs),
        "search_seconds": search,
        "entries": entries,
        "bytes_per_entry": grown * 1024.0 / max(entries, 1),
        "file_bytes": size,
        "save_seconds": save,
        "save_unsynced_seconds": save_unsynced,
        "load_seconds": load,
        "signature": "%s/%d" % (digest.hexdigest()[:16], entries),
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="the small workload")
    ap.add_argument("--check", action="store_true", help="fail if the signature is not the recorded one")
    ap.add_argument("--record", action="store_true", help="record this signature as the expected one")
    args = ap.parse_args()
    name = "quick" if args.quick else "full"
    figures = run(name)
    print("workload        %s (%d searches)" % (name, figures["searches"]))
    print("search          %.3f s" % figures["search_seconds"])
    print("table entries   %d" % figures["entries"])
    print("bytes/entry     %.1f" % figures["bytes_per_entry"])
    print("AI file         %d bytes" % figures["file_bytes"])
    print("save            %.4f s" % figures["save_seconds"])
    print("  not synced    %.4f s" % figures["save_unsynced_seconds"])
    print("load            %.4f s" % figures["load_seconds"])
    print("signature       %s" % figures["signature"])

    with open(SIGNATURES) as f:
        recorded = json.load(f)
    if args.record:
        recorded[name] = figures["signature"]
        with open(SIGNATURES, "w") as f:
            json.dump(recorded, f, indent=2, sort_keys=True)
            f.write("\n")
        print("recorded")
    elif args.check and recorded.get(name) != figures["signature"]:
        print("SIGNATURE CHANGED: expected %s: an answer of the search has changed"
              % recorded.get(name), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
