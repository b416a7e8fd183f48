"""Game review: each move's loss against the best, the summary per side,
JSON, the score graph and `flipwise review` on transcripts and files."""
import json
import os
import re
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

import pytest

import flipwise
from flipwise import BLACK, WHITE, CancelToken, Game, Review, SearchCancelled, parse_fen, review
from flipwise.records import ggf, read_wthor
from flipwise.review import as_game, kind_of
from shared import SHARED
from terminal import on_a_terminal

NS = {"svg": "http://www.w3.org/2000/svg"}
WTHOR = SHARED / "wthor" / "WTH_2004.wtb" if SHARED is not None else None
needs_wthor = pytest.mark.skipif(WTHOR is None or not WTHOR.is_file(), reason="the shared WTHOR files are not here")

# A random game's last ten empty squares: black passes twice, and the moves
# lose 32, 28, 0, 8, 0, 0, 34, 0, 0, 0 discs under perfect play.
START = parse_fen("--XXXX-XX-OOX-X-XOOXXOOOXOXXXOOXXOOOXOO-XOXOOX-OXOOOXXX-XOOXXXX- X")
MOVES = "h5g6h2h7h8g1b2f2a1b1"
# The whole game from the start.
WHOLE = ("d3c3b3e3f3c5f6g2b5c6f4a5h1f5d6e7d7e6d8c4c7b7a8b6a4f8g4b4e8a3a7g5g8c2h4g3a2h3c1d1d2e1"
         "f1f7a6h6e2b8g7c8h5g6h2h7h8g1b2f2a1b1")  # fmt: skip


def perfect(board):
    """The side to move's final disc difference under perfect play, by brute force."""
    if board.game_over:
        mine, theirs = board.count(board.player), board.count(board.opponent)
        return mine - theirs + (board.count(0) if mine > theirs else -board.count(0) if mine < theirs else 0)
    if board.must_pass:
        return -perfect(board.pass_turn())
    return max(-perfect(board.play(m)) for m in board.legal_moves())


@pytest.fixture(scope="module")
def ending():
    return review(Game.from_transcript(MOVES, START), seconds=5)


def test_every_loss_at_the_end_is_the_exact_one(ending):
    game = Game.from_transcript(MOVES, START)
    played = [(board, move) for board, move in zip(game.positions(), game.moves) if move is not None]
    assert len(ending.moves) == len(played) == 10 and None in game.moves  # the passes are not moves
    for ply, (reviewed, (board, move)) in enumerate(zip(ending.moves, played)):
        scores = {m: -perfect(board.play(m)) for m in board.legal_moves()}
        best = max(scores.values())
        assert (reviewed.ply, reviewed.player, reviewed.move) == (ply, board.player, move)
        assert (reviewed.best_score, reviewed.score, reviewed.loss) == (best, scores[move], best - scores[move])
        assert sorted(reviewed.best_moves) == sorted(m for m, s in scores.items() if s == best)
        assert (reviewed.exact, reviewed.depth) == (True, 0)
        assert reviewed.black_score == (best if board.player == BLACK else -best)
    assert [m.loss for m in ending.moves] == [32, 28, 0, 8, 0, 0, 34, 0, 0, 0]
    assert ending.moves[6].kind == "blunder" and ending.moves[6].player == BLACK
    end = game.board
    assert ending.exact_from == 0 and ending.result == (perfect(end) if end.player == BLACK else -perfect(end))
    assert ending.game() == game


def test_the_summary_per_side(ending):
    # black loses 32, 0, 0, 34; white, who plays the last three, 28, 8, 0, 0, 0, 0
    for player, moves, total in ((BLACK, 4, 66), (WHITE, 6, 36)):
        side = ending.side(player)
        assert (side.player, side.moves, side.total_loss, side.mean_loss) == (player, moves, total, total / moves)
        assert (side.inaccuracies, side.mistakes, side.blunders) == (0, 0, 2)
    assert [m.ply for m in ending.mistakes()] == [0, 1, 3, 6]
    with pytest.raises(ValueError, match="BLACK"):
        ending.side(0)
    text = str(ending)
    assert "black: lost 66.0 discs in 4 moves (16.50 a move); 2 blunders, 0 mistakes, 0 inaccuracies" in text
    assert " 7. black b2" in text and "blunder" in text and "exact from move 1" in text
    assert text.count("\n     black passes\n") == 2 and "white passes" not in text


@pytest.mark.parametrize("loss, kind", [(0, None), (1.99, None), (2, "inaccuracy"), (4, "mistake"), (7.9, "mistake"), (8, "blunder")])
def test_the_size_of_a_mistake(loss, kind):
    assert kind_of(loss) == kind


