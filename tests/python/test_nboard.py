"""flipwise nboard: a session over a pipe with a real process, GGF records, and
malformed commands reported with nothing changed."""
import io
import os
import queue
import subprocess
import sys
import threading
import time

import pytest

from flipwise import BLACK, WHITE, Board, square_name
from flipwise.records import ggf
from flipwise.protocols.nboard import NBoardEngine
from games import game_with_pass, position_with_choice

START_BO = "8 ---------------------------O*------*O--------------------------- *"


def record(moves, start=START_BO):
    body = "".join(f"{'B' if color == BLACK else 'W'}[{'PA' if move is None else square_name(move).upper()}]"
                   for color, move in moves)
    return f"(;GM[Othello]PC[test]PB[a]PW[b]RE[?]TI[5:00]TY[8]BO[{start}]{body};)"


class Session:
    """`flipwise nboard` in a child process, read line by line."""

    def __init__(self, *args):
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "flipwise", "nboard", "--no-data", *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1,
        )  # fmt: skip
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(l.rstrip("\n")) for l in self.proc.stdout], daemon=True).start()

    def send(self, *lines):
        for line in lines:
            self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def until(self, prefix, timeout=60, exact=False):
        """The lines up to and including the first that starts with `prefix`
        (or is `prefix`, if exact)."""
        seen, deadline = [], time.monotonic() + timeout
        while not seen or not (seen[-1] == prefix if exact else seen[-1].startswith(prefix)):
            seen.append(self.lines.get(timeout=max(0.0, deadline - time.monotonic())))
        return seen

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)
        return self.proc.stderr.read()


@pytest.fixture
def session():
    yield from _session("0.2")


@pytest.fixture
def patient_session():
    # Time enough for a solve under a sanitizer or on a loaded machine (a
    # process's first solve also loads the shipped weights); a solve that
    # finishes ends the hint at once.
    yield from _session("20")


def _session(seconds):
    s = Session("--time", seconds)
    yield s
    s.proc.kill() if s.proc.poll() is None else None
    s.proc.wait()


def test_a_session_over_a_pipe_with_a_game_that_holds_a_pass(session):
    moves, after = game_with_pass()
    session.send("nboard 2", "set depth 4", f"set game {record(moves)}", "ping 1")
    assert session.until("pong 1") == ["set myname flipwise", "pong 1"]
    session.send("hint 3")
    lines = session.until("status", exact=True)
    hints = [line.split() for line in lines if line.startswith("search")]
    assert hints, "a hint of a position with moves gives search lines"
    assert lines[0] == "status thinking" and any(line.startswith("nodestats ") for line in lines)
    for word, move, evaluation, zero, depth in hints:
        assert after.is_legal(move) and float(evaluation) == float(evaluation) and zero == "0"
        assert depth == "100%" or 1 <= int(depth) <= 4
    session.send("go")
    lines = session.until("===")
    answer = [line for line in lines if line.startswith("===")]
    assert len(answer) == 1
    move, evaluation, seconds = answer[0].split()[1].split("/")
    assert after.is_legal(move) and float(seconds) >= 0
    # go does not play: the move command does, and the next go is the other side's.
    session.send(f"move {move}/{evaluation}/{seconds}", "go")
    reply = session.until("===")[-1]
    following = after.play(move)
    assert (reply == "=== PA") if following.must_pass else following.is_legal(reply.split()[1].split("/")[0])
    session.send("learn", "analyze")
    lines = session.until("status", exact=True)
    assert lines[:2] == ["learned", "status analyzing"]
    made = [int(line.split()[1]) for line in lines if line.startswith("analysis")]
    assert made and made[0] == len(moves) + 1 and made == sorted(made, reverse=True)
    session.send("ping 5")
    assert session.until("pong 5") == ["pong 5"]
    errors = session.close()
    assert session.proc.returncode == 0 and "nboard:" not in errors and "Traceback" not in errors, errors


@pytest.mark.parametrize("command", ["hint 1", "analyze", "go"])
def test_ping_stops_a_long_search_at_once(command):
    s = Session("--time", "600")
    try:
        s.send("nboard 2", "set depth 60", f"set game {record(MOVES[:6])}", command)
        s.until("status ")
        started = time.monotonic()
        s.send("ping 7")
        before_pong = s.until("pong 7", timeout=60)
        assert before_pong[-1] == "pong 7"
        assert time.monotonic() - started < 30  # well short of the 600 s it was given
        assert not any(line.startswith("===") for line in before_pong)  # a stopped go moves nothing
    finally:
        s.proc.kill()
        s.proc.wait()


