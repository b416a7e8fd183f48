"""flipwise gtp: whole sessions through a real process, and every bad command
answered with `?` and no change."""
import io
import subprocess
from pathlib import Path
import sys
import time

import pytest

from flipwise import BLACK, WHITE, Board, square_name, weights
from flipwise.protocols import gtp, nboard
from flipwise.protocols.gtp import GtpEngine
from flipwise.engine import CommandRefused, SimpleEngine
from games import game_with_pass

ENGINE = f"{sys.executable} -m flipwise gtp --no-data --time 0.05 --seed 1"
COLOR = {BLACK: "black", WHITE: "white"}


def vertex(move):
    return "pass" if move is None else square_name(move)


def test_quarry_handshake_then_a_whole_game_by_genmove():
    """What quarry sends first, then both sides by genmove to the end: every
    answer a legal move for the side whose turn it is, passes included."""
    with SimpleEngine.popen_gtp(ENGINE, timeout=60) as gtp:
        assert gtp.command("protocol_version") == "2"
        assert gtp.command("name") == "flipwise"
        commands = gtp.command("list_commands").split("\n")
        assert {"list_games", "set_game", "genmove", "play", "undo", "time_left"} <= set(commands)
        assert gtp.command("list_games") == "Othello"
        assert gtp.command("set_game Othello") == ""
        assert gtp.command("boardsize 8") == ""
        assert gtp.command("clear_board") == ""
        assert gtp.command("komi 0") == ""
        board = Board()
        color = BLACK
        while not board.game_over:
            answer = gtp.command(f"genmove {COLOR[color]}")
            if board.player != color:
                assert board.must_pass
                board = board.pass_turn()
            assert answer == answer.upper() and board.is_legal(answer), (board, answer)
            board = board.play(answer)
            # Ask for whichever side moves next; a side without a move is skipped.
            color = board.opponent if board.must_pass else board.player
        black, white, empty = board.count(BLACK), board.count(WHITE), board.count(0)
        diff = black - white + (empty if black > white else -empty if white > black else 0)
        expected = f"B+{diff}" if diff > 0 else f"W+{-diff}" if diff < 0 else "0"
        assert gtp.command("final_score") == expected
        assert f"Game over: {expected}" in gtp.command("showboard")


@pytest.mark.parametrize("explicit", [True, False], ids=["play pass", "implicit pass"])
def test_a_side_without_a_move_passes_explicitly_or_implicitly(explicit):
    moves, after = game_with_pass()
    engine = GtpEngine(seconds=0.05)
    for color, move in moves[:-1]:
        assert engine.handle(f"play {COLOR[color]} {vertex(move)}") == "=\n\n"
    passer, _ = moves[-1]
    # The side to move has none: it may not play, and the other side has no pass.
    assert engine.handle(f"play {COLOR[3 - passer]} pass").startswith("? illegal move")
    if explicit:
        assert engine.handle(f"play {COLOR[passer]} pass") == "=\n\n"
    answer = engine.handle(f"genmove {COLOR[after.player]}")
    move = answer[2:].strip()
    assert after.is_legal(move), answer
    assert engine.board == after.play(move)
    # undo takes back the move; an implicit pass goes with it.
    assert engine.handle("undo") == "=\n\n"
    assert engine.board == (after if explicit else Board(after.to_text(), passer))


def test_undo_takes_back_the_pass_and_genmove_of_the_passing_side_answers_pass():
    moves, after = game_with_pass(seed=3)
    engine = GtpEngine(seconds=0.05)
    for color, move in moves[:-1]:
        engine.handle(f"play {COLOR[color]} {vertex(move)}")
    before = engine.board
    passer, _ = moves[-1]
    assert engine.handle(f"genmove {COLOR[passer]}") == "= pass\n\n"
    assert engine.board == after
    assert engine.handle("undo") == "=\n\n"
    assert engine.board == before


def played(engine, *commands):
    for command in commands:
        assert engine.handle(command).startswith("="), command
    return engine


