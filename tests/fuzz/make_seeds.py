#!/usr/bin/env python3
"""Write the fuzzer's seed files into corpus/: valid AI data files (an empty
table, a few entries, a 64-move record, a repeated key) and cuts of them at
the places where the loader's state changes."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = [(i * 0x9E3779B97F4A7C15 + 7) % 2**64 for i in range(130)]


def record(key, value, flag, depth, moves):
    out = struct.pack("<Qd", key, value) + flag + struct.pack("<iI", depth, len(moves))
    return out + b"".join(struct.pack("<ii", c, r) for c, r in moves)


def ai_file(records):
    head = b"FLIPW\0" + struct.pack("<3i", 0, 1, 0) + struct.pack("<130Q", *KEYS)
    return head + struct.pack("<I", len(records)) + b"".join(records)


SEEDS = {
    "empty": ai_file([]),
    "few": ai_file([record(1, 1.5, b"E", 3, [(2, 3)]), record(2, -0.0, b"L", -4, []),
                    record(3, 100016.0, b"U", 9, [(1, 1), (6, 6), (3, 5)])]),
    "sixty-four-moves": ai_file([record(9, 2.0, b"E", 1, [(i % 8, i // 8) for i in range(64)])]),
    "wide-moves": ai_file([record(5, 1.0, b"?", 2**31 - 1, [(-1, 8), (2**31 - 1, -(2**31))])]),
    "repeated-key": ai_file([record(4, 1.0, b"E", 1, [(0, 0)]), record(4, 2.0, b"U", 2, [(1, 1), (2, 2), (3, 3)])]),
}


def main():
    out = os.path.join(HERE, "corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        cuts = {len(data), 3, 6, 17, 18, 100, 1061, 1062, len(data) - 1, len(data) - 9}
        for cut in sorted(c for c in cuts if 0 <= c <= len(data)):
            with open(os.path.join(out, "seed-%s-%d" % (name, cut)), "wb") as f:
                f.write(data[:cut])


if __name__ == "__main__":
    main()
