"""Whole games for the protocol tests, made with flipwise.Board's rules."""
import random

from flipwise import Board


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
