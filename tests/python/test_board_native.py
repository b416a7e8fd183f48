"""Board's compiled rules against the square-by-square reference (boards.py),
its masks, children and perft, pickling and copies, and random_games."""
import copy
import pickle
import random
from collections import Counter

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import boards
import flipwise
from flipwise import BLACK, WHITE, Board, IllegalMoveError

# Move paths from the start, the published counts: depths 0 to 8 have no
# pass and no finished game; 10 is the first that counts a game ended sooner.
START_PERFT = {0: 1, 1: 4, 2: 12, 3: 56, 4: 244, 5: 1396, 6: 8200, 7: 55092, 8: 390216,
               9: 3005288, 10: 24571284}  # fmt: skip

# Late positions of random games (white to move): below them both passes and
# games that end early are common. The first ends in three plies with a pass.
PASSING = [
    ("XXXXXXXXOOOOOOO-OOOOXOOXOXOXOOOXOXOOOOOXOXOOOOOX-XOXOOOXXOOOOOOX", BLACK),
    ("-OOO-X-O-OOOXXOOOOOXXXOOOOXOOXOOOXOOOXOOOOXOXOOOO-XXXXOO--XO-O-O", WHITE),
    ("OO-XXXX-OOOOXX--OOOOX---OOOOXO-XOXXXXOOXOOXOXOOXOOXOOOOXOOX-OOXX", WHITE),
    ("XXXXXXXXXXOOOO-XXOOOXOOXXOOXXXOXXOOXXOXXOOOOOXXX--X-OO---XXXO-O-", WHITE),
    ("XXXXXXXXXXXXXO-OXXXOXOOOXXXXXO-OXOXXOOOOX-OOOXO-X-OOOOXX----OXXX", WHITE),
]


def reference_perft(rows, player, depth):
    """perft at every depth up to `depth` by the square-by-square rules, and
    how many passes and finished games the walk met."""
    counts, met = [0] * (depth + 1), Counter()

    def walk(rows, player, ply):
        counts[ply] += 1
        if ply == depth:
            return
        moves = boards.legal_moves(rows, player)
        if not moves:
            if not boards.legal_moves(rows, 3 - player):
                met["ended"] += 1
                for later in range(ply + 1, depth + 1):  # an ended game counts at every depth after
                    counts[later] += 1
                return
            met["passes"] += 1
            walk(rows, 3 - player, ply + 1)
            return
        for col, row in moves:
            walk(boards.play(rows, player, col, row), 3 - player, ply + 1)

    walk(rows, player, 0)
    return counts, met


def perft_by_children(board, depth):
    if depth == 0:
        return 1
    children = board.children()
    return sum(perft_by_children(child, depth - 1) for child in children) if children else 1


def test_perft_from_the_start_gives_the_published_counts():
    assert {depth: Board().perft(depth) for depth in START_PERFT} == START_PERFT
    assert reference_perft(boards.start_board(), BLACK, 5)[0] == [START_PERFT[d] for d in range(6)]
    assert perft_by_children(Board(), 5) == START_PERFT[5]


@pytest.mark.parametrize("text, player", PASSING, ids=[f"position {i}" for i in range(len(PASSING))])
def test_perft_with_passes_and_early_ends_agrees_with_the_reference(text, player):
    board = Board(text, player)
    depth = board.count(0) + 2  # every game ends within it
    counts, met = reference_perft(board.to_list(), player, depth)
    assert met["passes"] > 0 and met["ended"] > 0
    assert [board.perft(d) for d in range(depth + 1)] == counts
    assert perft_by_children(board, depth) == counts[depth]


# Any two disjoint masks: dense boards, sparse ones (where passes and lines
# that run off the edge are common) and the squares along the edges.
MASK = st.one_of(
    st.integers(0, 2**64 - 1),
    st.tuples(st.integers(0, 2**64 - 1), st.integers(0, 2**64 - 1)).map(lambda ab: ab[0] & ab[1]),
    st.sampled_from([0, 0xFF, 0xFF << 56, 0x0101010101010101, 0x8080808080808080, 0x8100000000000081]),
)


