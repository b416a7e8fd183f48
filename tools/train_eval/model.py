"""The pattern evaluation's model: fitting one stage, predicting, and the
weights file the player loads (engine/player/weights_file.*).

The weights file (little-endian):
    b"FWPW", version u16 (6), stages u16, stage_width u16, scale u16
    features: count u16, then each feature's number u8 (patterns.FEATURES)
    patterns: count u16, then for each: size u8, placements u8, the squares
              u8 of each placement in reading order
    weights: for each stage, each feature's weight i16, then for each pattern
             its 3**size configurations' weights i16
    networks (version 6; network.py): per stage width u16 and hidden u16 (0
             and 0: none) and its QuantisedNetwork, each pattern's distinct
             rows once (QuantisedNetwork.to_bytes); version 5 had a row per
             configuration; version 4 had width and hidden u8
             (so a network at most 255 wide); version 3 had one shape
             for all (width u8, hidden u8, 0 and 0: none), then per stage a
             flag u8 and, when 1, its QuantisedNetwork
    probcut (version 2; ProbCutLines): stage_width u16, pairs u16 (0 and 0:
             none); per pair depth u8, shallow depth u8, then per stage a in
             1/1024, b and sigma in 1/100 discs, i16 each
    crc32 u32 of everything before it
A weight is in 1/scale discs; a position's value is the integer sum of its
weights (features times their counts), divided by scale. The stage of a
position is min(empties, 60) // stage_width.
"""

from __future__ import annotations

import struct
import zlib
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

import network
from patterns import FEATURES, PATTERNS, Pattern, configs, digits, features

MAGIC = b"FWPW"
VERSION = 6
SCALE = 128


@dataclass
class Design:
    """What the model sees of a set of positions."""

    feats: np.ndarray  # positions x features, float64
    idx: np.ndarray  # positions x placements, int32: the slot each placement reads
    slots: int  # the pattern slots in all


def slot_offsets(patterns: list[Pattern]) -> list[int]:
    offsets, at = [], 0
    for p in patterns:
        offsets.append(at)
        at += p.slot_count
    return offsets + [at]


# Positions computed at a time: what a design's squares and configurations
# take in passing stays small beside the slots kept (int32, 184 bytes a
# position), so that a fit can hold tens of millions of positions.
BATCH = 1 << 20


def design(own: np.ndarray, opp: np.ndarray, patterns: list[Pattern], feature_names: tuple[str, ...]) -> Design:
    offsets = slot_offsets(patterns)
    idx = np.empty((len(own), sum(len(p.placements) for p in patterns)), np.int32)
    for at in range(0, len(own), BATCH):
        d = digits(own[at : at + BATCH], opp[at : at + BATCH])
        col = 0
        for i, p in enumerate(patterns):
            n = len(p.placements)
            idx[at : at + BATCH, col : col + n] = p.slots[configs(d, p)] + offsets[i]
            col += n
    return Design(features(own, opp, feature_names).astype(np.float64), idx, offsets[-1])


def predict(des: Design, w: np.ndarray) -> np.ndarray:
    f = des.feats.shape[1]
    out = des.feats @ w[:f]
    for at in range(0, len(out), BATCH):
        out[at : at + BATCH] += w[f:][des.idx[at : at + BATCH]].sum(axis=1)
    return out


def fit(des: Design, y: np.ndarray, sample_w: np.ndarray, lam: float, iters: int = 150) -> np.ndarray:
    """Weighted ridge least squares by conjugate gradients on the normal equations;
    the penalty `lam` on every pattern weight (features get a token one)."""
    f = des.feats.shape[1]
    n, k = des.idx.shape
    flat = des.idx.ravel()
    size = f + des.slots
    reg = np.full(size, lam)
    reg[:f] = 1e-3

    def normal(w: np.ndarray) -> np.ndarray:
        r = predict(des, w) * sample_w
        g = np.empty(size)
        g[:f] = des.feats.T @ r
        g[f:] = np.bincount(flat, weights=np.repeat(r, k), minlength=des.slots)
        return g + reg * w

    def rhs() -> np.ndarray:
        r = y * sample_w
        g = np.empty(size)
        g[:f] = des.feats.T @ r
        g[f:] = np.bincount(flat, weights=np.repeat(r, k), minlength=des.slots)
        return g

    w = np.zeros(size)
    b = rhs()
    r = b - normal(w)
    p = r.copy()
    rs = r @ r
    for _ in range(iters):
        ap = normal(p)
        alpha = rs / (p @ ap)
        w += alpha * p
        r -= alpha * ap
        rs_new = r @ r
        if rs_new < 1e-10 * (b @ b):
            break
        p = r + (rs_new / rs) * p
        rs = rs_new
    return w


