"""flipwise.engine against real engines (gtp-rhino, flipwise gtp and nboard as
child processes) and against engines that crash, hang or answer nonsense."""
import asyncio
import contextlib
import os
import shutil
import signal
import sys
import threading
from pathlib import Path

import pytest

from flipwise import BLACK, WHITE, Board
from flipwise.engine import (
    CommandRefused,
    EngineError,
    EngineTerminatedError,
    EngineTimeoutError,
    IllegalAnswerError,
    Limit,
    SimpleEngine,
    popen_gtp,
    popen_nboard,
)
from flipwise.records import ggf
from games import game_with_pass

RHINO = shutil.which("gtp-rhino") or shutil.which("gtp-rhino", path="/usr/games")
HERE = Path(__file__).parent
FLIPWISE = [sys.executable, "-m", "flipwise"]
GTP = [*FLIPWISE, "gtp", "--no-data", "--time", "0.05", "--seed", "1"]
NBOARD = [*FLIPWISE, "nboard", "--no-data", "--time", "0.05", "--seed", "1"]


def self_play(engine, limit=Limit()):
    """A whole game with the engine on both sides, asked with the game so far."""
    game = ggf.Game()
    board = game.start
    while not board.game_over:
        result = engine.play(game, limit)
        assert (result.move is None) == board.must_pass
        game.moves.append(ggf.RecordedMove(board.player, result.move))
        board = board.pass_turn() if result.move is None else board.play(result.move)
    return game


@pytest.mark.skipif(RHINO is None, reason="gtp-rhino (Debian package grhino) is not installed")
def test_gtp_rhino_plays_a_whole_game_and_answers_in_full():
    with SimpleEngine.popen_gtp(f"{RHINO} -l 1", timeout=30) as engine:
        assert engine.name == "GTP GRhino 0.16.1"
        # A multi-line answer comes whole, its first line included.
        commands = engine.command("list_commands").splitlines()
        assert commands[:3] == ["protocol_version", "name", "version"] and "genmove" in commands
        game = self_play(engine)
        assert game.position().game_over
        process = engine.protocol._process
    assert process.returncode is not None  # the with block ended it


def test_flipwise_gtp_plays_refuses_with_a_reason_and_goes_on():
    moves, after = game_with_pass(seed=2)
    game = ggf.Game(moves=[ggf.RecordedMove(color, move) for color, move in moves])
    with SimpleEngine.popen_gtp(GTP, timeout=60) as engine:
        assert engine.name == "flipwise 0.1.0"
        with pytest.raises(CommandRefused, match="flipwise 0.1.0: refused 'boardsize 10': unacceptable size") as refused:
            engine.command("boardsize 10")
        assert refused.value.reason == "unacceptable size"
        engine.command("boardsize 8")
        # A game with a pass: the pass is left to the engine, the move after it asked.
        reply = engine.play(game, Limit(time=0.05))
        assert after.is_legal(reply.move)
        # A Board with no game behind it cannot be set up over GTP.
        with pytest.raises(EngineError, match="GTP has no way to set up a position"):
            engine.play(after)
        with pytest.raises(EngineError, match="flipwise 0.1.0: GTP has no command to evaluate every move"):
            engine.analyse(game)


def test_flipwise_nboard_plays_and_analyses_any_position():
    _, after = game_with_pass(seed=2)
    with SimpleEngine.popen_nboard(NBOARD, timeout=60) as engine:
        assert engine.name == "flipwise"
        reply = engine.play(after, Limit(depth=2))
        assert after.is_legal(reply.move) and reply.score is not None and reply.seconds is not None
        infos = engine.analyse(after, Limit(time=5))
        assert sorted(info.move for info in infos) == sorted(after.legal_moves())
        assert [info.score for info in infos] == sorted((info.score for info in infos), reverse=True)
        assert all(info.pv[0] == info.move and (info.exact or info.depth >= 1) for info in infos)
        # A side without a move passes; with the game over there is nothing to ask.
        stuck = Board("XXXXXXXXOOOOOOO-OOOOXOOXOXOXOOOXOXOOOOOXOXOOOOOX-XOXOOOXXOOOOOOX").play("a7")
        assert stuck.must_pass and engine.play(stuck).move is None and engine.analyse(stuck) == []
        with pytest.raises(ValueError, match="the game is over"):
            engine.play(stuck.pass_turn().play("h2"))


