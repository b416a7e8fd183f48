"""flipwise.rank_moves: every legal move scored by the player in discs for the
side to move, best first, each with a legal line."""

import pytest

import flipwise
from flipwise import Board, Game, rank_moves, solve
from games import position_with_choice


def replay(board, line):
    for move in line:
        assert move is None and board.must_pass or board.is_legal(move), (board, move)
        board = board.pass_turn() if move is None else board.play(move)
    return board


@pytest.mark.parametrize("seed", [1, 2])
def test_a_midgame_ranking_scores_every_move_with_a_legal_line(seed):
    board = position_with_choice(seed, empties=40)
    ranking = rank_moves(board, seconds=0.3)
    assert sorted(r.move for r in ranking.moves) == sorted(board.legal_moves())
    scores = [r.score for r in ranking.moves]
    assert scores == sorted(scores, reverse=True) and ranking.best_moves[0] == ranking.moves[0].move
    assert ranking.depth >= 2 and ranking.stopped in ("deadline", "complete")
    for ranked in ranking.moves:
        assert ranked.pv[0] == ranked.move and len(ranked.pv) >= 2 and not ranked.exact
        replay(board, ranked.pv)
    # The same scale as best_move: discs for the side to move.
    assert abs(flipwise.best_move(board, seconds=0.3).score - ranking.best.score) < 16


def test_an_endgame_ranking_is_exact_and_agrees_with_the_solver():
    board = position_with_choice(5, empties=9)
    ranking = rank_moves(board, seconds=5)
    for ranked in ranking.moves:
        assert ranked.exact and ranked.score == -solve(board.play(ranked.move)).score
        end = replay(board, ranked.pv)
        assert end.game_over  # a solved line is played to the end
    assert ranking.best.score == solve(board).score


def test_no_ranking_without_a_move_and_a_position_of_moves():
    assert rank_moves(Board("X" * 64), seconds=0.1).moves == ()
    game = Game.from_transcript("f5d6c3d3c4")
    ranking = rank_moves(game.board, seconds=0.1, lines=False)
    assert {r.move for r in ranking.moves} == set(game.board.legal_moves()) and all(r.pv for r in ranking.moves)


@pytest.mark.parametrize("empties", [40, 14], ids=["midgame", "endgame"])
def test_reading_the_shipped_weights_takes_none_of_the_time_asked(monkeypatch, empties):
    """The weights file is large: read on first use, it must not be read on
    the clock (here it takes half a second, more than the time asked)."""
    import time

    import flipwise.ranking
    import flipwise.weights

    real, slow = flipwise.weights.shipped_weights, []

    def shipped():
        if not slow:
            slow.append(time.sleep(0.5))
        return real()

    monkeypatch.setattr(flipwise.weights, "shipped_weights", shipped)
    monkeypatch.setattr(flipwise.ranking, "shipped_weights", shipped)
    board = position_with_choice(3, empties)
    ranking = rank_moves(board, seconds=0.3, lines=False)
    if empties > 20:
        assert ranking.depth >= 4, ranking
    else:
        assert all(m.exact for m in ranking.moves) and ranking.stopped == "complete", ranking