@dataclass
class ProbCutLines:
    """Probcut's lines for an evaluation: for each (depth, shallow depth), per
    stage of `stage_width` empties, a, b and sigma (in discs) such that the
    deep score is about a * shallow + b with an error of sigma."""

    stage_width: int
    pairs: list[tuple[int, int, np.ndarray]]  # depth, shallow, stages x 3

    # The file's units of a, b and sigma.
    UNITS = (1024.0, 100.0, 100.0)

    def to_bytes(self) -> bytes:
        out = bytearray(struct.pack("<HH", self.stage_width, len(self.pairs)))
        for depth, shallow, lines in self.pairs:
            out += struct.pack("<BB", depth, shallow)
            q = np.rint(lines * np.array(self.UNITS))
            out += np.clip(q, -32767, 32767).astype("<i2").tobytes()
        return bytes(out)

    @classmethod
    def from_bytes(cls, data: bytes, at: int) -> ProbCutLines | None:
        """The lines to_bytes wrote at `at`, or None when there are none."""
        width, n = struct.unpack_from("<HH", data, at)
        at += 4
        stages = 60 // width + 1 if width else 0
        pairs = []
        for _ in range(n):
            depth, shallow = struct.unpack_from("<BB", data, at)
            q = np.frombuffer(data, "<i2", 3 * stages, at + 2).reshape(stages, 3)
            at += 2 + 6 * stages
            pairs.append((depth, shallow, q / np.array(cls.UNITS)))
        return cls(width, pairs) if pairs else None


@dataclass
class _Header:
    """What a weights file says of its layout, and where its weights start."""

    stages: int
    width: int
    scale: int
    features: bytes  # each feature's number
    sizes: list[int]  # each pattern's squares
    placements: list[tuple[tuple[int, ...], ...]]  # each pattern's
    end: int
    version: int

    @property
    def configs(self) -> int:
        return sum(3**size for size in self.sizes)

    @property
    def weights_end(self) -> int:
        return self.end + 2 * (len(self.features) + self.configs) * self.stages

    def networks(self, data: bytes) -> tuple[list[network.QuantisedNetwork | None], int]:
        """The stages' networks (none before version 3), and where they end."""
        at = self.weights_end
        if self.version < 3:
            return [], at
        features = len(self.features)
        out: list[network.QuantisedNetwork | None] = []
        sizes = [3**size for size in self.sizes]
        if self.version >= 4:
            shape = "<HH" if self.version >= 5 else "<BB"
            for _ in range(self.stages):
                width, hidden = struct.unpack_from(shape, data, at)
                at += struct.calcsize(shape)
                if width == 0:
                    out.append(None)
                    continue
                net, at = network.QuantisedNetwork.from_bytes(data, at, sizes, features, width, hidden,
                                                              shared=self.version >= 6)  # fmt: skip
                out.append(net)
            return (out if any(n is not None for n in out) else []), at
        width, hidden = struct.unpack_from("<BB", data, at)
        at += 2
        if width == 0:
            return [], at
        for _ in range(self.stages):
            at += 1
            if data[at - 1]:
                net, at = network.QuantisedNetwork.from_bytes(data, at, sizes, features, width, hidden)
                out.append(net)
            else:
                out.append(None)
        return out, at

    def body_size(self, data: bytes) -> int:
        """The bytes of the header, every stage's weights and the networks."""
        return self.networks(data)[1]


