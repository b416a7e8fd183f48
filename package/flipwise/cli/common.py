"""Deprecated: what the commands shared is now in ``errors`` (CliError,
Parser), ``args`` (every argument type) and ``data_session`` (the AI data
file of a run, ``EngineData``); the classic search call is
``flipwise.classic.best_moves``."""

from __future__ import annotations

from ..classic import best_moves as search
from ..limits import MAX_DEPTH
from .args import (
    depth_arg,
    depth_value_arg,
    move_depth_arg,
    position_arg,
    seconds_arg,
    side_arg,
    size_arg,
)
from .data_session import WARN_BYTES, EngineData, add_data_options, data_path
from .errors import CliError, Parser

__all__ = [
    "MAX_DEPTH", "WARN_BYTES", "CliError", "EngineData", "Parser", "add_data_options", "data_path",
    "depth_arg", "depth_value_arg", "move_depth_arg", "position_arg", "search", "seconds_arg", "side_arg",
    "size_arg",
]  # fmt: skip
