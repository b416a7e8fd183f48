"""A small network over the pattern configurations, added to a stage's
linear value: the linear model weighs each configuration alone, and on the
very positions it is fitted on it errs by more than 5 discs at 24 empties;
what it misses lies in how the configurations combine.

Per stage, for the side to move:
    acc  = b1 + the sum over every placement of E[its configuration]   (WIDTH)
    a    = clamp(acc, 0, CAP)
    h    = clamp(b2 + W2 a + W2f features, 0, CAP)                      (HIDDEN)
    out  = w3 h + b3, in discs, added to the stage's linear value.
The configurations' rows share a slot as the linear weights do (patterns.py),
so that a position and its symmetric images score the same. It is fitted on
what the linear model leaves over (the residual), by Adam on minibatches,
in numpy.

In the weights file (and the C++ evaluation) everything is integer, so that
the tool predicts what the engine computes to the unit: E (8 bits, so that
a stage's rows stay in the cache: fitted within +-ROW_BOUND) and b1 in 1/ACC,
activations clamped to 0..CAP * ACC, W2 in 1/ACC per unit of activation, W2f
and b2 in 1/ACC^2, a hidden unit (pre >> SHIFT) again in 0..CAP * ACC, w3 in
1/SCALE discs per unit activation and b3 in 1/(SCALE * ACC): out in 1/SCALE
discs is (b3 + w3 h) >> SHIFT. A clamp at 1 (as is usual) cost 0.16 discs on
the stage of 12-15 empties; CAP only keeps the engine's sums within 32 bits
(with the bounds on b2, b3 and W2f below), and is seldom reached.
"""

from __future__ import annotations

import struct
from collections.abc import Callable
from dataclasses import dataclass

import numpy as np

ACC = 256
SHIFT = 8  # log2(ACC)
CAP = 4
# E's rows are 8 bits in 1/ACC.
ROW_BOUND = 127 / ACC
# What the engine accepts (engine/player/network.h).
MAX_BIAS = 1 << 28
MAX_FEATURE_WEIGHT = 1 << 18
MAX_UNIT_WEIGHT = 1 << 20  # a hidden unit's |W2| summed, in 1/ACC
MAX_OUTPUT_WEIGHT = 1 << 20  # |w3| summed


@dataclass
class Network:
    """One stage's network, float, its E by slot (as model.Design indexes)."""

    E: np.ndarray  # slots x width
    b1: np.ndarray  # width
    W2: np.ndarray  # hidden x width
    W2f: np.ndarray  # hidden x features, per count of each feature
    b2: np.ndarray  # hidden
    w3: np.ndarray  # hidden
    b3: float

    @property
    def width(self) -> int:
        return int(self.E.shape[1])

    @property
    def hidden(self) -> int:
        return int(self.W2.shape[0])

    def predict(self, idx: np.ndarray, feats: np.ndarray, batch: int = 65536) -> np.ndarray:
        out = np.empty(len(idx))
        for k in range(0, len(idx), batch):
            out[k : k + batch] = _forward(self, idx[k : k + batch], feats[k : k + batch])[0]
        return out


def _forward(net: Network, idx: np.ndarray, feats: np.ndarray) -> tuple[np.ndarray, ...]:
    acc = net.E[idx].sum(axis=1) + net.b1
    a = np.clip(acc, 0.0, CAP)
    pre = a @ net.W2.T + feats @ net.W2f.T + net.b2
    h = np.clip(pre, 0.0, CAP)
    return h @ net.w3 + net.b3, acc, a, pre, h


