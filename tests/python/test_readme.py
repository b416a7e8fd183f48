"""The README's and the reference's examples run as printed."""
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
DOCS = ROOT / "docs"


def section(path, heading):
    """The text of `path` after `heading`."""
    return path.read_text().split(heading, 1)[1]


def python_blocks(text):
    """The ```python blocks of a Markdown text (```py blocks show a shape and are not run)."""
    return re.findall(r"^```python\n(.*?)^```", text, re.S | re.M)


def run_python(code, cwd):
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, capture_output=True, text=True, timeout=300)


def test_the_game_loop_plays_a_whole_game(tmp_path):
    code = python_blocks(section(README, "## A game in a dozen lines"))[0]
    proc = run_python(code, tmp_path)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    black, white = (int(n.strip(",")) for n in lines[-1].split()[1::2])
    assert black + white == 4 + len(lines) - 1  # each move printed adds a disc
    assert all(re.fullmatch(r"[XO] [a-h][1-8]", line) for line in lines[:-1])


def test_the_thinking_thread_example_finds_a_move(tmp_path):
    code = python_blocks(section(DOCS / "threads.md", "# Threads, Ctrl-C and time budgets"))[0]
    proc = run_python(code, tmp_path)
    assert proc.returncode == 0, proc.stderr
    move, _, _, depth = proc.stdout.split()
    assert move in {"d3", "c4", "f5", "e6"} and int(depth) >= 4


def test_the_gtp_example_answers_as_printed(tmp_path):
    section_text = section(DOCS / "protocols.md", "## Using flipwise from other programs")
    block = re.search(r"\$ printf '(.*?)' \| flipwise gtp (.*?)\n(.*?)```", section_text, re.S)
    stdin, options = block.group(1).replace("\\n", "\n"), block.group(2).split()
    printed = "\n".join(line.strip() for line in block.group(3).splitlines()).rstrip() + "\n\n"
    proc = subprocess.run([sys.executable, "-m", "flipwise", "gtp", *options], input=stdin, cwd=tmp_path,
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    # The engine's move may differ from the one printed; it must be legal for white after d3.
    got, want = proc.stdout.split("\n\n"), printed.split("\n\n")
    assert len(got) == len(want) and got[2] in {"= C3", "= C5", "= E3"}
    assert got[:2] + got[3:] == want[:2] + want[3:]


def test_the_readme_analysis_and_solve_print_what_they_say(tmp_path):
    analysis = run_python(python_blocks(section(README, "## Analyse a position"))[0], tmp_path)
    assert analysis.returncode == 0, analysis.stderr
    lines = analysis.stdout.splitlines()
    assert len(lines) == 3
    for line in lines:
        move, score, depth, *pv = line.split()
        assert pv[0] == move and re.fullmatch(r"[+-]\d+\.\d\d", score) and int(depth) >= 1
    solved = run_python(python_blocks(section(README, "## Solve an endgame"))[0], tmp_path)
    assert solved.returncode == 0, solved.stderr
    score, *rest = solved.stdout.split(maxsplit=1)
    assert int(score) % 2 == 0 and "'a7'" in rest[0]


def test_the_installed_metadata_says_what_flipwise_is_and_links_nowhere_false():
    from importlib.metadata import metadata

    meta = metadata("flipwise")
    summary = meta["Summary"]
    assert all(word in summary for word in ("Reversi", "Othello", "solver", "GTP", "NBoard")), summary
    links = (meta.get_all("Project-URL") or []) + (meta.get_all("Home-page") or [])
    assert [link for link in links if ".invalid" in link or "example." in link] == []