BAD = [
    ("frobnicate", "? unknown command"),
    ("7 frobnicate", "?7 unknown command"),
    ("12", "?12 missing command"),
    ("play black z9", "? invalid vertex 'z9'"),
    ("play black d", "? invalid vertex 'd'"),
    ("play purple d3", "? invalid color 'purple'"),
    ("play black", "? syntax error"),
    ("play black d3 d4", "? syntax error"),
    ("play black a1", "? illegal move: a1"),
    ("play white c4", "? illegal move: it is black's turn"),
    ("genmove white", "? illegal move: it is black's turn"),
    ("play black pass", "? illegal move: black has a move and cannot pass"),
    ("boardsize 9", "? unacceptable size"),
    ("boardsize eight", "? boardsize not an integer"),
    # Numbers: ASCII digits only, a bounded length, finite.
    ("boardsize \u00b2", "? boardsize not an integer"),
    ("boardsize " + "9" * 5000, "? boardsize not an integer"),
    ("\u00b2\u00b3 name", "? unknown command"),
    ("komi lots", "? komi not a float"),
    ("komi nan", "? komi not a float"),
    ("time_settings 1e20 0 0", "? syntax error: '1e20' is not a number of seconds"),
    ("time_settings 60 0 " + "9" * 5000, "? syntax error"),
    ("time_left black 100 \u0663", "? syntax error"),
    ("time_left black 1e400 0", "? syntax error"),
    ("genmove", "? syntax error"),
    ("set_game Go", "? unsupported game 'Go'"),
    ("time_left black -5 0", "? syntax error"),
    ("time_settings 60 0", "? syntax error"),
    ("final_score", "? cannot score: the game is not over"),
    ("known_command", "? syntax error"),
    ("name now", "? takes no arguments"),
    ("\x00\x01\ufffd\ufffd garbage \x7f", "? unknown command"),
]


@pytest.mark.parametrize("command, answer", BAD, ids=[c[:40] for c, _ in BAD])
def test_a_bad_command_is_answered_with_its_reason_and_changes_nothing(command, answer):
    engine = played(GtpEngine(seconds=0.05), "play black d3", "play white c3", "time_left black 100 0")
    board, history, clocks = engine.board, list(engine.history), dict(engine.clocks)
    reply = engine.handle(command)
    assert reply.startswith(answer) and reply.endswith("\n\n") and reply.count("\n\n") == 1, reply
    assert (engine.board, engine.history, engine.clocks, engine.done) == (board, history, clocks, False)


@pytest.mark.parametrize(
    "position, score",
    [
        ("X" * 40 + "O" * 24, "B+16"),
        ("O" * 33 + "X" * 31, "W+2"),
        ("X" * 32 + "O" * 32, "0"),
        ("X" * 60 + "-" * 4, "B+64"),  # a wipe-out: the empty squares go to the winner
        ("-" * 3 + "O" * 61, "W+64"),
    ],
)
def test_final_score_of_a_finished_game(position, score):
    engine = GtpEngine()
    engine.board = Board(position)
    assert engine.handle("final_score") == f"= {score}\n\n"


def test_undo_with_nothing_to_undo_is_refused():
    assert GtpEngine().handle("undo") == "? cannot undo\n\n"


@pytest.mark.parametrize(
    "commands, low, high",
    [
        (["time_left black 30 10"], 2.9, 3.0),  # 10 moves in 30 s, less the reserve
        (["time_left black 60 0"], 2.0, 4.0),  # the rest of the game: its midgame moves and the endgame
        (["time_settings 300 0 0"], 10.0, 20.0),  # the main time, before any time_left
        (["time_settings 0 10 5"], 1.9, 2.0),  # byo-yomi only
        (["time_settings 60 10 5"], 2.5, 7.0),  # main time, with byo-yomi to come
        (["time_left black 0.01 0"], 0.0, 0.01),  # out of time: the least
        (["time_left black 1000000 1"], 3600, 3600),  # a generous clock: an hour at most
    ],
)
def test_the_clock_budgets_the_thinking_time(commands, low, high):
    budget = played(GtpEngine(seconds=0.5), *commands).budget(BLACK)
    assert budget is not None and low <= budget.soft <= high, budget
    assert budget.soft <= budget.hard <= budget.solve


def test_without_a_clock_the_set_time_is_the_budget():
    assert played(GtpEngine(seconds=0.5)).budget(BLACK) is None
    assert played(GtpEngine(seconds=0.5), "time_settings 60 0 0", "time_settings 0 0 0").budget(BLACK) is None


