"""The weights from nothing: the steps of a pipeline file (recipe.toml) run in
turn, each one of train.py's or probcut.py's stages.

A step is done once the log holds its entry with the same command, made
after the weights files it reads were (a setting changed reruns the steps
it changes and those after that read their files); the stages it runs skip
the chunks and fitted stages already made, so a stopped run resumes inside
its step too. Labelled chunks are named by what they hold, not by the
weights that labelled them: after an earlier step is made again, the labels
of later ones are kept until their folder (data/searched) is emptied. Each step's entry holds its time, what its
stages logged (chunks, positions, fits) and the error they measured on the
positions kept out of training, and the size of the weights file it wrote.

The file: `[settings]`, values a run may change (`--set KEY=VALUE`: a smoke
run shrinks every size); then `[[step]]` tables, each a `name`, the `tool`
(train, the default, or probcut) and its command `run`, in which `{KEY}` is
a setting, `{out}` the step's own weights file and `{w_NAME}` the file of
step NAME, both under the data folder's `recipe/`, `{jobs}` the run's
--jobs (probcut.py's gather takes it) and `{fit}` a fit's folder name, one
for each command and version of the files it reads.
"""

from __future__ import annotations

import hashlib
import json
import re
import shlex
import time
import tomllib
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
RECIPE = HERE / "recipe.toml"


@dataclass(frozen=True)
class Step:
    name: str
    tool: str
    command: list[str]
    out: Path | None  # the weights file it writes, if it writes one
    inputs: tuple[Path, ...]  # the weights files of other steps it reads


def steps(recipe: Path, data: Path, changes: dict[str, str], jobs: int = 1) -> list[Step]:
    """The recipe's steps with their commands in full; ValueError naming a
    setting changed that the recipe has not, or a step that refers to one it
    has not."""
    plan = tomllib.loads(recipe.read_text())
    settings = {k: str(v) for k, v in plan.get("settings", {}).items()}
    unknown = sorted(set(changes) - set(settings))
    if unknown:
        raise ValueError(f"{recipe.name} has no setting {', '.join(unknown)}")
    settings.update(changes)
    folder = data / "recipe"
    names = [s["name"] for s in plan["step"]]
    if len(set(names)) != len(names):
        raise ValueError(f"{recipe.name}: two steps of one name")
    files = {f"w_{n}": str(folder / f"{n}.bin") for n in names}
    out = []
    for s in plan["step"]:
        tool = s.get("tool", "train")
        if tool not in ("train", "probcut"):
            raise ValueError(f"step {s['name']}: no tool {tool}")
        writes = "{out}" in s["run"]
        try:
            run = s["run"].format(**settings, **files, out=files[f"w_{s['name']}"], jobs=jobs, fit="{fit}")
        except KeyError as e:
            raise ValueError(f"step {s['name']}: no setting or step {e.args[0]}") from None
        inputs = tuple(folder / f"{n}.bin" for n in re.findall(r"\{w_(\w+)\}", s["run"]))
        out.append(Step(s["name"], tool, shlex.split(run), folder / f"{s['name']}.bin" if writes else None, inputs))
    return out


def _entries(log: Path) -> list[dict[str, object]]:
    if not log.exists():
        return []
    return [json.loads(line) for line in log.read_text().splitlines() if line.strip()]


def _done(step: Step, log: Path) -> bool:
    """Logged with the same command after every file it reads was written,
    and its own file there."""
    if step.out is not None and not step.out.exists():
        return False
    newest = max((p.stat().st_mtime for p in step.inputs if p.exists()), default=0.0)
    return any(e.get("stage") == "recipe" and e.get("step") == step.name and e.get("command") == step.command
               and float(e.get("finished", 0)) >= newest for e in _entries(log))  # type: ignore[arg-type]


def summary(entries: list[dict[str, object]]) -> dict[str, object]:
    """What a step's stages logged, in short: entries per stage, the positions
    made or fitted on, and per fitted stage its error kept out (solved
    positions, and the exact ones at 24 empties)."""
    stages: dict[str, int] = {}
    positions = 0
    errors: dict[str, dict[str, object]] = {}
    for e in entries:
        stages[str(e["stage"])] = stages.get(str(e["stage"]), 0) + 1
        for key in ("positions", "train"):
            if isinstance(e.get(key), int):
                positions += int(e[key])  # type: ignore[call-overload]
        if e["stage"] in ("fit", "net", "single", "calibrate") and "index" in e:
            kept = {k: e[k] for k in ("mae_solved", "mae_exact24", "after") if e.get(k) is not None}
            if kept:
                errors[str(e["index"])] = kept
    return {"entries": stages, "positions": positions, "errors": errors}


def run(recipe: Path, data: Path, changes: dict[str, str], jobs: int, scheduler: str | None,
        tools: dict[str, Callable[[list[str]], None]], until: str | None = None) -> None:  # fmt: skip
    """Every step not yet done, in order (to `until` included): train.py's
    on `jobs` processes or the Dask cluster at `scheduler`; `tools` each
    tool's main, given its arguments."""
    plan = steps(recipe, data, changes, jobs)
    common = ["--jobs", str(jobs), *(["--scheduler", scheduler] if scheduler else [])]
    if until is not None and until not in [s.name for s in plan]:
        raise ValueError(f"{recipe.name} has no step {until}")
    (data / "recipe").mkdir(parents=True, exist_ok=True)
    log = data / "log.jsonl"
    # probcut.py logs beside its scores.
    logs = (log, data / "probcut" / "log.jsonl")
    for step in plan:
        if not _done(step, log):
            before = [len(_entries(f)) for f in logs]
            start = time.perf_counter()
            # A fit's folder of its own: a fit of other settings, or over a
            # file made again, starts afresh; one stopped midway resumes.
            key = json.dumps([step.command, [p.stat().st_mtime_ns for p in step.inputs if p.exists()]])
            fit = f"r_{step.name}_{hashlib.sha256(key.encode()).hexdigest()[:8]}"
            command = [fit if a == "{fit}" else a for a in step.command]
            tools[step.tool]([*(common if step.tool == "train" else []), "--data", str(data), *command])
            entry: dict[str, object] = {"at": time.strftime("%Y-%m-%d %H:%M:%S"), "stage": "recipe",
                                        "step": step.name, "command": step.command,
                                        "seconds": round(time.perf_counter() - start, 1),
                                        **summary([e for f, n in zip(logs, before) for e in _entries(f)[n:]])}  # fmt: skip
            if step.out is not None:
                entry["bytes"] = step.out.stat().st_size
            entry["finished"] = time.time()
            with open(log, "a") as f:
                f.write(json.dumps(entry) + "\n")
            print(json.dumps(entry), flush=True)
        if step.name == until:
            return
