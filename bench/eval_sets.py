"""The exactly scored positions bench/eval_error.py measures on, built once and kept.

    nice -n 15 python bench/eval_sets.py games --games 30         # gtp-rhino against itself
    nice -n 15 python bench/eval_sets.py solve --set rhino --empties 20 24 28 --games 30
    nice -n 15 python bench/eval_sets.py solve --set wthor --wthor-empties 28 --count 60
    python bench/eval_sets.py status

Two sets, each a JSON file in bench/data/ rewritten after every game or
solved position, so a stopped run loses at most one and resumes where it
stopped:
- wthor_eE.json: positions of tournament games kept out of training (WTHOR
  2005-2009, one per game, a fixed shuffle), solved exactly.
- rhino.json: games of gtp-rhino against itself (levels 1-3 for each side,
  random 6-move openings), their transcripts, and the positions at 20, 24
  and 28 empties solved exactly.
A solved position keeps the side to move's discs (own, opp), its exact score
and every move that reaches it, so the rate of first-move-exactly-best needs
nothing more. A side that must pass at E empties is skipped to the other
side, the one with a move.
"""

from __future__ import annotations

import argparse
import functools
import json
import os
import random
import shutil
import sys
import time
from pathlib import Path
from typing import Any

import flipwise
from flipwise import Board
from flipwise.engine import Limit, SimpleEngine
from flipwise.game import Game
from flipwise.records.transcript import format_transcript, replay, parse_transcript

DATA = Path(__file__).resolve().parent / "data"
RHINO = DATA / "rhino.json"
RHINO_COMMAND = shutil.which("gtp-rhino") or "/usr/games/gtp-rhino"  # Debian puts games off the PATH
RHINO_EMPTIES = (20, 24, 28)
WTHOR_SEED = 2009


def wthor_file(empties: int) -> Path:
    return DATA / f"wthor_e{empties}.json"


def load(path: Path, empty: dict[str, Any]) -> dict[str, Any]:
    return json.loads(path.read_text()) if path.exists() else empty


def save(path: Path, data: dict[str, Any]) -> None:
    """Whole or not at all: a stop mid-write leaves the previous file."""
    path.parent.mkdir(exist_ok=True)
    tmp = path.with_suffix(".tmp")
    tmp.write_text(json.dumps(data, indent=1) + "\n")
    os.replace(tmp, path)


def side_with_move(board: Board) -> Board:
    return board.pass_turn() if board.must_pass else board


def masks(board: Board) -> tuple[int, int]:
    """The side to move's discs and the opponent's."""
    if board.player == 1:
        return board.black, board.white
    return board.white, board.black


def solved(board: Board, threads: int) -> dict[str, Any]:
    own, opp = masks(board)
    s = flipwise.solve(board, threads=threads)
    return {"own": own, "opp": opp, "score": s.score,
            "best": format_transcript(s.moves), "nodes": s.nodes, "seconds": round(s.seconds, 2)}  # fmt: skip


# gtp-rhino games


def opening(rng: random.Random, plies: int) -> list[tuple[int, int] | None]:
    board, moves = Board(), []
    for _ in range(plies):
        move = rng.choice(board.legal_moves())
        moves.append(move)
        board = board.play(move)
    return moves


def rhino_game(seed: int) -> dict[str, Any]:
    rng = random.Random(seed)
    levels = {1: rng.randint(1, 3), 2: rng.randint(1, 3)}
    game = Game(moves=opening(rng, 6))
    engines = {side: SimpleEngine.popen_gtp([RHINO_COMMAND, "-l", str(level)]) for side, level in levels.items()}
    try:
        while not game.board.game_over:
            if game.board.must_pass:
                game.push(None)
                continue
            game.push(engines[game.board.player].play(game, Limit(time=10.0)).move)
    finally:
        for engine in engines.values():
            engine.quit()
    return {"seed": seed, "black_level": levels[1], "white_level": levels[2],
            "moves": format_transcript(game.moves), "positions": {}}  # fmt: skip


def at_empties(moves: str, empties: int) -> Board | None:
    """The game's position once `empties` squares are left, the side with a move to play."""
    board = Board()
    for move in replay(parse_transcript(moves))[0]:
        if board.count(0) == empties:
            break
        board = board.pass_turn() if move is None else board.play(move)
    if board.count(0) != empties or board.game_over:
        return None
    return side_with_move(board)


