"""The command line, each command run as a user runs it: in a subprocess, on a
data file of its own (the user's real data directory is never touched)."""
import json
import math
import os
import re
import resource
import subprocess
import sys
import sysconfig
import warnings

import pytest

import flipwise
from aifile import parse
from flipwise import WHITE, Board, Game
from flipwise.notation import player_name
from flipwise.records import ggf
from games import game_to_choice
from terminal import on_a_terminal

START = Board().to_text()
ENDGAME = "XXXXXXXXOOOOOOO-OOOOXOOXOXOXOOOXOXOOOOOXOXOOOOOX-XOXOOOXXOOOOOOX"  # a7, white passes, h2
MIDGAME = "f5f6e6f4g6d7c3c5d3g4c6c4e8g7f3"  # 45 empty squares


def run(tmp_path, *args, stdin="", limit_file_size=None, timeout=300):
    env = dict(os.environ, XDG_DATA_HOME=str(tmp_path / "xdg"), HOME=str(tmp_path / "home"))

    def limit():
        if limit_file_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))

    return subprocess.run(
        [sys.executable, "-m", "flipwise", *map(str, args)], input=stdin, capture_output=True,
        text=True, env=env, timeout=timeout, preexec_fn=limit,
    )  # fmt: skip


def ok(proc):
    assert proc.returncode == 0, proc.stderr
    assert "Traceback" not in proc.stderr
    return proc


def loadable(path):
    """The entries of a whole AI data file that the engine takes without a word."""
    _, entries, count = parse(path.read_bytes())
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        flipwise.init(str(path))
    return count


def engine_answer(board, depth):
    flipwise.init(os.devnull + ".missing")
    return flipwise.minimax_moves(board.to_list(), board.player, depth, -math.inf, math.inf)


def test_best_prints_the_board_moves_and_score_and_keeps_the_table(tmp_path):
    data = tmp_path / "ai.bin"
    proc = ok(run(tmp_path, "best", "start", "--depth", 3, "--data", data))
    assert " 4  . . . O X . . .  4" in proc.stdout
    assert "black to move, depth 3\nbest: d3 c4 f5 e6\nscore: " in proc.stdout
    assert f"AI data: {data} (new file)" in proc.stderr
    entries = loadable(data)
    assert entries > 0 and f"AI data saved: {data} ({entries:,} entries)" in proc.stderr
    again = ok(run(tmp_path, "best", "start", "--depth", 3, "--data", data))
    assert f"AI data: {data} ({entries:,} entries loaded)" in again.stderr
    assert again.stdout == proc.stdout


AFTER_D3 = Board().play("d3")


@pytest.mark.parametrize(
    "position, side, board",
    [
        ("start", "black", Board()),
        (AFTER_D3.to_text(), "white", AFTER_D3),  # begins with "-", like an option
        (AFTER_D3.to_text().replace("-", ".").replace("X", "*"), "O", AFTER_D3),
        ("\n".join(AFTER_D3.to_text()[i : i + 8] for i in range(0, 64, 8)), "w", AFTER_D3),
    ],
    ids=["start", "dashes", "dots and stars", "eight lines"],
)
def test_best_json_is_the_engines_answer(tmp_path, position, side, board):
    proc = ok(run(tmp_path, "best", position, "--side", side, "--depth", 4, "--json", "--no-data"))
    got = json.loads(proc.stdout)
    want = engine_answer(board, 4)
    assert got == {
        "position": board.to_text(),
        "player": "black" if board.player == 1 else "white",
        "depth": 4,
        "moves": [flipwise.square_name(m) for m in want["moves"]],
        "coords": [list(m) for m in want["moves"]],
        "val": want["val"],
        "legal": [flipwise.square_name(m) for m in board.legal_moves()],
        "state": "move",
        "data": None,
    }
    assert "AI data: none (--no-data)" in proc.stderr
    assert not (tmp_path / "xdg").exists() and not (tmp_path / "home").exists()


