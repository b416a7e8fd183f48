"""The package's layout: the installed modules import one another without a
cycle, and the names the layout change moved are only at their new homes."""
import ast
import importlib
from importlib.machinery import EXTENSION_SUFFIXES
from pathlib import Path

import pytest

import flipwise

PACKAGE = Path(flipwise.__file__).parent


def package_modules():
    """{module name: source file (None for a compiled one)}."""
    modules = {}
    for path in PACKAGE.rglob("*"):
        suffix = next((x for x in (".py", *EXTENSION_SUFFIXES) if path.name.endswith(x)), None)
        if suffix is None:
            continue
        parts = path.relative_to(PACKAGE.parent).parts
        parts = (*parts[:-1], path.name[: -len(suffix)])
        name = ".".join(parts[:-1] if parts[-1] == "__init__" else parts)
        modules[name] = path if suffix == ".py" else None
    return modules


def imports_of(path, name, modules):
    """The package's modules that `path` (module `name`) imports, at its top or
    under TYPE_CHECKING alike: a cycle the type checker follows is a cycle."""
    here = name if path.name == "__init__.py" else name.rpartition(".")[0]
    found = set()
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
        if isinstance(node, ast.Import):
            found.update(a.name for a in node.names)
        elif isinstance(node, ast.ImportFrom):
            base = here.split(".")[: len(here.split(".")) - node.level + 1] if node.level else []
            source = ".".join(base + ([node.module] if node.module else []))
            submodules = {f"{source}.{a.name}" for a in node.names} & modules.keys()
            found |= submodules
            # `from . import x`: the package is imported already; x is the edge.
            if len(submodules) < len(node.names):
                found.add(source)
    return found & modules.keys() - {name}


def import_graph():
    modules = package_modules()
    return {name: imports_of(path, name, modules) if path else set() for name, path in modules.items()}


def a_cycle(graph):
    """Some cycle of `graph` as a list of modules, or None."""
    state = {}

    def visit(node, path):
        state[node] = "open"
        for nxt in sorted(graph[node]):
            if state.get(nxt) == "open":
                return path[path.index(nxt):] + [nxt]
            if nxt not in state and (cycle := visit(nxt, path + [nxt])):
                return cycle
        state[node] = "done"
        return None

    for start in sorted(graph):
        if start not in state and (cycle := visit(start, [start])):
            return cycle
    return None


def test_the_package_has_no_import_cycle():
    graph = import_graph()
    assert {"flipwise.display", "flipwise.records.ggf", "flipwise._flipwise"} <= graph.keys()
    assert a_cycle(graph) is None


@pytest.mark.parametrize("old", [
    "flipwise.analysis", "flipwise.protocols.ggf", "flipwise.protocols.pgn", "flipwise.protocols.gtp_client",
    "flipwise.protocols.ranking", "flipwise.protocols.outcome", "flipwise.cli.common",
])  # fmt: skip
def test_a_moved_module_is_gone_from_its_old_path(old):
    with pytest.raises(ModuleNotFoundError):
        importlib.import_module(old)


@pytest.mark.parametrize("module, name", [
    ("flipwise.player", "proven_ties"), ("flipwise.cli.protocol_io", "seconds_arg"),
    ("flipwise._flipwise", "PlayWeights"), ("flipwise._flipwise", "play_features"),
])  # fmt: skip
def test_a_moved_or_replaced_name_is_gone(module, name):
    assert not hasattr(importlib.import_module(module), name)
