"""`flipwise play`: a game in the terminal, a person against the engine."""

from __future__ import annotations

import argparse
import random
import sys
import time
from typing import TextIO

from .._types import BLACK, WHITE, Move
from ..board import Board
from ..notation import format_moves, parse_square, player_name, square_name
from .common import EngineData, add_data_options, data_path, position_arg, side_arg
from .display import draw, plural
from .engine_move import add_move_options, engine_move, engine_words
from .thinking import Thinking

QUIT = {"q", "quit", "exit", "resign"}
HELP = {"?", "h", "help", "moves"}


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "play",
        help="play a game against the engine",
        description="Play against the engine in the terminal: type moves as a1..h8, "
        "'moves' for the legal ones, 'quit' to stop. Passes are made for you.",
    )
    add_move_options(parser)
    parser.add_argument("--color", type=side_arg, default=BLACK, help="your colour: black (default, moves first) or white")
    parser.add_argument("--position", type=position_arg, default="start", help="start from this position instead")
    parser.add_argument("--side", type=side_arg, default=BLACK, help="the side to move in --position (default black)")
    parser.add_argument("--seed", type=int, help="seed for the engine's choice among equally good moves")
    add_data_options(parser)
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    board = Board(args.position, args.side)
    rng = random.Random(args.seed)
    out = sys.stdout
    with EngineData(data_path(args), sys.stderr, args.max_size, durable=not args.no_sync):
        you = args.color
        out.write(f"You are {player_name(you)} ({'X' if you == BLACK else 'O'}); the engine {engine_words(args)}.\n")
        last: Move | None = None
        redraw = True
        while True:
            if redraw:
                hints = board.legal_moves() if board.player == you else []
                out.write(draw(board, hints, last) + "\n")
                redraw = False
            if board.game_over:
                break
            if board.must_pass:
                who = "you" if board.player == you else "the engine"
                out.write(f"{player_name(board.player)} ({who}) has no legal move and passes.\n")
                board = board.pass_turn()
                redraw = board.player == you  # show the moves the pass gave
                continue
            if board.player == you:
                move = ask_move(board, sys.stdin, out)
                if move is None:
                    out.write("Game stopped.\n")
                    return 0
                turned = len(board.flips(move))
                out.write(f"You play {square_name(move)}, turning {plural(turned, 'disc')}.\n")
            else:
                start = time.perf_counter()
                with Thinking(sys.stderr, "the engine is thinking"):
                    chosen = engine_move(board, args.depth, args.time, rng)
                took = time.perf_counter() - start
                move = chosen.move
                turned = len(board.flips(move))
                out.write(
                    f"The engine plays {square_name(move)}, turning {plural(turned, 'disc')}"
                    f" ({took:.2f} s, {chosen.note}).\n"
                )
            board, last, redraw = board.play(move), move, True
        out.write(f"Game over: {final_words(board, you)}\n")
    return 0


def ask_move(board: Board, inp: TextIO, out: TextIO) -> Move | None:
    """The person's next legal move; None when they quit or the input ends."""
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
        try:
            move = parse_square(text)
        except ValueError as e:
            out.write(f"{e}; type a move like {square_name(board.legal_moves()[0])}, 'moves' or 'quit'\n")
            continue
        if not board.is_legal(move):
            out.write(f"{text} is not a legal move; legal: {format_moves(board.legal_moves())}\n")
            continue
        return move


def final_words(board: Board, you: int) -> str:
    mine, theirs = board.count(you), board.count(BLACK + WHITE - you)
    black, white = board.count(BLACK), board.count(WHITE)
    verdict = "you win" if mine > theirs else "the engine wins" if theirs > mine else "a draw"
    return f"black {black}, white {white}: {verdict}."
