"""An Elo difference from a match score, with its 95% interval."""

from __future__ import annotations

import math
from dataclasses import dataclass

_Z = 1.959964  # the normal quantile of a two-sided 95% interval


@dataclass(frozen=True)
class EloEstimate:
    elo: float
    low: float
    high: float
    """The 95% interval; infinite only on the side of a match won (or lost) in every game."""


def elo_of(score: float) -> float:
    """The Elo difference that expects `score` (a share, 0..1) per game."""
    if score <= 0:
        return -math.inf
    if score >= 1:
        return math.inf
    return -400.0 * math.log10(1.0 / score - 1.0)


def estimate(wins: int, losses: int, draws: int) -> EloEstimate | None:
    """From the games' scores (1, ½, 0): their mean, and its Wilson score interval
    mapped through the Elo curve. None without games.

    The interval holds the shares p whose own spread allows the mean: a game's
    variance at p, with draws as often as seen (share d), is p(1-p) - d/4. So
    it stays honest where the games show no spread: every game won is bounded
    below (and only there is the upper side +inf)."""
    games = wins + losses + draws
    if games == 0:
        return None
    mean = (wins + 0.5 * draws) / games
    # (mean - p)² = k·(p(1-p) - d/4), k = z²/n: a quadratic in p.
    k, drawn = _Z**2 / games, draws / games
    b = 2 * mean + k
    root = math.sqrt(max(0.0, b * b - 4 * (1 + k) * (mean**2 + k * drawn / 4)))
    low = 0.0 if mean == 0 else min(mean, (b - root) / (2 * (1 + k)))
    high = 1.0 if mean == 1 else max(mean, (b + root) / (2 * (1 + k)))
    return EloEstimate(elo_of(mean), elo_of(low), elo_of(high))


def describe(wins: int, losses: int, draws: int) -> str | None:
    """The estimate in words, as a match reports it; None without games."""
    found = estimate(wins, losses, draws)
    if found is None:
        return None
    if wins and not losses and not draws:
        return f"more than {format_elo(found.low)} (every game won; 95% confidence)"
    if losses and not wins and not draws:
        return f"less than {format_elo(found.high)} (every game lost; 95% confidence)"
    if draws and not wins and not losses:
        return f"{format_elo(found.elo)} (every game drawn)"
    return f"{format_elo(found.elo)} (95% interval {format_elo(found.low)} to {format_elo(found.high)})"


def format_elo(value: float) -> str:
    return f"{round(value):+d}" if math.isfinite(value) else ("+inf" if value > 0 else "-inf")