def test_the_default_data_file_is_in_the_xdg_data_directory(tmp_path):
    default = tmp_path / "xdg" / "flipwise" / "ai-data.bin"
    proc = ok(run(tmp_path, "best", "start", "--depth", 2))
    assert f"AI data: {default} (new file)" in proc.stderr
    assert loadable(default) > 0


def test_selfplay_plays_whole_games_and_data_summarises_the_file(tmp_path):
    data = tmp_path / "ai.bin"
    proc = ok(run(tmp_path, "selfplay", "--games", 2, "--depth", 2, "--seed", 7, "--data", data))
    out = proc.stdout
    assert "game 1/2: black " in out and "game 2/2: black " in out
    result = next(line for line in out.splitlines() if line.startswith("  result: "))
    won = [int(w.split()[-1].rstrip(",")) for w in result.split(" (")[0].split(", ")]
    assert sum(won) == 2
    entries = loadable(data)
    assert f"  table: {entries:,} entries, {data.stat().st_size:,} bytes in {data}" in out

    summary = ok(run(tmp_path, "data", "--data", data)).stdout
    assert ok(run(tmp_path, "data", data)).stdout == summary
    assert f"  bytes: {data.stat().st_size:,}\n" in summary
    assert f"  entries: {entries:,}\n  loads: yes\n" in summary
    by_depth = summary.split("Entries by depth")[1].split("Entries by flag")[0]
    assert sum(int(line.split()[1].replace(",", "")) for line in by_depth.splitlines()[1:]) == entries
    assert "'L' lower bound" in summary and "'U' upper bound" in summary


def test_a_refused_data_file_is_kept_aside_and_reported(tmp_path):
    data = tmp_path / "ai.bin"
    data.write_bytes(b"not AI data at all")
    summary = run(tmp_path, "data", "--data", data)
    assert summary.returncode == 1 and "  loads: no (bad magic: not an AI data file)" in summary.stdout
    proc = ok(run(tmp_path, "best", "start", "--depth", 2, "--data", data))
    assert f"flipwise: warning: AI data file '{data}' was not loaded (bad magic" in proc.stderr
    assert f"the refused AI data file was kept as {data}.refused" in proc.stderr
    assert (tmp_path / "ai.bin.refused").read_bytes() == b"not AI data at all"
    assert loadable(data) > 0


def test_play_against_the_engine_from_piped_input(tmp_path):
    data = tmp_path / "ai.bin"
    proc = ok(run(tmp_path, "play", "--depth", 2, "--seed", 1, "--data", data, stdin="zz\nd4\nmoves\nd3\n"))
    out = proc.stdout
    assert "'zz' is not a square; squares are named a1 to h8" in out
    assert "d4 is not a legal move; legal: d3 c4 f5 e6" in out
    assert "Legal moves: d3 c4 f5 e6" in out
    assert "You play d3, turning 1 disc." in out and "The engine plays " in out
    assert out.count("    a b c d e f g h\n") == 2 * 3  # drawn at the start and after each move
    assert out.rstrip().endswith("Game stopped.")  # the input ran out
    assert loadable(data) > 0


@pytest.mark.parametrize(
    "color, stdin, expected",
    [
        ("black", "a7\nh2\n", ["You play a7", "white (the engine) has no legal move and passes.",
                               "You play h2", "Game over: black 35, white 29: you win."]),
        ("white", "", ["The engine plays a7", "white (you) has no legal move and passes.",
                       "The engine plays h2", "Game over: black 35, white 29: the engine wins."]),
    ],
)
def test_play_to_the_end_with_a_pass(tmp_path, color, stdin, expected):
    proc = ok(run(tmp_path, "play", "--position", ENDGAME, "--color", color, "--no-data", stdin=stdin))
    at = 0
    for line in expected:  # each in this order
        at = proc.stdout.index(line, at) + len(line)


