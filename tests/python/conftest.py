import pytest

import flipwise


@pytest.fixture(autouse=True)
def fresh_engine(tmp_path):
    """Every test starts with fresh keys and an empty table, as a new game
    program does on its first run (no AI data file yet)."""
    flipwise.init(str(tmp_path / "no-such-file.bin"))
    yield
