"""Every ```python example of the reference (docs/*.md) and the README runs
without an error, in a folder of its own."""
import pytest

from test_readme import DOCS, README, python_blocks, run_python

EXAMPLES = [
    pytest.param(code, id=f"{path.name}:{n}")
    for path in [README, *sorted(DOCS.glob("*.md"))]
    for n, code in enumerate(python_blocks(path.read_text()), 1)
]


@pytest.mark.parametrize("code", EXAMPLES)
def test_the_example_runs(tmp_path, code):
    proc = run_python(code, tmp_path)
    assert proc.returncode == 0, proc.stderr
