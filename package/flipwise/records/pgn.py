"""Games in PGN form, as Othello programs that read PGN take them."""

from __future__ import annotations

import time
import unicodedata

from ..notation import square_name
from .ggf import Game
from .outcome import final_difference


def tag_value(value: str) -> str:
    """A tag's value as a PGN string: `\\` and `"` escaped, and control characters
    (a newline in an engine's name among them) as spaces, so no text can end
    the tag or start another."""
    plain = "".join(" " if unicodedata.category(c) in ("Cc", "Zl", "Zp") else c for c in value)
    return plain.replace("\\", "\\\\").replace('"', '\\"')


def format_game(game: Game, *, round_number: int, event: str = "flipwise match", when: float | None = None) -> str:
    final = game.position()
    diff = final_difference(final)
    result = "*" if not final.game_over else "1-0" if diff > 0 else "0-1" if diff < 0 else "1/2-1/2"
    tags = [("Event", event), ("Date", time.strftime("%Y.%m.%d", time.gmtime(when))), ("Round", str(round_number)),
            ("Black", game.black), ("White", game.white), ("Result", result)]  # fmt: skip
    words: list[str] = []
    for ply, played in enumerate(game.moves):
        if ply % 2 == 0:
            words.append(f"{ply // 2 + 1}.")
        words.append("pass" if played.move is None else square_name(played.move))
    lines = [f'[{key} "{tag_value(value)}"]' for key, value in tags]
    return "\n".join([*lines, "", " ".join([*words, result]), "", ""])
