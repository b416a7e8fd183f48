"""Every ```python example of the reference (docs/*.md) and the README runs
without an error, in a folder of its own; and the site built from docs/ shows
what a reader needs: every command's usage, code blocks rendered inside lists,
the API's parameters."""
import argparse
import html
import importlib.util
import pathlib
import re
import subprocess
import sys

import pytest

from flipwise.cli import build_parser
from test_readme import DOCS, README, ROOT, python_blocks, run_python

EXAMPLES = [
    pytest.param(code, id=f"{path.name}:{n}")
    for path in [README, *sorted(DOCS.glob("*.md"))]
    for n, code in enumerate(python_blocks(path.read_text()), 1)
]


@pytest.mark.parametrize("code", EXAMPLES)
def test_the_example_runs(tmp_path, code):
    proc = run_python(code, tmp_path)
    assert proc.returncode == 0, proc.stderr


# The built site, as a reader sees it (needs the docs extra: pip install '.[test,docs]').
HOOK = ROOT / "docs" / "hooks" / "cli_usage.py"


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    pytest.importorskip("mkdocs")
    out = tmp_path_factory.mktemp("site")
    proc = subprocess.run([sys.executable, "-m", "mkdocs", "build", "--strict", "--quiet", "--site-dir", str(out)],
                          cwd=ROOT, capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    return lambda page: (out / page / "index.html").read_text()


def commands():
    """Every command and subcommand, by its words after `flipwise`."""
    def walk(parser, prefix):
        for action in parser._actions:
            if isinstance(action, argparse._SubParsersAction):
                for name, sub in action.choices.items():
                    yield prefix + name
                    yield from walk(sub, prefix + name + " ")
    return list(walk(build_parser(), ""))


@pytest.mark.parametrize("command", commands())
def test_every_command_has_its_section_with_its_usage(site, command):
    page = html.unescape(re.sub(r"<[^>]+>", "", site("cli")))
    assert f"$ flipwise {command} --help\nusage: flipwise {command} " in page
    # The default AI data file as a user's own, not the machine that built the site.
    assert str(pathlib.Path.home()) + "/" not in page


@pytest.mark.parametrize("page", ["protocols", "cli", "classic", "data-file", "solver"])
def test_fenced_blocks_render_as_code_everywhere(site, page):
    text = site(page)
    assert "```" not in text.replace("<code>```", "")  # a raw fence is a block that did not render
    assert "<pre" in text


def test_a_block_inside_a_definition_stays_inside_it(site):
    text = site("protocols")
    gtp = text[text.index("The Go Text Protocol, version 2"):]
    assert gtp.index("<pre") < gtp.index("</dd>")


@pytest.mark.parametrize(("page", "function", "parameters"), [
    ("api/player", "flipwise.player.best_move", ["board", "seconds", "rng", "cancel", "threads"]),
    ("api/ranking", "flipwise.ranking.rank_moves", ["board", "seconds", "max_depth", "on_depth"]),
    ("api/endgame", "flipwise.endgame.solve", ["board", "seconds", "threads"]),
    ("api/classic", "flipwise.classic.analyze", ["board", "seconds", "max_depth", "cancel"]),
])
def test_the_api_pages_list_each_functions_parameters_in_a_table(site, page, function, parameters):
    text = site(page)
    entry = text[text.index(f'id="{function}"'):]
    table = entry[entry.index("<table"):entry.index("</table>")]
    assert [name for name in parameters if f"<code>{name}</code>" not in table] == []


def test_a_usage_marker_for_a_command_the_parser_lacks_is_refused():
    found = importlib.util.spec_from_file_location("cli_usage", HOOK)
    hook = importlib.util.module_from_spec(found)
    found.loader.exec_module(hook)
    helps = hook.usages()
    text, shown = hook.render("a\n<!-- usage: data prune -->\nb\n", helps)
    assert shown == {"data prune"} and "usage: flipwise data prune" in text
    with pytest.raises(KeyError, match="flipwise rewind"):
        hook.render("<!-- usage: rewind -->\n", helps)
