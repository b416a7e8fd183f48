import signal

import pytest

import flipwise

# A shell starts a background job with Ctrl-C ignored, and the programs the
# tests start would inherit that: they get Python's own handler back instead.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


@pytest.fixture(autouse=True)
def fresh_engine(tmp_path):
    """Every test starts with fresh keys and an empty table, as a new game
    program does on its first run (no AI data file yet)."""
    flipwise.init(str(tmp_path / "no-such-file.bin"))
    yield
