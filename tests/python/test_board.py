"""Board: its rules against the engine's own move generation, the text and
square forms, and the moves, passes and game ends a game program relies on."""
import math
import random
import subprocess
import sys
import textwrap

import pytest

import flipwise
from flipwise import BLACK, WHITE, Board, IllegalMoveError

START = "-" * 27 + "OX------XO" + "-" * 27
# Black plays a7, white must pass, black plays h2 and the game is over.
ENDGAME = "XXXXXXXXOOOOOOO-OOOOXOOXOXOXOOOXOXOOOOOXOXOOOOOX-XOXOOOXXOOOOOOX"


def static(board):
    return flipwise.minimax_moves(board.to_list(), board.player, 0, -math.inf, math.inf)["val"]


def finished_score(board):
    diff = board.count(BLACK) - board.count(WHITE)
    return float(diff + 100000 if diff > 0 else diff - 100000 if diff < 0 else 0)


def check_against_engine(board, missing):
    """Board's legal moves and flips must give exactly the engine's depth-1 answer."""
    legal = board.legal_moves()
    children = {move: static(board.play(move)) for move in legal}
    flipwise.init(missing)  # an empty table: no stale entry may answer
    got = flipwise.minimax_moves(board.to_list(), board.player, 1, -math.inf, math.inf)
    if not legal:
        assert got["moves"] == []
        return
    best = (max if board.player == BLACK else min)(children.values())
    assert got == {"moves": [m for m in legal if children[m] == best], "val": best}


def test_rules_agree_with_the_engine_over_random_games(tmp_path):
    missing = str(tmp_path / "missing.bin")
    rng = random.Random(2024)
    positions = passes = 0
    for _ in range(40):
        board = Board()
        while True:
            check_against_engine(board, missing)
            positions += 1
            # The engine scores a side without a move as a finished game, by the discs.
            if board.legal_moves():
                assert abs(static(board)) < 100000
            else:
                assert static(board) == finished_score(board)
            if board.game_over:
                assert board.winner == (BLACK if static(board) > 0 else WHITE if static(board) < 0 else 0)
                break
            assert board.winner is None
            assert Board(board.to_text(), board.player) == board
            assert Board.from_list(board.to_list(), board.player) == board
            if board.must_pass:
                passes += 1
                board = board.pass_turn()
            else:
                before = board.count(BLACK) + board.count(WHITE)
                move = rng.choice(board.legal_moves())
                turned = len(board.flips(move))
                board = board.play(move)
                assert board.count(board.opponent) - turned - 1 >= 0
                assert board.count(BLACK) + board.count(WHITE) == before + 1
    assert positions > 2000 and passes > 0  # the random games did reach passes


@pytest.mark.parametrize(
    "text, move, turned",
    [
        # d3 turns d4 only; the start position
        (START, "d3", [(3, 3)]),
        # three directions at once: right, down and down-right
        ("-OOX----" "OO------" "X-X-----" "X-------" + "-" * 32, "a1", [(1, 0), (2, 0), (1, 1), (0, 1)]),
        # a line that runs into the edge is not bracketed; nor one broken by a gap
        ("------OO" "--------" "--------" "XO-OOOX-" + "-" * 32, "h1", []),
        ("------OO" "--------" "--------" "XO-OOOX-" + "-" * 32, "c4", [(1, 3), (3, 3), (4, 3), (5, 3)]),
        # no wrap-around from h to the next row's a
        ("-------X" "OX------" + "-" * 48, "a2", []),
    ],
    ids=["start", "three directions", "edge", "both sides", "no wrap"],
)
def test_flips(text, move, turned):
    board = Board(text)
    assert sorted(board.flips(move)) == sorted(turned)
    assert board.is_legal(move) == bool(turned)
    if turned:
        after = board.play(move)
        assert all(after[sq] == BLACK for sq in turned + [flipwise.parse_square(move)])
        assert after.player == WHITE
        assert board.to_text() == text.replace(".", "-")  # the original is unchanged
    else:
        with pytest.raises(IllegalMoveError, match=f"{move} is not a legal move for black"):
            board.play(move)


