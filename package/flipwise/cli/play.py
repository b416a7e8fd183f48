"""`flipwise play`: a game in the terminal, a person against the engine."""

from __future__ import annotations

import argparse
import random
import sys
import time
from typing import TextIO

from .._types import BLACK, WHITE, Move
from ..board import Board
from ..book import Book
from ..game import Game
from ..notation import format_line, format_moves, parse_square, player_name, square_name
from ..ranking import rank_moves
from .args import add_book_options, add_level_option, add_threads_option, book_of, game_of, position_arg, side_arg
from .data_session import EngineData, add_data_options, data_path, max_size
from .display import draw, plural
from .errors import CliError
from .engine_move import add_move_options, engine_move, engine_words, seconds_of
from .thinking import Thinking

QUIT = {"q", "quit", "exit", "resign"}
HELP = {"?", "h", "help", "moves"}


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "play",
        help="play a game against the engine",
        description="Play against the engine in the terminal: type moves as a1..h8, "
        "'moves' for the legal ones, 'hint' for the best ones with their scores, 'undo' to "
        "take back your last move, 'quit' to stop. Passes are made for you. The game's "
        "transcript is printed at the end.",
    )
    add_move_options(parser)
    add_level_option(parser)
    parser.add_argument("--color", type=side_arg, default=BLACK, help="your colour: black (default, moves first) or white")
    parser.add_argument("--position", type=position_arg, default="start", help="start from this position instead (64 squares, or moves from the start: f5d6c3)")
    parser.add_argument("--side", type=side_arg, default=None, help="the side to move in --position (default black)")
    parser.add_argument("--seed", type=int, help="seed for the engine's choice among equally good moves")
    add_threads_option(parser)
    add_book_options(parser)
    add_data_options(parser)
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    if args.level is not None and args.depth is not None:
        raise CliError("--level and --depth both say how the engine plays: give one")
    game = game_of(args.position, args.side)
    rng = random.Random(args.seed)
    out = sys.stdout
    book = book_of(args)
    with EngineData(data_path(args), sys.stderr, max_size(args), durable=not args.no_sync):
        you = args.color
        out.write(f"You are {player_name(you)} ({'X' if you == BLACK else 'O'}); the engine {engine_words(args)}.\n")
        last: Move | None = None
        redraw = True
        while True:
            board = game.board
            if redraw:
                hints = board.legal_moves() if board.player == you else []
                out.write(draw(board, hints, last) + "\n")
                redraw = False
            if board.game_over:
                break
            if board.must_pass:
                who = "you" if board.player == you else "the engine"
                out.write(f"{player_name(board.player)} ({who}) has no legal move and passes.\n")
                game.push(None)
                redraw = game.board.player == you  # show the moves the pass gave
                continue
            if board.player == you:
                answer = ask_move(board, sys.stdin, out)
                if answer is None:
                    write_transcript(game, out)  # the last line says why the game ends
                    out.write("Game stopped.\n")
                    return 0
                if answer == UNDO:
                    if take_back(game, you):
                        out.write("Taken back: your last move and the engine's reply.\n")
                        last, redraw = None, True
                    else:
                        out.write("Nothing to take back: you have not moved yet.\n")
                    continue
                if answer == HINT:
                    out.write(hint_words(board, seconds_of(args), args.threads, book) + "\n")
                    continue
                assert not isinstance(answer, str)
                move = answer
                turned = len(board.flips(move))
                out.write(f"You play {square_name(move)}, turning {plural(turned, 'disc')}.\n")
            else:
                start = time.perf_counter()
                with Thinking(sys.stderr, "the engine is thinking"):
                    chosen = engine_move(board, args.depth, args.time, rng, args.threads, book, args.book_randomness,
                                         args.level)
                took = time.perf_counter() - start
                move = chosen.move
                turned = len(board.flips(move))
                out.write(
                    f"The engine plays {square_name(move)}, turning {plural(turned, 'disc')}"
                    f" ({took:.2f} s, {chosen.note}).\n"
                )
            game.push(move)
            last, redraw = move, True
        out.write(f"Game over: {final_words(game.board, you)}\n")
        write_transcript(game, out)
    return 0


UNDO = "undo"
HINT = "hint"


def ask_move(board: Board, inp: TextIO, out: TextIO) -> Move | str | None:
    """The person's next legal move, UNDO or HINT; None when they quit or the input ends."""
    side = player_name(board.player)
    while True:
        out.write(f"Your move ({side}): ")
        out.flush()
        line = inp.readline()
        if not line:
            out.write("\n")
            return None
        text = line.strip().lower()
        if not text:
            continue
        if text in QUIT:
            return None
        if text in HELP:
            out.write(f"Legal moves: {format_moves(board.legal_moves())}\n")
            continue
        if text in (UNDO, HINT):
            return text
        try:
            move = parse_square(text)
        except ValueError as e:
            out.write(f"{e}; type a move like {square_name(board.legal_moves()[0])}, 'moves', 'hint', 'undo' or 'quit'\n")
            continue
        if not board.is_legal(move):
            out.write(f"{text} is not a legal move; legal: {format_moves(board.legal_moves())}\n")
            continue
        return move


def take_back(game: Game, you: int) -> bool:
    """Undo the game to before the person's last move (the engine's reply and
    passes with it); False when they have made none."""
    boards = game.positions()
    for ply in range(game.ply - 1, -1, -1):
        if game.moves[ply] is not None and boards[ply].player == you:
            while game.ply > ply:
                game.pop()
            return True
    return False


def hint_words(board: Board, seconds: float, threads: int | None = 1, book: Book | None = None) -> str:
    """The player's best moves for the person, scored in discs for them."""
    with Thinking(sys.stderr, "looking for a hint"):
        ranking = rank_moves(board, seconds=seconds, threads=threads, book=book)
    lines = [f"Hint ({player_name(board.player)}'s score in discs, + ahead):"]
    for ranked in ranking.moves[:3]:
        how = "book" if ranked.book is not None else "exact" if ranked.exact else f"depth {ranked.depth}"
        lines.append(f"  {square_name(ranked.move)}  {ranked.score:+.2f} ({how})  line: {format_line(ranked.pv)}")
    return "\n".join(lines)


def write_transcript(game: Game, out: TextIO) -> None:
    out.write(f"Transcript: {game.transcript() or '(no moves)'}\n")


def final_words(board: Board, you: int) -> str:
    mine, theirs = board.count(you), board.count(BLACK + WHITE - you)
    black, white = board.count(BLACK), board.count(WHITE)
    verdict = "you win" if mine > theirs else "the engine wins" if theirs > mine else "a draw"
    return f"black {black}, white {white}: {verdict}."
