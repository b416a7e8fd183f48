"""The extension module itself: what it registers, exports and accepts."""
import glob
import os
import shutil
import subprocess
import sys

import pytest

import flipwise
from flipwise import _flipwise

SIGNATURE = (
    "minimax_moves(arg0: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt | "
    "typing.SupportsIndex]], arg1: typing.SupportsInt | typing.SupportsIndex, arg2: typing.SupportsInt "
    "| typing.SupportsIndex, arg3: typing.SupportsFloat | typing.SupportsIndex, arg4: typing.SupportsFloat "
    "| typing.SupportsIndex) -> dict"
)


def test_module_registration():
    assert _flipwise.__doc__ is None
    assert _flipwise.__name__ == "flipwise._flipwise"
    functions = [n for n, v in vars(_flipwise).items() if callable(v) and not n.startswith("__")]
    assert functions[:3] == ["init", "save", "minimax_moves"]  # the engine's first three, first
    assert "save_unsynced" in functions
    assert flipwise.minimax_moves is _flipwise.minimax_moves
    assert isinstance(flipwise.__version__, str) and flipwise.__version__


@pytest.mark.skipif(sys.version_info < (3, 11), reason="signature types as shown on recent interpreters")
def test_docstring_carries_the_signature_and_the_text():
    doc = _flipwise.minimax_moves.__doc__
    assert doc.startswith(SIGNATURE + "\n\n")
    assert 'Run minimax. Returns {"moves": [(col, row), ...], "val": score}' in doc
    assert _flipwise.init.__doc__ == (
        "init(arg0: str) -> None\n\nLoad AI data from file (or generate fresh if missing)\n"
    )
    assert _flipwise.save.__doc__ == "save(arg0: str) -> None\n\nSave AI data to file\n"


def test_reimport_gives_the_same_module_and_keeps_the_table():
    board = [[0] * 8 for _ in range(8)]
    board[3][3] = board[4][4] = 2
    board[3][4] = board[4][3] = 1
    first = flipwise.minimax_moves(board, 1, 3, float("-inf"), float("inf"))
    del sys.modules["flipwise._flipwise"]
    import importlib

    again = importlib.import_module("flipwise._flipwise")
    assert again is _flipwise
    assert again.minimax_moves(board, 1, 3, float("-inf"), float("inf")) == first


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm")
def test_only_the_init_function_is_exported():
    out = subprocess.run(
        ["nm", "-D", "--defined-only", _flipwise.__file__], capture_output=True, text=True, check=True
    ).stdout
    assert [line.split()[-1] for line in out.splitlines()] == ["PyInit__flipwise"]


def other_interpreters():
    """Pythons of another minor version on this machine (pyenv keeps several)."""
    mine = "%d.%d" % sys.version_info[:2]
    seen = {}
    candidates = glob.glob(os.path.expanduser("~/.pyenv/versions/3.*/bin/python3.*"))
    candidates += filter(None, (shutil.which("python3.%d" % m) for m in range(8, 20)))
    for path in sorted(candidates):
        name = os.path.basename(path)
        # pyenv's shims only run the versions that pyenv has selected
        if "/shims/" in path or name.count(".") != 1 or name.endswith("-config"):
            continue
        version = name[len("python"):]
        if version != mine and version not in seen:
            seen[version] = path
    return sorted(seen.items())


def test_import_under_another_minor_version_is_refused():
    others = other_interpreters()
    if not others:
        pytest.skip("no interpreter of another minor version here")
    code = (
        "import importlib.machinery as m, importlib.util as u, sys\n"
        "loader = m.ExtensionFileLoader('_flipwise', sys.argv[1])\n"
        "found = u.spec_from_file_location('_flipwise', sys.argv[1], loader=loader)\n"
        "try:\n"
        "    u.module_from_spec(found)\n"
        "    print(repr(('imported', sys.version)))\n"
        "except ImportError as e:\n"
        "    print(repr((str(e), sys.version)))\n"
    )
    checked = 0
    for version, path in others:
        proc = subprocess.run([path, "-c", code, _flipwise.__file__], capture_output=True, text=True, timeout=60)
        assert proc.returncode == 0, proc.stderr
        message, their_version = eval(proc.stdout)
        assert message != "imported", version
        # An interpreter that lacks a symbol the module links against is
        # stopped by the dynamic loader before the init function runs.
        if "undefined symbol" in message:
            continue
        assert message == (
            "Python version mismatch: module was compiled for Python %d.%d, "
            "but the interpreter version is incompatible: %s." % (sys.version_info[:2] + (their_version,))
        )
        checked += 1
    if not checked:
        pytest.skip("no other interpreter got as far as the init function")
