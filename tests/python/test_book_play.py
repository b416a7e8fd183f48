"""Playing from an opening book: best_move, rank_moves, the command line and
the protocols answer known positions from it without searching, and search
without it."""

import io
import itertools
import json
import os
import random
import subprocess
import sys

import pytest

from flipwise import Board, best_move, rank_moves
from flipwise.notation import parse_square, square_name
from flipwise.protocols.nboard import NBoardEngine
from flipwise.records import ggf
from flipwise.book import position_key, shipped_book, symmetry
from books import AFTER_F5, START, make_book

sq = parse_square

# After f5: three known moves, 1.5 and 2 discs below the best, the last the
# best one outside the book; the start knows f5 (its four images are one).
KNOWN = {
    START: [(sq("f5"), 0.0, 24, 100, True)],
    AFTER_F5: [(sq("d6"), -1.0, 22, 50, True), (sq("f6"), -2.5, 22, 30, True), (sq("f4"), -3.0, 18, 0, False)],
}


@pytest.fixture(scope="module")
def book():
    return make_book(KNOWN)


@pytest.fixture
def book_file(tmp_path, book):
    path = tmp_path / "small.book"
    book.write(path)
    return path


@pytest.mark.parametrize("form", ["book", "str", "path"])
def test_a_book_position_is_answered_from_the_book_without_searching(book, book_file, form):
    given = {"book": book, "str": str(book_file), "path": book_file}[form]
    choice = best_move(AFTER_F5, seconds=30, book=given)
    assert choice.move == sq("d6") and choice.moves == (sq("d6"),)
    assert choice.book is not None and (choice.book.depth, choice.book.count) == (22, 50)
    assert (choice.score, choice.depth, choice.nodes, choice.solved) == (-1.0, 0, 0, False)
    assert "from the book" in str(choice)


def test_without_the_book_or_outside_it_the_player_searches(book):
    for board, given in [(AFTER_F5, None), (AFTER_F5.play(sq("d6")), book)]:
        choice = best_move(board, seconds=0.05, book=given)
        assert choice.book is None and choice.depth >= 1 and choice.nodes > 0


@pytest.mark.parametrize("randomness, allowed", [
    (0.0, {"d6"}), (1.5, {"d6", "f6"}), (1.99, {"d6", "f6"}), (2.0, {"d6", "f6", "f4"}), (10.0, {"d6", "f6", "f4"}),
])  # fmt: skip
def test_book_randomness_chooses_only_moves_within_it_of_the_best(book, randomness, allowed):
    seen = {square_name(best_move(AFTER_F5, book=book, rng=random.Random(seed), book_randomness=randomness).move)
            for seed in range(40)}  # fmt: skip
    assert seen == allowed
    # Without a generator the best, whatever the randomness.
    assert best_move(AFTER_F5, book=book, book_randomness=randomness).move == sq("d6")


def test_at_a_symmetric_position_every_image_of_a_book_move_is_played(book):
    seen = {best_move(START, book=book, rng=random.Random(seed)).move for seed in range(20)}
    assert seen == set(START.legal_moves())


def test_the_images_of_a_position_get_the_book_moves_mapped(book):
    # f5's images at the start lead to the images of AFTER_F5: each answer is
    # the image of the book's move there.
    for first in START.legal_moves():
        board = START.play(first)
        ranking = rank_moves(board, book=book)
        assert [r.score for r in ranking.moves] == [-1.0, -2.5, -3.0]
        for ranked, (move, *_) in zip(ranking.moves, KNOWN[AFTER_F5]):
            assert board.is_legal(ranked.move)
            assert position_key(board.play(ranked.move))[0] == position_key(AFTER_F5.play(move))[0]
        assert best_move(board, book=book).move == ranking.moves[0].move