def test_the_asyncio_forms_drive_two_engines_at_once():
    async def main():
        gtp, nboard = await asyncio.gather(popen_gtp(GTP, timeout=60), popen_nboard(NBOARD, timeout=60))
        try:
            board = Board()
            first, second = await asyncio.gather(gtp.play(board, Limit(time=0.05)), nboard.play(board, Limit(depth=1)))
            return board, first.move, second.move
        finally:
            await asyncio.gather(gtp.quit(), nboard.quit())

    board, first, second = asyncio.run(main())
    assert board.is_legal(first) and board.is_legal(second)


GTP_FAULTS = [
    ("exit", EngineTerminatedError, "faulty: the engine exited (status 3) during 'genmove black' (faulty: giving up)"),
    ("hang", EngineTimeoutError, "faulty: no answer to 'genmove black' within 1 s"),
    ("illegal", IllegalAnswerError, "faulty: the engine played the illegal move 'A1' as black"),
    ("babble", IllegalAnswerError, "faulty: not a GTP answer to 'genmove black': 'hello there'"),
    ("flood", IllegalAnswerError, "faulty: an answer of more than 1 MB to 'genmove black'"),
    ("longline", IllegalAnswerError, "faulty: a line of more than 1 MB in answer to 'genmove black'"),
    ("errflood", EngineTimeoutError, "faulty: no answer to 'genmove black' within 1 s"),
    ("cut", EngineTerminatedError, "faulty: the engine exited (status 0) during 'genmove black', in the middle of the line '= D'"),
    ("orphan", EngineTimeoutError, "faulty: no answer to 'genmove black' within 1 s"),
]
NBOARD_FAULTS = [
    ("exit", EngineTerminatedError, "faulty: the engine exited (status 3) during 'go' (faulty: giving up)"),
    ("hang", EngineTimeoutError, "faulty: no answer to 'go' within 1 s"),
    ("illegal", IllegalAnswerError, "faulty: the engine played the illegal move 'A1' as black"),
    ("babble", IllegalAnswerError, "faulty: the engine answered 'go' with '=== hello'"),
    ("flood", EngineTimeoutError, "faulty: no answer to 'go' within 1 s"),
    ("cut", EngineTerminatedError, "faulty: the engine exited (status 0) during 'go', in the middle of the line '=== F'"),
]


def returns(call, seconds=60):
    """call()'s result (or its exception), run in a thread of its own: a call
    that hangs fails the test instead of hanging it."""
    outcome = []

    def run():
        try:
            outcome.append((call(), None))
        except BaseException as e:
            outcome.append((None, e))

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(seconds)
    assert outcome, f"no return within {seconds} s"
    result, error = outcome[0]
    if error is not None:
        raise error
    return result


@pytest.mark.parametrize("protocol, fault, error, message",
                         [("gtp", *f) for f in GTP_FAULTS] + [("nboard", *f) for f in NBOARD_FAULTS])  # fmt: skip
def test_a_faulty_engine_raises_naming_itself_and_what_it_said(protocol, fault, error, message):
    script = HERE / f"faulty_{protocol}.py"
    popen = SimpleEngine.popen_gtp if protocol == "gtp" else SimpleEngine.popen_nboard

    def session():
        with popen([sys.executable, str(script), fault], timeout=1) as engine:
            with pytest.raises(error) as raised:
                engine.play(Board())
            process = engine.protocol._process
            if error is EngineTimeoutError or "1 MB" in message:
                # Its late answer would be taken for the next one's: it is stopped.
                with pytest.raises(EngineTerminatedError, match="the engine was stopped after an earlier fault"):
                    engine.play(Board())
        return raised.value, process

    raised, process = returns(session)  # leaving the with block ends it, whatever it is doing
    helpers = [int(line.split()[1]) for line in process.errors if line.startswith("helper ")]
    for pid in helpers:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)
    assert str(raised) == message and raised.engine == "faulty"
    assert process.returncode is not None and (fault != "orphan" or helpers)
    # What is kept of its standard error is a few short lines, however much it wrote.
    assert len(process.errors) <= 5 and all(len(line) <= 201 for line in process.errors)


def test_a_bad_hint_and_an_engine_that_cannot_start_are_reported(tmp_path):
    with SimpleEngine.popen_nboard([sys.executable, str(HERE / "faulty_nboard.py"), "badhint"], timeout=5) as engine:
        with pytest.raises(IllegalAnswerError, match="faulty: the engine evaluated an illegal move: 'search D4 1.00 0 5'"):
            engine.analyse(Board(), Limit(time=1))
    missing = str(tmp_path / "no-such-engine")
    with pytest.raises(EngineTerminatedError, match=f"{missing}: cannot start '{missing} -l 2'"):
        SimpleEngine.popen_gtp(f"{missing} -l 2")
