"""The shared data (tournament games, standard endgame positions) lies beside
the checkout, or beside a folder holding it."""

from pathlib import Path

SHARED = next((p / "shared" for p in Path(__file__).resolve().parents if (p / "shared" / "wthor").is_dir()),
              Path("shared"))  # fmt: skip
