"""`flipwise review`: every move of a game judged against the best."""

from __future__ import annotations

import argparse
import json
import os
import sys
from collections.abc import Iterable
from pathlib import Path

from ..game import Game, looks_like_transcript
from ..records import ggf, wthor
from ..review import GameSource, as_game, review
from ..svg import score_graph
from .args import add_threads_option, positive_arg, seconds_arg
from .errors import CliError
from .thinking import Thinking

DEFAULT_SECONDS = 1.0


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "review",
        help="every move of a game judged against the best, with the mistakes marked",
        description="Review a game move by move: for each move the best moves and their score, the "
        "played move's score and what it lost, in discs from the mover's view; then each side's "
        "losses and mistakes (inaccuracy: 2 discs or more, mistake: 4, blunder: 8). From the end "
        "of the game back the solver proves each position while it finishes in the time given; "
        "those scores are exact, the earlier ones searched. A 60-move game takes under a minute at "
        "one second a position.",
    )
    parser.add_argument("game", metavar="GAME",
                        help="the game: its moves (f5d6c3...), or a GGF or WTHOR (.wtb) file")  # fmt: skip
    parser.add_argument("--game", dest="number", type=positive_arg, default=None, metavar="N",
                        help="the game of a GGF or WTHOR file to review, from 1 (default 1)")  # fmt: skip
    parser.add_argument("--time", "--seconds", dest="seconds", type=seconds_arg, default=DEFAULT_SECONDS,
                        metavar="S", help=f"seconds for each position (default {DEFAULT_SECONDS:g})")  # fmt: skip
    add_threads_option(parser)
    parser.add_argument("--json", action="store_true", help="print the review as JSON")
    parser.add_argument("--svg", metavar="FILE", help="also write the graph of the score along the game to FILE")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    game = game_of(args.game, args.number)
    if args.svg is not None and not Path(args.svg).resolve().parent.is_dir():
        raise CliError(f"cannot write {args.svg}: no such directory")
    if not args.json:
        moves = sum(move is not None for move in game.moves)
        print(f"review of {moves} moves, {args.seconds:g} s a position", flush=True)
    with Thinking(sys.stderr, "reviewing") as thinking:

        def progress(done: int, total: int) -> None:
            thinking.what = f"reviewing: {done} of {total} positions"

        found = review(game, seconds=args.seconds, threads=args.threads, progress=progress)
    if args.svg is not None:
        try:
            Path(args.svg).write_text(score_graph(found) + "\n", encoding="utf-8")
        except OSError as e:
            raise CliError(f"cannot write {args.svg}: {e.strerror or e}") from None
    if args.json:
        print(json.dumps(found.to_json(), allow_nan=False))
    else:
        print(found)
    return 0


def game_of(text: str, number: int | None) -> Game:
    """The game the GAME argument names: a file's N-th game, or the moves given."""
    if os.path.isfile(text):
        source = file_game(text, number or 1)
        try:
            return as_game(source)
        except ValueError as e:
            raise CliError(f"{text}: game {number or 1}: {e}") from None
    if not looks_like_transcript(text):
        raise CliError(f"{text!r} is neither a file nor the moves of a game (f5d6c3...)")
    if number is not None:
        raise CliError("--game chooses a game of a file; GAME here is the moves of one")
    try:
        return Game.from_transcript(text)
    except ValueError as e:
        raise CliError(f"not a game: {e}") from None


def file_game(path: str, number: int) -> GameSource:
    """The `number`-th game (from 1) of a GGF or WTHOR file, or the moves a text file holds."""
    try:
        if path.lower().endswith(".wtb"):
            with wthor.read_wthor(path) as reader:
                return _nth(reader, number, path, reader.header.games)
        with open(path, encoding="utf-8", errors="replace") as file:
            text = file.read()
        if not text.lstrip().startswith("("):
            if number != 1:
                raise CliError(f"{path} holds the moves of one game; --game {number} is out of range")
            return Game.from_transcript(text)
        return _nth(ggf.read_games(text.splitlines(keepends=True)), number, path, None)
    except OSError as e:
        raise CliError(f"cannot read {path}: {e.strerror or e}") from None
    except ValueError as e:  # GGF, WTHOR and transcript errors alike
        raise CliError(f"{path}: {e}") from None


def _nth(games: Iterable[ggf.Game | wthor.WthorGame], number: int, path: str, announced: int | None) -> GameSource:
    """The `number`-th of `games`; a file whose header says how many (`announced`) is refused at once."""
    count = 0
    if announced is None or number <= announced:
        for count, game in enumerate(games, 1):
            if count == number:
                return game
    else:
        count = announced
    held = f"{count} game" + ("" if count == 1 else "s")
    raise CliError(f"{path} holds {held}; --game {number} is out of range")