def peak_memory(pid):
    """The most memory the process has held, in bytes."""
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM:"))


def thinking(s):
    """Start `s` thinking once its weights and first search are in; the peak memory then."""
    s.send("nboard 2", "set depth 60", f"set game {record(MOVES[:6])}", "hint 1")
    s.until("status thinking")
    s.send("ping 1")
    s.until("pong 1")
    before = peak_memory(s.proc.pid)
    s.send("hint 1")
    s.until("status thinking")
    return before


@pytest.mark.skipif(bool(os.environ.get("FLIPWISE_SANITIZED")),
                    reason="the sanitizers hold freed memory back for their checks")
@pytest.mark.parametrize("line, count, complaint", [
    ("x" * 1_000_000, 200, "a line of more than 65536 characters, dropped"),
    ("x", 400_000, "256 commands wait: dropping 'x'"),
], ids=["long lines", "many lines"])  # fmt: skip
def test_what_comes_while_it_thinks_is_held_in_bounded_memory(line, count, complaint):
    """A board program that floods the engine while it thinks: what it holds
    of the flood stays small, and it still answers. (A search's own tables
    grow for seconds as it thinks, so a session left thinking as long
    without the flood is the measure.)"""
    s = Session("--time", "600")
    try:
        before = thinking(s)
        started = time.monotonic()
        for _ in range(count):
            s.proc.stdin.write(line + "\n")
        s.send("ping 2")
        assert s.until("pong 2", timeout=120)[-1] == "pong 2"
        took = time.monotonic() - started
        grown = peak_memory(s.proc.pid) - before
        s.send("ping 3")
        assert s.until("pong 3") == ["pong 3"]
        errors = s.close()
        assert complaint in errors and "Traceback" not in errors, errors[:500]
    finally:
        s.proc.kill() if s.proc.poll() is None else None
        s.proc.wait()
    quiet = Session("--time", "600")
    try:
        before = thinking(quiet)
        time.sleep(took)
        quiet.send("ping 2")
        quiet.until("pong 2", timeout=120)
        alone = peak_memory(quiet.proc.pid) - before
    finally:
        quiet.proc.kill()
        quiet.proc.wait()
    assert grown - alone < 50e6, f"{(grown - alone) / 1e6:.0f} MB more for {(len(line) + 1) * count / 1e6:.1f} MB sent"


def test_the_last_move_of_a_game_is_hinted_as_an_exact_score(session):
    # One empty square, a8: black takes it and the game is over.
    board = Board("XXXXXXXX" * 6 + "XOXXXXXX" + "-OOXXXXX", BLACK)
    (move,) = board.legal_moves()
    final = board.play(move)
    session.send(f"set game {record([], ggf.format_board(board))}", "hint 2", "ping 1")
    searches = [line for line in session.until("pong 1") if line.startswith("search")]
    diff = final.count(BLACK) - final.count(3 - BLACK)
    assert searches == [f"search {square_name(move).upper()} {diff:.2f} 0 100%"]


def engine_after(*lines):
    """An NBoardEngine in this process fed `lines`, run to the end."""
    out, err = io.StringIO(), io.StringIO()
    engine = NBoardEngine(out, err, seconds=0.05)
    for line in lines:
        engine.feed(line)
    engine.close()
    return engine, out.getvalue(), err.getvalue()


MOVES, _ = game_with_pass()
GOOD = record(MOVES[:10])


@pytest.mark.parametrize(
    "clock, times, later, black, white",
    [
        ("TI[0:10]", ["1.5", "2", "0:01.5"], "", 10 - 1.5 - 1.5, 8),  # each side's moves off the clock
        ("TI[1:00/0:05/0:30]", ["10", "", "20"], "move d3/0/3", 60 + 10 - 30, 60 + 10 - 3),  # an increment each move
        ("TB[0:10]TW[0:20]", ["1", "1", "1"], "", 8, 19),  # a clock of each side's own
        ("TI[?]", ["1", "1", "1"], "", None, None),  # no clock
    ],
)
def test_the_games_clock_is_each_sides_time_left(clock, times, later, black, white):
    moves = "".join(f"{c}[{m}/{t and '0'}/{t}]" for c, m, t in zip("BWB", ("F5", "D6", "C3"), times))
    game = f"(;GM[Othello]PC[test]PB[a]PW[b]RE[?]{clock}TY[8]BO[{START_BO}]{moves};)"
    engine, out, err = engine_after(f"set game {game}", later)
    assert not err
    clocks = engine.session.clocks
    assert (clocks[BLACK].seconds if black is not None else None) == pytest.approx(black)
    assert (clocks[WHITE].seconds if white is not None else None) == pytest.approx(white)


