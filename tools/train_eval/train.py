"""Train the player's pattern evaluation, in stages that stop and resume.

    python tools/train_eval/train.py wthor               # positions of the tournament games
    python tools/train_eval/train.py solve --empties 18 --chunks 4
    python tools/train_eval/train.py selfplay --empties 14 --chunks 2
    python tools/train_eval/train.py search --empties 28 --depth 4 --weights W.bin
    python tools/train_eval/train.py play --chunks 4 --weights W.bin   # self-play positions, searched
    python tools/train_eval/train.py fit --out package/flipwise/player_weights.bin
    python tools/train_eval/train.py net --base W.bin --stages 3 4 5 6 --out WN.bin
    python tools/train_eval/train.py log                 # what each stage took and measured

Every stage writes its results in chunks under data/ (next to this file) and
skips the chunks already there, so a stopped run resumes where it stopped
and the data grows across sessions; each chunk's size, time and error go to
data/log.jsonl. Labelling runs on every core, or on a Dask cluster
(`--scheduler ADDRESS`, as `flipwise selfplay` takes).

The games of 2005-2009 are kept out of training: they measure the fit.
Labels: the database's theoretical score is the exact result at 24 empties;
positions of 18 empties or fewer are solved exactly (`flipwise.solve`); every
other position of a game carries the game's theoretical score, a noisy label
(the players may err after 24 empties; before, the label is what the game
came to) until searches into stages already fitted replace it.
"""

from __future__ import annotations

import argparse
import json
import functools
import multiprocessing
import os
import sys
import time
from collections.abc import Callable
from contextlib import AbstractContextManager
from pathlib import Path

import numpy as np

import chunks
import flipwise
import model
import network
from flipwise import parallel
from flipwise.weights import PatternWeights, load_weights
import wthor
from patterns import DEFAULT_FEATURES, DEFAULT_PATTERNS, PATTERNS

HERE = Path(__file__).resolve().parent
DATA = HERE / "data"
# The shared data beside the checkout (../shared), or beside the worktrees' folder.
WTHOR_DIR = Path(
    os.environ.get("FLIPWISE_WTHOR")
    or next((p / "shared" / "wthor" for p in HERE.parents[1:4] if (p / "shared" / "wthor").is_dir()), "wthor")
)
HELD_OUT = range(2005, 2010)
EXACT_EMPTIES = 24


def log(entry: dict[str, object]) -> None:
    DATA.mkdir(exist_ok=True)
    entry = {"at": time.strftime("%Y-%m-%d %H:%M:%S"), **entry}
    with open(DATA / "log.jsonl", "a") as f:
        f.write(json.dumps(entry) + "\n")
    print(json.dumps(entry), flush=True)


# --- positions of the tournament games --------------------------------------


def _year_positions(path: Path) -> tuple[str, int, float]:
    out = DATA / "wthor" / (path.stem + ".npz")
    if out.exists():
        return path.stem, 0, 0.0
    start = time.perf_counter()
    p = wthor.positions_of_file(path)
    wthor.save(out, p)
    return path.stem, len(p.own), time.perf_counter() - start


def stage_wthor(args: argparse.Namespace) -> None:
    (DATA / "wthor").mkdir(parents=True, exist_ok=True)
    files = sorted(WTHOR_DIR.glob("WTH_*.wtb"))
    start = time.perf_counter()
    with multiprocessing.Pool(args.jobs) as pool:
        done = pool.map(_year_positions, files)
    made = [d for d in done if d[1]]
    log({"stage": "wthor", "files": len(made), "positions": sum(d[1] for d in made),
         "seconds": round(time.perf_counter() - start, 1)})  # fmt: skip


def load_wthor() -> wthor.Positions:
    return wthor.concat([wthor.load(f) for f in chunks.files(DATA / "wthor", "WTH_*.npz")])


# --- exact labels by the solver -----------------------------------------------


def workers(args: argparse.Namespace) -> AbstractContextManager[parallel.Workers]:
    """Where labelling runs: `--jobs` processes here, or the workers of the
    Dask cluster at `--scheduler` (each needs flipwise installed; the tasks
    travel by value, this file need not be there)."""
    if args.scheduler is None:
        return parallel.local_workers(args.jobs)
    try:
        import dask.distributed  # noqa: F401
    except ImportError:
        sys.exit("--scheduler needs Dask: pip install 'flipwise[dask]'")
    return parallel.dask_workers(args.scheduler)


def label_all(args: argparse.Namespace, task: Callable[[list[tuple[int, int]]], list[int]],
              own: np.ndarray, opp: np.ndarray) -> list[int]:  # fmt: skip
    """`task` over the positions in batches of `BATCH`, on the workers, in order."""
    masks = list(zip(own.tolist(), opp.tolist()))
    batches = [masks[i : i + BATCH] for i in range(0, len(masks), BATCH)]
    with workers(args) as pool:
        return [score for batch in pool.executor.map(task, batches) for score in batch]


# Positions per task: enough that sending them costs little beside solving.
BATCH = 16


def solve_batch(masks: list[tuple[int, int]]) -> list[int]:
    # Player 1 to move with `own` as black: the score is the side to move's.
    return [flipwise.solve(flipwise.Board.from_masks(own, opp, 1)).score for own, opp in masks]


