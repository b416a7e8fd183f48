"""Deprecated: the ranking of every move is ``flipwise.ranking`` (the player's,
in discs); the classic search's finished-game offset is ``flipwise.classic``."""

from __future__ import annotations

from ..classic import FINISHED, in_discs
from ..ranking import EXACT_EMPTIES, RankedMove, Ranking, Rankings, solve_moves

rank_moves = Rankings

__all__ = ["EXACT_EMPTIES", "FINISHED", "RankedMove", "Ranking", "in_discs", "rank_moves", "solve_moves"]
