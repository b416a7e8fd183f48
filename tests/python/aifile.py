"""Reading and writing AI data files byte by byte, for the tests."""
import struct

MAGIC = b"FLIPW\0"
VERSION = struct.pack("<3i", 0, 1, 0)
HEADER = 1062


def record(key, value=0.0, flag=b"E", depth=1, moves=(), count=None):
    n = len(moves) if count is None else count
    out = struct.pack("<Qd", key, value) + flag + struct.pack("<iI", depth, n)
    return out + b"".join(struct.pack("<ii", c, r) for c, r in moves)


def record_raw_value(key, value_bits, flag=b"E", depth=1, moves=()):
    """A record whose value is given as its 64 bits (NaN payloads and all)."""
    out = struct.pack("<QQ", key, value_bits) + flag + struct.pack("<iI", depth, len(moves))
    return out + b"".join(struct.pack("<ii", c, r) for c, r in moves)


def file_bytes(keys, records, count=None, magic=MAGIC, version=VERSION):
    n = len(records) if count is None else count
    return magic + version + struct.pack("<130Q", *keys) + struct.pack("<I", n) + b"".join(records)


def parse(data):
    """(keys, {key: (value bits, flag, depth, moves)}, declared count); the
    records of a saved file come in no particular order."""
    assert data[:6] == MAGIC and data[6:18] == VERSION
    keys = list(struct.unpack_from("<130Q", data, 18))
    (count,) = struct.unpack_from("<I", data, 1058)
    entries, pos = {}, HEADER
    for _ in range(count):
        key, bits = struct.unpack_from("<QQ", data, pos)
        flag = data[pos + 16 : pos + 17]
        depth, n = struct.unpack_from("<iI", data, pos + 17)
        moves = [struct.unpack_from("<ii", data, pos + 25 + 8 * i) for i in range(n)]
        assert key not in entries, "a saved file holds each key once"
        entries[key] = (bits, flag, depth, moves)
        pos += 25 + 8 * n
    assert pos == len(data), "a saved file ends right after its last record"
    return keys, entries, count
