"""The README's game loop runs as printed."""
import pathlib
import re
import subprocess
import sys

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def test_the_game_loop_plays_a_whole_game(tmp_path):
    section = README.read_text().split("## A game in a dozen lines", 1)[1]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    proc = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    black, white = (int(n.strip(",")) for n in lines[-1].split()[1::2])
    assert black + white == 4 + len(lines) - 1  # each move printed adds a disc
    assert all(re.fullmatch(r"[XO] [a-h][1-8]", line) for line in lines[:-1])


def test_the_thinking_thread_example_finds_a_move(tmp_path):
    section = README.read_text().split("### Threads, Ctrl-C and time budgets", 1)[1]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    proc = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    move, _, _, depth = proc.stdout.split()
    assert move in {"d3", "c4", "f5", "e6"} and int(depth) >= 4


def test_the_gtp_example_answers_as_printed(tmp_path):
    section = README.read_text().split("## Using flipwise from other programs", 1)[1]
    block = re.search(r"\$ printf '(.*?)' \| flipwise gtp (.*?)\n(.*?)```", section, re.S)
    stdin, options = block.group(1).replace("\\n", "\n"), block.group(2).split()
    printed = "\n".join(line.strip() for line in block.group(3).splitlines()).rstrip() + "\n\n"
    proc = subprocess.run([sys.executable, "-m", "flipwise", "gtp", *options], input=stdin, cwd=tmp_path,
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    # The engine's move may differ from the one printed; it must be legal for white after d3.
    got, want = proc.stdout.split("\n\n"), printed.split("\n\n")
    assert len(got) == len(want) and got[2] in {"= C3", "= C5", "= E3"}
    assert got[:2] + got[3:] == want[:2] + want[3:]