def test_moves_names_and_coordinates_are_the_same_squares():
    board = Board()
    assert board.legal_moves() == [(3, 2), (2, 3), (5, 4), (4, 5)]
    assert [flipwise.square_name(m) for m in board.legal_moves()] == ["d3", "c4", "f5", "e6"]
    assert board.play("d3") == board.play((3, 2)) == board.play("D3")
    assert board["d4"] == board[3, 3] == WHITE and board["e4"] == BLACK and board["a1"] == 0
    assert board.to_list()[2] == [0] * 8 and board.play("d3").to_list()[2][3] == BLACK
    assert [flipwise.parse_square(flipwise.square_name((c, r))) for r in range(8) for c in range(8)] == [
        (c, r) for r in range(8) for c in range(8)
    ]


def test_pass_and_game_end():
    board = Board(ENDGAME)
    assert board.legal_moves() == [(0, 6)] and not board.must_pass
    with pytest.raises(IllegalMoveError, match="black cannot pass: it has a legal move"):
        board.pass_turn()
    stuck = board.play("a7")
    assert stuck.player == WHITE and stuck.legal_moves() == [] and stuck.must_pass
    assert not stuck.game_over and stuck.winner is None
    again = stuck.pass_turn()
    assert again.player == BLACK and again.legal_moves() == [(7, 1)]
    over = again.play("h2")
    assert over.game_over and not over.must_pass and over.legal_moves() == []
    assert (over.count(BLACK), over.count(WHITE), over.count(0)) == (35, 29, 0)
    assert over.winner == BLACK
    with pytest.raises(IllegalMoveError, match="cannot pass: the game is over"):
        over.pass_turn()


@pytest.mark.parametrize(
    "text",
    [
        START,
        START.replace("-", "."),
        START.replace("X", "*").replace("O", "o"),
        "\n".join(START[i : i + 8] for i in range(0, 64, 8)) + "\n",
        " ".join(START),
    ],
    ids=["dashes", "dots", "star and lowercase", "eight lines", "spaced"],
)
def test_text_forms_read_the_same(text):
    board = Board(text, WHITE)
    assert board.to_text() == START
    assert str(board).endswith("X black 2   O white 2   white to move")  # the grid, with its side to move
    assert board == Board(START, WHITE) != Board(START, BLACK)
    assert hash(board) == hash(Board(START, WHITE))
    assert eval(repr(board), {"Board": Board}) == board


@pytest.mark.parametrize(
    "make, error",
    [
        (lambda: Board(START[:63]), "a position has 64 squares, got 63"),
        (lambda: Board(START + "X"), "a position has 64 squares, got 65"),
        (lambda: Board(START[:10] + "0" + START[11:]), r"'0' at c2 is not a square of a position; use - or \."),
        (lambda: Board(START, 3), r"player must be 1 \(black\) or 2 \(white\), got 3"),
        (lambda: Board.from_list([[0] * 8] * 7), "a board has 8 rows of 8 cells"),
        (lambda: Board.from_list([[0] * 8] * 7 + [[0] * 7 + [3]]), "board cells must be 0, 1 or 2"),
        (lambda: Board().play("i1"), "'i1' is not a square; squares are named a1 to h8"),
        (lambda: Board().play("a9"), "'a9' is not a square"),
        (lambda: Board().play("d33"), "'d33' is not a square"),
        (lambda: Board().play((8, 0)), r"\(8, 0\) is not a square"),
        (lambda: Board().play("d4"), "d4 is not a legal move for black"),
        (lambda: flipwise.square_name((0, -1)), r"\(0, -1\) is not a square"),
    ],
    ids=["63 squares", "65 squares", "bad char", "player 3", "7 rows", "cell 3", "column i", "row 9",
         "three chars", "col 8", "occupied", "row -1"],
)
def test_errors_are_value_errors_that_say_what_is_wrong(make, error):
    with pytest.raises(ValueError, match=error):
        make()


