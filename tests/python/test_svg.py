"""Pictures and text of positions and results: well-formed SVG with what was
asked drawn, and the text forms people read."""
import xml.etree.ElementTree as ET

import pytest

import flipwise
import flipwise.svg
from flipwise import Board
from flipwise.display import draw, move_choice_text, solution_html

NS = {"svg": "http://www.w3.org/2000/svg"}
ENDGAME = "XXXXXXXXOOOOOOO-OOOOXOOXOXOXOOOXOXOOOOOXOXOOOOOX-XOXOOOXXOOOOOOX"


def parts(svg):
    root = ET.fromstring(svg)
    assert root.tag == "{http://www.w3.org/2000/svg}svg"
    circles = root.findall("svg:circle", NS)
    return {
        "root": root,
        "discs": [c for c in circles if float(c.get("r")) > 15 and c.get("fill") != "none"],
        "dots": [c for c in circles if c.get("fill-opacity")],
        "last": [c for c in circles if c.get("fill") == "#e03c31"],
        "rings": [c for c in circles if c.get("fill") == "none"],
        "arrows": root.findall("svg:line[@marker-end]", NS),
        "texts": [t.text for t in root.findall("svg:text", NS)],
    }


@pytest.mark.parametrize(
    "options, expect",
    [
        ({}, {"discs": 4, "dots": 4, "last": 0, "rings": 0, "arrows": 0, "texts": 16}),
        ({"moves": ()}, {"dots": 0}),
        ({"moves": ["a1", (7, 7)], "lastmove": "e4"}, {"dots": 2, "last": 1}),
        ({"arrows": [("d3", "d5"), flipwise.svg.Arrow("c4", "e4", "red")], "marks": ["a1"]}, {"arrows": 2, "rings": 1}),
        ({"marks": {"d3": "+2", "c4": "<1>"}, "coordinates": False}, {"texts": 2}),
    ],
    ids=["start", "no dots", "dots and last move", "arrows and a ring", "labels without coordinates"],
)
def test_what_is_asked_is_drawn(options, expect):
    found = parts(flipwise.svg.board(Board(), **options))
    for key, count in expect.items():
        assert len(found[key]) == count, key
    if "marks" in options and isinstance(options["marks"], dict):
        assert found["texts"] == ["+2", "<1>"] and found["root"].get("viewBox") == "0 0 320 320"


def test_a_full_board_and_its_size():
    board = Board(ENDGAME)
    found = parts(flipwise.svg.board(board, size=None))
    assert len(found["discs"]) == 62 and len(found["dots"]) == 1  # a7 only
    assert found["root"].get("width") is None and "abcdefgh" == "".join(found["texts"][0:16:2])
    assert parts(flipwise.svg.board(board, size=200))["root"].get("width") == "200"
    with pytest.raises(ValueError, match="is not a square"):
        flipwise.svg.board(board, marks=[(8, 0)])


def test_the_text_forms():
    board = Board(ENDGAME).play("a7")
    assert draw(board, turn=True).splitlines()[-1] == "    X black 28   O white 35   white to move (must pass)"
    assert draw(board.pass_turn().play("h2"), turn=True).endswith("   game over")
    choice = flipwise.best_move(Board(ENDGAME), seconds=0.5)
    assert move_choice_text(choice).startswith("a7: +6.00 discs for the side to move, solved exactly, ")
    solution = flipwise.solve(Board(ENDGAME))
    assert str(solution).startswith("a7: a win by 6 discs for the side to move under perfect play")
    assert "+6 discs for the side to move (exact)" in solution._repr_html_() == solution_html(solution)


def test_each_move_s_score_is_written_on_its_square():
    board = Board().play("f5")
    ranking = flipwise.rank_moves(board, seconds=0.1, book=None, lines=False)
    scores = {r.move: r.score for r in ranking.moves}
    scores[(3, 5)] = 2.0  # d6, a whole number, written bare
    found = parts(flipwise.svg.board(board, scores=scores, coordinates=False))
    texts = found["root"].findall("svg:text", NS)
    written = {(round((float(t.get("x")) - 20) / 40), round((float(t.get("y")) - 25) / 40)): t for t in texts}
    assert set(written) == set(board.legal_moves()) and not found["dots"]  # the scores stand for the dots
    labels = {m: flipwise.svg.score_label(s) for m, s in scores.items()}
    assert {m: t.text for m, t in written.items()} == labels and labels[(3, 5)] == "+2"
    top = max(scores.values())
    assert {m for m, t in written.items() if t.get("fill") == "#ffd700"} == {m for m, s in scores.items() if s == top}


@pytest.mark.parametrize("score, label", [(0.0, "0"), (3.0, "+3"), (-12.0, "-12"), (1.26, "+1.3"), (-0.04, "0"), (5.97, "+6")])
def test_a_score_s_label(score, label):
    assert flipwise.svg.score_label(score) == label
