"""Deprecated: PGN records moved to ``flipwise.records.pgn``."""

import warnings

from ..records.pgn import format_game

__all__ = ["format_game"]

warnings.warn("flipwise.protocols.pgn is now flipwise.records.pgn", DeprecationWarning, stacklevel=2)
