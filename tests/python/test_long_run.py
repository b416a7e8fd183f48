"""Many games with one AI data file, as a game program plays them: each game
in a fresh process that loads the file at start and saves it at the end."""
import json
import os
import struct
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

# One game, engine against engine: the first best move each turn after a
# few random opening moves, a pass when stuck. Then the same probe searches
# are answered once more, from the table as it was saved.
GAME = """
import json, math, random, sys, warnings
sys.path.insert(0, sys.argv[1])
import flipwise
from boards import legal_moves, play, start_board
data, seed, depth, out = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
with warnings.catch_warnings():
    warnings.simplefilter("error")  # the file must always load
    flipwise.init(data)
rng = random.Random(seed)
board, player, plies, passes = start_board(), 1, 0, 0
positions = []
while passes < 2:
    if not legal_moves(board, player):
        player, passes = 3 - player, passes + 1
        continue
    passes = 0
    if plies < 4:
        move = rng.choice(legal_moves(board, player))
    else:
        result = flipwise.minimax_moves(board, player, depth, -math.inf, math.inf)
        assert result["moves"], result
        move = result["moves"][0]
        positions.append((board, player))
    board, player, plies = play(board, player, *move), 3 - player, plies + 1
flipwise.save(data)
probes = positions[::7]
answers = [flipwise.minimax_moves(b, p, depth + 1, -math.inf, math.inf) for b, p in probes]
json.dump({"probes": probes, "answers": answers}, open(out, "w"))
"""

REPLAY = """
import json, math, sys
import flipwise
flipwise.init(sys.argv[1])
probes = json.load(open(sys.argv[2]))["probes"]
depth = int(sys.argv[3])
print(json.dumps([flipwise.minimax_moves(b, p, depth + 1, -math.inf, math.inf) for b, p in probes]))
"""


def entries(path):
    with open(path, "rb") as f:
        f.seek(1058)
        return struct.unpack("<I", f.read(4))[0]


def python(code, *args):
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
                          capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


@pytest.mark.slow
def test_games_carry_the_table_over(tmp_path):
    data, record = tmp_path / "ai.bin", tmp_path / "game.json"
    depth, sizes = 8, []
    for game in range(10):
        python(GAME, HERE, data, game, depth, record)
        sizes.append(entries(data))
        # A fresh process with the saved file answers as the table that was saved did.
        saved = json.load(open(record))["answers"]
        again = json.loads(python(REPLAY, data, record, depth))
        assert again == saved
    assert sizes == sorted(sizes) and sizes[-1] > sizes[0]  # the table only grows
