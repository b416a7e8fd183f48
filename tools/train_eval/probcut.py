"""Fit Multi-ProbCut's lines for a weights file, in stages that stop and resume.

    python tools/train_eval/probcut.py gather --weights W.bin --chunks 8 --size 250
    python tools/train_eval/probcut.py fit --weights W.bin --out W.bin
    python tools/train_eval/probcut.py log

`gather` draws positions from the tournament games of 1977-2004 (2005-2009
measure the player and are never used) and scores each by the player's own
search, without probcut, at every depth from 0 (the static evaluation) to
`--depth`, with the evaluation of the weights file given. The chunks go to
data/probcut/<the weights' checksum>_cNNN.npz: chunks already there are
skipped, so a stopped run resumes; other weights start other chunks.

`fit` fits, for each deep depth d from 3 on and its shallow depth (by
`--rule`), per stage of `--width` empties, the line deep = a * shallow + b
and the error sigma of its prediction (least squares over the stage's
empties and `--margin` on each side), and writes them into the weights file
(`--out`; the evaluation in it is left as it is). A depth d is fitted on the
positions with more than d empties only: a search that reaches the game's
end is exact, and the player never prunes one.
"""

from __future__ import annotations

import argparse
import json
import multiprocessing
import random
import sys
import time
import zlib
from pathlib import Path

import numpy as np

import flipwise
from flipwise.records import read_wthor
from flipwise.weights import load_weights, shipped_weights

import chunks
import model

HERE = Path(__file__).resolve().parent
DATA = HERE / "data" / "probcut"
sys.path.insert(0, str(HERE))
from train import WTHOR_DIR  # noqa: E402

YEARS = range(1977, 2005)
FIRST_DEPTH = 3
# Positions with fewer empties are solved by the player, not searched.
MIN_EMPTIES = 12
MAX_EMPTIES = 56

