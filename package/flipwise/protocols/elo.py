"""An Elo difference from a match score, with its 95% interval."""

from __future__ import annotations

import math
from dataclasses import dataclass


@dataclass(frozen=True)
class EloEstimate:
    elo: float
    low: float
    high: float
    """The 95% interval; infinite on a side the games cannot bound."""


def elo_of(score: float) -> float:
    """The Elo difference that expects `score` (a share, 0..1) per game."""
    if score <= 0:
        return -math.inf
    if score >= 1:
        return math.inf
    return -400.0 * math.log10(1.0 / score - 1.0)


def estimate(wins: int, losses: int, draws: int) -> EloEstimate | None:
    """From the games' scores (1, ½, 0): their mean, and the normal interval of the
    mean mapped through the Elo curve. None without games."""
    games = wins + losses + draws
    if games == 0:
        return None
    mean = (wins + 0.5 * draws) / games
    variance = (wins * (1 - mean) ** 2 + losses * mean**2 + draws * (0.5 - mean) ** 2) / games
    margin = 1.959964 * math.sqrt(variance / games)
    return EloEstimate(elo_of(mean), elo_of(mean - margin), elo_of(mean + margin))


def format_elo(value: float) -> str:
    return f"{round(value):+d}" if math.isfinite(value) else ("+inf" if value > 0 else "-inf")