@pytest.mark.parametrize(
    "args, status, message",
    [
        (["best", "XO"], 2, "argument position: a position has 64 squares, got 2"),
        (["best", START[:-1] + "Q"], 2, "'Q' at h8 is not a square of a position"),
        (["best", "start", "--side", "red"], 2, "'red' is not a side; use black (X) or white (O)"),
        (["best", "start", "--depth", "deep"], 2, "depth must be a whole number from -1"),
        (["play", "--depth", "0"], 2, "depth 0 only scores a position"),
        (["selfplay", "--games", "0"], 2, "expected a whole number, 1 or more, got '0'"),
        (["solve", "start", "--threads", "5000"], 2, "argument --threads: expected at most 256 threads, got '5000'"),
        (["best", "start", "--no-data", "--data", "x.bin"], 2, "not allowed with argument"),
        (["fly"], 2, "invalid choice: 'fly'"),
        (["best", "start", "--data", "{tmp}/a-file/ai.bin"], 1, "cannot create the folder of the AI data file"),
        (["selfplay", "--data", "{tmp}"], 1, "the AI data file {tmp} is a directory"),
        (["data", "--data", "{tmp}/missing.bin"], 1, "no AI data file at {tmp}/missing.bin"),
        (["data", "--no-data"], 1, "--no-data leaves none"),
        # A solve beyond what finishes in minutes, refused; with a time, stopped at it.
        (["solve", "start"], 1, "60 empty squares: too many to solve with no time limit (at most 30); give --time"),
        (["solve", MIDGAME], 1, "45 empty squares: too many"),
        (["solve", MIDGAME + "c7h4b2g5h3b4f2e7e3g8a4c2c8b5"], 1, "31 empty squares: too many"),
        (["solve", MIDGAME, "--time", "0.2"], 1, "not solved: stopped at the 0.2 s given"),
        (["solve", MIDGAME, "--seconds", "0.2"], 1, "not solved: stopped at the 0.2 s given"),
        (["data", "{tmp}/missing.bin"], 1, "no AI data file at {tmp}/missing.bin"),
        (["data", "{tmp}/a-file", "--data", "{tmp}/a-file"], 1, "PATH or --data (or --no-data), not both"),
        (["data", "{tmp}/a-file", "{tmp}/b-file"], 2, "unrecognized arguments: {tmp}/b-file"),
    ],
)
def test_errors_are_one_line_and_a_failing_status(tmp_path, args, status, message):
    (tmp_path / "a-file").write_text("")
    proc = run(tmp_path, *[a.format(tmp=tmp_path) for a in args])
    assert proc.returncode == status
    assert proc.stderr.count("\n") == 1 and proc.stderr.startswith("flipwise")
    assert message.format(tmp=tmp_path) in proc.stderr


def test_a_save_that_fails_is_an_error_and_keeps_the_old_file(tmp_path):
    data = tmp_path / "ai.bin"
    ok(run(tmp_path, "best", "start", "--depth", 1, "--data", data))
    before = data.read_bytes()
    proc = run(tmp_path, "best", "start", "--depth", 6, "--data", data, limit_file_size=len(before) + 100)
    assert proc.returncode == 1 and "Traceback" not in proc.stderr
    assert proc.stderr.splitlines()[-1] == f"flipwise: error: cannot save the AI data file {data}: File too large"
    assert data.read_bytes() == before


