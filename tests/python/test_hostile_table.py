"""Table records no search could have stored, read from a real AI data file:
``minimax_moves`` gives them back as they are, and every layer above it keeps
only legal moves and finite values, searching anew where nothing is left."""
import json
import math
import os
import random
import subprocess
import sys

import pytest

import flipwise
from aifile import file_bytes, record
from flipwise import Board, Game
from flipwise.notation import square_name

POSITION = "f5d6c3"  # white to move: d3 f3 f4 g5, f4 alone best at depth 3
DEPTH = 3
ENDGAME = "XXXXXXXXOOOOOOO-OOOOXOOXOXOXOOOXOXOOOOOXOXOOOOOX-XOXOOOXXOOOOOOX"  # a7, then white passes
OFF = (4, 2)  # e3: empty, next to discs, and legal neither here nor at the start

# Each record's moves and value; None stands for an honest search's own.
HOSTILE = {
    "off the board": ([(9, 9)], None),
    "far off": ([(-1, -100000)], None),
    "a1 four times": ([(0, 0)] * 4, None),
    "illegal on the board": ([OFF], None),
    "nan": (None, math.nan),
    "inf": (None, math.inf),
    "-inf": (None, -math.inf),
    "legal among the rest": ([(9, 9), "best", "best", OFF], None),
}