def _solve_chunk(name: str, own: np.ndarray, opp: np.ndarray, extra: dict[str, np.ndarray],
                 args: argparse.Namespace) -> None:  # fmt: skip
    out = DATA / "solved" / f"{name}.npz"
    start = time.perf_counter()
    label = np.array(label_all(args, solve_batch, own, opp), dtype=np.int8)
    chunks.save(out, own=own, opp=opp, label=label, **extra)
    empties = 64 - np.array([bin(int(a) | int(b)).count("1") for a, b in zip(own, opp)])
    log({"stage": "solve", "chunk": name, "positions": len(own), "empties": sorted(set(empties.tolist())),
         "seconds": round(time.perf_counter() - start, 1)})  # fmt: skip


def stage_solve(args: argparse.Namespace) -> None:
    """Positions of the games at the given empties, solved; chunk i of each empties
    count is a fixed slice of one fixed shuffle, so chunks never repeat."""
    (DATA / "solved").mkdir(parents=True, exist_ok=True)
    p = load_wthor()
    for e in args.empties:
        at = np.flatnonzero(p.empties == e)
        at = at[np.random.default_rng(e).permutation(len(at))]
        for c in range(args.chunks):
            name = f"wthor_e{e}_c{c:03d}"
            if (DATA / "solved" / f"{name}.npz").exists():
                continue
            take = at[c * args.size : (c + 1) * args.size]
            if not len(take):
                break
            _solve_chunk(name, p.own[take], p.opp[take], {"year": p.year[take]}, args)


def stage_selfplay(args: argparse.Namespace) -> None:
    """Positions of random games (every legal move equally likely) at the given
    empties, solved: shapes that tournament games never reach."""
    (DATA / "solved").mkdir(parents=True, exist_ok=True)
    for e in args.empties:
        for c in range(args.chunks):
            name = f"random_e{e}_c{c:03d}"
            if (DATA / "solved" / f"{name}.npz").exists():
                continue
            own, opp = [], []
            for moves, _, _ in flipwise.random_games(args.size * 2, seed=1000 * e + c):
                board = flipwise.Board()
                for move in moves:
                    if board.must_pass:
                        board = board.pass_turn()
                    if board.count(0) == e:
                        break
                    board = board.play(move)
                if board.count(0) != e or board.game_over:
                    continue
                if board.must_pass:
                    board = board.pass_turn()
                mine, theirs = (board.black, board.white) if board.player == 1 else (board.white, board.black)
                own.append(mine)
                opp.append(theirs)
                if len(own) == args.size:
                    break
            _solve_chunk(name, np.array(own, dtype=np.uint64), np.array(opp, dtype=np.uint64), {}, args)


_judges: dict[str, object] = {}


def judge_of(weights: str | bytes) -> object:
    """The weights of a file's path or bytes, read once per worker."""
    key = weights if isinstance(weights, str) else str(hash(weights))
    if key not in _judges:
        _judges[key] = load_weights(weights) if isinstance(weights, str) else PatternWeights(weights)
    return _judges[key]


def search_batch(masks: list[tuple[int, int]], depth: int, weights: str | bytes, probcut: bool = False) -> list[int]:
    """The player's score of each position by a search of `depth`, in
    hundredths of a disc for the side to move, judged by `weights` (a weights
    file's path or bytes; read once per worker). Full-width unless `probcut`:
    its cuts err a little (at 20 empties, depth 8: 3.15 discs from the exact
    score against 3.06) for a quarter of the time."""
    judge = judge_of(weights)
    out = []
    for own, opp in masks:
        report = flipwise._flipwise.play_search(
            flipwise.Board.from_masks(own, opp, 1), 1, depth=depth, weights=judge, probcut=probcut
        )
        out.append(round(report["score"] * 100))
    return out


def stage_search(args: argparse.Namespace) -> None:
    """Positions of the games at the given empties, labelled by the player's
    searches of `--depth` judged by `--weights`: where the leaves fall in
    stages fitted on exact scores (a depth-4 search from 28 empties ends at
    24), a better label than what the game came to. Chunks as `solve` makes
    them (the same positions for the same empties and chunk)."""
    (DATA / "searched").mkdir(parents=True, exist_ok=True)
    p = load_wthor()
    weights = str(Path(args.weights).resolve())
    for e in args.empties:
        at = np.flatnonzero((p.empties == e) & ~np.isin(p.year, HELD_OUT))
        at = at[np.random.default_rng(e).permutation(len(at))]
        for c in range(args.chunks):
            name = f"wthor_e{e}_d{args.depth}{'p' if args.probcut else ''}_c{c:03d}"
            out = DATA / "searched" / f"{name}.npz"
            if out.exists():
                continue
            take = at[c * args.size : (c + 1) * args.size]
            if not len(take):
                break
            start = time.perf_counter()
            with workers(args) as pool:
                shipped = pool.ship(Path(weights))  # its path here, its bytes once to each Dask worker
                masks = list(zip(p.own[take].tolist(), p.opp[take].tolist()))
                batches = [masks[i : i + BATCH] for i in range(0, len(masks), BATCH)]
                task = functools.partial(_search_task, depth=args.depth, probcut=args.probcut)
                got = pool.executor.map(task, batches, [shipped] * len(batches))
                score = np.array([v for batch in got for v in batch], dtype=np.int16)
            chunks.save(out, own=p.own[take], opp=p.opp[take], score=score, year=p.year[take], theory=p.label[take])
            log({"stage": "search", "chunk": name, "positions": len(take), "depth": args.depth,
                 "weights": Path(weights).name, "seconds": round(time.perf_counter() - start, 1),
                 "mae_vs_theory": round(float(np.abs(score / 100 - p.label[take]).mean()), 3)})  # fmt: skip