def test_a_notebook_shows_the_graph_and_a_row_a_move(ending):
    page = ET.fromstring(ending._repr_html_())
    assert page.find("svg:svg", NS) is not None
    rows = page.findall("table/tr[@data-ply]")
    assert [int(r.get("data-ply")) for r in rows] == list(range(10))
    assert [c.text for c in rows[6]] == ["7", "black", "b2", "-12.00", "f2 (+22.00)", "34.00", "exact", "blunder"]


def test_the_json_holds_every_field_and_reads_back(ending):
    data = json.loads(json.dumps(ending.to_json(), allow_nan=False))
    assert Review.from_json(data) == ending
    first = data["moves"][0]
    assert first == {"ply": 0, "player": "black", "move": "h5", "best_moves": [flipwise.square_name(m) for m in ending.moves[0].best_moves],
                     "best_score": ending.moves[0].best_score, "score": ending.moves[0].score, "loss": 32.0, "exact": True,
                     "depth": 0, "book": False, "black_score": ending.moves[0].black_score, "kind": "blunder"}  # fmt: skip
    assert data["start"] == flipwise.fen(START) and data["transcript"] == MOVES and data["exact_from"] == 0
    assert data["sides"]["white"]["total_loss"] == 36.0 and data["result"] == ending.result


def test_before_the_solver_finishes_every_move_is_ranked_by_one_search():
    game = Game.from_transcript(WHOLE)
    calls = []
    found = review(game, seconds=0.02, progress=lambda done, total: calls.append((done, total)))
    assert calls == [(n, 60) for n in range(1, 61)]
    assert all(m.loss >= 0 and m.loss == m.best_score - m.score for m in found.moves)
    assert all(m.move in m.best_moves for m in found.moves if m.loss == 0)
    exact = found.exact_from
    assert exact is not None and 30 < exact < 60  # the solver proves the end, never the opening
    assert all(m.exact and m.depth == 0 for m in found.moves[exact:])
    assert not found.moves[exact - 1].exact and all(m.depth >= 1 for m in found.moves[:exact] if not m.exact)
    assert found.moves[0].book  # d3 opens the shipped book's games; its scores are still searched
    assert not found.moves[0].exact and found.moves[0].depth >= 1


def test_a_cancelled_review_stops():
    token = CancelToken()
    with pytest.raises(SearchCancelled):
        review(WHOLE, seconds=5, progress=lambda done, total: token.cancel(), cancel=token)


RECORD = ggf.from_moves(flipwise.records.parse_transcript(MOVES), start=START)


@pytest.mark.parametrize("source", [
    Game.from_transcript(MOVES, START),
    RECORD,
    ggf.Game(START, [m for m in RECORD.moves if m.move is not None]),  # the passes left out
], ids=["Game", "GGF record", "GGF without passes"])  # fmt: skip
def test_every_kind_of_game_reviews_the_same_moves(source):
    game = as_game(source)
    assert (game.start, game.moves) == (START, Game.from_transcript(MOVES, START).moves)


def test_a_game_from_the_start_and_a_transcript():
    assert as_game(WHOLE) == Game.from_transcript(WHOLE)
    assert review(Game()).moves == () and review(Game()).result is None


@pytest.mark.parametrize("source, error, message", [
    ("f5f5", ValueError, "move 2, 'f5', is not legal"),
    ("f5zz", ValueError, "'zz'"),
    (ggf.Game(START, [ggf.RecordedMove(WHITE, (0, 0))]), ValueError, "move 1"),
    (ggf.Game(START, [ggf.RecordedMove(WHITE, (7, 4))]), ggf.GgfError, "white moves, but it is black's turn"),
    (42, TypeError, "int"),
])  # fmt: skip
def test_what_is_not_a_game_is_refused(source, error, message):
    with pytest.raises(error, match=message):
        review(source, seconds=0.1)


@pytest.mark.parametrize("option", [{"seconds": 0}, {"seconds": -1}, {"threads": 0}])
def test_bad_limits_are_refused_before_anything_is_searched(option):
    with pytest.raises(ValueError):
        review(MOVES, **option)


def points(graph):
    root = ET.fromstring(graph)
    line = root.find("svg:polyline", NS)
    return root, [tuple(map(float, p.split(","))) for p in line.get("points").split()]


def test_the_graph_shows_the_score_the_exact_part_and_the_mistakes(ending):
    root, line = points(flipwise.svg.score_graph(ending))
    assert len(line) == len(ending.moves) + 1  # each position, then the result
    heights = [y for _, y in line]
    # Black's view: higher on the picture (smaller y) where black is better.
    values = [m.black_score for m in ending.moves] + [ending.result]
    for (a, b), (ya, yb) in zip(zip(values, values[1:]), zip(heights, heights[1:])):
        assert (a < b) == (ya > yb) and (a == b) == (ya == yb)
    exact = root.find("svg:rect[@class='exact']", NS)
    assert exact is not None and float(exact.get("x")) == line[0][0]
    marked = {int(c.get("data-ply")): c.get("class") for c in root.iterfind("svg:circle", NS)}
    assert marked == {m.ply: m.kind for m in ending.moves if m.kind}
    assert "b2: blunder, loses 34.0" in ET.tostring(root, encoding="unicode")


