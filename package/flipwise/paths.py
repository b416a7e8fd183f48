"""Where the AI data file lives by default, by each platform's conventions."""

import os
import sys
from pathlib import Path

DATA_FILE_NAME = "ai-data.bin"


def default_data_path() -> Path:
    """The AI data file of this user: under $XDG_DATA_HOME (~/.local/share) on
    Linux and other Unix systems, ~/Library/Application Support on macOS,
    %LOCALAPPDATA% on Windows; in a ``flipwise`` folder there."""
    if sys.platform == "win32":
        base = os.environ.get("LOCALAPPDATA") or str(Path.home() / "AppData" / "Local")
    elif sys.platform == "darwin":
        base = str(Path.home() / "Library" / "Application Support")
    else:
        # The XDG rules: an unset, empty or relative value means the default.
        xdg = os.environ.get("XDG_DATA_HOME", "")
        base = xdg if os.path.isabs(xdg) else str(Path.home() / ".local" / "share")
    return Path(base) / "flipwise" / DATA_FILE_NAME