def position_key(keys, board):
    key = keys[128] if board.player == flipwise.BLACK else keys[129]
    for index in range(64):
        cell = board[(index % 8, index // 8)]
        key ^= keys[index] if cell == flipwise.BLACK else keys[64 + index] if cell == flipwise.WHITE else 0
    return key


def write_records(path, entries):
    """An AI data file holding a record (moves, value) for each board, as deep
    as any search here."""
    rng = random.Random(7)
    keys = [rng.getrandbits(64) for _ in range(130)]
    path.write_bytes(file_bytes(keys, [record(position_key(keys, b), v, b"E", 60, m) for b, m, v in entries]))
    return path


def honest(board, depth):
    """The answer of a search on a fresh table: (moves, value)."""
    flipwise.init(os.devnull + ".missing")
    found = flipwise.minimax_moves(board.to_list(), board.player, depth, -math.inf, math.inf)
    return found["moves"], found["val"]


@pytest.fixture(params=HOSTILE, ids=list(HOSTILE))
def hostile(request, tmp_path):
    """An AI data file holding one hostile record for the position and one
    for the start; the position's record as written and its honest answer,
    each as (moves, value)."""
    moves, value = HOSTILE[request.param]
    entries, answers = [], []
    for board in (Game.from_transcript(POSITION).board, Board()):
        best, val = honest(board, DEPTH)
        written = best[:1] if moves is None else [best[0] if m == "best" else m for m in moves]
        written_value = val if value is None else value
        entries.append((board, written, written_value))
        answers.append(((written, written_value), (best, val)))
    flipwise.init(os.devnull + ".missing")
    return write_records(tmp_path / "hostile.bin", entries), *answers[0]


def same(a, b):
    return a == b or (math.isnan(a) and math.isnan(b))


def strict_json(text):
    def refuse(constant):
        raise ValueError(f"{constant} is not JSON")

    return json.loads(text, parse_constant=refuse)


def run(tmp_path, *args, stdin=""):
    env = dict(os.environ, XDG_DATA_HOME=str(tmp_path / "xdg"), HOME=str(tmp_path / "home"))
    proc = subprocess.run([sys.executable, "-m", "flipwise", *map(str, args)], input=stdin, capture_output=True,
                          text=True, env=env, timeout=300)  # fmt: skip
    assert proc.returncode == 0, proc.stderr
    assert "Traceback" not in proc.stderr
    return proc.stdout


def test_minimax_moves_gives_the_record_back_and_search_the_honest_answer(hostile):
    path, (written, value), (moves, val) = hostile
    board = Game.from_transcript(POSITION).board
    flipwise.init(str(path))
    raw = flipwise.minimax_moves(board.to_list(), board.player, DEPTH, -math.inf, math.inf)
    assert raw["moves"] == written and same(raw["val"], value)
    found = flipwise.search(board, depth=DEPTH)
    assert (found.moves, found.value) == (moves, val)
    assert flipwise.search(board.to_list(), board.player, DEPTH).moves == moves  # rows as the engine takes


def test_analyze_finds_legal_moves_and_finite_values_at_every_depth(hostile):
    path, _, (moves, val) = hostile
    board = Game.from_transcript(POSITION).board
    flipwise.init(str(path))
    analysis = flipwise.analyze(board, max_depth=DEPTH)
    for depth in analysis.depths:
        assert depth.moves and set(depth.moves) <= set(board.legal_moves()), depth
        assert math.isfinite(depth.value)
    assert (analysis.moves, analysis.value) == (moves, val)


def test_best_depth_json_is_strict_json_of_the_honest_answer(hostile, tmp_path):
    path, _, (moves, val) = hostile
    out = strict_json(run(tmp_path, "best", POSITION, "--depth", DEPTH, "--json", "--data", path))
    assert (out["moves"], out["val"]) == ([square_name(m) for m in moves], val)


def test_play_depth_plays_a_legal_move(hostile, tmp_path):
    path, _, (moves, val) = hostile
    out = run(tmp_path, "play", "--depth", DEPTH, "--position", POSITION, "--color", "black", "--seed", 1,
              "--data", path, stdin="quit\n")  # fmt: skip
    assert f"The engine plays {square_name(moves[0])}," in out
    assert f"classic search value {val:g} from" in out


# A record's value does not show in a game: only its moves can go wrong there.
@pytest.mark.parametrize("hostile", [case for case, (moves, _) in HOSTILE.items() if moves], indirect=True)
@pytest.mark.parametrize("jobs", [1, 2])  # 2: in worker processes, each from the file's table
def test_selfplay_depth_plays_whole_games_from_the_start(hostile, tmp_path, jobs):
    path, _, _ = hostile
    out = run(tmp_path, "selfplay", "--depth", 2, "--games", jobs, "--opening", 0, "--jobs", jobs, "--seed", 1,
              "--data", path)  # fmt: skip
    assert f"game {jobs}/{jobs}: black" in out


def test_a_side_that_must_pass_gets_its_static_score(tmp_path):
    # White has no move here, so the search scores the position whatever the
    # depth; the table is still asked first.
    board = Board(ENDGAME).play("a7")
    assert board.must_pass
    _, static = honest(board, 0)
    path = write_records(tmp_path / "hostile.bin", [(board, [(9, 9)], math.nan)])
    flipwise.init(str(path))
    found = flipwise.search(board, depth=DEPTH)
    assert (found.moves, found.value) == ([], static)
    out = strict_json(run(tmp_path, "best", board.to_text(), "--side", "white", "--depth", DEPTH, "--json",
                          "--data", path))  # fmt: skip
    assert (out["moves"], out["val"], out["state"]) == ([], static, "pass")


@pytest.mark.parametrize("alpha, beta", [(8.0, 8.5), (100.0, 200.0), (-200.0, -100.0), (5.0, 5.0)],
                         ids=["around", "above", "below", "closed"])  # fmt: skip
def test_searched_anew_within_a_window_as_minimax_moves_searches_a_new_position(tmp_path, alpha, beta):
    board = Game.from_transcript(POSITION).board
    flipwise.init(os.devnull + ".missing")
    fresh = flipwise.minimax_moves(board.to_list(), board.player, DEPTH, alpha, beta)
    flipwise.init(str(write_records(tmp_path / "hostile.bin", [(board, [(9, 9)], math.nan)])))
    found = flipwise.search(board, depth=DEPTH, alpha=alpha, beta=beta)
    assert (found.moves, found.value) == (fresh["moves"], fresh["val"])
