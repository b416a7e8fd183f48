"""Levels for people: every level plays a legal move, none an absurd one,
and the level reaches the player through the command line."""

import random
import re
import sys

import pytest

from flipwise import Board, best_move, square_name
from flipwise.game import Game
from flipwise.notation import player_name
from flipwise.records import ggf
from flipwise.levels import TOP_LEVEL, candidates, level_of
from flipwise.notation import parse_square
from flipwise.ranking import RankedMove, rank_moves
from games import game_with_pass
from test_cli import ok, run

POSITIONS = {
    "start": Board(),
    "opening": Game.from_transcript("c4c5b6d3c2a7d6e7d7e3").board,
    "midgame": Game.from_transcript("f5f6e6f4g5e7d7d6f3h5g4f7g6d8f8h6d3c2c5e3e2h4g3d2").board,
    "endgame": Game.from_transcript(
        "c4c5f6c3b5g7e3e6c2f3g3a5h8b3f4f2b4f5f7h3a3d2e2e1a6e7d7c1c6g8f1g4d1b6b1d3g6b7f8a7c7h6a8b2g5g2a1d6h2h5"
    ).board,
}

# White to move: c3 is ranked close to the best, but lets black take a1.
CORNER_GIFT = Game.from_transcript("e6f4g3e7d3c2d2c5b1d1c4b2e8").board


@pytest.mark.parametrize("level", range(1, TOP_LEVEL + 1))
def test_every_level_plays_a_legal_move_the_same_for_the_same_seed(level):
    for board in POSITIONS.values():
        first = best_move(board, seconds=0.2, level=level, rng=random.Random(7))
        again = best_move(board, seconds=0.2, level=level, rng=random.Random(7))
        assert board.is_legal(first.move) and first.level == level
        assert again.move == first.move


def test_a_level_passes_when_it_must():
    _, after = game_with_pass()
    board = Board.from_masks(after.black, after.white, after.opponent)
    assert board.must_pass
    assert best_move(board, level=1, rng=random.Random(1)).move is None


def chosen_moves(board, level, seeds=40):
    return {best_move(board, level=level, rng=random.Random(seed), book=None).move for seed in range(seeds)}


@pytest.mark.parametrize("level", [1, 4, 8])
def test_a_level_never_loses_more_than_its_bound(level):
    board = POSITIONS["midgame"]
    ranking = rank_moves(board, seconds=1, max_depth=level_of(level).depth, lines=False, book=None)
    bound = level_of(level).max_loss
    assert ranking.moves[-1].score < ranking.best.score - bound  # some move is out of bounds
    allowed = candidates(board, ranking.moves, level_of(level))
    assert all(ranking.best.score - ranked.score <= bound for ranked in allowed)
    chosen = chosen_moves(board, level)
    assert chosen <= {ranked.move for ranked in allowed}
    assert len(chosen) > 1  # a weak level does make mistakes


@pytest.mark.parametrize("level", [1, 3, 4])
def test_a_level_never_gives_a_corner_away_for_nothing(level):
    gift = parse_square("c3")
    ranking = rank_moves(CORNER_GIFT, seconds=1, max_depth=level_of(level).depth, lines=False, book=None)
    scores = {ranked.move: ranked.score for ranked in ranking.moves}
    assert 0 < ranking.best.score - scores[gift] <= level_of(level).max_loss  # the bound alone would allow it
    assert gift not in chosen_moves(CORNER_GIFT, level)


@pytest.mark.parametrize("loss, allowed", [(0.0, True), (0.5, False)])
def test_a_corner_is_given_only_by_a_move_as_good_as_any(loss, allowed):
    gift, keeps = parse_square("c3"), parse_square("b3")
    ranked = [RankedMove(keeps, 2.0, 6, False), RankedMove(gift, 2.0 - loss, 6, False)]
    ranked.sort(key=lambda r: -r.score)
    moves = [r.move for r in candidates(CORNER_GIFT, ranked, level_of(9))]
    assert (gift in moves) == allowed and keeps in moves


@pytest.mark.parametrize("level", [0, TOP_LEVEL + 1, -1, 2.5, True, "3"])
def test_a_bad_level_is_refused(level):
    with pytest.raises(ValueError, match=f"level must be a whole number from 1 to {TOP_LEVEL}"):
        best_move(Board(), level=level)


MIDGAME = "f5f6e6f4g6d7c3c5d3g4c6c4e8g7f3"  # white to move


def gtp_answer(tmp_path, level):
    board, plays = Board(), []
    for move in Game.from_transcript(MIDGAME).moves:
        plays.append(f"play {player_name(board.player)} {square_name(move)}\n")
        board = board.play(move)
    out = ok(run(tmp_path, "gtp", "--no-data", "--seed", 0, "--level", level,
                 stdin="".join(plays) + "genmove white\nquit\n")).stdout  # fmt: skip
    return out.split("\n\n")[-3].removeprefix("= ").lower()


def nboard_answer(tmp_path, level):
    board = Game.from_transcript(MIDGAME).board
    game = f"(;GM[Othello]PC[test]PB[a]PW[b]RE[?]TI[5:00]TY[8]BO[{ggf.format_board(board)}];)"
    out = ok(run(tmp_path, "nboard", "--no-data", "--seed", 0, "--level", level,
                 stdin=f"nboard 2\nset game {game}\ngo\n")).stdout  # fmt: skip
    return next(line for line in out.splitlines() if line.startswith("=== ")).split()[1].split("/")[0].lower()


def play_answer(tmp_path, level):
    out = ok(run(tmp_path, "play", "--no-data", "--seed", 0, "--level", level, "--position", MIDGAME,
                 "--color", "black", stdin="quit\n")).stdout  # fmt: skip
    assert f"the engine plays at level {level} of {TOP_LEVEL}" in out
    return re.search(r"The engine plays (\w\d)", out).group(1)


@pytest.mark.parametrize("answer", [gtp_answer, nboard_answer, play_answer])
def test_the_level_reaches_the_engine_through_the_command_line(tmp_path, answer):
    board = Game.from_transcript(MIDGAME).board
    expected = best_move(board, level=1, rng=random.Random(0)).move
    assert expected not in best_move(board, seconds=0.5).moves  # a level-1 mistake, told apart from the best
    assert answer(tmp_path, 1) == square_name(expected)


def test_match_plays_at_the_level_asked(tmp_path):
    opponent = f"{sys.executable} -m flipwise gtp --no-data --level 1"
    out = ok(run(tmp_path, "match", opponent, "--level", 1, "--games", 2, "--no-data", "--seed", 1)).stdout
    assert "2 games: " in out


@pytest.mark.parametrize("command", [["play"], ["gtp"], ["nboard"], ["match", "gtp-rhino"]])
@pytest.mark.parametrize("level", ["0", str(TOP_LEVEL + 1), "two"])
def test_a_bad_level_is_a_usage_error(tmp_path, command, level):
    proc = run(tmp_path, *command, "--level", level)
    assert proc.returncode == 2 and f"argument --level: a level from 1 (a beginner's) to {TOP_LEVEL}" in proc.stderr


def test_a_level_and_a_depth_do_not_go_together(tmp_path):
    proc = run(tmp_path, "play", "--level", 3, "--depth", 4, stdin="quit\n")
    assert proc.returncode != 0 and "--level and --depth" in proc.stderr
