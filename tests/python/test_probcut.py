"""Multi-ProbCut: its lines travel in the weights file (refused with a reason
when damaged; files without them still load), it prunes midgame searches,
never an exact one, and it can be switched off from Python and the command
line."""

import random
import struct
import subprocess
import sys
import zlib
from pathlib import Path

import pytest

from flipwise import Board, _flipwise, best_move
from flipwise.weights import load_weights
from shared import SHARED

np = pytest.importorskip("numpy")
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "train_eval"))
import model  # noqa: E402
from patterns import DEFAULT_PATTERNS, FEATURES  # noqa: E402


def lines(depths, a=1.0, b=0.0, sigma=0.0, width=4):
    """The same line for every stage of each (depth, shallow depth)."""
    row = np.array([[a, b, sigma]] * (60 // width + 1))
    return model.ProbCutLines(width, [(d, s, row) for d, s in depths])


@pytest.fixture(scope="module")
def evaluation():
    rng = np.random.default_rng(9)
    size = len(FEATURES) + model.slot_offsets([model.PATTERNS[p] for p in DEFAULT_PATTERNS])[-1]
    return model.Model(4, tuple(FEATURES), DEFAULT_PATTERNS, [rng.normal(0, 1, size) for _ in range(16)])


@pytest.fixture(scope="module")
def reckless(evaluation):
    """Random weights with lines that cut wherever they can (no margin)."""
    return _flipwise.PatternWeights(evaluation.to_bytes(lines([(3, 1), (4, 2), (6, 2)])))


def with_crc(body):
    return body + struct.pack("<I", zlib.crc32(body))


def test_the_lines_come_with_the_weights_and_older_files_load_without(evaluation, tmp_path):
    data = evaluation.to_bytes(lines([(3, 0), (4, 2), (8, 4)]))
    assert _flipwise.PatternWeights(data).probcut == [(3, 0), (4, 2), (8, 4)]
    assert _flipwise.PatternWeights(evaluation.to_bytes()).probcut == []
    # Version 1: the evaluation alone, no section (nor the networks' of
    # versions 3 and 4); version 2: probcut lines but no networks.
    stages_end = model._header(data).weights_end
    networks_end = len(model.weights_body(data))
    for version, body in ((1, data[:stages_end]), (2, data[:stages_end] + data[networks_end:-4])):
        old = bytearray(body)
        old[4:6] = struct.pack("<H", version)
        path = tmp_path / f"v{version}.bin"
        path.write_bytes(with_crc(bytes(old)))
        assert load_weights(path).probcut == ([] if version == 1 else [(3, 0), (4, 2), (8, 4)])
        assert _flipwise.play_evaluate([1 << 27], [1 << 28], load_weights(path)) == _flipwise.play_evaluate(
            [1 << 27], [1 << 28], _flipwise.PatternWeights(data))
    # Lines written into a file replace its own, the evaluation untouched.
    again = model.with_probcut(data, lines([(5, 1)]))
    assert _flipwise.PatternWeights(again).probcut == [(5, 1)]
    assert model.weights_body(again) == model.weights_body(data)


@pytest.mark.parametrize(
    "section, message",
    [
        (struct.pack("<HH", 0, 1) + bytes(4), "probcut stages of 0 empties"),
        (lines([(4, 4)]).to_bytes(), "probcut depths 4 for 4"),
        (lines([(6, 2), (5, 1)]).to_bytes(), "probcut depths 1 for 5"),
        (lines([(4, 2)], a=0.0).to_bytes(), "a probcut line that cannot predict"),
        (lines([(4, 2)], sigma=-1.0).to_bytes(), "a probcut line that cannot predict"),
        (lines([(4, 2)]).to_bytes()[:-2], "truncated"),
        (struct.pack("<HH", 4, 0) + b"\0", "bytes after its end"),
    ],
)
def test_a_damaged_probcut_section_is_refused_with_its_reason(evaluation, tmp_path, section, message):
    path = tmp_path / "damaged.bin"
    path.write_bytes(with_crc(model.weights_body(evaluation.to_bytes()) + section))
    with pytest.raises(ValueError, match=message) as raised:
        load_weights(path)
    assert str(path) in str(raised.value)


def endgame_boards(n, empties):
    import random

    rng, out = random.Random(4), []
    while len(out) < n:
        board = Board()
        while board.count(0) > empties and not board.game_over:
            board = board.pass_turn() if board.must_pass else board.play(rng.choice(board.legal_moves()))
        if not board.game_over:
            out.append(board if not board.must_pass else board.pass_turn())
    return out


def test_it_never_changes_an_exact_result(reckless):
    for board in endgame_boards(6, 12):
        on = _flipwise.play_search(board, board.player, weights=reckless)
        off = _flipwise.play_search(board, board.player, weights=reckless, probcut=False)
        assert on["exact"] and off["exact"]
        assert (on["score"], set(on["moves"])) == (off["score"], set(off["moves"]))
        assert on["nodes"] != off["nodes"]  # the depths short of the end were pruned


def test_it_prunes_the_midgame_and_switches_off(reckless):
    board = endgame_boards(1, 36)[0]
    on = _flipwise.play_search(board, board.player, depth=7, weights=reckless)
    off = _flipwise.play_search(board, board.player, depth=7, weights=reckless, probcut=False)
    assert on["nodes"] * 2 < off["nodes"]
    choice = best_move(board, seconds=5.0, weights=reckless, probcut=False)  # no depth limit: by time only
    assert choice.move is not None


@pytest.mark.parametrize("command", [["gtp", "--time", "0.05"], ["gtp", "--time", "0.05", "--no-probcut"]])
def test_the_gtp_engine_plays_with_or_without(command):
    out = subprocess.run([sys.executable, "-m", "flipwise", *command, "--no-data"], input="genmove b\nquit\n",
                         capture_output=True, text=True, timeout=60)  # fmt: skip
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("= ") and out.stdout.split()[1].lower() in {"d3", "c4", "f5", "e6"}


@pytest.mark.skipif(not (SHARED / "wthor").is_dir(), reason="the shared tournament games are not beside the checkout")
def test_the_tool_gathers_fits_and_writes_the_lines(tmp_path, monkeypatch, evaluation):
    import probcut

    monkeypatch.setattr(probcut, "DATA", tmp_path / "probcut")
    weights = tmp_path / "w.bin"
    evaluation.write(weights)
    run = lambda *argv: (monkeypatch.setattr(sys, "argv", ["probcut.py", *argv]), probcut.main())  # noqa: E731
    run("gather", "--weights", str(weights), "--chunks", "1", "--size", "40", "--depth", "4", "--jobs", "1")
    run("fit", "--weights", str(weights), "--out", str(tmp_path / "out.bin"), "--margin", "60")
    assert load_weights(tmp_path / "out.bin").probcut == [(3, 0), (4, 2)]
    # Rerun: the chunk is there and not scored again.
    chunks = list((tmp_path / "probcut").glob("*_c000.npz"))
    assert len(chunks) == 1
    before = chunks[0].stat().st_mtime_ns
    run("gather", "--weights", str(weights), "--chunks", "1", "--size", "40", "--depth", "4", "--jobs", "1")
    assert chunks[0].stat().st_mtime_ns == before


def test_moves_equal_by_symmetry_stay_equal(reckless):
    # A pruned search's value depends on its window; the four first moves
    # lead to images of one position and must still all be best.
    board = Board()
    found = _flipwise.play_search(board, board.player, depth=8, weights=reckless)
    assert len(found["moves"]) == 4
    seen = {best_move(board, seconds=0.05, weights=reckless, rng=random.Random(s), book=None).move for s in range(12)}
    assert len(seen) > 1