def _search_task(masks: list[tuple[int, int]], weights: str | bytes, depth: int, probcut: bool) -> list[int]:
    return search_batch(masks, depth, weights, probcut)


# Self-play: a random opening of a varied length, then the player at a small
# depth, a move now and then at random. Tournament games reach only about
# 88,500 positions of each empties count; games like these give as many more
# as there are cores to label them.
PLAY_GAMES_PER_TASK = 8
PLAY_OPENING = (2, 20)  # random plies before the player plays
PLAY_DEPTHS = (4, 6)  # each side's search depth, drawn per game
PLAY_RANDOM_MOVE = 0.04  # the chance of a random move after the opening
PLAY_KEEP = 0.4  # the chance that a position in the empties range is kept


def play_positions(seed: int, games: int, empties: tuple[int, int], judge: object) -> list[tuple[int, int]]:
    """The positions (side to move's discs, the opponent's) that `games` games
    of seed `seed` pass through with `empties[0]`-`empties[1]` empty squares,
    a share PLAY_KEEP of them, with a move to play."""
    import random

    rng = random.Random(seed)
    kept = []
    for _ in range(games):
        board = flipwise.Board()
        opening = rng.randint(*PLAY_OPENING)
        depth = {1: rng.randint(*PLAY_DEPTHS), 2: rng.randint(*PLAY_DEPTHS)}
        ply = 0
        while not board.game_over:
            if board.must_pass:
                board = board.pass_turn()
                continue
            e = board.count(0)
            if empties[0] <= e <= empties[1] and rng.random() < PLAY_KEEP:
                mine, theirs = (board.black, board.white) if board.player == 1 else (board.white, board.black)
                kept.append((mine, theirs))
            if e < empties[0]:
                break
            if ply < opening or rng.random() < PLAY_RANDOM_MOVE:
                move = rng.choice(board.legal_moves())
            else:
                report = flipwise._flipwise.play_search(board, board.player, depth=depth[board.player], weights=judge)
                move = rng.choice(report["moves"])
            board = board.play(move)
            ply += 1
    return kept


def _play_task(seed: int, weights: str | bytes, games: int, empties: tuple[int, int], depth: int
               ) -> tuple[list[tuple[int, int]], list[int]]:  # fmt: skip
    masks = play_positions(seed, games, empties, judge_of(weights))
    return masks, search_batch(masks, depth, weights, probcut=True)


