"""The player's search reports the line it expects: a best move first, then
moves that are legal one after another, no longer than the depth searched."""

import pytest

from flipwise import Board, _flipwise


@pytest.mark.parametrize("moves", [(), ((3, 2), (2, 2)), ((3, 2), (2, 2), (2, 3), (4, 2), (5, 4))])
def test_the_line_starts_with_a_best_move_and_is_playable(moves):
    board = Board()
    for m in moves:
        board = board.play(m)
    found = _flipwise.play_search(board, board.player, depth=6)
    line = found["pv"]
    assert line[0] in found["moves"]
    assert 1 <= len(line) <= found["depth"]
    for move in line:
        board = board.play(move)  # IllegalMoveError for a move that is not
