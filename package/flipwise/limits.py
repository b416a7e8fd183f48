"""Bounds every part shares."""

MAX_DEPTH = 60
"""A game has at most 60 moves: a deeper search searches the same."""

MAX_SECONDS = 1e6
"""Longer than anyone waits: a time beyond it is refused, so every deadline stays finite."""
