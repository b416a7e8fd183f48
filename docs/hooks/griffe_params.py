"""Every documented function's parameters as a table in the API pages.

The docstrings say what each parameter means in their prose, not in
`:param:` fields; this adds a field for each parameter a docstring leaves
out, described by the docstring's first sentence that names it, so the
table lists every parameter with its type and default.
"""

from __future__ import annotations

import re
from typing import Any

import griffe

SENTENCE_END = re.compile(r"(?<=\.)\s+")
FIELD = re.compile(r"^:param\s+(?:\S+\s+)?(\w+):", re.M)


def describe(text: str, name: str) -> str:
    """The first sentence of `text` that names `name` in backticks."""
    mention = re.compile(rf"``?{re.escape(name)}``?")
    for sentence in SENTENCE_END.split(" ".join(text.split())):
        if mention.search(sentence):
            return sentence
    return ""


class ParameterFields(griffe.Extension):
    def on_function_instance(self, *, func: griffe.Function, **kwargs: Any) -> None:
        if func.docstring is None or func.name.startswith("_"):
            return
        text = func.docstring.value
        named = set(FIELD.findall(text))
        prose = FIELD.split(text, maxsplit=1)[0]
        fields = [
            f":param {p.name}: {describe(prose, p.name)}".rstrip()
            for p in func.parameters
            if p.name not in named and p.name not in {"self", "cls"} and p.kind not in {
                griffe.ParameterKind.var_positional, griffe.ParameterKind.var_keyword}
        ]
        if fields:
            func.docstring.value = text.rstrip() + "\n\n" + "\n".join(fields)