def play_games(count: int) -> None:
    data = load(RHINO, {"command": f"{RHINO_COMMAND} -l LEVEL", "games": []})
    while len(data["games"]) < count:
        seed = len(data["games"])
        start = time.perf_counter()
        data["games"].append(rhino_game(seed))
        save(RHINO, data)
        g = data["games"][-1]
        print(f"game {seed}: levels {g['black_level']}-{g['white_level']}, {time.perf_counter() - start:.1f} s", flush=True)


# WTHOR positions kept out of training


@functools.cache
def wthor_positions(empties: int) -> list[tuple[int, int]]:
    """Positions at `empties` of the held-out games (own, opp), one per game, in a fixed shuffled order."""
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools" / "train_eval"))
    import numpy as np
    import train
    import wthor

    parts = [wthor.positions_of_file(train.WTHOR_DIR / f"WTH_{y}.wtb") for y in train.HELD_OUT]
    p = wthor.concat(parts)
    at = np.flatnonzero(p.empties == empties)
    at = at[np.random.default_rng(WTHOR_SEED).permutation(len(at))]
    return [(int(p.own[i]), int(p.opp[i])) for i in at.tolist()]


def solve_step(which: str, empties: int, count: int, threads: int) -> bool:
    """Solve one more position of the set at `empties`; False when none is left."""
    if which == "rhino":
        data = load(RHINO, {"games": []})
        for game in data["games"][:count]:
            if str(empties) not in game["positions"]:
                board = at_empties(game["moves"], empties)
                game["positions"][str(empties)] = None if board is None else solved(board, threads)
                save(RHINO, data)
                got = game["positions"][str(empties)]
                print(f"rhino game {game['seed']} at {empties}: {got and (got['score'], got['seconds'])}", flush=True)
                return True
        return False
    path = wthor_file(empties)
    data = load(path, {"source": f"WTHOR 2005-2009, one position per game, shuffle seed {WTHOR_SEED}",
                       "positions": []})  # fmt: skip
    if len(data["positions"]) >= count:
        return False
    own, opp = wthor_positions(empties)[len(data["positions"])]
    data["positions"].append(solved(Board.from_masks(own, opp, 1), threads))
    save(path, data)
    got = data["positions"][-1]
    print(f"wthor {empties} #{len(data['positions'])}: {got['score']} in {got['seconds']} s", flush=True)
    return True


def status() -> None:
    for path in sorted(DATA.glob("*.json")):
        data = json.loads(path.read_text())
        if "games" in data:
            for e in RHINO_EMPTIES:
                done = [g["positions"][str(e)] for g in data["games"] if str(e) in g["positions"]]
                print(f"{path.name}: {len(data['games'])} games; at {e} empties {sum(d is not None for d in done)} solved")
        else:
            print(f"{path.name}: {len(data['positions'])} solved")


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    g = sub.add_parser("games", help="play gtp-rhino games against itself")
    g.add_argument("--games", type=int, default=30)
    s = sub.add_parser("solve", help="solve the positions of a set (each set in turn when several)")
    s.add_argument("--set", nargs="+", choices=["rhino", "wthor"], default=["rhino", "wthor"])
    s.add_argument("--empties", type=int, nargs="+", default=list(RHINO_EMPTIES), help="of the gtp-rhino games")
    s.add_argument("--wthor-empties", type=int, nargs="+", default=[28])
    s.add_argument("--count", type=int, default=60, help="WTHOR positions per empties count")
    s.add_argument("--games", type=int, default=30, help="gtp-rhino games whose positions to solve (the first N)")
    s.add_argument("--threads", type=int, default=1)
    sub.add_parser("status", help="what is solved so far")
    args = ap.parse_args()
    if args.command == "games":
        play_games(args.games)
    elif args.command == "status":
        status()
    else:
        # The cheaper positions first; at equal empties, turn about between
        # the sets so that each grows while the run lasts.
        todo = {("rhino", e) for e in args.empties if "rhino" in args.set}
        todo |= {("wthor", e) for e in args.wthor_empties if "wthor" in args.set}
        for e in sorted({e for _, e in todo}):
            active = sorted(w for w, f in todo if f == e)
            while active:
                active = [w for w in active
                          if solve_step(w, e, args.games if w == "rhino" else args.count, args.threads)]


if __name__ == "__main__":
    main()
