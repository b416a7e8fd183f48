"""flipwise match against real engines (gtp-rhino, flipwise gtp itself) and
against engines that crash, hang or cheat; and the Elo arithmetic."""
import math
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

from flipwise import BLACK, WHITE, Board
from flipwise.records import ggf
from flipwise.protocols.elo import describe, estimate, format_elo
from flipwise.records.pgn import tag_value

RHINO = shutil.which("gtp-rhino") or shutil.which("gtp-rhino", path="/usr/games")
HERE = Path(__file__).parent


def match(tmp_path, engine, *args, timeout=600, path=None):
    env = dict(os.environ, XDG_DATA_HOME=str(tmp_path / "xdg"), HOME=str(tmp_path / "home"))
    if path is not None:
        env["PATH"] = path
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
        ("flood", "an answer of more than 1 MB to 'genmove white'"),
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
        (1, 1, 0, 0.0, -392.5, 392.5),  # one game each way: wide, yet bounded
        (30, 10, 0, 190.8, 69.0, 312.7),  # the Wilson interval of 0.75 over 40 games: 0.599 to 0.858
        (10, 30, 0, -190.8, -312.7, -69.0),
        (10, 10, 20, 0.0, -73.8, 73.8),  # draws narrow it: a game's variance is 0.25 - d/4
        (0, 0, 20, 0.0, 0.0, 0.0),  # all draws: no spread at all
        (20, 0, 0, math.inf, 286.6, math.inf),  # at least a share of 20/(20 + 1.96²)
        (0, 20, 0, -math.inf, -math.inf, -286.6),
    ],
)
def test_elo_and_its_interval(wins, losses, draws, elo, low, high):
    found = estimate(wins, losses, draws)
    assert found is not None
    for got, want in ((found.elo, elo), (found.low, low), (found.high, high)):
        assert got == pytest.approx(want, abs=0.1)


def test_no_games_no_elo():
    assert estimate(0, 0, 0) is None and describe(0, 0, 0) is None


@pytest.mark.parametrize(
    "wins, losses, draws, text",
    [
        (4, 0, 0, "more than +7 (every game won; 95% confidence)"),
        (0, 20, 0, "less than -287 (every game lost; 95% confidence)"),
        (0, 0, 6, "+0 (every game drawn)"),
        (19, 1, 0, "+512 (95% interval +204 to +819)"),  # bounded as 20 won is: never +inf
        (3, 0, 1, "+338 (95% interval -33 to +448)"),
    ],
)
def test_elo_as_a_match_reports_it(wins, losses, draws, text):
    assert describe(wins, losses, draws) == text


STARTS = [
    ("{tmp}/no-such-engine --level 3", "{tmp}/no-such-engine: cannot start '{tmp}/no-such-engine --level 3': "
     "No such file or directory"),
    ("no-such-engine -l 2", "no-such-engine: cannot start 'no-such-engine -l 2': not found on PATH"),
    # It may be gone before it is asked its name, or as it is asked.
    (f"{sys.executable} -c 'import sys; sys.exit(\"bad option\")'",
     f"{sys.executable}: the engine exited (status 1) during 'name' (bad option)|"
     f"{sys.executable}: the engine died before 'name' (bad option)"),
]
if os.access("/usr/games/gtp-rhino", os.X_OK):
    STARTS.append(("gtp-rhino -l 2", "gtp-rhino: cannot start 'gtp-rhino -l 2': not found on PATH, but there is "
                   "/usr/games/gtp-rhino (give its full path, or add /usr/games to PATH)"))


@pytest.mark.parametrize("engine, message", STARTS)
def test_an_engine_that_cannot_start_is_reported_once(tmp_path, engine, message):
    engine, message = engine.format(tmp=tmp_path), message.format(tmp=tmp_path)
    # PATH as root has it: /usr/games left out.
    proc = match(tmp_path, engine, "--games", 3, path="/usr/sbin:/usr/bin:/sbin:/bin")
    assert proc.returncode == 1 and proc.stdout == "", proc.stdout + proc.stderr
    assert len(proc.stderr.splitlines()) == 1, proc.stderr
    assert proc.stderr in [f"flipwise: error: {one}\n" for one in message.split("|")]


