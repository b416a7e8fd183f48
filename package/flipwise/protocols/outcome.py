"""The result of a finished game: now ``flipwise.game.final_difference``."""

from __future__ import annotations

from ..game import final_difference

__all__ = ["final_difference"]
