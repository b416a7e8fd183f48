"""Small opening books written by the tests through the book's own API."""

from flipwise import Board
from flipwise.book import Book
from flipwise.book import position_key, raw_square


def make_book(known):
    """A book of {board: [(move, score, depth, count, in_book), ...]} (best first)."""
    entries = {}
    for board, moves in known.items():
        key, k = position_key(board)
        entries[key] = [(raw_square(move, k), depth, in_book, round(score * 100), count)
                        for move, score, depth, count, in_book in moves]
    return Book.from_entries(entries)


START = Board()
# The start's four moves are one position's images: the book knows two
# moves of the position after f5, their values apart by 1.5 discs, and the
# best move outside it.
AFTER_F5 = START.play((5, 4))