def test_the_console_script():
    script = os.path.join(sysconfig.get_path("scripts"), "flipwise")
    proc = subprocess.run([script, "--version"], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0 and proc.stdout == f"flipwise {flipwise.__version__}\n"


def perfect(board):
    """The side to move's final disc difference under perfect play, by brute force."""
    if board.game_over:
        mine, theirs = board.count(board.player), board.count(board.opponent)
        return mine - theirs + (board.count(0) if mine > theirs else -board.count(0) if mine < theirs else 0)
    if board.must_pass:
        return -perfect(board.pass_turn())
    return max(-perfect(board.play(m)) for m in board.legal_moves())


def test_solve_prints_the_exact_result(tmp_path):
    board = Board(ENDGAME)
    best = [m for m in board.legal_moves() if -perfect(board.play(m)) == perfect(board)]
    data = json.loads(ok(run(tmp_path, "solve", ENDGAME, "--json")).stdout)
    assert data["score"] == perfect(board)
    assert data["moves"] == [flipwise.square_name(m) for m in best]
    assert data["state"] == "move" and data["nodes"] > 0
    two = json.loads(ok(run(tmp_path, "solve", ENDGAME, "--json", "--threads", "2")).stdout)
    assert (two["score"], two["moves"]) == (data["score"], data["moves"])
    one = json.loads(ok(run(tmp_path, "solve", ENDGAME, "--json", "--one-best")).stdout)
    assert (one["score"], one["moves"]) == (data["score"], data["moves"][:1])
    text = ok(run(tmp_path, "solve", ENDGAME, "--side", "white")).stdout
    assert f"score: {perfect(Board(ENDGAME, WHITE)):+d} for white with perfect play" in text
    assert not (tmp_path / "xdg").exists()  # no AI data file read or written


def test_solve_shows_its_progress_on_a_terminal(tmp_path):
    proc, shown = on_a_terminal("solve", MIDGAME, "--time", "2")
    assert proc.returncode == 1 and b"solving 45 empty squares, " in shown, shown
    assert shown.rstrip().endswith(b"not solved: stopped at the 2 s given")


def gtp_move(tmp_path, moves, board):
    played = "".join(f"play {player_name(c)} {'pass' if m is None else flipwise.square_name(m)}\n" for c, m in moves)
    out = ok(run(tmp_path, "gtp", "--no-data", "--time", 20, "--threads", 2,
                 stdin=played + f"genmove {player_name(board.player)}\nquit\n")).stdout  # fmt: skip
    return out.split("\n\n")[-3].removeprefix("= ").lower()


def nboard_move(tmp_path, moves, board):
    game = f"(;GM[Othello]PC[test]PB[a]PW[b]RE[?]TI[5:00]TY[8]BO[{ggf.format_board(board)}];)"
    out = ok(run(tmp_path, "nboard", "--no-data", "--time", 20, "--threads", 2,
                 stdin=f"nboard 2\nset game {game}\ngo\n")).stdout  # fmt: skip
    return next(line for line in out.splitlines() if line.startswith("=== ")).split()[1].split("/")[0].lower()


def play_move(tmp_path, moves, board):
    person = player_name(board.opponent)  # the engine moves first
    out = ok(run(tmp_path, "play", "--no-data", "--time", 20, "--threads", 2, "--position", board.to_text(),
                 "--side", player_name(board.player), "--color", person, stdin="quit\n")).stdout  # fmt: skip
    return re.search(r"The engine plays (\w\d)", out).group(1)


def best_moves_of(tmp_path, moves, board):
    out = ok(run(tmp_path, "best", board.to_text(), "--side", player_name(board.player),
                 "--no-data", "--time", 20, "--threads", 2, "--json")).stdout  # fmt: skip
    return json.loads(out)["moves"]


@pytest.mark.parametrize("answer", [best_moves_of, play_move, gtp_move, nboard_move])
def test_the_commands_solve_on_two_threads_as_on_one(tmp_path, answer):
    moves, board = game_to_choice(7, empties=16)
    best = {flipwise.square_name(m) for m in flipwise.solve(board).moves}
    got = answer(tmp_path, moves, board)
    assert set(got) == best if isinstance(got, list) else got in best


@pytest.mark.parametrize("command", [["solve", "start"], ["best", "start"], ["play"], ["gtp"], ["nboard"],
                                     ["match", "gtp-rhino"]])  # fmt: skip
def test_no_threads_are_refused(tmp_path, command):
    proc = run(tmp_path, *command, "--threads", 0)
    assert proc.returncode == 2 and "argument --threads: expected a whole number, 1 or more" in proc.stderr


def test_selfplay_takes_a_time_a_move(tmp_path):
    proc = ok(run(tmp_path, "selfplay", "--time", "0.02", "--seed", 3, "--no-data"))
    assert "the engine takes 0.02 s a move on both sides" in proc.stdout
    assert "game 1/1: black" in proc.stdout


def test_a_time_and_a_depth_do_not_go_together(tmp_path):
    proc = run(tmp_path, "play", "--time", "1", "--depth", "4")
    assert proc.returncode == 2 and "not allowed with argument" in proc.stderr


def test_best_by_time_prints_each_finished_depth(tmp_path):
    proc = ok(run(tmp_path, "best", "start", "--time", "0.3", "--no-data", "--no-book"))
    lines = proc.stdout.splitlines()
    depths = [int(line.split()[0]) for line in lines if line[:5].strip().isdigit()]
    assert depths == list(range(1, len(depths) + 1)) and len(depths) >= 4
    # The four first moves are one by symmetry, but probcut's cuts depend on
    # the order of the search, so deep enough their scores may part.
    best = re.search(rf"^best: ((?:[a-h][1-8] ?)+) \(depth {depths[-1]}: time ran out during depth {depths[-1] + 1}; ",
                     proc.stdout, re.M)  # fmt: skip
    assert best and set(best[1].split()) <= {"d3", "c4", "f5", "e6"}, proc.stdout

    got = json.loads(ok(run(tmp_path, "best", "start", "--time", "0.3", "--json", "--no-data", "--no-book")).stdout)
    assert got["stopped"] == "deadline" and got["depth"] == len(got["depths"]) >= 4
    assert [d["depth"] for d in got["depths"]] == list(range(1, got["depth"] + 1))
    last = got["depths"][-1]
    assert (got["moves"], got["val"]) == (last["moves"], last["val"])
    assert got["nodes"] == sum(d["nodes"] for d in got["depths"]) and 0.25 < got["time"] < 10


@pytest.mark.parametrize(
    "args, board",
    [
        (["f5d6c3"], Game.from_transcript("f5d6c3").board),
        (["F5 D6 C3", "--side", "white"], Game.from_transcript("f5d6c3").board),
        ([flipwise.fen(Board(AFTER_D3.to_text(), WHITE))], AFTER_D3),
    ],
    ids=["transcript", "spaced, upper case, its side", "64 squares and the side"],
)
def test_best_takes_moves_or_a_position_with_its_side(tmp_path, args, board):
    got = json.loads(ok(run(tmp_path, "best", *args, "--depth", 2, "--json", "--no-data")).stdout)
    assert (got["position"], got["player"]) == (board.to_text(), "black" if board.player == 1 else "white")


@pytest.mark.parametrize(
    "args, message",
    [
        (["best", "f5d6z9"], "move 3, 'z9', is not a square"),
        (["best", "f5f5"], "move 2, 'f5', is not legal"),
        (["best", "f5d6", "--side", "white"], "after those moves it is black's turn"),
    ],
)
def test_a_bad_transcript_is_named(tmp_path, args, message):
    proc = run(tmp_path, *args, "--no-data")
    assert proc.returncode in (1, 2) and message in proc.stderr, proc.stderr


def test_best_ranks_every_move_in_discs_for_the_side_to_move(tmp_path):
    board = Game.from_transcript("f5d6c3d3c4").board
    out = ok(run(tmp_path, "best", "f5d6c3d3c4", "--time", "0.3", "--no-data")).stdout
    assert "white to move; scores in discs for white" in out
    assert "discs for white, the side to move" in out
    listed = out.split("the line expected):\n")[1].splitlines()
    assert sorted(line.split()[0] for line in listed) == sorted(flipwise.square_name(m) for m in board.legal_moves())
    got = json.loads(ok(run(tmp_path, "best", "f5d6c3d3c4", "--time", "0.3", "--json", "--no-data")).stdout)
    assert got["scale"] == "discs, from the side to move" and got["val"] == got["ranking"][0]["score"]
    assert all(entry["line"][0] == entry["move"] for entry in got["ranking"])


def test_play_takes_back_gives_hints_and_prints_the_transcript(tmp_path):
    stdin = "hint\nd3\nundo\nundo\nc4\n"
    proc = ok(run(tmp_path, "play", "--time", "0.05", "--seed", 2, "--no-data", stdin=stdin))
    out = proc.stdout
    assert "Hint (black's score in discs, + ahead):" in out and "line: " in out
    assert "Taken back: your last move and the engine's reply." in out
    assert "Nothing to take back: you have not moved yet." in out
    transcript = out.split("Transcript: ")[1].split()[0]
    game = Game.from_transcript(transcript)  # legal moves, the taken-back ones gone
    assert transcript.startswith("c4") and game.ply == 2
    assert out.rstrip().endswith("Game stopped.")


@pytest.mark.parametrize("jobs", [1, 2])
def test_selfplay_records_its_games_as_ggf(tmp_path, jobs):
    from flipwise.records import read_games

    record = tmp_path / "games.ggf"
    ok(run(tmp_path, "selfplay", "--games", 3, "--depth", 1, "--seed", 5, "--jobs", jobs, "--no-data",
           "--record", record))  # fmt: skip
    games = list(read_games(record.read_text().splitlines()))
    assert len(games) == 3
    for game in games:  # read back move by move under the rules, each played to its end
        assert game.position().game_over and game.black == game.white == "flipwise"


def test_selfplay_refuses_a_record_it_cannot_write(tmp_path):
    proc = run(tmp_path, "selfplay", "--depth", 1, "--no-data", "--record", tmp_path)
    assert proc.returncode == 1 and f"cannot write the record {tmp_path}" in proc.stderr
    assert "Traceback" not in proc.stderr


def test_the_first_command_of_the_readme_prints_as_it_deepens_on_a_pipe(tmp_path):
    env = dict(os.environ, XDG_DATA_HOME=str(tmp_path / "xdg"), HOME=str(tmp_path / "home"))
    with subprocess.Popen([sys.executable, "-m", "flipwise", "best", "f5d6c3", "--time", "3", "--no-book"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env) as proc:  # fmt: skip
        lines = iter(proc.stdout.readline, "")
        assert next(line for line in lines if line.startswith("depth"))
        first = next(lines).split()
        running = proc.poll() is None  # the first depth is out while the player still thinks
        rest = proc.stdout.read()
        proc.wait(timeout=60)
    assert running and first[0] == "1" and proc.returncode == 0
    assert "every move (white's score in discs" in rest


def test_selfplay_help_says_which_games_grow_the_data_file(tmp_path):
    text = " ".join(ok(run(tmp_path, "selfplay", "--help")).stdout.split())
    assert "Games by --depth use the engine's fixed-depth search" in text and "they are the games that grow it" in text
    assert "Games by time (--time, the default) are played by the player" in text
    assert "leaves the AI data file as it was" in text


@pytest.mark.parametrize("command", [["best", "start", "--time", "0.1"], ["best", "start", "--depth", "2"], ["solve", ENDGAME]])
def test_a_reader_that_goes_away_ends_the_command_quietly(tmp_path, command):
    read, write = os.pipe()
    os.close(read)  # every write now fails with a broken pipe
    env = dict(os.environ, XDG_DATA_HOME=str(tmp_path / "xdg"), HOME=str(tmp_path / "home"))
    with os.fdopen(write, "wb") as out:
        proc = subprocess.run([sys.executable, "-m", "flipwise", *command], stdout=out, stderr=subprocess.PIPE,
                              text=True, env=env, timeout=120)  # fmt: skip
    assert proc.returncode in (0, 141) and "Traceback" not in proc.stderr and "Exception" not in proc.stderr