def test_a_short_clock_cuts_the_set_time():
    game = f"(;GM[Othello]PC[test]PB[a]PW[b]RE[?]TI[0:01]TY[8]BO[{START_BO}]B[F5//0.8]W[D6//0];)"
    engine, _, _ = engine_after(f"set game {game}")
    budget = engine.session.budget(BLACK)
    assert budget is not None and budget.within(5.0).hard <= 0.01

BAD = [
    ("move z9", "'z9' is not a move"),
    ("move", "move needs a square or PA"),
    ("move a1", "a1 is not a legal move"),
    ("move PA", "cannot pass"),
    ("move d3/x/y", "bad time"),
    ("set depth deep", "depth must be a whole number"),
    ("set depth 0", "depth must be 1..60"),
    ("set depth \u0665", "depth must be a whole number"),
    ("set contempt much", "contempt must be a number"),
    ("set contempt nan", "contempt must be a number"),
    ("hint many", "hint count must be a whole number"),
    ("hint 0", "hint needs a count of 1 or more"),
    ("nboard 3", "only protocol version 2"),
    ("set game " + GOOD[:-5], "cut short"),
    ("set game " + GOOD.replace("BO[8 ", "BO[8 --"), "BO needs 64 squares"),
    ("set game " + GOOD.replace("GM[Othello]", "GM[Go]"), "not an Othello game"),
    ("set game " + GOOD.replace(";)", "B[A1];)"), "not a legal move"),
    ("set game " + GOOD.replace("TY[8]", "TY[10]"), "only 8x8"),
    ("set game (;GM[Othello]BO[8 ---", "cut short"),
    ("set game \ufffd\ufffd\x00garbage", "starts with '(;'"),
]


@pytest.mark.parametrize("line, complaint", BAD, ids=[line[:40] for line, _ in BAD])
def test_a_malformed_command_is_reported_and_changes_nothing(line, complaint):
    engine, out, err = engine_after(f"set game {GOOD}", "set depth 5", line, "ping 9")
    assert complaint in err and err.count("\n") == 1, err
    assert out.splitlines()[-1] == "pong 9"
    assert (engine.board, engine.depth, len(engine.game.moves)) == (ggf.parse(GOOD).position(), 5, 10)


@pytest.mark.parametrize("line", ["frobnicate 3", "\x01\x02\ufffd", "set colour blue", ""])
def test_unknown_commands_are_ignored_without_a_word(line):
    engine, out, err = engine_after(line, "ping 1")
    assert (out, err, engine.board) == ("pong 1\n", "", Board())


def exact(board):
    """The final disc difference for the side to move under perfect play, by
    brute force: passes, and the empty squares to the winner."""
    if board.game_over:
        mine, theirs, empty = board.count(board.player), board.count(board.opponent), board.count(0)
        return mine - theirs + (empty if mine > theirs else -empty if theirs > mine else 0)
    if board.must_pass:
        return -exact(board.pass_turn())
    return max(-exact(board.play(move)) for move in board.legal_moves())


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_an_endgame_hint_gives_every_move_its_exact_score(patient_session, seed):
    session = patient_session
    board = position_with_choice(seed, empties=7)
    session.send(f"set game {record([], ggf.format_board(board))}", "hint 64")
    searches = [line.split() for line in session.until("status", exact=True) if line.startswith("search")]
    assert {move.lower() for _, move, _, _, _ in searches} == {square_name(m) for m in board.legal_moves()}
    for _, move, evaluation, _, depth in searches:
        assert depth == "100%" and float(evaluation) == -exact(board.play(move)), move
    assert [float(e) for _, _, e, _, _ in searches] == sorted((float(e) for _, _, e, _, _ in searches), reverse=True)


def test_hint_and_analyze_score_in_discs_as_go_does(session):
    # The player's scale: discs for the side to move, never beyond the board's 64.
    session.send("set depth 6", f"set game {record(MOVES[:12])}", "hint 3")
    lines = session.until("status", exact=True)
    hinted = [float(line.split()[2]) for line in lines if line.startswith("search")]
    session.send("go")
    went = float(session.until("===")[-1].split()[1].split("/")[1])
    session.send("analyze")
    analysed = [float(line.split()[2]) for line in session.until("status", exact=True) if line.startswith("analysis")]
    assert hinted and analysed and all(abs(score) <= 64 for score in hinted + analysed + [went])
    assert abs(max(hinted) - went) < 16  # both the player's view of the same position