@st.composite
def positions(draw):
    black = draw(MASK)
    white = draw(MASK) & ~black
    return Board.from_masks(black, white, draw(st.sampled_from([BLACK, WHITE])))


@settings(max_examples=400, deadline=None)
@given(positions())
def test_rules_agree_with_the_reference_on_any_discs(board):
    rows, player = board.to_list(), board.player
    assert [[((board.black >> (r * 8 + c)) & 1) + 2 * ((board.white >> (r * 8 + c)) & 1)
             for c in range(8)] for r in range(8)] == rows  # fmt: skip
    moves = boards.legal_moves(rows, player)
    assert board.legal_moves() == moves
    assert board.legal_mask == sum(1 << (r * 8 + c) for c, r in moves)
    for r in range(8):
        for c in range(8):
            turned = boards.flips(rows, player, c, r) if rows[r][c] == 0 else []
            assert board.flips((c, r)) == turned  # the same discs, in the same order
    opponent_moves = boards.legal_moves(rows, 3 - player)
    assert board.must_pass == (not moves and bool(opponent_moves))
    assert board.game_over == (not moves and not opponent_moves)
    if moves:
        children = [Board.from_list(boards.play(rows, player, c, r), 3 - player) for c, r in moves]
    else:
        children = [Board.from_list(rows, 3 - player)] if opponent_moves else []
    assert board.children() == children


@settings(max_examples=200, deadline=None)
@given(positions())
def test_every_form_of_a_board_gives_it_back(board):
    assert Board.from_masks(board.black, board.white, board.player) == board
    assert Board.from_list(board.to_list(), board.player) == board
    assert Board(board.to_text(), board.player) == board
    assert eval(repr(board), {"Board": Board}) == board
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        again = pickle.loads(pickle.dumps(board, protocol))
        assert again == board and hash(again) == hash(board) and type(again) is Board
        assert again.legal_moves() == board.legal_moves() and again.game_over == board.game_over
    # Immutable: a copy may be the board itself.
    assert copy.copy(board) is board and copy.deepcopy([board])[0] is board


def test_boards_that_differ_in_one_thing_are_not_equal():
    start = Board()
    others = [Board(player=WHITE), start.play("d3"), Board.from_masks(start.black, start.white | 1),
              Board.from_masks(start.white, start.black)]  # fmt: skip
    assert len({start, *others}) == 5
    assert all(start != other for other in others) and start != start.to_text()


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda: Board.from_masks(1 << 27, 1 << 27), ValueError, "black and white both have a disc on d4"),
        (lambda: Board.from_masks(-1, 0), ValueError, r"black must be a mask of 64 squares, 0 <= black < 2\*\*64"),
        (lambda: Board.from_masks(0, 2**64), ValueError, "white must be a mask of 64 squares"),
        (lambda: Board.from_masks(0, 1.0), TypeError, "float"),
        (lambda: Board.from_masks(0, 0, 0), ValueError, r"player must be 1 \(black\) or 2 \(white\), got 0"),
        (lambda: Board().perft(-1), ValueError, "depth must be 0..60, got -1"),
        (lambda: Board().perft(2.0), TypeError, "depth must be an int"),
        (lambda: Board(5), TypeError, "a position is a str of 64 squares, got int"),
        (lambda: Board().play(), TypeError, "play.. missing required argument 'square'"),
        (lambda: Board().play(sq="d3"), TypeError, "unexpected keyword argument 'sq'"),
        (lambda: Board().play(5), TypeError, "cannot unpack non-iterable int object"),
        (lambda: Board().play((3, 2, 1)), ValueError, "too many values to unpack"),
        (lambda: Board().play((3.0, 2)), ValueError, r"\(3.0, 2\) is not a square; col and row must be ints"),
    ],
    ids=["overlap", "negative mask", "65-bit mask", "float mask", "player 0", "negative depth",
         "float depth", "text not str", "no square", "unknown keyword", "square not a pair",
         "three coordinates", "float coordinate"],
)
def test_bad_arguments_say_what_is_wrong(make, error, message):
    with pytest.raises(error, match=message):
        make()