def _header(data: bytes) -> _Header:
    magic, version, stages, width, scale = struct.unpack_from("<4sHHHH", data)
    if magic != MAGIC or version not in (1, 2, 3, 4, 5, VERSION):
        raise ValueError("not a weights file this tool writes")
    at = 12
    (n,) = struct.unpack_from("<H", data, at)
    features = data[at + 2 : at + 2 + n]
    at += 2 + n
    (n,) = struct.unpack_from("<H", data, at)
    at += 2
    sizes, placements = [], []
    for _ in range(n):
        size, count = struct.unpack_from("<BB", data, at)
        at += 2
        sizes.append(size)
        placements.append(tuple(tuple(data[at + i * size : at + (i + 1) * size]) for i in range(count)))
        at += size * count
    return _Header(stages, width, scale, features, sizes, placements, at, version)


def weights_body(data: bytes) -> bytes:
    """A weights file's bytes up to its probcut section (or checksum): the
    evaluation alone, to write other probcut lines after."""
    return data[: _header(data).body_size(data)]


def probcut_of(data: bytes) -> ProbCutLines | None:
    """A weights file's probcut lines, or None when it has none."""
    head = _header(data)
    return ProbCutLines.from_bytes(data, head.body_size(data)) if head.version >= 2 else None


def with_probcut(data: bytes, probcut: ProbCutLines | None) -> bytes:
    """The weights file `data` with `probcut`'s lines instead of its own (a
    file before version 3 becomes one of this version without networks)."""
    head = _header(data)
    out = bytearray(weights_body(data))
    if head.version < 3:
        out += struct.pack("<HH", 0, 0) * head.stages  # no networks
        out[4:6] = struct.pack("<H", VERSION)
    out += probcut.to_bytes() if probcut is not None else struct.pack("<HH", 0, 0)
    out += struct.pack("<I", zlib.crc32(out))
    return bytes(out)


