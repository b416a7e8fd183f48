"""The training tool, on a handful of tournament positions: every stage runs,
resumes without redoing a chunk, labels as the engine scores (locally and on a
real Dask cluster alike), and fits a weights file the player loads."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import flipwise
from flipwise import Board, _flipwise
from flipwise.weights import load_weights, shipped_weights
from shared import SHARED

np = pytest.importorskip("numpy")
TOOL = Path(__file__).resolve().parents[2] / "tools" / "train_eval" / "train.py"
# The smallest file of the shared database: 12 games of 1977.
GAMES = SHARED / "wthor" / "WTH_1977.wtb"

pytestmark = pytest.mark.skipif(not GAMES.exists(), reason="the shared tournament games are not beside the checkout")


def train(data, *args, env=None):
    proc = subprocess.run([sys.executable, str(TOOL), "--data", str(data), "--jobs", "2", *map(str, args)],
                          capture_output=True, text=True, env=env, timeout=300)  # fmt: skip
    assert proc.returncode == 0, proc.stderr
    return proc


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    """The positions of the 12 games, as the `wthor` stage keeps them."""
    root = tmp_path_factory.mktemp("train")
    (root / "wthor").mkdir()
    shutil.copy(GAMES, root / "wthor")
    import os

    train(root / "data", "wthor", env={**os.environ, "FLIPWISE_WTHOR": str(root / "wthor")})
    return root / "data"


def chunk(path):
    with np.load(path) as z:
        return {k: z[k] for k in z}


def board_of(own, opp):
    return Board.from_masks(int(own), int(opp), 1)


def test_positions_and_labels_of_the_games(data):
    z = chunk(data / "wthor" / "WTH_1977.npz")
    games = list(flipwise.records.read_wthor(GAMES))
    assert len(z["own"]) == sum(sum(m is not None for m in g.moves) for g in games)
    # Each position is the side to move's, labelled from its side.
    first = games[0]
    at = z["game"] == 0
    assert z["own"][at][0] == Board().black and z["label"][at][0] == first.theoretical_difference
    assert z["actual"][at][0] == first.difference


def test_solve_and_search_label_as_the_engine_scores_and_resume(data):
    train(data, "solve", "--empties", 10, "--size", 6)
    train(data, "search", "--empties", 28, "--depth", 3, "--size", 6, "--weights", shipped_weights_file(data))
    solved = chunk(data / "solved" / "wthor_e10_c000.npz")
    searched = chunk(data / "searched" / "wthor_e28_d3_c000.npz")
    assert len(solved["own"]) == len(searched["own"]) == 6
    for own, opp, label in zip(solved["own"], solved["opp"], solved["label"]):
        assert flipwise.solve(board_of(own, opp)).score == label
    for own, opp, score in zip(searched["own"], searched["opp"], searched["score"]):
        report = _flipwise.play_search(board_of(own, opp), 1, depth=3, weights=shipped_weights(), probcut=False)
        assert round(report["score"] * 100) == score
    # With --probcut the searches cut as the player does (at 32 empties, in
    # some of these twelve: their cuts change 5 scores with the shipped weights).
    train(data, "search", "--empties", 32, "--depth", 8, "--size", 12, "--probcut",
          "--weights", shipped_weights_file(data))  # fmt: skip
    cut = chunk(data / "searched" / "wthor_e32_d8p_c000.npz")
    boards = [board_of(own, opp) for own, opp in zip(cut["own"], cut["opp"])]
    with_cuts = [_flipwise.play_search(b, 1, depth=8, weights=shipped_weights())["score"] for b in boards]
    full = [_flipwise.play_search(b, 1, depth=8, weights=shipped_weights(), probcut=False)["score"] for b in boards]
    assert [round(s * 100) for s in with_cuts] == cut["score"].tolist()
    assert with_cuts != full
    # A second run finds its chunks done and labels nothing.
    before = (data / "log.jsonl").read_text()
    train(data, "solve", "--empties", 10, "--size", 6)
    assert (data / "log.jsonl").read_text() == before


def shipped_weights_file(data):
    path = data / "shipped.bin"
    if not path.exists():
        from importlib import resources

        path.write_bytes(resources.files("flipwise").joinpath("player_weights.bin").read_bytes())
    return path


def test_self_play_positions_are_searched_repeat_and_feed_a_fit(data, tmp_path):
    play = ("play", "--empties", 20, 24, "--depth", 3, "--games", 16, "--weights", shipped_weights_file(data))
    train(data, *play)
    train(tmp_path, *play)  # another folder: the same games, the same labels
    name = "searched/play_e20-24_d3p_c000.npz"
    z, again = chunk(data / name), chunk(tmp_path / name)
    assert all(np.array_equal(z[k], again[k]) for k in z)
    assert len(set(zip(z["own"].tolist(), z["opp"].tolist()))) > 16  # several positions of each game
    for own, opp, score in zip(z["own"], z["opp"], z["score"]):
        board = board_of(own, opp)
        assert 20 <= board.count(0) <= 24 and board.legal_moves()
        report = _flipwise.play_search(board, 1, depth=3, weights=shipped_weights(), probcut=True)
        assert round(report["score"] * 100) == score
    # A fit takes them only when weighed.
    for name, weight in (("unplayed", 0), ("played", 1)):
        train(data, "fit", "--name", name, "--width", 20, "--cap", 400, "--iters", 5, "--played-weight", weight)
    log = [json.loads(line) for line in (data / "log.jsonl").read_text().splitlines()]
    sizes = {e["name"]: e["train"] for e in log if e["stage"] == "fit" and e["index"] == 1}
    assert sizes["played"] - sizes["unplayed"] == len(z["own"])


def test_a_chunk_left_half_written_is_never_read(tmp_path, monkeypatch):
    """A labelling process stopped while it writes leaves a partial file
    (named NAME.tmp.npz by the tool's earlier versions): no fit reads it."""
    sys.path.insert(0, str(TOOL.parent))
    import chunks
    import train as tool

    monkeypatch.setattr(tool, "DATA", tmp_path)
    folder = tmp_path / "searched"
    folder.mkdir()
    board, other = Board().play("d3"), Board().play("c4")

    def save(path, board, score):
        chunks.save(path, own=np.array([board.white], np.uint64), opp=np.array([board.black], np.uint64),
                    score=np.array([score], np.int16), year=np.zeros(1, np.uint16))  # fmt: skip

    save(folder / "play_e20-24_d8p_c000.npz", board, 300)
    save(folder / "play_e20-24_d8p_c001.tmp.npz", other, 900)
    (folder / "play_e20-24_d8p_c002.npz.part").write_bytes(b"PK\3\4 cut short")
    assert sorted(f.name for f in folder.iterdir())[0] == "play_e20-24_d8p_c000.npz"
    got = tool.load_searched("play_")
    assert got["label"].tolist() == [3.0] and got["own"].tolist() == [board.white]


def test_a_dask_cluster_labels_as_local_processes_do(data, tmp_path):
    distributed = pytest.importorskip("dask.distributed")
    shutil.copytree(data / "wthor", tmp_path / "wthor")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as c:
        train(tmp_path, "--scheduler", c.scheduler_address, "search", "--empties", 28, "--depth", 3, "--size", 6,
              "--weights", shipped_weights_file(data))  # fmt: skip
        train(tmp_path, "--scheduler", c.scheduler_address, "solve", "--empties", 10, "--size", 6)
    train(data, "solve", "--empties", 10, "--size", 6)
    train(data, "search", "--empties", 28, "--depth", 3, "--size", 6, "--weights", shipped_weights_file(data))
    for name in ("solved/wthor_e10_c000.npz", "searched/wthor_e28_d3_c000.npz"):
        here, there = chunk(data / name), chunk(tmp_path / name)
        assert here.keys() == there.keys()
        for k in here:
            assert np.array_equal(here[k], there[k]), (name, k)


def test_fit_writes_weights_the_player_loads(data, tmp_path):
    train(data, "solve", "--empties", 10, "--size", 6)
    out = tmp_path / "w.bin"
    train(data, "fit", "--name", "smoke", "--width", 20, "--cap", 400, "--iters", 5, "--out", out,
          "--searched-weight", 1)  # fmt: skip
    weights = load_weights(out)
    log = [json.loads(line) for line in (data / "log.jsonl").read_text().splitlines()]
    assert [e["index"] for e in log if e["stage"] == "fit" and e["name"] == "smoke"] == [0, 1, 2, 3]
    move = flipwise.best_move(Board(), seconds=0.2, weights=weights)
    assert move.move in Board().legal_moves()


def test_a_fit_of_some_stages_keeps_the_others_of_its_base(data, tmp_path):
    sys.path.insert(0, str(TOOL.parent))
    import model

    shipped = Path(flipwise.__file__).parent / "player_weights.bin"
    out = tmp_path / "w.bin"
    train(data, "fit", "--name", "part", "--stages", 6, "--base", shipped, "--cap", 400, "--iters", 5, "--out", out)
    base, fitted = model.Model.read(shipped), model.Model.read(out)
    assert [np.array_equal(a, b) for a, b in zip(base.weights, fitted.weights)] == [s != 6 for s in range(16)]
    # Read back, a file writes as itself (in its own version); the fit keeps its base's probcut lines.
    version = model._header(shipped.read_bytes()).version
    assert model.weights_body(base.to_bytes(version=version)) == model.weights_body(shipped.read_bytes())
    assert load_weights(out).probcut == load_weights(shipped).probcut != []
    assert model.with_probcut(shipped.read_bytes(), model.probcut_of(shipped.read_bytes())) == shipped.read_bytes()


def test_networks_fit_over_a_base_and_a_stage_fitted_anew_drops_its_own(data, tmp_path):
    sys.path.insert(0, str(TOOL.parent))
    import model

    shipped = Path(flipwise.__file__).parent / "player_weights.bin"
    base = model.Model.read(shipped)
    has = [n is not None for n in base.networks]
    nets, refit = tmp_path / "nets.bin", tmp_path / "refit.bin"
    train(data, "net", "--name", "nets", "--base", shipped, "--stages", 6, 7, "--epochs", 1, "--out", nets)
    with_nets = model.Model.read(nets)
    # The linear weights are the base's; the stages asked for have a network of
    # their own, the others keep the base's.
    assert all(np.array_equal(a, b) for a, b in zip(base.weights, with_nets.weights))
    assert [n is not None for n in with_nets.networks] == [h or s in (6, 7) for s, h in enumerate(has)]
    for s, (old, new) in enumerate(zip(base.networks, with_nets.networks)):
        if old is not None:
            assert np.array_equal(old.E, new.E) == (s not in (6, 7))
    log = [json.loads(line) for line in (data / "log.jsonl").read_text().splitlines()]
    assert sorted(e["index"] for e in log if e["stage"] == "net" and e["name"] == "nets") == [6, 7]
    assert load_weights(nets).probcut == load_weights(shipped).probcut
    # The player plays by it, network and all.
    (moves, _, _), = flipwise.random_games(1, seed=3)
    board = Board()
    for move in moves[:34]:  # 26-28 empties: stage 6 or 7
        board = board.play(move) if not board.must_pass else board.pass_turn().play(move)
    own, opp = (board.black, board.white) if board.player == 1 else (board.white, board.black)
    assert _flipwise.play_evaluate([own], [opp], load_weights(nets)) == pytest.approx(
        (with_nets.predict_quantised(np.array([own], np.uint64), np.array([opp], np.uint64)) / model.SCALE).tolist())
    # A network learns what its stage's linear weights leave over: refitted, the stage loses it.
    train(data, "fit", "--name", "over-nets", "--stages", 7, "--base", nets, "--cap", 400, "--iters", 5, "--out", refit)
    assert [n is not None for n in model.Model.read(refit).networks] == [h or s == 6 for s, h in enumerate(has)]
    # A stage's network of another shape sits beside the base's; without
    # them, the file has only the stages fitted.
    wide, narrow = tmp_path / "wide.bin", tmp_path / "narrow.bin"
    train(data, "net", "--name", "narrow", "--base", nets, "--stages", 8, "--net-width", 8, "--epochs", 1, "--out", wide)
    shapes = [n and n.E.shape[1] for n in model.Model.read(wide).networks]
    assert shapes == [8 if s == 8 else n and n.E.shape[1] for s, n in enumerate(with_nets.networks)]
    train(data, "net", "--name", "narrow-anew", "--base", nets, "--without-networks", "--stages", 8, "--net-width", 8,
          "--epochs", 1, "--out", narrow)  # fmt: skip
    shapes = [n and n.E.shape[1] for n in model.Model.read(narrow).networks]
    assert shapes == [8 if s == 8 else None for s in range(16)]
    assert _flipwise.play_evaluate([own], [opp], load_weights(wide)) == _flipwise.play_evaluate(
        [own], [opp], load_weights(nets))  # stage 6 or 7 kept as it was
    assert flipwise.best_move(Board(), seconds=0.1, weights=load_weights(narrow)).move in Board().legal_moves()


@pytest.mark.parametrize("widths, shape", [([16], (32, 16)), ([8, 16], (24, 16))], ids=["one width", "a width each"])
def test_members_fitted_apart_give_their_stage_their_mean(data, tmp_path, widths, shape):
    sys.path.insert(0, str(TOOL.parent))
    import model
    import network
    import train as tool

    shipped = Path(flipwise.__file__).parent / "player_weights.bin"
    out = tmp_path / "members.bin"
    name = f"members_{len(widths)}"
    args = ["net", "--name", name, "--base", shipped, "--stages", 7, "--net-width", *widths, "--hidden", 8,
            "--epochs", 1, "--members", 2, "--out", out]  # fmt: skip
    train(data, *args)
    folder = data / "fits" / name
    nets = [tool.load_network(folder / f"net_07_m{k}.npz") for k in (0, 1)]
    assert [n.width for n in nets] == widths * (2 // len(widths))
    assert not np.array_equal(nets[0].E[:, :8], nets[1].E[:, :8])  # seeds 1 and 2
    # The stage's network computes the members' mean: rows side by side,
    # each member's hidden units reading its own.
    stage = model.Model.read(out).networks[7]
    assert (stage.E.shape[1], len(stage.w3)) == shape
    rng = np.random.default_rng(4)
    slots = nets[0].E.shape[0]
    idx, feats = rng.integers(0, slots, (200, 46)), rng.integers(-9, 9, (200, 4)).astype(np.float64)
    both = network.average(nets).predict(idx, feats)
    assert both == pytest.approx((nets[0].predict(idx, feats) + nets[1].predict(idx, feats)) / 2, abs=1e-4)
    # A member lost is fitted again, the same.
    (folder / "net_07_m1.npz").unlink()
    (folder / "net_07.npz").unlink()
    again = tmp_path / "again.bin"
    train(data, *args[:-1], again)
    assert again.read_bytes() == out.read_bytes()


@pytest.mark.parametrize("widths", [[16], [8, 16], [16, 16, 32]], ids=["one", "two", "three"])
def test_a_mean_parts_into_its_members_again(widths):
    """What `single` starts from: a stage's mean of networks as the file holds
    it, parted into its members, each as quantised alone (the output's
    weights within the rounding of the mean's share of them)."""
    sys.path.insert(0, str(TOOL.parent))
    import model
    import network
    from patterns import DEFAULT_FEATURES, DEFAULT_PATTERNS

    layout = model.Model(4, DEFAULT_FEATURES, DEFAULT_PATTERNS, [])
    rows = np.concatenate(layout.slot_rows())
    config_of_slot = np.zeros(rows.max() + 1, np.int64)
    config_of_slot[rows] = np.arange(len(rows))
    rng = np.random.default_rng(9)
    f = len(DEFAULT_FEATURES)
    nets = [network.Network(E=rng.normal(0, 0.1, (len(config_of_slot), w)), b1=rng.normal(0, 0.3, w),
                            W2=rng.normal(0, 0.5, (8, w)), W2f=rng.normal(0, 0.05, (8, f)), b2=rng.normal(0, 0.3, 8),
                            w3=rng.normal(0, 3, 8), b3=0.5) for w in widths]  # fmt: skip
    mean = network.quantise(network.average(nets) if len(nets) > 1 else nets[0], layout.slot_rows(), model.SCALE)
    parted = network.members_of(mean, config_of_slot, model.SCALE)
    assert [m.width for m in parted] == widths
    for alone, back in zip(nets, parted):
        a, b = (network.quantise(n, layout.slot_rows(), model.SCALE) for n in (alone, back))
        for k in ("E", "b1", "W2", "W2f", "b2"):
            assert np.array_equal(getattr(a, k), getattr(b, k)), k
        assert np.abs(a.w3.astype(int) - b.w3).max() <= len(nets) // 2


def test_calibrate_leaves_a_stage_no_mean_error_on_its_exact_positions(data, tmp_path):
    sys.path.insert(0, str(TOOL.parent))
    import model

    shipped = Path(flipwise.__file__).parent / "player_weights.bin"
    out = tmp_path / "calibrated.bin"
    train(data, "calibrate", "--base", shipped, "--stages", 6, "--out", out)
    # Stage 6's exact positions here: the twelve games' at 24 empties.
    z = chunk(data / "wthor" / "WTH_1977.npz")
    at = z["empties"] == 24
    base, calibrated = model.Model.read(shipped), model.Model.read(out)
    error = lambda m: (m.predict_quantised(z["own"][at], z["opp"][at]) / model.SCALE - z["label"][at]).mean()  # noqa: E731
    assert abs(error(base)) > 0.5 and abs(error(calibrated)) <= 0.5 / model.SCALE
    # One weight of one stage moved; the rest and probcut's lines as they were.
    moved = [s for s in range(base.stages) if not np.array_equal(base.weights[s], calibrated.weights[s])]
    assert moved == [6] and np.flatnonzero(base.weights[6] != calibrated.weights[6]).tolist() == [0]
    assert load_weights(out).probcut == load_weights(shipped).probcut
    entry = json.loads((data / "log.jsonl").read_text().splitlines()[-1])
    assert entry["stage"] == "calibrate" and entry["positions"] == int(at.sum())


def test_decay_shrinks_the_rows_no_position_reads_alike():
    sys.path.insert(0, str(TOOL.parent))
    import network

    rng = np.random.default_rng(2)
    # Slots 0-29 are read, 30-39 never.
    idx, feats = rng.integers(0, 30, (3000, 6)), np.ones((3000, 1))
    y, sw = rng.normal(0, 3, 3000), np.ones(3000)
    kept = network.fit(idx, feats, y, sw, 40, width=8, hidden=4, epochs=2, batch=256)
    decayed = network.fit(idx, feats, y, sw, 40, width=8, hidden=4, epochs=2, batch=256, decay=2.0)
    ratio = decayed.E[30:] / kept.E[30:]
    assert 0 < ratio.min() and ratio.max() < 0.99
    assert ratio == pytest.approx(np.full_like(ratio, ratio[0, 0]), rel=1e-4)
    assert not np.allclose(decayed.E[:30], kept.E[:30])


# Every size of the recipe at a handful: each step runs, on the 12 games.
SMOKE = {"size": 6, "low_chunks": 1, "mid_chunks": 1, "e21_chunks": 1, "random_chunks": 1, "linear_cap": 400,
         "linear_iters": 2, "up_chunks": 1, "up_depth": 2, "up_cap": 400, "up_iters": 2, "net_cap": 400,
         "net_epochs": 1, "net_width": 8, "probcut_chunks": 1, "probcut_size": 12, "probcut_depth": 4,
         "d8_chunks": 1, "d8_depth": 2, "play_chunks": 1, "play_games": 8, "play_depth": 2, "final_cap": 400,
         "final_epochs": 1, "width_3": 8, "width_4": 8, "width_6": 8, "members_5": 2, "widths_5": "8 16",
         "member_5": 1, "single_epochs": 1}  # fmt: skip


@pytest.mark.skipif(bool(os.environ.get("FLIPWISE_SANITIZED")), reason="a whole pipeline of fits: slow when sanitized")
def test_the_recipe_makes_weights_from_nothing_and_resumes(tmp_path):
    sys.path.insert(0, str(TOOL.parent))
    import model

    (tmp_path / "wthor").mkdir()
    shutil.copy(GAMES, tmp_path / "wthor")
    env = {**os.environ, "FLIPWISE_WTHOR": str(tmp_path / "wthor")}
    data = tmp_path / "data"

    def recipe(**changes):
        sets = [a for k, v in {**SMOKE, **changes}.items() for a in ("--set", f"{k}={v}")]
        return train(data, "recipe", *sets, env=env)

    def steps():
        log = [json.loads(line) for line in (data / "log.jsonl").read_text().splitlines()]
        return [e["step"] for e in log if e["stage"] == "recipe"]

    recipe()
    made = steps()
    assert made[:2] == ["games", "solved_low"] and made[-1] == "shipped" and len(set(made)) == len(made)
    shipped = data / "recipe" / "shipped.bin"
    widths = [n and n.E.shape[1] for n in model.Model.read(shipped).networks]
    assert widths == [None] * 3 + [8, 8, 16, 8] + [None] * 9  # stage 5 one network: the second member of 8 and 16
    assert flipwise.best_move(Board(), seconds=0.1, weights=load_weights(shipped)).move in Board().legal_moves()
    # Run again, nothing is redone; a setting changed redoes its step and
    # those after it that read what it wrote.
    recipe()
    assert steps() == made
    recipe(final_epochs=2)
    assert steps()[len(made):] == ["final_5", "final_6", "final_4", "final_3", "calibrated", "single_5",
                                   "shipped_scores", "shipped"]  # fmt: skip
    proc = subprocess.run([sys.executable, str(TOOL), "--data", str(data), "recipe", "--set", "sizes=1"],
                          capture_output=True, text=True)  # fmt: skip
    assert proc.returncode != 0 and "no setting sizes" in proc.stderr
