"""Deprecated: the classic search's Python side is ``flipwise.classic``."""

from .classic import Analysis, DepthResult, TableEntry, analyze, lookup, search, value_for
from .deepening import StopReason
from .position import Position, position_of

__all__ = ["Analysis", "DepthResult", "Position", "StopReason", "TableEntry", "analyze", "lookup", "position_of",
           "search", "value_for"]  # fmt: skip
