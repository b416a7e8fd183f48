"""GGF game records: what is written reads back, passes and all; what cannot
be read says why."""
import io
import re

import pytest

from flipwise import BLACK, WHITE, Board, square_name
from flipwise.records import ggf
from games import game_with_pass


def test_a_game_with_a_pass_reads_back_as_written():
    moves, after = game_with_pass(seed=5)
    game = ggf.Game(black="flipwise", white="GTP GRhino 0.16.1",
                    moves=[ggf.RecordedMove(color, move, 0.25) for color, move in moves])
    text = ggf.format_game(game)
    assert "W[PA//0.25]" in text or "B[PA//0.25]" in text
    back = ggf.parse(text)
    assert (back.black, back.white, back.start) == ("flipwise", "GTP GRhino 0.16.1", Board())
    assert back.moves == game.moves and back.position() == after


def test_a_record_may_start_anywhere_and_leave_passes_out():
    start = Board("-" * 27 + "OX------XO" + "-" * 27, WHITE)  # the start, white to move
    reply = square_name(start.play("c5").legal_moves()[0])
    text = f"(;GM[Othello]TY[8]BO[{ggf.format_board(start)}]W[c5/1.5/3]B[{reply}];)"
    game = ggf.parse(text)
    assert game.start == start and game.moves[0] == ggf.RecordedMove(WHITE, (2, 4), 3.0, 1.5)
    assert game.position() == start.play("c5").play(reply)
    # A finished game's result is black's disc difference.
    board = Board()
    played = []
    while not board.game_over:
        if board.must_pass:
            board = board.pass_turn()  # left out of the record on purpose
            continue
        move = board.legal_moves()[0]
        played.append(ggf.RecordedMove(board.player, move))
        board = board.play(move)
    assert f"RE[{board.count(BLACK) - board.count(WHITE):+d}.000]" in ggf.format_game(ggf.Game(moves=played))
    assert ggf.parse(ggf.format_game(ggf.Game(moves=played))).position() == board


@pytest.mark.parametrize(
    "text, reason",
    [
        ("", "starts with '(;'"),
        ("(;GM[Othello]B[F5]", "cut short"),
        ("(;GM[Othello]B[F5", "cut short"),
        ("(;GM[Othello]B[F5;)", "not a GGF property"),
        ("(;GM[Othello]W[F5];)", "it is black's turn"),
        ("(;GM[Othello]B[F5]B[F4];)", "it is white's turn"),
        ("(;GM[Othello]B[A1];)", "a1 is not a legal move"),
        ("(;GM[Othello]B[PA];)", "cannot pass"),
        ("(;GM[Othello]B[Z9];)", "is not a move"),
        ("(;GM[Othello]BO[8 --- *];)", "BO needs 64 squares"),
        ("(;GM[Othello]BO[10 " + "-" * 100 + " *];)", "only 8x8"),
        ("(;GM[Othello]BO[8 " + "-" * 64 + " X];)", "side to move * or O"),
        ("(;GM[Chess]B[F5];)", "not an Othello game"),
        ("(;GM[Othello]TY[10];)", "only 8x8 games: TY[10]"),
        ("(;GM[Othello]TY[88];)", "only 8x8 games: TY[88]"),
    ],
)
def test_an_unreadable_record_says_why(text, reason):
    with pytest.raises(ggf.GgfError, match=re.escape(reason)):
        ggf.parse(text)


# A randomised start: four random discs near the centre, black to move.
RANDOM_START = Board("-" * 16 + "---*O---" + "--O**---" + "---O*O--" + "-" * 24, BLACK)


def test_a_randomised_start_keeps_its_type_and_position():
    text = f"(;GM[Othello]TY[8r]BO[{ggf.format_board(RANDOM_START)}]B[{square_name(RANDOM_START.legal_moves()[0])}];)"
    game = ggf.parse(text)
    assert (game.type, game.start) == ("8r", RANDOM_START)
    written = ggf.format_game(game)
    assert "TY[8r]" in written and "TY[8]" not in written
    assert (ggf.parse(written).type, ggf.parse(written).start) == ("8r", RANDOM_START)
    assert ggf.parse("(;GM[Othello]B[F5];)").type == "8"


@pytest.mark.parametrize(
    "written, value",
    [
        (r"a\]b", "a]b"),
        (r"a\\", "a\\"),
        (r"[x\]", "[x]"),
        (r"c:\dir", r"c:\dir"),  # a backslash that escapes nothing stays
    ],
)
def test_an_escaped_bracket_is_part_of_the_value(written, value):
    game = ggf.parse(f"(;GM[Othello]PB[{written}]C[{written}]B[F5];)")
    assert (game.black, game.tags["C"], len(game.moves)) == (value, value, 1)


def test_values_with_brackets_and_backslashes_read_back_as_written():
    odd = ["GRhino [0.16]", "ends with \\", "\\]", "a]\nb"]
    game = ggf.from_moves([(5, 4)], black=odd[0], white=odd[1], place=odd[2])
    game.tags["C"] = odd[3]
    text = ggf.format_game(game)
    # Fed a character at a time, every escape and property is cut across lines.
    for source in ([text], list(text)):
        (back,) = ggf.read_games(source)
        assert [back.black, back.white, back.place, back.tags["C"]] == odd


@pytest.mark.parametrize("closed", [True, False])
def test_a_game_over_many_lines_reads_in_linear_time(closed):
    # 60,000 lines: minutes to read when each line rescans the game so far.
    lines = 60_000
    text = "(;GM[Othello]PB[a]\n" + "".join(f"C[note {i}]\n" for i in range(lines)) + "B[F5]" + (";)" if closed else "")
    games = ggf.read_games(io.StringIO(text))
    if closed:
        (game,) = games
        assert (game.black, game.tags["C"], len(game.moves)) == ("a", f"note {lines - 1}", 1)
    else:
        with pytest.raises(ggf.GgfError, match="game 1: the GGF game is cut short"):
            list(games)


@pytest.mark.parametrize(
    "text, clock",
    [
        ("5:00", (300, 0)),
        ("15:00//02:00", (900, 0)),  # no increment; the extension is not ours
        ("1:00:00/0:05", (3600, 5)),
        ("10:00,L/0:10/", (600, 10)),  # a server's mark after the time
        ("30", (30, 0)),
        ("0:00", None),
        ("?", None),
        ("1:2:3:4", None),
    ],
)
def test_a_clock_reads_as_its_main_time_and_increment(text, clock):
    assert ggf.parse_clock(text) == clock
