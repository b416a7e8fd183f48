"""flipwise.Game: moves with passes, undo, transcripts and the one-line text of a position."""
import random

import pytest

from flipwise import BLACK, WHITE, Board, Game, IllegalMoveError, fen, parse_fen, square_name
from games import game_with_pass


def test_push_pop_and_ply_follow_the_board():
    game = Game()
    game.push("f5")
    game.push((3, 5))  # d6
    assert game.ply == 2 and game.board == Board().play("f5").play("d6")
    assert game.pop() == (3, 5) and game.board == Board().play("f5")
    assert game.pop() == (5, 4) and game.board == Board() and game.ply == 0
    with pytest.raises(IndexError):
        game.pop()


def test_a_pass_is_a_move_only_when_the_rules_force_it():
    moves, after = game_with_pass()
    game = Game()
    with pytest.raises(IllegalMoveError):
        game.push(None)  # black has moves at the start
    for _, move in moves:
        game.push(move)
    assert game.board == after and game.moves[-1] is None and game.ply == len(moves)
    assert game.pop() is None and game.board.must_pass


@pytest.mark.parametrize("seed", range(5))
def test_transcripts_round_trip_with_and_without_passes(seed):
    moves, after = game_with_pass(seed)
    game = Game(moves=[m for _, m in moves] + [after.legal_moves()[0]])  # a pass inside, not last
    plain, marked = game.transcript(), game.transcript(passes=True)
    assert "pa" not in plain and marked.count("pa") == 1
    for text in (plain, marked, marked.upper(), " ".join(plain[i : i + 2] for i in range(0, len(plain), 2))):
        assert Game.from_transcript(text) == game, text


def test_a_transcript_from_another_start():
    start = Board().play("f5").play("d6")
    game = Game.from_transcript("c3d3", start)
    assert game.start == start and game.board == start.play("c3").play("d3")


@pytest.mark.parametrize(
    "text, error",
    [
        ("f5d6z9", "move 3, 'z9', is not a square"),
        ("f5d", "move 2, 'd', is not a square"),
        ("f5f5", "move 2, 'f5', is not legal"),
        ("f5pa", "move 2, 'pa', is not legal"),
    ],
)
def test_a_bad_transcript_names_the_bad_move(text, error):
    with pytest.raises(ValueError, match=error):
        Game.from_transcript(text)


@pytest.mark.parametrize("seed", range(4))
def test_fen_round_trips_with_the_side_to_move(seed):
    rng = random.Random(seed)
    board = Board()
    for _ in range(rng.randrange(1, 40)):
        if board.game_over:
            break
        board = board.pass_turn() if board.must_pass else board.play(rng.choice(board.legal_moves()))
    for side_to_move in {board, board.pass_turn() if board.must_pass else board}:
        assert parse_fen(fen(side_to_move)) == side_to_move
    white = Board(Board().play("d3").to_text(), WHITE)
    assert fen(white).endswith(" O") and parse_fen(fen(white)).player == WHITE
    assert parse_fen(fen(white).replace(" O", " white")) == white


@pytest.mark.parametrize("text", [Board().to_text(), Board().to_text() + " red", "XO X"])
def test_fen_refuses_text_without_a_side_or_64_squares(text):
    with pytest.raises(ValueError):
        parse_fen(text)


def test_the_start_and_the_positions_on_the_way():
    game = Game.from_transcript("f5d6c3")
    boards = game.positions()
    assert len(boards) == 4 and boards[0] == Board() and boards[-1] == game.board
    assert [square_name(m) for m in game] == ["f5", "d6", "c3"] and game.board.player == WHITE
    assert game.copy() == game and game.copy() is not game
    assert eval(repr(game), {"Game": Game}) == game
    assert Game().board.player == BLACK
