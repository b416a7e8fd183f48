"""flipwise match against real engines (gtp-rhino, flipwise gtp itself) and
against engines that crash, hang or cheat; and the Elo arithmetic."""
import math
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

from flipwise import BLACK, WHITE, Board
from flipwise.records import ggf
from flipwise.protocols.elo import estimate, format_elo

RHINO = shutil.which("gtp-rhino") or shutil.which("gtp-rhino", path="/usr/games")
HERE = Path(__file__).parent


def match(tmp_path, engine, *args, timeout=600):
    env = dict(os.environ, XDG_DATA_HOME=str(tmp_path / "xdg"), HOME=str(tmp_path / "home"))
    return subprocess.run(
        [sys.executable, "-m", "flipwise", "match", engine, "--no-data", *map(str, args)],
        capture_output=True, text=True, env=env, timeout=timeout,
    )  # fmt: skip


def finished_games(path):
    """The records of a --ggf file, each checked legal move by move and played out."""
    games = [ggf.parse(line) for line in path.read_text().splitlines()]
    assert all(game.position().game_over for game in games)
    return games


@pytest.mark.slow
@pytest.mark.skipif(RHINO is None, reason="gtp-rhino (Debian package grhino) is not installed")
def test_a_match_against_gtp_rhino_plays_legal_games_both_ways(tmp_path):
    records = tmp_path / "games.ggf"
    proc = match(tmp_path, f"{RHINO} -l 1", "--games", 2, "--time", 0.1, "--opening-moves", 4,
                 "--seed", 7, "--ggf", records)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0].startswith("game 1/2: flipwise black, ") and lines[1].startswith("game 2/2: flipwise white, ")
    assert lines[2].startswith("flipwise against GTP GRhino 0.16.1: 2 games: ")
    assert lines[3].startswith("mean disc difference: ") and lines[4].startswith("Elo difference: ")
    assert lines[5].startswith("time per move: flipwise ") and "GTP GRhino" in lines[5]
    first, second = finished_games(records)
    assert (first.black, first.white, second.black, second.white) == (
        "flipwise", "GTP GRhino 0.16.1", "GTP GRhino 0.16.1", "flipwise")
    # The same random opening, once with each colour.
    assert [m.move for m in first.moves[:4]] == [m.move for m in second.moves[:4]]


def test_a_match_against_flipwise_gtp_writes_pgn(tmp_path):
    records = tmp_path / "games.pgn"
    opponent = f"{sys.executable} -m flipwise gtp --no-data --time 0.02"
    proc = match(tmp_path, opponent, "--games", 1, "--time", 0.02, "--pgn", records)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    text = records.read_text()
    assert '[Black "flipwise"]' in text and '[White "flipwise 0.1.0"]' in text
    result = text.split('[Result "')[1].split('"')[0]
    assert result in ("1-0", "0-1", "1/2-1/2") and text.rstrip().endswith(result)


@pytest.mark.parametrize(
    "fault, message",
    [
        ("exit", "the engine exited (status 3) during 'genmove white' (faulty: giving up)"),
        ("hang", "no answer to 'genmove white' within 2 s"),
        ("illegal", "the engine played the illegal move 'A1' as white"),
        ("babble", "not a GTP answer to 'genmove white': 'hello there'"),
    ],
)
def test_a_failing_opponent_costs_only_its_game(tmp_path, fault, message):
    records = tmp_path / "games.ggf"
    started = time.monotonic()
    proc = match(tmp_path, f"{sys.executable} {HERE / 'faulty_gtp.py'} {fault}", "--games", 2, "--time", 0.02,
                 "--move-timeout", 2, "--ggf", records)
    assert time.monotonic() - started < 120
    assert proc.returncode == 1 and "Traceback" not in proc.stderr, proc.stderr
    out = proc.stdout
    # Game 1 stops at the opponent's first move; game 2 is still played (and stops too).
    assert f"  game 1 stopped: faulty: {message}" in out
    assert "game 2/2: flipwise white, 2-2 after 0 moves: not counted" in out
    assert "flipwise against faulty: 0 games: 0 won, 0 lost, 0 drawn (2 not finished)" in out
    first, second = [ggf.parse(line) for line in records.read_text().splitlines()]
    assert len(first.moves) == 1 and first.moves[0].color == BLACK and not second.moves


@pytest.mark.parametrize(
    "wins, losses, draws, elo, low, high",
    [
        (1, 1, 0, 0.0, -math.inf, math.inf),  # one game each way: nothing is known
        (30, 10, 0, 190.8, 82.0, 353.1),  # score 0.75 ± 1.96·sqrt(0.75·0.25/40)
        (10, 30, 0, -190.8, -353.1, -82.0),
        (0, 0, 20, 0.0, 0.0, 0.0),  # all draws: no spread at all
        (20, 0, 0, math.inf, math.inf, math.inf),
    ],
)
def test_elo_and_its_interval(wins, losses, draws, elo, low, high):
    found = estimate(wins, losses, draws)
    assert found is not None
    for got, want in ((found.elo, elo), (found.low, low), (found.high, high)):
        assert got == pytest.approx(want, abs=0.1)


def test_no_games_no_elo():
    assert estimate(0, 0, 0) is None


def test_an_engine_that_cannot_start_is_reported(tmp_path):
    proc = match(tmp_path, str(tmp_path / "no-such-engine") + " --level 3", "--games", 1)
    assert proc.returncode == 1 and "Traceback" not in proc.stderr, proc.stderr
    assert "game 1 stopped: no-such-engine: cannot start" in proc.stdout.replace(str(tmp_path) + "/", "")
    assert "0 games: 0 won, 0 lost, 0 drawn (1 not finished)" in proc.stdout


@pytest.mark.parametrize("value, text", [(-0.0, "+0"), (-0.4, "+0"), (190.8, "+191"), (-75.5, "-76"),
                                         (math.inf, "+inf"), (-math.inf, "-inf")])
def test_elo_as_printed(value, text):
    assert format_elo(value) == text


def test_record_writes_the_games_as_ggf_with_the_times(tmp_path):
    records = tmp_path / "games.ggf"
    opponent = f"{sys.executable} -m flipwise gtp --no-data --time 0.02"
    proc = match(tmp_path, opponent, "--games", 2, "--time", 0.02, "--record", records)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    for game, ours in zip(finished_games(records), (BLACK, WHITE)):
        assert {game.black, game.white} == {"flipwise", "flipwise 0.1.0"}
        assert all(m.seconds is not None for m in game.moves if m.move is not None)
        assert game.moves[0].color == BLACK and (game.black == "flipwise") == (ours == BLACK)
