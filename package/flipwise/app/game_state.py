"""A page's game as it travels: the start position and the moves, read from
what the browser sends, checked, and written back with all the page draws.

The page keeps the game; the server keeps nothing between requests. So each
request carries the whole game, and every reading of it is checked again.
"""

from __future__ import annotations

import io
from dataclasses import dataclass
from typing import Any

from .. import svg
from .._types import BLACK, WHITE
from ..board import Board, IllegalMoveError
from ..game import PASS, Game, fen, looks_like_transcript
from ..notation import parse_square, player_name, square_name
from ..records import ggf
from ..records.outcome import final_difference

MAX_MOVES = 200
"""More moves than any game has (60 and the passes): a longer list is not a game."""

_DISCS = {BLACK: "black", WHITE: "white"}


class BadInput(ValueError):
    """What the page sent is not what it should be: the message says why, for the user."""


@dataclass(frozen=True)
class Loaded:
    game: Game
    what: str  # what the text was read as, for the page's message


def game_of(body: dict[str, Any]) -> Game:
    """The game a request names: ``start`` (a position as ``fen`` writes it;
    the usual start when absent) and ``moves`` (squares, "pa" a pass)."""
    start_text = body.get("start")
    moves = body.get("moves", [])
    if start_text is not None and not isinstance(start_text, str):
        raise BadInput("start must be a position's text")
    if not isinstance(moves, list) or not all(isinstance(m, str) for m in moves):
        raise BadInput("moves must be a list of squares (a1..h8) or passes (pa)")
    if len(moves) > MAX_MOVES:
        raise BadInput(f"{len(moves)} moves: a game has at most {MAX_MOVES}")
    start = position_of(start_text) if start_text else Board()
    game = Game(start)
    for number, word in enumerate(moves, 1):
        try:
            game.push(None if word.strip().lower() == PASS else parse_square(word))
        except (IllegalMoveError, ValueError) as e:
            raise BadInput(f"move {number}, {word[:8]!r}, is not legal here: {e}") from None
    return with_passes(game)


def position_of(text: str) -> Board:
    """A position: 64 squares and, after a blank, the side to move (black when left out)."""
    if len(text) > 200:
        raise BadInput("a position is 64 squares and the side to move")
    try:
        return Board(text)
    except ValueError as e:
        raise BadInput(f"not a position: {e}") from None


def with_passes(game: Game) -> Game:
    """The game with the pass made when the side to move has none: the page never waits on one."""
    while game.board.must_pass:
        game.push(None)
    return game


def load(text: str) -> Loaded:
    """A game from text the user pasted or uploaded: a GGF record (its first
    game), a transcript, or a position to set up (64 squares, then the side to move)."""
    body = text.strip()
    if not body:
        raise BadInput("nothing to load: paste a transcript (f5d6c3...), a GGF game or a position")
    if body.startswith("("):
        try:
            record = next(ggf.read_games(io.StringIO(body)), None)
        except ggf.GgfError as e:
            raise BadInput(f"not a GGF game: {e}") from None
        if record is None:
            raise BadInput("no game in the GGF text")
        game = Game(record.start, [played.move for played in record.moves])
        return Loaded(with_passes(game), "GGF game")
    if looks_like_transcript(body):
        try:
            return Loaded(with_passes(Game.from_transcript(body)), "transcript")
        except ValueError as e:
            raise BadInput(f"not a transcript: {e}") from None
    board = position_of(body)
    return Loaded(with_passes(Game(board)), "position")


def state(game: Game) -> dict[str, Any]:
    """All the page draws of a game: the squares, whose turn, the legal moves,
    the last move, the passes, the result once over, and the game itself."""
    board = game.board
    moves = ["pa" if move is None else square_name(move) for move in game.moves]
    last = game.last_move()
    over = board.game_over
    result = None
    if over:
        difference = final_difference(board)
        result = "draw" if difference == 0 else f"{'black' if difference > 0 else 'white'} wins by {abs(difference)}"
    return {
        "start": fen(game.start),
        "moves": moves,
        "squares": [_DISCS.get(board[(col, row)], "") for row in range(8) for col in range(8)],
        "player": None if over else player_name(board.player),
        "legal": [square_name(move) for move in board.legal_moves()],
        "last": None if last is None else square_name(last),
        "passed": game.ply > 0 and game.moves[-1] is None and not over,
        "over": over,
        "result": result,
        "black": board.count(BLACK),
        "white": board.count(WHITE),
        "transcript": game.transcript(),
        "position": fen(board),
    }


def export(game: Game, kind: str) -> tuple[str, str, str]:
    """The game as a file to save: (text, media type, file name)."""
    if kind == "transcript":
        return game.transcript() + "\n", "text/plain; charset=utf-8", "game.txt"
    if kind == "ggf":
        record = ggf.from_moves(game.moves, start=game.start, place="flipwise serve")
        return ggf.format_game(record) + "\n", "text/plain; charset=utf-8", "game.ggf"
    if kind == "svg":
        return svg.board(game.board, lastmove=game.last_move()), "image/svg+xml", "position.svg"
    raise BadInput(f"no export {kind[:20]!r}: transcript, ggf or svg")
