"""Games and positions for the tests, made with flipwise.Board's rules."""
import random

from flipwise import BLACK, WHITE, Board


def game_with_pass(seed=0, empties=8):
    """Moves from the start, as (color, square or None), of a random game that
    passes with at least `empties` squares left; and the position just after the pass."""
    rng = random.Random(seed)
    while True:
        board, moves = Board(), []
        while not board.game_over:
            if board.must_pass:
                moves.append((board.player, None))
                board = board.pass_turn()
                if board.count(0) >= empties:
                    return moves, board
                break
            move = rng.choice(board.legal_moves())
            moves.append((board.player, move))
            board = board.play(move)


def random_position(discs, seed):
    """A random game until `discs` discs are down (or it ends), the side to
    move having a move unless the game is over."""
    rng = random.Random(seed)
    board = Board()
    while board.count(BLACK) + board.count(WHITE) < discs and not board.game_over:
        board = board.pass_turn() if board.must_pass else board.play(rng.choice(board.legal_moves()))
    return board.pass_turn() if board.must_pass else board


def position_with_choice(seed, empties):
    """A random game's position at exactly `empties` empty squares with at
    least two moves to choose from (other games drawn until one is)."""
    return game_to_choice(seed, empties)[1]


def game_to_choice(seed, empties):
    """position_with_choice() and the moves that lead there from the start,
    as (colour, square or None)."""
    rng = random.Random(seed)
    while True:
        board, moves = Board(), []
        while board.count(0) > empties and not board.game_over:
            move = None if board.must_pass else rng.choice(board.legal_moves())
            moves.append((board.player, move))
            board = board.pass_turn() if move is None else board.play(move)
        if board.count(0) == empties and len(board.legal_moves()) >= 2:
            return moves, board