RULES = {
    # The shallow depth for a deep depth d.
    "half": lambda d: 2 * (d // 4),  # 0 for 3, 2 for 4-7, 4 for 8-11
    "minus4": lambda d: max(0, d - 4),
    "third": lambda d: d // 3,
}


def log(entry: dict[str, object]) -> None:
    DATA.mkdir(parents=True, exist_ok=True)
    entry = {"at": time.strftime("%Y-%m-%d %H:%M:%S"), **entry}
    with open(DATA / "log.jsonl", "a") as f:
        f.write(json.dumps(entry) + "\n")
    print(json.dumps(entry), flush=True)


def weights_path(arg: str | None) -> Path | None:
    return Path(arg) if arg else None


def weights_bytes(path: Path | None) -> bytes:
    if path is None:
        from importlib import resources

        return resources.files("flipwise").joinpath("player_weights.bin").read_bytes()
    return path.read_bytes()


def weights_key(path: Path | None) -> str:
    """Chunks belong to the evaluation that scored them: its bytes' checksum,
    probcut lines left out (fitting new ones does not change the scores)."""
    return f"{zlib.crc32(model.weights_body(weights_bytes(path))):08x}"


# --- positions -----------------------------------------------------------------


def positions(n: int, seed: int) -> list[flipwise.Board]:
    """`n` positions from the training years' games, each game at most once,
    at empties drawn evenly from MIN_EMPTIES..MAX_EMPTIES."""
    rng = random.Random(seed)
    files = [WTHOR_DIR / f"WTH_{y}.wtb" for y in YEARS if (WTHOR_DIR / f"WTH_{y}.wtb").exists()]
    if not files:
        raise SystemExit(f"no tournament games in {WTHOR_DIR}")
    out: list[flipwise.Board] = []
    per_file = n // len(files) + 1
    for path in rng.sample(files, len(files)):
        games = list(read_wthor(path))
        for game in rng.sample(games, min(per_file, len(games))):
            empties = rng.randint(MIN_EMPTIES, MAX_EMPTIES)
            board = flipwise.Board()
            for move in game.moves:
                if board.count(0) <= empties:
                    break
                board = board.pass_turn() if move is None else board.play(move)
            if board.count(0) != empties or board.game_over:
                continue
            if board.must_pass:
                board = board.pass_turn()
            out.append(board)
            if len(out) == n:
                return out
    return out


_weights: flipwise.PatternWeights | None = None


def _init(path: Path | None) -> None:
    global _weights
    _weights = shipped_weights() if path is None else load_weights(path)


def _scores(job: tuple[int, int, int, int]) -> tuple[list[float], int]:
    black, white, player, depth = job
    board = flipwise.Board.from_masks(black, white, player)
    own, opp = (black, white) if player == flipwise.BLACK else (white, black)
    out = [flipwise._flipwise.play_evaluate([own], [opp], _weights)[0]]
    nodes = 0
    for d in range(1, depth + 1):
        found = flipwise._flipwise.play_search(board, player, depth=d, weights=_weights, probcut=False)
        out.append(found["score"])
        nodes += found["nodes"]
    return out, nodes


def stage_gather(args: argparse.Namespace) -> None:
    path = weights_path(args.weights)
    key = weights_key(path)
    DATA.mkdir(parents=True, exist_ok=True)
    for chunk in range(args.chunks):
        out = DATA / f"{key}_c{chunk:03d}.npz"
        if out.exists():
            continue
        start = time.perf_counter()
        boards = positions(args.size, seed=chunk)
        jobs = [(b.black, b.white, b.player, args.depth) for b in boards]
        with multiprocessing.Pool(args.jobs, initializer=_init, initargs=(path,)) as pool:
            done = pool.map(_scores, jobs, chunksize=4)
        scores = np.array([s for s, _ in done], dtype=np.float32)
        empties = np.array([b.count(0) for b in boards], dtype=np.int8)
        chunks.save(out, scores=scores, empties=empties, black=np.array([b.black for b in boards], dtype=np.uint64),
                    white=np.array([b.white for b in boards], dtype=np.uint64),
                    player=np.array([b.player for b in boards], dtype=np.int8))  # fmt: skip
        log({"stage": "gather", "weights": key, "chunk": chunk, "positions": len(boards), "depth": args.depth,
             "nodes": sum(n for _, n in done), "seconds": round(time.perf_counter() - start, 1)})  # fmt: skip


# --- the lines -------------------------------------------------------------------


def load(key: str) -> tuple[np.ndarray, np.ndarray]:
    files = chunks.files(DATA, f"{key}_c*.npz")
    if not files:
        raise SystemExit(f"no positions gathered for these weights ({key}): run gather first")
    parts = [np.load(f) for f in files]
    depth = min(p["scores"].shape[1] for p in parts) - 1
    scores = np.concatenate([p["scores"][:, : depth + 1] for p in parts]).astype(np.float64)
    empties = np.concatenate([p["empties"] for p in parts]).astype(np.int64)
    return scores, empties


def fit_line(shallow: np.ndarray, deep: np.ndarray) -> tuple[float, float, float]:
    """a, b and sigma of deep ~ a * shallow + b by least squares."""
    a, b = np.polyfit(shallow, deep, 1)
    a = max(float(a), 0.1)  # a line that cannot predict is no line
    sigma = float(np.std(deep - (a * shallow + b)))
    return a, float(b), sigma


def fit_lines(scores: np.ndarray, empties: np.ndarray, rule: str, width: int, margin: int,
              min_positions: int = 30) -> tuple[model.ProbCutLines, list[dict[str, object]]]:  # fmt: skip
    stages = 60 // width + 1
    pairs = []
    report: list[dict[str, object]] = []
    for d in range(FIRST_DEPTH, scores.shape[1]):
        s = RULES[rule](d)
        lines = np.zeros((stages, 3))
        fitted = [False] * stages
        for stage in range(stages):
            lo, hi = stage * width, stage * width + width - 1
            m = (empties >= lo - margin) & (empties <= hi + margin) & (empties > d)
            if m.sum() < min_positions:
                continue
            lines[stage] = fit_line(scores[m, s], scores[m, d])
            fitted[stage] = True
            report.append({"depth": d, "shallow": s, "empties": f"{lo}-{hi}", "positions": int(m.sum()),
                           "a": round(lines[stage, 0], 3), "b": round(lines[stage, 1], 2),
                           "sigma": round(lines[stage, 2], 2)})  # fmt: skip
        if not any(fitted):
            continue
        # Stages without enough positions borrow the nearest fitted one's line
        # (the stages the player solves, or beyond the positions drawn).
        have = [i for i, f in enumerate(fitted) if f]
        for stage in range(stages):
            if not fitted[stage]:
                lines[stage] = lines[min(have, key=lambda i: abs(i - stage))]
        pairs.append((d, s, lines))
    return model.ProbCutLines(width, pairs), report


def stage_fit(args: argparse.Namespace) -> None:
    path = weights_path(args.weights)
    scores, empties = load(weights_key(path))
    lines, report = fit_lines(scores, empties, args.rule, args.width, args.margin)
    for r in report:
        print(json.dumps(r))
    out = Path(args.out)
    tmp = out.with_suffix(".tmp")
    tmp.write_bytes(model.with_probcut(weights_bytes(path), lines))
    tmp.replace(out)
    check = load_weights(out)
    log({"stage": "fit", "weights": weights_key(path), "positions": len(empties), "rule": args.rule,
         "width": args.width, "pairs": check.probcut, "out": str(out)})  # fmt: skip


def stage_log(args: argparse.Namespace) -> None:
    if (DATA / "log.jsonl").exists():
        sys.stdout.write((DATA / "log.jsonl").read_text())


def main(argv: list[str] | None = None) -> None:
    global DATA
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", type=Path, default=DATA.parent,
                    help="train.py's data folder: the scores go to its probcut/ (default: data/ here)")
    sub = ap.add_subparsers(dest="stage", required=True)
    gp = sub.add_parser("gather", help="score positions at every depth, without probcut")
    gp.add_argument("--weights", help="the weights file (default: the shipped one)")
    gp.add_argument("--chunks", type=int, default=8)
    gp.add_argument("--size", type=int, default=250, help="positions per chunk")
    gp.add_argument("--depth", type=int, default=10, help="the deepest depth scored")
    gp.add_argument("--jobs", type=int, default=multiprocessing.cpu_count())
    fp = sub.add_parser("fit", help="fit the lines and write them into a weights file")
    fp.add_argument("--weights", help="the weights file the positions were scored with (default: the shipped one)")
    fp.add_argument("--out", required=True, help="the weights file to write: the evaluation, with the lines")
    fp.add_argument("--rule", choices=sorted(RULES), default="half", help="the shallow depth for each deep one")
    fp.add_argument("--width", type=int, default=4, help="empties per stage")
    fp.add_argument("--margin", type=int, default=2, help="empties on each side a stage also fits on")
    sub.add_parser("log", help="print the log")
    args = ap.parse_args(argv)
    DATA = args.data / "probcut"
    {"gather": stage_gather, "fit": stage_fit, "log": stage_log}[args.stage](args)


if __name__ == "__main__":
    main()
