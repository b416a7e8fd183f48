"""The result of a finished game: it lives with the records (``flipwise.records.outcome``)."""

from ..records.outcome import final_difference

__all__ = ["final_difference"]