def test_a_game_without_moves_is_an_empty_graph():
    root = ET.fromstring(flipwise.svg.score_graph(review(Game())))
    assert root.find("svg:rect[@class='exact']", NS) is None and root.find("svg:polyline", NS) is None


@pytest.fixture(scope="module")
def ggf_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("games") / "two.ggf"
    with open(path, "w") as out:
        ggf.write_games([ggf.from_moves(flipwise.records.parse_transcript("f5d6")), RECORD], out)
    return path


def run(*args, timeout=120):
    return subprocess.run([sys.executable, "-m", "flipwise", "review", *map(str, args)],
                          capture_output=True, text=True, timeout=timeout)  # fmt: skip


def test_the_command_reviews_a_ggf_file_s_game(ggf_file):
    proc = run(ggf_file, "--game", "2", "--json")
    assert proc.returncode == 0, proc.stderr
    data = json.loads(proc.stdout)
    assert data["transcript"] == MOVES and data["start"] == flipwise.fen(START)
    assert [m["loss"] for m in data["moves"]] == [32, 28, 0, 8, 0, 0, 34, 0, 0, 0]
    text = run(ggf_file, "--game", "2", "--time", "2")
    assert text.returncode == 0 and "white: lost 36.0 discs in 6 moves" in text.stdout


def test_the_command_reviews_a_transcript_and_draws_its_graph(tmp_path):
    graph = tmp_path / "graph.svg"
    proc = run(WHOLE, "--time", "0.02", "--svg", graph, "--threads", "2")
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.startswith("review of 60 moves, 0.02 s a position\n")
    assert "exact from move" in proc.stdout and proc.stdout.count("\n") > 60
    root, line = points(graph.read_text())
    assert len(line) == 61


@needs_wthor
def test_the_command_reviews_a_wthor_file_s_game():
    with read_wthor(WTHOR) as reader:
        third = next(g for n, g in enumerate(reader, 1) if n == 3)
    proc = run(WTHOR, "--game", "3", "--time", "0.02", "--json")
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout)["transcript"] == flipwise.records.format_transcript(third.moves)


@pytest.mark.parametrize("args, status, message", [
    (["f5f5"], 1, "not a game: move 2, 'f5', is not legal here"),
    (["no-such-game.ggf"], 1, "'no-such-game.ggf' is neither a file nor the moves of a game"),
    (["f5d6", "--game", "2"], 1, "--game chooses a game of a file; GAME here is the moves of one"),
    (["{ggf}", "--game", "3"], 1, "{ggf} holds 2 games; --game 3 is out of range"),
    (["{ggf}", "--game", "0"], 2, "argument --game: expected a whole number, 1 or more, got '0'"),
    (["f5d6", "--time", "0"], 2, "argument --time/--seconds: time must be a number of seconds above 0"),
    (["f5d6", "--svg", "/no/such/dir/g.svg"], 1, "cannot write /no/such/dir/g.svg: no such directory"),
    (["{bad}"], 1, "{bad}: game 1: "),
])  # fmt: skip
def test_bad_input_is_one_line_and_a_failing_status(ggf_file, tmp_path, args, status, message):
    bad = tmp_path / "bad.ggf"
    bad.write_text("(;GM[Othello]BO[8 junk]B[f5];)")
    named = [a.format(ggf=ggf_file, bad=bad) for a in args]
    proc = run(*named)
    assert proc.returncode == status and proc.stdout == ""
    assert len(proc.stderr.splitlines()) == 1 and message.format(ggf=ggf_file, bad=bad) in proc.stderr, proc.stderr


def test_ctrl_c_stops_a_review_with_one_line(tmp_path):
    graph = tmp_path / "graph.svg"
    proc = subprocess.Popen([sys.executable, "-m", "flipwise", "review", WHOLE, "--time", "30", "--svg", graph],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True,
                            env={**os.environ, "PYTHONUNBUFFERED": "1"})  # fmt: skip
    assert proc.stdout.readline().startswith("review of 60 moves")
    time.sleep(0.5)
    os.killpg(proc.pid, signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    assert (proc.returncode, err) == (130, "flipwise: interrupted\n") and not graph.exists()


def test_a_review_shows_its_progress_on_a_terminal():
    proc, shown = on_a_terminal("review", WHOLE, "--time", "0.05")
    assert proc.returncode == 0 and re.search(rb"reviewing: \d+ of 60 positions, \d+\.\d s", shown), shown
