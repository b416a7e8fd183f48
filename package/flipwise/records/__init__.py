"""Game records: GGF files (read and written, many games a file), PGN as a
match writes it, transcripts ("f5d6c3"), and the WTHOR tournament database with its names files."""

from . import ggf, pgn
from .ggf import GgfError, read_games, write_games
from .outcome import final_difference
from .transcript import TranscriptError, format_transcript, parse_transcript, replay
from .wthor import WthorError, WthorGame, WthorHeader, WthorReader, WthorWarning, read_names, read_wthor

__all__ = [
    "ggf",
    "pgn",
    "GgfError",
    "read_games",
    "write_games",
    "final_difference",
    "TranscriptError",
    "parse_transcript",
    "format_transcript",
    "replay",
    "WthorError",
    "WthorGame",
    "WthorHeader",
    "WthorReader",
    "WthorWarning",
    "read_names",
    "read_wthor",
]