def fit(idx: np.ndarray, feats: np.ndarray, y: np.ndarray, sample_w: np.ndarray, slots: int, *, width: int = 16,
        hidden: int = 16, epochs: int = 3, batch: int = 2048, lr: float = 3e-3, l2: float = 3e-4, seed: int = 1,
        loss: str = "squared", delta: float = 4.0, decay: float = 0.0,
        held: tuple[np.ndarray, np.ndarray, np.ndarray] | None = None,
        report: Callable[[int, float], None] | None = None, init: Network | None = None) -> Network:  # fmt: skip
    """Fit a network to `y` (the linear model's residual), weighted by
    `sample_w`: Adam (lazy on E's rows, which a minibatch touches few of),
    the rate rising for the first tenth of the steps and then falling to
    zero; a penalty `l2` on the rows read. `loss`: "squared", "absolute"
    (the error measured), or "huber" (squared within `delta` discs, absolute
    beyond: a label off by many discs pulls no harder than one off by
    `delta`). `decay`: each step shrinks every row by rate * decay (a row
    when next read, by all the steps since), so that a row few positions
    read keeps little of what those alone taught it. With `held` (idx,
    feats, y) and
    `report`, the mean absolute error on `held` is reported after each
    epoch: report(epoch, error)."""
    rng = np.random.default_rng(seed)
    f = feats.shape[1]
    # Features enter per count; scaled here so that Adam sees like ranges.
    fscale = np.maximum(np.abs(feats).max(axis=0), 1.0).astype(np.float32)
    x_feats = (feats / fscale).astype(np.float32)
    net = Network(
        E=rng.normal(0, 0.05, (slots, width)).astype(np.float32),
        b1=np.zeros(width, np.float32),
        W2=(rng.uniform(-1, 1, (hidden, width)) / np.sqrt(width)).astype(np.float32),
        W2f=rng.normal(0, 0.1, (hidden, f)).astype(np.float32),
        b2=np.zeros(hidden, np.float32),
        w3=(rng.uniform(-1, 1, hidden) / np.sqrt(hidden)).astype(np.float32),
        b3=0.0,
    )
    if init is not None:
        # Fitted on from a network of the same shape (its features per count).
        net = Network(E=init.E.astype(np.float32), b1=init.b1.astype(np.float32), W2=init.W2.astype(np.float32),
                      W2f=(init.W2f * fscale).astype(np.float32), b2=init.b2.astype(np.float32),
                      w3=init.w3.astype(np.float32), b3=float(init.b3))  # fmt: skip
    dense = ["b1", "W2", "W2f", "b2", "w3"]
    m = {k: np.zeros_like(getattr(net, k)) for k in dense}
    v = {k: np.zeros_like(getattr(net, k)) for k in dense}
    mE, vE = np.zeros_like(net.E), np.zeros_like(net.E)
    tE = np.zeros(slots, np.int64)  # steps each row has taken, for its bias correction
    mb = vb = 0.0
    b1_, b2_, eps = 0.9, 0.999, 1e-8
    n = len(y)
    steps_per_epoch = max(n // batch, 1)
    total = epochs * steps_per_epoch
    warm = max(total // 10, 1)
    rates = lr * np.array([s / warm if s <= warm else 0.5 * (1 + np.cos(np.pi * (s - warm) / (total - warm)))
                           for s in range(total + 1)])  # fmt: skip
    # Decoupled decay of the rows, applied lazily: a row's factor since its last read.
    kept = np.cumsum(np.log1p(-np.minimum(rates * decay, 0.5)))
    last = np.zeros(slots, np.int64)
    sw = (sample_w / sample_w.mean()).astype(np.float32)
    yy = y.astype(np.float32)
    step = 0
    for epoch in range(epochs):
        order = rng.permutation(n)
        for k in range(steps_per_epoch):
            step += 1
            rate = rates[step]
            b = order[k * batch : (k + 1) * batch]
            bi, bf = idx[b], x_feats[b]
            out, acc, a, pre, h = _forward(net, bi, bf)
            d_out = loss_gradient(out - yy[b], loss, delta) * sw[b] / len(b)
            g = {"w3": h.T @ d_out}
            gb3 = float(d_out.sum())
            dpre = np.outer(d_out, net.w3) * ((pre > 0) & (pre < CAP))
            g["W2"] = dpre.T @ a
            g["W2f"] = dpre.T @ bf
            g["b2"] = dpre.sum(axis=0)
            dacc = (dpre @ net.W2) * ((acc > 0) & (acc < CAP))
            g["b1"] = dacc.sum(axis=0)
            rows, inv = np.unique(bi.ravel(), return_inverse=True)
            if decay:
                net.E[rows] *= np.exp(kept[step - 1] - kept[last[rows]])[:, None].astype(np.float32)
                last[rows] = step - 1
            gE = scatter_rows(inv, dacc, bi.shape[1], len(rows))
            counts = np.bincount(inv, minlength=len(rows)).astype(np.float32)
            gE += 2 * l2 * counts[:, None] * net.E[rows] / len(b)
            for key in dense:
                m[key] = b1_ * m[key] + (1 - b1_) * g[key]
                v[key] = b2_ * v[key] + (1 - b2_) * g[key] ** 2
                mh = m[key] / (1 - b1_**step)
                vh = v[key] / (1 - b2_**step)
                setattr(net, key, (getattr(net, key) - rate * mh / (np.sqrt(vh) + eps)).astype(np.float32))
            mb = b1_ * mb + (1 - b1_) * gb3
            vb = b2_ * vb + (1 - b2_) * gb3**2
            net.b3 -= rate * (mb / (1 - b1_**step)) / (np.sqrt(vb / (1 - b2_**step)) + eps)
            tE[rows] += 1
            mE[rows] = b1_ * mE[rows] + (1 - b1_) * gE
            vE[rows] = b2_ * vE[rows] + (1 - b2_) * gE**2
            t = tE[rows][:, None]
            net.E[rows] = np.clip(net.E[rows] - rate * (mE[rows] / (1 - b1_**t)) / (np.sqrt(vE[rows] / (1 - b2_**t)) + eps),
                                  -ROW_BOUND, ROW_BOUND)  # fmt: skip
        if held is not None and report is not None:
            hi, hf, hy = held
            report(epoch, float(np.abs(net.predict(hi, (hf / fscale).astype(np.float32)) - hy).mean()))
    if decay:
        net.E *= np.exp(kept[step] - kept[last])[:, None].astype(np.float32)
    # Back to features per count.
    net.W2f = (net.W2f / fscale).astype(np.float32)
    return net


def average(members: list[Network]) -> Network:
    """Networks fitted apart, as one that computes their mean: their rows side
    by side, each member's hidden units reading only its own sums (W2 is
    block-diagonal), the output weights shared out among them. Members fitted
    from other seeds err apart, and their mean errs less than any of them (a
    single network as wide learns less: its units all fit the same errors)."""
    k = len(members)
    widths = np.cumsum([0] + [m.width for m in members])
    hidden = np.cumsum([0] + [m.hidden for m in members])
    W2 = np.zeros((hidden[-1], widths[-1]), np.float32)
    for i, m in enumerate(members):
        W2[hidden[i] : hidden[i + 1], widths[i] : widths[i + 1]] = m.W2
    return Network(
        E=np.concatenate([m.E for m in members], axis=1),
        b1=np.concatenate([m.b1 for m in members]),
        W2=W2,
        W2f=np.concatenate([m.W2f for m in members]),
        b2=np.concatenate([m.b2 for m in members]),
        w3=np.concatenate([m.w3 for m in members]) / k,
        b3=float(np.mean([m.b3 for m in members])),
    )


def members_of(q: QuantisedNetwork, config_of_slot: np.ndarray, scale: int) -> list[Network]:
    """A stage's network as the file holds it, back in floats (rows by slot:
    `config_of_slot`, a configuration of each), one network per member of a
    mean (`average`: blocks of values their own hidden units alone read,
    each carrying its share of the output); a single network is its only
    member. Quantised, each gives again the integers it came from, save
    for the output's weights rounded to the mean's share."""
    width = q.E.shape[1]
    reads = q.W2 != 0
    if not reads.any(axis=1).all():
        blocks = [(0, width, list(range(len(q.w3))))]
    else:
        # The units' spans of values merged where they overlap: each group a member.
        spans = sorted((int(np.argmax(r)), width - int(np.argmax(r[::-1])), k) for k, r in enumerate(reads))
        blocks = []
        for lo, hi, k in spans:
            if blocks and lo < blocks[-1][1]:
                blo, bhi, units = blocks[-1]
                blocks[-1] = (blo, max(hi, bhi), units + [k])
            else:
                blocks.append((lo, hi, [k]))
        # Values no unit reads belong to the member before them.
        ends = [b[0] for b in blocks[1:]] + [width]
        blocks = [(0 if i == 0 else lo, end, units) for i, ((lo, _, units), end) in enumerate(zip(blocks, ends))]
    n = len(blocks)
    return [Network(E=q.E[config_of_slot, lo:hi] / ACC, b1=q.b1[lo:hi] / ACC, W2=q.W2[units, lo:hi] / ACC,
                    W2f=q.W2f[units] / ACC**2, b2=q.b2[units] / ACC**2, w3=q.w3[units] * n / scale,
                    b3=q.b3 / (scale * ACC)) for lo, hi, units in blocks]  # fmt: skip


LOSSES = ("squared", "absolute", "huber")


def loss_gradient(err: np.ndarray, loss: str, delta: float) -> np.ndarray:
    """The loss's derivative in each prediction's error."""
    if loss == "squared":
        return 2 * err
    if loss == "absolute":
        return np.sign(err)
    if loss == "huber":
        return 2 * np.clip(err, -delta, delta)
    raise ValueError(f"unknown loss {loss!r}; one of {', '.join(LOSSES)}")


def scatter_rows(inv: np.ndarray, d: np.ndarray, placements: int, rows: int) -> np.ndarray:
    """Row r of the result: the sum of d[i] over the placements (i, k) that
    read row r (inv[i * placements + k] == r). A bincount per column: a
    sixth of np.add.at's time, which took most of a fit's."""
    out = np.empty((rows, d.shape[1]), np.float32)
    for j in range(d.shape[1]):
        out[:, j] = np.bincount(inv, weights=np.repeat(d[:, j], placements), minlength=rows)
    return out


# --- the integer network, as the weights file holds it and the C++ computes it


@dataclass
class QuantisedNetwork:
    """A stage's network in the file's integers, E by configuration: each
    pattern's table of 3**size rows, the patterns in the model's order."""

    E: np.ndarray  # configurations x width, int8
    b1: np.ndarray  # width, int16
    W2: np.ndarray  # hidden x width, int16
    W2f: np.ndarray  # hidden x features, int32
    b2: np.ndarray  # hidden, int32
    w3: np.ndarray  # hidden, int16
    b3: int  # int32

    def to_bytes(self, sizes: list[int] | None = None) -> bytes:
        """The network as the file holds it; with `sizes` (each pattern's
        configurations), as version 6 does: each pattern's distinct rows once,
        and per configuration which of them it takes."""
        rest = (self.b1.astype("<i2").tobytes() + self.W2.astype("<i2").tobytes()
                + self.W2f.astype("<i4").tobytes() + self.b2.astype("<i4").tobytes()
                + self.w3.astype("<i2").tobytes() + struct.pack("<i", self.b3))  # fmt: skip
        if sizes is None:
            return self.E.astype("i1").tobytes() + rest
        counts, index, rows = [], [], []
        for table in np.split(self.E, np.cumsum(sizes)[:-1]):
            distinct, which = np.unique(table, axis=0, return_inverse=True)
            counts.append(len(distinct))
            index.append(which.reshape(-1))
            rows.append(distinct)
        return (np.array(counts, "<u2").tobytes() + np.concatenate(index).astype("<u2").tobytes()
                + np.concatenate(rows).astype("i1").tobytes() + rest)  # fmt: skip

    @classmethod
    def from_bytes(cls, data: bytes, at: int, sizes: list[int], features: int, width: int, hidden: int,
                   shared: bool = False) -> tuple[QuantisedNetwork, int]:  # fmt: skip
        """The network at `at` and where it ends; `shared`: its rows as
        version 6 holds them (to_bytes with sizes)."""
        def take(dtype: str, count: int) -> np.ndarray:
            nonlocal at
            out = np.frombuffer(data, dtype, count, at).copy()
            at += out.nbytes
            return out

        configs = sum(sizes)
        if shared:
            counts = take("<u2", len(sizes)).astype(np.int64)
            index = take("<u2", configs).astype(np.int64)
            rows = take("i1", int(counts.sum()) * width).reshape(-1, width)
            first = np.repeat(np.concatenate([[0], np.cumsum(counts)[:-1]]), sizes)
            E = rows[first + index]
        else:
            E = take("i1", configs * width).reshape(configs, width)
        b1 = take("<i2", width)
        W2 = take("<i2", hidden * width).reshape(hidden, width)
        W2f = take("<i4", hidden * features).reshape(hidden, features)
        b2 = take("<i4", hidden)
        w3 = take("<i2", hidden)
        (b3,) = struct.unpack_from("<i", data, at)
        return cls(E.astype(np.int8), b1.astype(np.int16), W2.astype(np.int16), W2f.astype(np.int32),
                   b2.astype(np.int32), w3.astype(np.int16), int(b3)), at + 4  # fmt: skip

    def predict(self, config_rows: np.ndarray, counts: np.ndarray) -> np.ndarray:
        """`config_rows`: positions x placements, each placement's row in E;
        `counts`: the features' counts. In 1/SCALE discs, int64, exactly as the
        C++ computes."""
        acc = self.E.astype(np.int64)[config_rows].sum(axis=1) + self.b1.astype(np.int64)
        a = np.clip(acc, 0, CAP * ACC)
        pre = a @ self.W2.astype(np.int64).T + counts.astype(np.int64) @ self.W2f.astype(np.int64).T + self.b2
        h = np.clip(pre >> SHIFT, 0, CAP * ACC)
        return (h @ self.w3.astype(np.int64) + self.b3) >> SHIFT


def _q(x: np.ndarray, scale: float, dtype: type) -> np.ndarray:
    info = np.iinfo(dtype)
    return np.clip(np.rint(np.asarray(x, np.float64) * scale), info.min, info.max).astype(dtype)


def quantise(net: Network, slot_tables: list[np.ndarray], scale: int) -> QuantisedNetwork:
    """`slot_tables`: per pattern, each configuration's slot in `net.E`."""
    rows = np.concatenate(slot_tables)
    W2 = _q(net.W2, ACC, np.int16)
    if np.abs(W2.astype(np.int64)).sum(axis=1).max() > MAX_UNIT_WEIGHT:
        raise ValueError("a hidden unit's weights sum beyond what the engine's 32 bits hold")
    w3 = _q(net.w3, scale, np.int16)
    if np.abs(w3.astype(np.int64)).sum() > MAX_OUTPUT_WEIGHT:
        raise ValueError("the output weights sum beyond what the engine's 32 bits hold")
    return QuantisedNetwork(
        E=_q(net.E[rows], ACC, np.int8),
        b1=_q(net.b1, ACC, np.int16),
        W2=W2,
        W2f=np.clip(_q(net.W2f, ACC * ACC, np.int32), -MAX_FEATURE_WEIGHT, MAX_FEATURE_WEIGHT),
        b2=np.clip(_q(net.b2, ACC * ACC, np.int32), -MAX_BIAS, MAX_BIAS),
        w3=w3,
        b3=int(np.clip(_q(net.b3, scale * ACC, np.int32), -MAX_BIAS, MAX_BIAS)),
    )