def test_time_left_drives_a_move_within_the_clock():
    """A real process told its clock: each move comes well within the time
    left (the reserve and the hard limit keep it there), down to a clock
    almost gone."""
    with SimpleEngine.popen_gtp(f"{sys.executable} -m flipwise gtp --no-data --no-book", timeout=60) as engine:
        engine.command("time_settings 3 0 0")
        engine.command("play black d3")
        for color, left in (("white", 3.0), ("black", 0.5)):
            engine.command(f"time_left {color} {left} 0")
            started = time.monotonic()
            answer = engine.command(f"genmove {color}")
            assert time.monotonic() - started < left and answer != "pass"


def test_garbage_bytes_and_a_closed_input_end_nothing_but_the_session():
    """Bytes that are not UTF-8, control characters, comments and blank lines in
    a real process's input: each bad line gets its `?`, and the end of input
    ends the session cleanly."""
    stdin = b"\xff\xfe\xfd\n\x01\x02 \x03\n# a comment\n\n1 protocol_version\nplay black \xc3(\n2 play black D3 # comment\n3 showboard\n"
    proc = subprocess.run(ENGINE.split(), input=stdin, capture_output=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    answers = proc.stdout.decode().split("\n\n")
    # The control characters' line is empty once they are gone: ignored.
    assert answers[:3] == ["? unknown command", "=1 2", "? invalid vertex '\ufffd('"]
    assert answers[3] == "=2" and "Next move: White" in answers[4] and " 3 . . . X" in answers[4]


def test_a_line_too_long_is_refused_and_the_session_goes_on():
    stdin = "7 play black " + "x" * 200_000 + "\nname\n"
    proc = subprocess.run(ENGINE.split(), input=stdin, capture_output=True, text=True, timeout=120)
    assert proc.stdout == "?7 syntax error: a line of more than 65536 characters\n\n= flipwise\n\n", proc.stderr


@pytest.mark.parametrize("protocol", ["gtp", "nboard"])
def test_the_weights_are_read_before_the_first_answer(monkeypatch, protocol):
    """Read by the first move, they would count on the controller's clock."""
    monkeypatch.setattr(weights, "_shipped", [])
    read_when_answering = []

    class Output(io.StringIO):
        def write(self, text):
            read_when_answering.append(bool(weights._shipped))
            return super().write(text)

    if protocol == "gtp":
        gtp.serve(GtpEngine(), ["name\n"], Output())
    else:
        nboard.serve(nboard.NBoardEngine(Output(), io.StringIO()), ["nboard 2\n"])
    assert read_when_answering and all(read_when_answering)


def test_quit_answers_and_ends_the_process():
    proc = subprocess.run(ENGINE.split(), input="quit\nname\n", capture_output=True, text=True, timeout=120)
    assert (proc.returncode, proc.stdout) == (0, "=\n\n")


def test_the_client_raises_the_reason_of_a_refusal():
    with SimpleEngine.popen_gtp(ENGINE, timeout=60) as gtp:
        with pytest.raises(CommandRefused, match="unacceptable size"):
            gtp.command("boardsize 10")


@pytest.mark.parametrize("protocol, commands", [
    ("gtp", "name\ngenmove black\nshowboard\n"),
    ("nboard", "nboard 2\ngo\nping 1\n"),
])  # fmt: skip
def test_a_board_program_that_goes_away_ends_the_session_quietly(protocol, commands):
    proc = subprocess.Popen([sys.executable, "-m", "flipwise", protocol, "--no-data", "--time", "0.05"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    proc.stdout.close()
    _, errors = proc.communicate(commands.encode(), timeout=120)
    assert proc.returncode == 0 and b"Traceback" not in errors and b"Exception" not in errors, errors


def test_the_moves_of_a_recorded_quarry_session_are_all_accepted():
    """The game of a real quarry session against gtp-rhino, replayed with its
    engine's answers sent as `play`: white's implicit pass at the end included."""
    recording = (Path(__file__).parent / "data" / "quarry-gtp-session.txt").read_text().splitlines()
    commands = []
    for line, answer in zip(recording, recording[1:]):
        if line.startswith("> genmove "):
            commands.append(f"play {line.split()[2]} {answer.split()[1]}")
        elif line.startswith("> ") and not line.startswith("> list_commands"):
            commands.append(line[2:])
    engine = GtpEngine()
    for command in commands:
        assert engine.handle(command).startswith("="), (command, engine.board)
    assert engine.board.game_over and commands[-2:] == ["play black A6", "play black H8"]
    assert engine.handle("final_score") == "= B+10\n\n"  # 37 to 27
