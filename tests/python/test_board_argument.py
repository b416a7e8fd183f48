"""The player's and the solver's entry points take a Board as it is (its
masks, no list of cells in between) and answer as for its rows."""

import pytest

from flipwise import BLACK, WHITE, Board, _flipwise


class MyBoard(Board):
    pass


ENDGAME = Board("O--OOOOX-OOOOOOXOOXXOOOXOOXOOOXXOOOOOOXX---OOOOX----O--X--------", BLACK)
MIDGAME = Board().play((3, 2)).play((2, 2)).play((2, 3))


def drop_timing(found):
    return {k: v for k, v in found.items() if k != "seconds"}


@pytest.mark.parametrize("player", [BLACK, WHITE], ids=["its-side", "other-side"])
@pytest.mark.parametrize("kind", [Board, MyBoard])
@pytest.mark.parametrize(
    "call, position",
    [
        (lambda board, player: _flipwise.solve(board, player), ENDGAME),
        (lambda board, player: _flipwise.play_search(board, player, depth=4), MIDGAME),
    ],
    ids=["solve", "play_search"],
)
def test_a_board_answers_as_its_rows(call, position, kind, player):
    board = kind(position.to_text(), BLACK)
    assert drop_timing(call(board, player)) == drop_timing(call(board.to_list(), player))


def test_a_board_still_needs_a_valid_player():
    with pytest.raises(ValueError, match="player must be 1 or 2"):
        _flipwise.solve(ENDGAME, 3)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        _flipwise.solve("not a board", BLACK)