@pytest.mark.parametrize(
    "text, player",
    [
        ("start", None),
        (" START\n", None),
        (flipwise.fen(Board().play("d3")), None),
        (Board().play("d3").to_text() + "  white", WHITE),
        ("\n".join(Board().play("d3").to_text()[i : i + 8] for i in range(0, 64, 8)) + "\nO", None),
    ],
    ids=["start", "start in capitals", "as fen writes it", "side by name, player agreeing", "eight lines, side"],
)
def test_the_command_lines_position_forms_read_as_it_reads_them(text, player):
    expected = Board() if "start" in text.lower() else Board().play("d3")
    assert Board(text, player) == expected
    assert flipwise.parse_fen(flipwise.fen(expected)) == expected


@pytest.mark.parametrize(
    "make, error",
    [
        (lambda: Board(flipwise.fen(Board().play("d3")), BLACK), "the text has white to move, but player is black"),
        (lambda: Board(START + " Q"), "'Q' is not a side; use black"),
        (lambda: Board(START[:62] + " O"), "a position has 64 squares, got 63"),
        (lambda: Board("started"), "a position has 64 squares, got 7"),
    ],
    ids=["side and player disagree", "no such side", "63 squares and a side", "not start"],
)
def test_position_forms_that_do_not_read_say_why(make, error):
    with pytest.raises(ValueError, match=error):
        make()


@pytest.mark.parametrize("color, count", [(BLACK, 4), ("black", 4), (WHITE, 1), ("white", 1), (0, 59), ("empty", 59)])
def test_a_colour_counts_by_number_or_name(color, count):
    assert Board().play("d3").count(color) == count


@pytest.mark.parametrize("color", ["Black", "x", 3, None])
def test_a_colour_that_is_none_of_them_is_refused(color):
    with pytest.raises(ValueError, match="color must be 0 .empty., 1 .black., 2 .white. or one of those names"):
        Board().count(color)


# Rows whose len() lies or whose cells change them while they are read: each
# in a process of its own, as a mistake here crashes the interpreter.
HOSTILE = """
    import sys
    from flipwise import Board

    class Lying:  # says it has 8 items
        def __init__(self, real): self.real = real
        def __len__(self): return 8
        def __getitem__(self, i): return self.real[i]

    class Cell:  # int() of it first runs `on_read`
        def __init__(self, on_read): self.on_read = on_read
        def __index__(self):
            self.on_read()
            return 0

    rows = Board().to_list()
    case = sys.argv[1]
    if case == "few rows":
        rows = Lying(rows[:2])
    elif case == "few cells":
        rows[7] = Lying([0] * 3)
    elif case == "clears its row":
        rows[0][0] = Cell(lambda: rows[0].clear())
    elif case == "clears the rows":
        rows[0][0] = Cell(lambda: rows.clear())
    elif case == "clears every row":
        rows[0][0] = Cell(lambda: [row.clear() for row in rows])
    elif case == "drops its cells":
        rows[0][0] = Cell(lambda: [row.__setitem__(slice(None), [object()] * 8) for row in rows])
    try:
        print(Board.from_list(rows) == Board())
    except ValueError as e:
        print(e)
"""


@pytest.mark.parametrize(
    "case, answer",
    [
        ("few rows", "a board has 8 rows of 8 cells"),
        ("few cells", "a board has 8 rows of 8 cells"),
        ("clears its row", "True"),  # the cells as they were given
        ("clears the rows", "True"),
        ("clears every row", "True"),
        ("drops its cells", "True"),
    ],
)
def test_rows_that_lie_or_change_while_read_are_read_safely(case, answer):
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(HOSTILE), case], capture_output=True, text=True,
                          timeout=60)  # fmt: skip
    assert (proc.returncode, proc.stdout) == (0, answer + "\n"), proc.stderr
