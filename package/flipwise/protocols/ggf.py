"""Deprecated: GGF records moved to ``flipwise.records.ggf``."""

import warnings

from ..records.ggf import (
    Game,
    GgfError,
    RecordedMove,
    apply,
    format_board,
    format_game,
    format_move,
    parse,
    parse_board,
    parse_move,
    read_games,
    write_games,
)

__all__ = ["Game", "GgfError", "RecordedMove", "apply", "format_board", "format_game", "format_move",
           "parse", "parse_board", "parse_move", "read_games", "write_games"]  # fmt: skip

warnings.warn("flipwise.protocols.ggf is now flipwise.records.ggf", DeprecationWarning, stacklevel=2)
