"""How a command fails: one line for the user, and usage errors the same way."""

from __future__ import annotations

import argparse
from typing import NoReturn


class CliError(Exception):
    """A failure the user can act on: shown as one line, exit status 1."""


class Parser(argparse.ArgumentParser):
    """Usage errors as one line (and status 2), like every other error here."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message} (see {self.prog} --help)\n")
