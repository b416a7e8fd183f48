"""Boards for the tests: lists of 8 rows of 8 cells, cells addressed (col, row)."""
import math

INF = math.inf


def empty_board():
    return [[0] * 8 for _ in range(8)]


def board_with(black=(), white=()):
    """A board holding the given discs, each (col, row)."""
    b = empty_board()
    for c, r in black:
        b[r][c] = 1
    for c, r in white:
        b[r][c] = 2
    return b


def start_board():
    return board_with(black=[(4, 3), (3, 4)], white=[(3, 3), (4, 4)])



DIRECTIONS = [(1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1)]


def flips(board, player, col, row):
    """The discs (col, row) that `player` turns by playing on (col, row)."""
    out = []
    for dx, dy in DIRECTIONS:
        line, x, y = [], col + dx, row + dy
        while 0 <= x < 8 and 0 <= y < 8 and board[y][x] == 3 - player:
            line.append((x, y))
            x, y = x + dx, y + dy
        if line and 0 <= x < 8 and 0 <= y < 8 and board[y][x] == player:
            out += line
    return out


def legal_moves(board, player):
    """Row by row, column by column, as the engine generates them."""
    return [(c, r) for r in range(8) for c in range(8) if board[r][c] == 0 and flips(board, player, c, r)]


def play(board, player, col, row):
    """A new board: `player` on (col, row) with its flips."""
    after = [list(r) for r in board]
    for x, y in flips(board, player, col, row):
        after[y][x] = player
    after[row][col] = player
    return after


def random_position(rng, discs):
    """A position of a random game from the start with about `discs` discs,
    passing when stuck; the side to move has a move unless the game is over."""
    board, player = start_board(), 1
    while sum(v != 0 for row in board for v in row) < discs:
        moves = legal_moves(board, player)
        if not moves:
            player = 3 - player
            moves = legal_moves(board, player)
            if not moves:
                break
        board = play(board, player, *rng.choice(moves))
        player = 3 - player
    if not legal_moves(board, player):
        player = 3 - player
    return board, player
