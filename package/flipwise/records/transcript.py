"""Transcripts, the everyday notation of a game: its moves run together,
"f5d6c3d3c4", passes left out or written "pa"."""

from __future__ import annotations

import re
from collections.abc import Iterable

from .._types import Move
from ..board import Board, IllegalMoveError
from ..notation import player_name, square_name

# A move, a pass (PASS, PA, PS) or a separator; anything else is not a transcript.
_TOKEN = re.compile(r"([a-hA-H][1-8])|(pass|pa|ps)|([\s,;.\-]+)", re.IGNORECASE)


class TranscriptError(ValueError):
    """Text that is not a transcript, or moves the rules do not allow."""


def parse_transcript(text: str) -> list[Move | None]:
    """The moves of a transcript in order, (col, row), None for a written pass;
    upper or lower case, moves run together or apart ("f5 d6", "F5-D6")."""
    moves: list[Move | None] = []
    position = 0
    while position < len(text):
        token = _TOKEN.match(text, position)
        if token is None:
            word = text[position : position + 2]
            raise TranscriptError(f"move {len(moves) + 1}, {word!r}, is not a square a1..h8 or a pass (pa)"
                                  f" ({word!r} at character {position + 1}); a transcript is moves run"
                                  " together, as f5d6c3")  # fmt: skip
        if token.group(1):
            name = token.group(1).lower()
            moves.append((ord(name[0]) - ord("a"), int(name[1]) - 1))
        elif token.group(2):
            moves.append(None)
        position = token.end()
    return moves


def format_transcript(moves: Iterable[Move | None], *, passes: bool = False) -> str:
    """Moves as a transcript, "f5d6c3"; passes as "pa" when `passes`, else left out."""
    return "".join("pa" if move is None else square_name(move) for move in moves if passes or move is not None)


def replay(moves: Iterable[Move | None], start: Board | None = None) -> tuple[list[Move | None], Board]:
    """The moves with every pass in place (a side without a move passes, whether
    written or not) and the final position; TranscriptError at the first move
    the rules forbid, naming it by its number."""
    board = Board() if start is None else start
    played: list[Move | None] = []
    for number, move in enumerate(moves, 1):
        if move is None:
            if not board.must_pass:
                raise TranscriptError(f"move {number}: {player_name(board.player)} cannot pass here")
            played.append(None)
            board = board.pass_turn()
            continue
        if board.must_pass:
            played.append(None)
            board = board.pass_turn()
        try:
            board = board.play(move)
        except IllegalMoveError as e:
            raise TranscriptError(f"move {number}: {e}") from None
        played.append(move)
    return played, board

