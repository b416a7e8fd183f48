"""Bounds every part shares."""

MAX_DEPTH = 60
"""A game has at most 60 moves: a deeper search searches the same."""