@dataclass
class Model:
    """A fitted evaluation: its layout and, per stage, the flat weights of `design`."""

    stage_width: int
    feature_names: tuple[str, ...]
    pattern_names: tuple[str, ...]
    weights: list[np.ndarray]  # per stage
    # Per stage its network, or none (an empty list: no stage has one).
    networks: list[network.QuantisedNetwork | None] = field(default_factory=list)

    @property
    def stages(self) -> int:
        return 60 // self.stage_width + 1

    @property
    def patterns(self) -> list[Pattern]:
        return [PATTERNS[n] for n in self.pattern_names]

    def quantised(self, stage: int) -> tuple[np.ndarray, list[np.ndarray]]:
        """A stage's weights as the file holds them: features, and each pattern's
        table by configuration, in 1/SCALE discs."""
        w = self.weights[stage]
        f = len(self.feature_names)
        feats = np.clip(np.rint(w[:f] * SCALE), -32767, 32767).astype(np.int16)
        tables = []
        offsets = slot_offsets(self.patterns)
        for i, p in enumerate(self.patterns):
            slot_w = w[f + offsets[i] : f + offsets[i + 1]]
            tables.append(np.clip(np.rint(slot_w[p.slots] * SCALE), -32767, 32767).astype(np.int16))
        return feats, tables

    def to_bytes(self, probcut: ProbCutLines | None = None, version: int = VERSION) -> bytes:
        """The weights file; for older builds `version` 5 (a row per
        configuration), 4 (shapes in 8 bits as well) or 3 (one shape for every
        network)."""
        out = bytearray(MAGIC)
        out += struct.pack("<HHHH", version, self.stages, self.stage_width, SCALE)
        out += struct.pack("<H", len(self.feature_names)) + bytes(FEATURES[n] for n in self.feature_names)
        out += struct.pack("<H", len(self.patterns))
        for p in self.patterns:
            out += struct.pack("<BB", p.size, len(p.placements))
            for pl in p.placements:
                out += bytes(pl)
        for s in range(self.stages):
            feats, tables = self.quantised(s)
            out += feats.astype("<i2").tobytes()
            for t in tables:
                out += t.astype("<i2").tobytes()
        out += self.networks_bytes(version)
        out += probcut.to_bytes() if probcut is not None else struct.pack("<HH", 0, 0)
        out += struct.pack("<I", zlib.crc32(out))
        return bytes(out)

    def networks_bytes(self, version: int = VERSION) -> bytes:
        if self.networks and len(self.networks) != self.stages:
            raise ValueError(f"networks for {len(self.networks)} stages of {self.stages}")
        nets = self.networks or [None] * self.stages
        if version >= 4:
            shape = "<HH" if version >= 5 else "<BB"  # struct refuses a width beyond 255 in version 4
            sizes = [p.configs for p in self.patterns] if version >= 6 else None
            return b"".join(struct.pack(shape, *((0, 0) if n is None else (n.E.shape[1], len(n.w3))))
                            + (b"" if n is None else n.to_bytes(sizes)) for n in nets)  # fmt: skip
        shapes = {(n.E.shape[1], len(n.w3)) for n in nets if n is not None}
        if not shapes:
            return struct.pack("<BB", 0, 0)
        if len(shapes) > 1:
            raise ValueError("version 3 holds networks of one shape only")
        out = bytearray(struct.pack("<BB", *shapes.pop()))
        for n in nets:
            out += b"\0" if n is None else b"\1" + n.to_bytes()
        return bytes(out)

    def slot_rows(self) -> list[np.ndarray]:
        """Per pattern, each configuration's slot in a stage's slots (a
        float network's row): what network.quantise takes."""
        offsets = slot_offsets(self.patterns)
        return [p.slots + offsets[i] for i, p in enumerate(self.patterns)]

    def config_offsets(self) -> list[int]:
        """Each pattern's first configuration among all the patterns' (a
        network's row)."""
        offsets, at = [], 0
        for p in self.patterns:
            offsets.append(at)
            at += p.configs
        return offsets

    @classmethod
    def read(cls, path: Path) -> Model:
        """A weights file this tool wrote, back as a model (its probcut lines
        left out): quantised, so written again it gives the same stages."""
        data = Path(path).read_bytes()
        head = _header(data)
        if head.scale != SCALE:
            raise ValueError(f"{path}: scale {head.scale}, this tool writes {SCALE}")
        by_number = {v: k for k, v in FEATURES.items()}
        feature_names = tuple(by_number[b] for b in head.features)
        by_placements = {p.placements: name for name, p in PATTERNS.items()}
        if any(pl not in by_placements for pl in head.placements):
            raise ValueError(f"{path}: a pattern this tool does not know")
        names = [by_placements[pl] for pl in head.placements]
        stages, width, at = head.stages, head.width, head.end
        m = cls(width, feature_names, tuple(names), [])
        if stages != m.stages:
            raise ValueError(f"{path}: {stages} stages for stages of {width}")
        offsets = slot_offsets(m.patterns)
        f = len(feature_names)
        for _ in range(stages):
            w = np.zeros(f + offsets[-1])
            w[:f] = np.frombuffer(data, "<i2", f, at) / SCALE
            at += 2 * f
            for i, p in enumerate(m.patterns):
                table = np.frombuffer(data, "<i2", p.configs, at)
                at += 2 * p.configs
                # Configurations that share a slot hold the same weight.
                w[f + offsets[i] + p.slots] = table / SCALE
            m.weights.append(w)
        m.networks = head.networks(data)[0]
        return m

    def write(self, path: Path, probcut: ProbCutLines | None = None) -> None:
        tmp = path.with_suffix(".tmp")
        tmp.write_bytes(self.to_bytes(probcut))
        tmp.replace(path)

    def predict_quantised(self, own: np.ndarray, opp: np.ndarray) -> np.ndarray:
        """The value the C++ evaluation gives, in 1/SCALE discs (int64), exactly."""
        empties = 64 - np.array([bin(int(a) | int(b)).count("1") for a, b in zip(own, opp)])
        stage = np.minimum(empties, 60) // self.stage_width
        feats = features(own, opp, self.feature_names).astype(np.int64)
        d = digits(own, opp)
        out = np.zeros(len(own), dtype=np.int64)
        q = [self.quantised(s) for s in range(self.stages)]
        for s in np.unique(stage):
            m = stage == s
            fw, tables = q[s]
            v = feats[m] @ fw.astype(np.int64)
            cols = [configs(d[m], p) for p in self.patterns]
            for c, t in zip(cols, tables):
                v += t.astype(np.int64)[c].sum(axis=1)
            net = self.networks[s] if self.networks else None
            if net is not None:
                rows = np.concatenate([c + o for c, o in zip(cols, self.config_offsets())], axis=1)
                v += net.predict(rows, feats[m])
            out[m] = v
        return out