def test_the_shipped_book_is_the_default_and_its_moves_are_legal_in_every_image():
    shipped = shipped_book()
    if shipped is None:
        pytest.skip("this build ships no book")
    assert best_move(START).book is not None and rank_moves(START).from_book
    rng = random.Random(7)
    for board in itertools.islice(shipped, 0, None, max(1, len(shipped) // 150)):
        if board.must_pass:
            continue
        k = rng.randrange(8)
        image = Board.from_masks(symmetry.image(board.black, k), symmetry.image(board.white, k), board.player)
        choice = best_move(image, book=shipped, rng=rng, book_randomness=2.0)
        assert choice.book is not None and image.is_legal(choice.move)


def test_a_ranking_from_the_book_holds_its_moves_and_their_lines(book):
    ranking = rank_moves(START, book=book)
    assert ranking.from_book and ranking.nodes == 0 and ranking.depth == 0
    assert {r.move for r in ranking.moves} == set(START.legal_moves())
    f5 = next(r for r in ranking.moves if r.move == sq("f5"))
    assert f5.pv == (sq("f5"), sq("d6"))  # the book's best after it; then it knows no more
    assert not rank_moves(START, seconds=0.05, book=None, lines=False).from_book


def test_a_damaged_book_is_refused_by_name(book_file):
    data = bytearray(book_file.read_bytes())
    data[len(data) // 2] ^= 0xFF
    book_file.write_bytes(bytes(data))
    with pytest.raises(ValueError):
        best_move(AFTER_F5, book=book_file)


def flipwise(tmp_path, *args, stdin=""):
    env = dict(os.environ, XDG_DATA_HOME=str(tmp_path / "xdg"), HOME=str(tmp_path / "home"))
    return subprocess.run([sys.executable, "-m", "flipwise", *map(str, args)], input=stdin,
                          capture_output=True, text=True, env=env, timeout=300)  # fmt: skip


def test_best_answers_from_a_book_file_and_searches_without(tmp_path, book_file):
    proc = flipwise(tmp_path, "best", "f5", "--book", book_file, "--json", "--no-data")
    assert proc.returncode == 0, proc.stderr
    found = json.loads(proc.stdout)
    assert (found["book"], found["stopped"], found["depth"], found["nodes"]) == (True, "book", 0, 0)
    assert found["moves"] == ["d6"] and found["val"] == -1.0
    assert [(r["move"], r["score"], r["book"]["count"]) for r in found["ranking"]] == [
        ("d6", -1.0, 50), ("f6", -2.5, 30), ("f4", -3.0, 0)]  # fmt: skip
    text = flipwise(tmp_path, "best", "f5", "--book", book_file, "--no-data")
    assert "best: d6 (from the book" in text.stdout and "outside the book" in text.stdout
    searched = json.loads(flipwise(tmp_path, "best", "f5", "--no-book", "--json", "--time", "0.1", "--no-data").stdout)
    assert not searched["book"] and searched["nodes"] > 0 and searched["depth"] >= 1


@pytest.mark.parametrize("options, from_book", [(["--book"], True), (["--no-book"], False)])
def test_gtp_genmove_answers_from_the_book_and_tells_it(tmp_path, book_file, options, from_book):
    args = [*options, book_file] if from_book else options
    proc = flipwise(tmp_path, "gtp", "--no-data", "--time", "0.05", *args, stdin="play b f5\ngenmove w\nquit\n")
    assert proc.returncode == 0, proc.stderr
    answers = [line for line in proc.stdout.splitlines() if line]
    assert answers[1].startswith("= ") and AFTER_F5.is_legal(sq(answers[1][2:].lower()))
    told = "flipwise gtp: D6 from the book: -1.00 discs for white (a depth-22 value, played 50 times)"
    assert (told in proc.stderr) == from_book
    if from_book:
        assert answers[1] == "= D6"


@pytest.mark.parametrize("command", ["best f5", "gtp", "nboard", "play", "match gtp-rhino", "selfplay"])
def test_every_command_refuses_a_damaged_book_before_it_starts(tmp_path, command):
    damaged = tmp_path / "damaged.book"
    damaged.write_bytes(b"not a book at all")
    proc = flipwise(tmp_path, *command.split(), "--book", damaged, "--no-data", stdin="")
    assert proc.returncode == 1 and "Traceback" not in proc.stderr
    assert f"cannot read the book {damaged}" in proc.stderr


def test_nboard_hint_and_go_answer_from_the_book(book):
    out, err = io.StringIO(), io.StringIO()
    engine = NBoardEngine(out, err, seconds=30, book=book)
    start = "8 ---------------------------O*------*O--------------------------- *"
    for line in ["nboard 2", f"set game (;GM[Othello]PC[t]PB[a]PW[b]RE[?]TI[5:00]TY[8]BO[{start}]B[F5];)",
                 "hint 2", "go"]:  # fmt: skip
        engine.feed(line)
    engine.close()
    said = out.getvalue().splitlines()
    assert "search D6 -1.00 0 book" in said and "search F6 -2.50 0 book" in said
    assert "=== D6/-1.00/0.0" in said


def test_selfplay_workers_play_from_the_book_file(tmp_path):
    # A book that prefers f4 after f5, which no search here plays.
    path = tmp_path / "parallel.book"
    make_book({START: [(sq("f5"), 0.0, 24, 9, True)], AFTER_F5: [(sq("f4"), 1.0, 24, 9, True)]}).write(path)
    record = tmp_path / "games.ggf"
    proc = flipwise(tmp_path, "selfplay", "--games", "2", "--jobs", "2", "--opening", "0", "--time", "0.02",
                    "--book", path, "--record", record, "--no-data")  # fmt: skip
    assert proc.returncode == 0, proc.stderr
    games = [ggf.parse(line) for line in record.read_text().splitlines() if line.strip()]
    assert len(games) == 2
    for game in games:
        first, second = (played.move for played in game.moves[:2])
        after = START.play(first).play(second)
        assert position_key(after)[0] == position_key(AFTER_F5.play(sq("f4")))[0]