def test_an_engine_name_cannot_add_lines_or_tags_to_the_pgn(tmp_path):
    records = tmp_path / "games.pgn"
    name = r'evil\n[Result "1-0"]\x07 C:\\bin'
    proc = match(tmp_path, f"{sys.executable} {HERE / 'faulty_gtp.py'} illegal '{name}'", "--games", 1,
                 "--time", 0.02, "--pgn", records)
    # Its name is one line of plain text wherever it is shown, and a PGN string in a tag.
    assert "game 1 stopped: evil [Result \"1-0\"] C:\\bin: the engine played the illegal move" in proc.stdout
    tags = [line for line in records.read_text().splitlines() if line.startswith("[")]
    assert [tag.split()[0] for tag in tags] == ["[Event", "[Date", "[Round", "[Black", "[White", "[Result"]
    assert tags[4] == r'[White "evil [Result \"1-0\"] C:\\bin"]' and tags[5] == '[Result "*"]'


@pytest.mark.parametrize(
    "value, text",
    [
        ("GTP GRhino 0.16.1", "GTP GRhino 0.16.1"),
        ('say "hi"', r'say \"hi\"'),
        ("C:\\engines\\", r"C:\\engines\\"),
        ("two\nlines\r\n", "two lines  "),
        ("tab\tbell\x07nul\x00", "tab bell nul "),
        ("line\u2028sep\x85", "line sep "),
        ("moteur ünïcode", "moteur ünïcode"),
    ],
)
def test_pgn_tag_values_are_escaped(value, text):
    assert tag_value(value) == text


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


def test_a_clock_match_reports_each_sides_time_used(tmp_path):
    records = tmp_path / "games.ggf"
    # At its own 0.5 s a move the other side would take 12 s a game: it keeps to the clock it is told.
    opponent = f"{sys.executable} -m flipwise gtp --no-data --no-book --time 0.5"
    proc = match(tmp_path, opponent, "--games", 2, "--clock", 3, "--no-book", "--ggf", records)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    games = [line for line in proc.stdout.splitlines() if line.startswith("game ")]
    used = [re.search(r"time used: flipwise ([\d.]+) s, flipwise 0\.1\.0 ([\d.]+) s$", line) for line in games]
    assert len(used) == 2 and all(used), proc.stdout
    # Our side spends most of its clock, and never all of it.
    assert all(1.0 < float(found.group(1)) < 3.0 for found in used), proc.stdout
    assert re.search(r"^clock used per game: flipwise [\d.]+ s \(\d+%\), flipwise 0\.1\.0 [\d.]+ s \(\d+%\) of 3 s$",
                     proc.stdout, re.M), proc.stdout  # fmt: skip
    assert "lost on time: flipwise 0, flipwise 0.1.0 0\n" in proc.stdout
    assert all(game.tags["TI"] == "0:03/0:00/" for game in finished_games(records))


def test_an_opponent_past_its_clock_loses_on_time(tmp_path):
    """Without a clock a silent engine's game is not counted; with one, it is lost."""
    proc = match(tmp_path, f"{sys.executable} {HERE / 'faulty_gtp.py'} hang", "--games", 2, "--clock", 1,
                 "--move-timeout", 1, "--time", 0.02)  # fmt: skip
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "game 1/2: flipwise black, 4-1 after 1 moves: flipwise wins on time" in proc.stdout
    assert "flipwise against faulty: 2 games: 2 won, 0 lost, 0 drawn\n" in proc.stdout
    assert "lost on time: flipwise 0, faulty 2" in proc.stdout


def test_an_increment_needs_a_clock(tmp_path):
    proc = match(tmp_path, "gtp-rhino", "--increment", 1)
    assert proc.returncode != 0 and "--increment needs --clock" in proc.stderr