def stage_play(args: argparse.Namespace) -> None:
    """Positions of self-play games (play_positions), labelled by the player's
    depth-`--depth` search with probcut, judged by `--weights` (which also
    plays the games). Chunk c is the games of seeds c * tasks ... on, so
    chunks never repeat and a rerun skips those made."""
    (DATA / "searched").mkdir(parents=True, exist_ok=True)
    weights = str(Path(args.weights).resolve())
    tasks = max(1, args.games // PLAY_GAMES_PER_TASK)
    lo, hi = args.empties
    for c in range(args.chunks):
        name = f"play_e{lo}-{hi}_d{args.depth}p_c{c:03d}"
        out = DATA / "searched" / f"{name}.npz"
        if out.exists():
            continue
        start = time.perf_counter()
        with workers(args) as pool:
            shipped = pool.ship(Path(weights))
            task = functools.partial(_play_task, games=PLAY_GAMES_PER_TASK, empties=(lo, hi), depth=args.depth)
            got = list(pool.executor.map(task, range(c * tasks, (c + 1) * tasks), [shipped] * tasks))
        own = np.array([m[0] for masks, _ in got for m in masks], dtype=np.uint64)
        opp = np.array([m[1] for masks, _ in got for m in masks], dtype=np.uint64)
        score = np.array([v for _, scores in got for v in scores], dtype=np.int16)
        chunks.save(out, own=own, opp=opp, score=score, year=np.zeros(len(own), np.uint16))
        log({"stage": "play", "chunk": name, "games": tasks * PLAY_GAMES_PER_TASK, "positions": len(own),
             "depth": args.depth, "weights": Path(weights).name,
             "seconds": round(time.perf_counter() - start, 1)})  # fmt: skip


def load_searched(prefix: str = "wthor_") -> dict[str, np.ndarray]:
    """Every searched position whose chunk's name starts with `prefix` (the
    games' positions, or `play_` for self-play), its label the score in discs
    (several searches of one position: the deepest kept, full-width before
    probcut)."""
    parts = chunks.files(DATA / "searched", f"{prefix}e*_d*_c*.npz")
    if not parts:
        return {"own": np.zeros(0, np.uint64), "opp": np.zeros(0, np.uint64), "label": np.zeros(0),
                "year": np.zeros(0, np.uint16)}  # fmt: skip
    # Deepest first, so that np.unique keeps the deepest of each position.
    def rank(f: Path) -> tuple[int, bool]:
        depth = f.stem.rsplit("_d", 1)[1].split("_")[0]
        return -int(depth.rstrip("p")), depth.endswith("p")

    parts.sort(key=rank)
    z = [dict(np.load(f)) for f in parts]
    own = np.concatenate([x["own"] for x in z])
    opp = np.concatenate([x["opp"] for x in z])
    _, first = np.unique(np.stack([own, opp], axis=1), axis=0, return_index=True)
    label = np.concatenate([x["score"] for x in z]).astype(np.float64) / 100
    year = np.concatenate([x["year"] for x in z])
    return {"own": own[first], "opp": opp[first], "label": label[first], "year": year[first]}


def load_solved(prefix: str) -> dict[str, np.ndarray]:
    parts = [dict(np.load(f)) for f in chunks.files(DATA / "solved", f"{prefix}*.npz")]
    if not parts:
        return {"own": np.zeros(0, np.uint64), "opp": np.zeros(0, np.uint64), "label": np.zeros(0, np.int8),
                "year": np.zeros(0, np.uint16)}  # fmt: skip
    out = {k: np.concatenate([p[k] for p in parts]) for k in ("own", "opp", "label")}
    out["year"] = np.concatenate([p.get("year", np.zeros(len(p["own"]), np.uint16)) for p in parts])
    return out


def empties_of(own: np.ndarray, opp: np.ndarray) -> np.ndarray:
    from patterns import popcount

    return 64 - popcount(own | opp)


# --- fitting ----------------------------------------------------------------


class StageData:
    """The positions a stage is fitted on and measured by: the games' own
    labels, the solved and the searched positions, the games kept out."""

    def __init__(self, args: argparse.Namespace) -> None:
        self.args = args
        self.p = load_wthor()
        self.solved = [load_solved("wthor_"), load_solved("random_")]
        none = {"own": np.zeros(0, np.uint64)}
        self.searched = load_searched() if args.searched_weight > 0 else none
        self.played = load_searched("play_") if args.played_weight > 0 else none
        self.held = np.isin(self.p.year, HELD_OUT)
        self.rng = np.random.default_rng(args.seed)

    def training(self, lo: int, hi: int) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
        """own, opp, label and weight of each training position of empties lo-hi and the margin."""
        args, p, held = self.args, self.p, self.held
        rows = np.flatnonzero(~held & (p.empties >= max(lo - args.margin, args.game_labels_from))
                              & (p.empties <= hi + args.margin))  # fmt: skip
        if len(rows) > args.cap:
            rows = self.rng.choice(rows, args.cap, replace=False)
        own, opp = [p.own[rows]], [p.opp[rows]]
        y = [p.label[rows].astype(np.float64)]
        # Exact at 24 empties; below, exact too (mostly) where the game as
        # played ended on its theoretical score; elsewhere only what the game
        # came to, which the players' mistakes blur.
        consistent = (p.empties[rows] < EXACT_EMPTIES) & (p.actual[rows] == p.label[rows])
        sw = [np.where(p.empties[rows] == EXACT_EMPTIES, args.exact_weight,
                       np.where(consistent, args.consistent_weight, args.game_weight))]  # fmt: skip

        def take(part: dict[str, np.ndarray], weight: float, at_exact: bool = True) -> None:
            """The part's positions of the window, games kept out excepted."""
            if not part["own"].size:
                return
            e = empties_of(part["own"], part["opp"])
            m = ~np.isin(part["year"], HELD_OUT) & (e >= lo - args.margin) & (e <= hi + args.margin)
            if not at_exact:
                m &= e != EXACT_EMPTIES
            own.append(part["own"][m])
            opp.append(part["opp"][m])
            y.append(part["label"][m].astype(np.float64))
            sw.append(np.full(int(m.sum()), weight))

        # A tournament position at 24 empties has its exact label already.
        take(self.searched, args.searched_weight, at_exact=False)
        take(self.played, args.played_weight)
        for sv in self.solved:
            take(sv, args.exact_weight)
        return np.concatenate(own), np.concatenate(opp), np.concatenate(y), np.concatenate(sw)

    def errors(self, lo: int, hi: int, predict: Callable[[np.ndarray, np.ndarray], np.ndarray]) -> dict[str, object]:
        """`predict`'s error on the games kept out: exactly at 24 empties and on
        solved positions; against the noisy game label elsewhere."""
        p, held = self.p, self.held
        err: dict[str, object] = {}
        hm = held & (p.empties >= lo) & (p.empties <= hi)
        if hm.any():
            pred = predict(p.own[hm], p.opp[hm])
            exact = p.empties[hm] == EXACT_EMPTIES
            if exact.any():
                err["mae_exact24"] = round(float(np.abs(pred - p.label[hm])[exact].mean()), 3)
                err["n_exact24"] = int(exact.sum())
            err["mae_game_label"] = round(float(np.abs(pred - p.label[hm]).mean()), 3)
        sv = self.solved[0]
        e = empties_of(sv["own"], sv["opp"])
        m = np.isin(sv["year"], HELD_OUT) & (e >= lo) & (e <= hi)
        if m.any():
            err["mae_solved"] = round(float(np.abs(predict(sv["own"][m], sv["opp"][m]) - sv["label"][m]).mean()), 3)
            err["n_solved"] = int(m.sum())
        return err


def fit_folder(args: argparse.Namespace, ignore: tuple[str, ...]) -> Path:
    """The fit's folder, where each stage is kept as soon as fitted: a fit
    stopped midway resumes with the stages not yet done (same settings,
    same folder)."""
    folder = DATA / "fits" / args.name
    folder.mkdir(parents=True, exist_ok=True)
    settings = {k: v for k, v in vars(args).items() if k not in ignore}
    kept = folder / "settings.json"
    if kept.exists() and json.loads(kept.read_text()) != settings:
        sys.exit(f"{folder} holds a fit with other settings; choose another --name")
    kept.write_text(json.dumps(settings))
    return folder


def kept_probcut(base: str | None) -> model.ProbCutLines | None:
    """The base's probcut lines, for a file fitted over it: they were fitted
    on the base's evaluation, which a refit of some stages changes little,
    and without lines the player would not prune at all. Refit them for the
    new file with probcut.py when it matters."""
    lines = model.probcut_of(Path(base).read_bytes()) if base else None
    if lines is not None:
        print(f"probcut's lines kept from {base} (probcut.py gather and fit refit them)")
    return lines


def stage_fit(args: argparse.Namespace) -> None:
    patterns = [PATTERNS[n] for n in args.patterns]
    feats = tuple(args.features)
    data = StageData(args)
    width = args.width
    stages = 60 // width + 1
    weights = []
    only = set(args.stages) if args.stages else None
    base = model.Model.read(Path(args.base)) if args.base else None
    if base is not None and (base.stage_width, base.feature_names, base.pattern_names) != (
            width, feats, tuple(args.patterns)):  # fmt: skip
        sys.exit(f"{args.base} has another layout than this fit's")
    folder = fit_folder(args, ("stages", "base", "out", "save", "jobs", "name", "data", "scheduler"))
    for s in range(stages):
        lo, hi = s * width, min(s * width + width - 1, 60)
        done = folder / f"stage_{s:02d}.npy"
        if done.exists():
            weights.append(np.load(done))
            continue
        if only is not None and s not in only:
            weights.append(base.weights[s] if base is not None else np.zeros(len(feats) + model.slot_offsets(patterns)[-1]))
            continue
        start = time.perf_counter()
        own, opp, y, sw = data.training(lo, hi)
        des = model.design(own, opp, patterns, feats)
        w = model.fit(des, y, sw, args.lam, args.iters)
        weights.append(w)
        np.save(folder / f"stage_{s:02d}.tmp.npy", w)
        (folder / f"stage_{s:02d}.tmp.npy").replace(done)
        err = {"index": s, "empties": [lo, hi], "train": int(des.idx.shape[0]),
               **data.errors(lo, hi, lambda o, q: model.predict(model.design(o, q, patterns, feats), w))}  # fmt: skip
        err["seconds"] = round(time.perf_counter() - start, 1)
        log({"stage": "fit", "name": args.name, "patterns": list(args.patterns), "features": list(feats), "width": width,
             "lam": args.lam, "margin": args.margin, **err})  # fmt: skip
    m = model.Model(width, feats, tuple(args.patterns), weights)
    if base is not None and base.networks:
        # A network learns what its stage's linear weights leave over: a
        # stage fitted anew loses it.
        m.networks = [None if only is None or s in only else n for s, n in enumerate(base.networks)]
    if args.out:
        m.write(Path(args.out), kept_probcut(args.base))
        print(f"wrote {args.out}: {Path(args.out).stat().st_size} bytes")


def stage_net(args: argparse.Namespace) -> None:
    """A network per stage over the base's linear weights, fitted on what they
    leave over (network.py)."""
    if args.members < 1:
        sys.exit("--members: at least 1")
    if len(args.net_width) not in (1, args.members):
        sys.exit("--net-width: one width, or one per member")
    # One width as a number, as the fits kept before took it.
    args.net_width = args.net_width[0] if len(args.net_width) == 1 else args.net_width
    base = model.Model.read(Path(args.base))
    patterns, feats, width = base.patterns, base.feature_names, base.stage_width
    data = StageData(args)
    # The base is left out: a chain of files with the same linear weights
    # may each add the networks of some stages.
    folder = fit_folder(args, ("stages", "base", "without_networks", "out", "jobs", "name", "data", "scheduler"))
    # Each stage's network has its own shape: those kept stay as they are.
    nets = [None] * base.stages if args.without_networks or not base.networks else list(base.networks)
    for s in args.stages:
        lo, hi = s * width, min(s * width + width - 1, 60)
        done = folder / f"net_{s:02d}.npz"
        if not done.exists():
            start = time.perf_counter()
            own, opp, y, sw = data.training(lo, hi)
            des = model.design(own, opp, patterns, feats)
            residual = y - model.predict(des, base.weights[s])
            members = fit_members(args, folder / f"net_{s:02d}", des, residual, sw)
            net = members[0] if len(members) == 1 else network.average(members)
            save_network(done, net)
            q = network.quantise(net, base.slot_rows(), model.SCALE)
            trial = model.Model(width, feats, base.pattern_names, base.weights, [None] * base.stages)
            trial.networks[s] = q
            before = data.errors(lo, hi, lambda o, p: base.predict_quantised(o, p) / model.SCALE)
            after = data.errors(lo, hi, lambda o, p: trial.predict_quantised(o, p) / model.SCALE)
            log({"stage": "net", "name": args.name, "index": s, "empties": [lo, hi], "train": len(y),
                 "width": args.net_width, "hidden": args.hidden, "epochs": args.epochs, "l2": args.l2, "loss": args.loss,
                 "decay": args.decay, "members": args.members,
                 "before": before, **after, "seconds": round(time.perf_counter() - start, 1)})  # fmt: skip
        net = load_network(done)
        nets[s] = network.quantise(net, base.slot_rows(), model.SCALE)
    base.networks = nets
    if args.out:
        base.write(Path(args.out), kept_probcut(args.base))
        print(f"wrote {args.out}: {Path(args.out).stat().st_size} bytes")


def stage_single(args: argparse.Namespace) -> None:
    """One network for a stage that holds the mean of several: member
    `--member` of the mean, fitted on from where it is towards the mean's
    values on the training years' tournament positions of the stage, and
    towards the exact scores of its solved training positions (each weighing
    `--exact-weight`). One network costs a node a fraction of the mean's,
    and its file a fraction of the bytes."""
    base = model.Model.read(Path(args.base))
    judge = load_weights(args.base)
    width, feats = base.stage_width, base.feature_names
    rows = np.concatenate(base.slot_rows())
    config_of_slot = np.zeros(model.slot_offsets(base.patterns)[-1], np.int64)
    config_of_slot[rows] = np.arange(len(rows))
    data = StageData(args)
    folder = fit_folder(args, ("stages", "base", "out", "jobs", "name", "data", "scheduler"))
    for s in args.stages:
        lo, hi = s * width, min(s * width + width - 1, 60)
        done = folder / f"net_{s:02d}.npz"
        if not done.exists():
            start = time.perf_counter()
            if not base.networks or base.networks[s] is None:
                sys.exit(f"{args.base}: stage {s} has no network")
            members = network.members_of(base.networks[s], config_of_slot, model.SCALE)
            if not 0 <= args.member < len(members):
                sys.exit(f"{args.base}: stage {s} has {len(members)} members")
            p = data.p
            at = ~data.held & (p.empties >= lo) & (p.empties <= hi)
            games = np.unique(np.stack([p.own[at], p.opp[at]], axis=1), axis=0)
            sv = data.solved[0]
            e = empties_of(sv["own"], sv["opp"])
            exact = ~np.isin(sv["year"], HELD_OUT) & (e >= lo) & (e <= hi)
            own = np.concatenate([games[:, 0], sv["own"][exact]])
            opp = np.concatenate([games[:, 1], sv["opp"][exact]])
            mean = flipwise._flipwise.play_evaluate(games[:, 0].tolist(), games[:, 1].tolist(), judge)
            y = np.concatenate([np.array(mean), sv["label"][exact].astype(np.float64)])
            sw = np.concatenate([np.ones(len(games)), np.full(int(exact.sum()), args.exact_weight)])
            des = model.design(own, opp, base.patterns, feats)
            init = members[args.member]
            net = network.fit(des.idx, des.feats, y - model.predict(des, base.weights[s]), sw, des.slots,
                              width=init.width, hidden=init.hidden, epochs=args.epochs, lr=args.lr, l2=args.l2,
                              seed=args.seed, loss=args.loss, delta=args.huber_delta, init=init)  # fmt: skip
            save_network(done, net)
            trial = model.Model(width, feats, base.pattern_names, base.weights, list(base.networks))
            trial.networks[s] = network.quantise(net, base.slot_rows(), model.SCALE)
            before = data.errors(lo, hi, lambda o, q: base.predict_quantised(o, q) / model.SCALE)
            after = data.errors(lo, hi, lambda o, q: trial.predict_quantised(o, q) / model.SCALE)
            log({"stage": "single", "name": args.name, "index": s, "empties": [lo, hi], "member": args.member,
                 "members": len(members), "width": init.width, "hidden": init.hidden, "games": len(games),
                 "train": len(y), "epochs": args.epochs, "lr": args.lr, "before": before, **after,
                 "seconds": round(time.perf_counter() - start, 1)})  # fmt: skip
        base.networks[s] = network.quantise(load_network(done), base.slot_rows(), model.SCALE)
    if args.out:
        base.write(Path(args.out), model.probcut_of(Path(args.base).read_bytes()))
        print(f"wrote {args.out}: {Path(args.out).stat().st_size} bytes")


# What the members' processes fit on, set before they fork (they read it, so
# the pages stay shared).
_MEMBERS: tuple[argparse.Namespace, model.Design, np.ndarray, np.ndarray] | None = None


def _fit_member(k: int) -> network.Network:
    assert _MEMBERS is not None
    args, des, residual, sw = _MEMBERS
    width = args.net_width if isinstance(args.net_width, int) else args.net_width[k]
    return network.fit(des.idx, des.feats, residual, sw, des.slots, width=width, hidden=args.hidden,
                       epochs=args.epochs, lr=args.lr, l2=args.l2, seed=args.seed + k, loss=args.loss,
                       delta=args.huber_delta, decay=args.decay)  # fmt: skip


def fit_members(args: argparse.Namespace, stem: Path, des: model.Design, residual: np.ndarray,
                sw: np.ndarray) -> list[network.Network]:  # fmt: skip
    """`--members` networks of one stage, member k from seed `--seed` + k (and
    of the k-th `--net-width` when there are several), in as many processes at
    once (forked after the positions are read, which they share); with
    several, each is kept (`stem`_mK.npz) as soon as fitted."""
    global _MEMBERS
    _MEMBERS = (args, des, residual, sw)
    try:
        if args.members == 1:
            return [_fit_member(0)]
        kept = [stem.with_name(f"{stem.name}_m{k}.npz") for k in range(args.members)]
        todo = [k for k, f in enumerate(kept) if not f.exists()]
        if todo:
            with multiprocessing.get_context("fork").Pool(len(todo)) as pool:
                for k, net in zip(todo, pool.imap(_fit_member, todo)):
                    save_network(kept[k], net)
        return [load_network(f) for f in kept]
    finally:
        _MEMBERS = None


def save_network(path: Path, net: network.Network) -> None:
    tmp = path.with_suffix(".tmp.npz")
    np.savez(tmp, E=net.E, b1=net.b1, W2=net.W2, W2f=net.W2f, b2=net.b2, w3=net.w3, b3=net.b3)
    tmp.replace(path)


def load_network(path: Path) -> network.Network:
    z = np.load(path)
    return network.Network(**{k: z[k] for k in ("E", "b1", "W2", "W2f", "b2", "w3")}, b3=float(z["b3"]))


def exact_positions() -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """own, opp, exact label, empties and whether of the games kept out, of
    every exactly labelled position: the tournament positions at 24 empties
    and the solved ones."""
    p = load_wthor()
    at = p.empties == EXACT_EMPTIES
    own, opp, y = [p.own[at]], [p.opp[at]], [p.label[at].astype(np.float64)]
    empties, held = [p.empties[at].astype(np.int64)], [np.isin(p.year[at], HELD_OUT)]
    for sv in (load_solved("wthor_"), load_solved("random_")):
        own.append(sv["own"])
        opp.append(sv["opp"])
        y.append(sv["label"].astype(np.float64))
        empties.append(empties_of(sv["own"], sv["opp"]))
        held.append(np.isin(sv["year"], HELD_OUT))
    own_, opp_, y_, empties_, held_ = (np.concatenate(x) for x in (own, opp, y, empties, held))
    return own_, opp_, y_, empties_, held_


def stage_calibrate(args: argparse.Namespace) -> None:
    """Shift each stage's constant (its "bias" feature) so that on its exactly
    labelled training positions its mean error is 0. The searches that label
    most positions underrate the side to move (at 19-21 empties depth-8
    labels err -0.5 to -1.1 discs on average against the exact scores of
    the same positions), and the stages fitted on them learn that."""
    base = model.Model.read(Path(args.base))
    if "bias" not in base.feature_names:
        sys.exit(f"{args.base} has no bias feature to shift")
    at = base.feature_names.index("bias")
    width = base.stage_width
    own, opp, y, empties, held = exact_positions()
    for s in args.stages:
        lo, hi = s * width, min(s * width + width - 1, 60)
        stage = (empties >= lo) & (empties <= hi)
        train, kept_out = stage & ~held, stage & held
        if not train.any():
            sys.exit(f"stage {s}: no exactly labelled training positions at {lo}-{hi} empties")
        shift = -float((base.predict_quantised(own[train], opp[train]) / model.SCALE - y[train]).mean())

        def error() -> float | None:
            if not kept_out.any():
                return None
            return round(float(np.abs(base.predict_quantised(own[kept_out], opp[kept_out]) / model.SCALE
                                      - y[kept_out]).mean()), 3)  # fmt: skip

        before = error()
        base.weights[s][at] += shift
        log({"stage": "calibrate", "base": Path(args.base).name, "index": s, "empties": [lo, hi],
             "positions": int(train.sum()), "shift": round(shift, 3), "held_out": int(kept_out.sum()),
             "before": before, "after": error()})  # fmt: skip
    base.write(Path(args.out), model.probcut_of(Path(args.base).read_bytes()))
    print(f"wrote {args.out}: {Path(args.out).stat().st_size} bytes")


def stage_log(args: argparse.Namespace) -> None:
    for line in (DATA / "log.jsonl").read_text().splitlines():
        print(line)


def stage_recipe(args: argparse.Namespace) -> None:
    import probcut
    import recipe

    changes = dict(kv.split("=", 1) for kv in args.set)
    try:
        recipe.run(Path(args.file), DATA, changes, args.jobs, args.scheduler, {"train": main, "probcut": probcut.main},
                   until=args.until)  # fmt: skip
    except ValueError as e:
        sys.exit(f"recipe: {e}")


def main(argv: list[str] | None = None) -> None:
    global DATA
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="processes for labelling")
    ap.add_argument("--scheduler", metavar="ADDRESS",
                    help="label on the Dask cluster with this scheduler (tcp://host:8786) instead of --jobs processes")
    ap.add_argument("--data", type=Path, default=DATA, help="the folder of the data and the log (default: data/ here)")
    sub = ap.add_subparsers(dest="stage", required=True)
    sub.add_parser("wthor", help="every position of the tournament games")
    for name in ("solve", "selfplay"):
        sp = sub.add_parser(name, help="positions solved exactly")
        sp.add_argument("--empties", type=int, nargs="+", default=[18])
        sp.add_argument("--chunks", type=int, default=1, help="chunks per empties count (resumes)")
        sp.add_argument("--size", type=int, default=500, help="positions per chunk")
    sp = sub.add_parser("play", help="positions of self-play games, labelled by the player's searches")
    sp.add_argument("--empties", type=int, nargs=2, default=[18, 29], metavar=("LO", "HI"),
                    help="the positions kept: from LO to HI empties")
    sp.add_argument("--depth", type=int, default=8, help="the labels' search depth (with probcut)")
    sp.add_argument("--weights", required=True, help="the weights file that plays and labels")
    sp.add_argument("--chunks", type=int, default=1, help="chunks (resumes)")
    sp.add_argument("--games", type=int, default=400, help="games per chunk (about 5 positions each)")
    sp = sub.add_parser("search", help="positions labelled by the player's searches")
    sp.add_argument("--empties", type=int, nargs="+", default=[28])
    sp.add_argument("--depth", type=int, default=4)
    sp.add_argument("--weights", required=True, help="the weights file the searches judge by")
    sp.add_argument("--probcut", action="store_true", help="searches cut by the weights' probcut lines (chunks *_dDp_*)")
    sp.add_argument("--chunks", type=int, default=1, help="chunks per empties count (resumes)")
    sp.add_argument("--size", type=int, default=2000, help="positions per chunk")
    # What a stage is fitted on: fit and net alike.
    dp = argparse.ArgumentParser(add_help=False)
    dp.add_argument("--margin", type=int, default=2, help="empties of the neighbouring stages also fitted on")
    dp.add_argument("--cap", type=int, default=300_000, help="game positions per stage at most")
    dp.add_argument("--exact-weight", type=float, default=3.0, help="weight of an exactly labelled position")
    dp.add_argument("--consistent-weight", type=float, default=1.0,
                    help="weight of a position after 24 empties of a game that ended on its theoretical score")
    dp.add_argument("--game-weight", type=float, default=1.0, help="weight of another game-labelled position")
    dp.add_argument("--searched-weight", type=float, default=0.0,
                    help="weight of a position labelled by a search (stage `search`); 0: not used")
    dp.add_argument("--played-weight", type=float, default=0.0,
                    help="weight of a self-play position (stage `play`); 0: not used")
    dp.add_argument("--game-labels-from", type=int, default=0,
                    help="fit on the game's label only from this many empties up (below: solved positions only)")
    dp.add_argument("--seed", type=int, default=1)
    fp = sub.add_parser("fit", help="fit the weights, stage by stage", parents=[dp])
    fp.add_argument("--patterns", nargs="+", default=list(DEFAULT_PATTERNS), choices=sorted(PATTERNS))
    fp.add_argument("--features", nargs="+", default=list(DEFAULT_FEATURES))
    fp.add_argument("--width", type=int, default=4, help="empties per stage")
    fp.add_argument("--lam", type=float, default=2.0, help="ridge penalty on each pattern weight")
    fp.add_argument("--iters", type=int, default=100)
    fp.add_argument("--stages", type=int, nargs="*", help="fit only these (the rest stay 0, or --base's)")
    fp.add_argument("--base", metavar="FILE", help="a weights file of the same layout: the stages not fitted come from it")
    fp.add_argument("--name", default="default", help="the fit's folder under data/fits (resumes there)")
    fp.add_argument("--out", help="the weights file to write")
    np_ = sub.add_parser("net", help="a network per stage over a weights file's linear weights", parents=[dp])
    np_.add_argument("--base", required=True, metavar="FILE", help="the weights file whose stages get networks")
    np_.add_argument("--stages", type=int, nargs="+", required=True)
    np_.add_argument("--without-networks", action="store_true",
                     help="drop the base's networks: the file gets only those fitted here (a new shape starts so)")
    np_.add_argument("--net-width", type=int, nargs="+", default=[16],
                     help="the sum's width (network.py); with --members, one per member or one for all")
    np_.add_argument("--hidden", type=int, default=16, help="hidden units")
    np_.add_argument("--epochs", type=int, default=3)
    np_.add_argument("--lr", type=float, default=3e-3)
    np_.add_argument("--l2", type=float, default=3e-4, help="penalty on the rows read")
    np_.add_argument("--loss", default="squared", choices=network.LOSSES, help="what the fit minimises (network.py)")
    np_.add_argument("--huber-delta", type=float, default=4.0, help="discs: where --loss huber turns absolute")
    np_.add_argument("--members", type=int, default=1,
                     help="networks fitted from seeds --seed, --seed + 1, ... at once, the stage taking their mean")
    np_.add_argument("--decay", type=float, default=0.0, help="decoupled decay of the rows, per unit of rate")
    np_.add_argument("--name", default="net", help="the fit's folder under data/fits (resumes there)")
    np_.add_argument("--out", help="the weights file to write")
    sp_ = sub.add_parser("single", help="one network for a stage's mean of several, fitted on from a member",
                         parents=[dp])
    sp_.add_argument("--base", required=True, metavar="FILE", help="the weights file whose stages hold means")
    sp_.add_argument("--stages", type=int, nargs="+", required=True)
    sp_.add_argument("--member", type=int, default=0, help="the member fitted on (0: the first of the mean)")
    sp_.add_argument("--epochs", type=int, default=2)
    sp_.add_argument("--lr", type=float, default=3e-4)
    sp_.add_argument("--l2", type=float, default=1e-4, help="penalty on the rows read")
    sp_.add_argument("--loss", default="huber", choices=network.LOSSES)
    sp_.add_argument("--huber-delta", type=float, default=2.0)
    sp_.add_argument("--name", default="single", help="the fit's folder under data/fits (resumes there)")
    sp_.add_argument("--out", help="the weights file to write (probcut's lines kept)")
    cp = sub.add_parser("calibrate", help="shift stages' constants to no mean error on their exact training positions")
    cp.add_argument("--base", required=True, metavar="FILE", help="the weights file whose stages are shifted")
    cp.add_argument("--stages", type=int, nargs="+", required=True)
    cp.add_argument("--out", required=True, help="the weights file to write (probcut's lines kept)")
    rp = sub.add_parser("recipe", help="the weights from nothing: a pipeline file's steps, each resumed or skipped")
    rp.add_argument("--file", default=str(HERE / "recipe.toml"), help="the pipeline file (default: recipe.toml here)")
    rp.add_argument("--set", action="append", default=[], metavar="KEY=VALUE", help="change one of its settings")
    rp.add_argument("--until", metavar="STEP", help="stop after this step")
    sub.add_parser("log", help="print the log")
    args = ap.parse_args(argv)
    if any("=" not in kv for kv in getattr(args, "set", [])):
        ap.error("--set takes KEY=VALUE")
    DATA = args.data
    {"wthor": stage_wthor, "solve": stage_solve, "selfplay": stage_selfplay, "search": stage_search, "play": stage_play,
     "fit": stage_fit, "net": stage_net, "single": stage_single, "calibrate": stage_calibrate, "recipe": stage_recipe,
     "log": stage_log}[args.stage](args)  # fmt: skip


if __name__ == "__main__":
    sys.exit(main())