def test_arguments_may_be_given_by_name_and_masks_by_index():
    board = Board(text=Board().to_text(), player=WHITE)
    assert board.play(square="d6") == board.play((3, 5))
    assert Board.from_list(rows=board.to_list(), player=WHITE) == board
    assert Board.from_masks(black=board.black, white=board.white, player=WHITE) == board
    assert board.perft(depth=2) == 12 and board.count(color=0) == 60

    class Index:  # numpy's unsigned ints convert this way
        def __init__(self, value):
            self.value = value

        def __index__(self):
            return self.value

    assert Board.from_masks(Index(board.black), Index(board.white), WHITE) == board


def replay(moves, start):
    """The board after `moves` from `start`, passing wherever the rules make a side pass."""
    board = start
    for move in moves:
        if board.must_pass:
            board = board.pass_turn()
        board = board.play(move)  # IllegalMoveError for a move the rules refuse
    return board


@pytest.mark.parametrize("opening", [None, Board().play("d3").play("c5"), Board(PASSING[0][0], BLACK)],
                         ids=["start", "after d3 c5", "a pass to come"])  # fmt: skip
def test_random_games_are_whole_legal_games_with_their_counts(opening):
    games = flipwise.random_games(300, seed=11, opening=opening)
    assert len(games) == 300
    for moves, black, white in games:
        end = replay(moves, opening or Board())
        assert end.game_over
        assert (black, white) == (end.count(BLACK), end.count(WHITE))


def test_random_games_repeat_for_a_seed_and_differ_between_seeds():
    games = flipwise.random_games(50, seed=2026)
    assert flipwise.random_games(50, seed=2026) == games
    assert flipwise.random_games(10, seed=2026) == games[:10]  # a longer run only adds games
    assert flipwise.random_games(50, seed=2027) != games
    assert flipwise.random_games(0, seed=1) == []
    # The generator and the choice are fixed by their definitions: a seed's
    # games are the same everywhere, and stay so.
    (first, black, white), = flipwise.random_games(1, seed=1)
    assert (" ".join(map(flipwise.square_name, first)), black, white) == (FIRST_OF_SEED_1, 42, 22)


FIRST_OF_SEED_1 = (
    "d3 c3 c4 e3 e2 c6 f3 e1 f4 b5 d1 g4 e6 d2 b4 g2 f2 f6 c5 b3 h2 e7 a5 h1 g3 c1 b2 a1 c7 a6 "
    "a7 h3 f5 a4 c2 d6 g7 b6 b1 a3 d8 g5 g6 f1 h6 h8 d7 f8 g8 h5 f7 b8 b7 c8 g1 h7 a2 h4 a8 e8"
)


def test_random_games_choose_every_move_alike():
    # 4000 games: each of the four first moves about 1000 times; a choice that
    # favours one end of the board would be far outside these bounds.
    firsts = Counter(moves[0] for moves, _, _ in flipwise.random_games(4000, seed=5))
    assert set(firsts) == set(Board().legal_moves())
    assert all(850 < n < 1150 for n in firsts.values()), firsts


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: flipwise.random_games(-1, seed=1), ValueError, "n must be 0 or more, got -1"),
        (lambda: flipwise.random_games(1, seed=-1), ValueError, r"seed must be an int, 0 <= seed < 2\*\*64"),
        (lambda: flipwise.random_games(1, seed=2**64), ValueError, "seed must be an int"),
        (lambda: flipwise.random_games(1), TypeError, "seed"),
        (lambda: flipwise.random_games(1, 5), TypeError, "incompatible function arguments"),
        (lambda: flipwise.random_games(1, seed=1, opening=Board().to_text()), TypeError,
         "opening must be a Board, got str"),
    ],
    ids=["negative n", "negative seed", "65-bit seed", "no seed", "seed by position", "opening text"],
)
def test_random_games_refuse_bad_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_a_finished_game_has_no_children_and_cannot_move():
    over = Board(PASSING[0][0], BLACK).play("a7").pass_turn().play("h2")
    assert over.game_over and over.children() == [] and over.legal_mask == 0
    assert over.perft(0) == over.perft(5) == 1
    assert flipwise.random_games(3, seed=1, opening=over) == [([], 35, 29)] * 3
    with pytest.raises(IllegalMoveError, match="a1 is not a legal move for white"):
        over.play("a1")
