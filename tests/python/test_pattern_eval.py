"""The player's pattern evaluation: the compiled evaluation reads positions
exactly as the training tool's model does, scores symmetric images alike,
and its weights file is refused with a reason when damaged."""

import random
import struct
import sys
import zlib
from pathlib import Path

import pytest

import flipwise
from flipwise import BLACK, Board, _flipwise, best_move
from flipwise.weights import load_weights, shipped_weights

np = pytest.importorskip("numpy")
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "train_eval"))
import model  # noqa: E402
import network  # noqa: E402
from patterns import DEFAULT_FEATURES, DEFAULT_PATTERNS, FEATURES, PATTERNS  # noqa: E402


def positions(n, seed):
    """Positions of random games at every stage, as (own, opp) masks of the side to move."""
    rng = random.Random(seed)
    out = []
    for moves, _, _ in flipwise.random_games(n, seed=seed):
        board = Board()
        for move in moves[: rng.randrange(len(moves))]:
            board = board.play(move) if not board.must_pass else board.pass_turn().play(move)
        own, opp = (board.black, board.white) if board.player == 1 else (board.white, board.black)
        out.append((own, opp))
    return out


def random_model(width, features, patterns, seed):
    """Weights of every slot at random: a model whose every table entry matters."""
    rng = np.random.default_rng(seed)
    size = len(features) + model.slot_offsets([PATTERNS[p] for p in patterns])[-1]
    return model.Model(width, features, patterns, [rng.normal(0, 3, size) for _ in range(60 // width + 1)])


def random_network(m, seed, width=8, hidden=6):
    """A network of the scale training gives, on every slot of `m`'s layout."""
    rng = np.random.default_rng(seed)
    slots = model.slot_offsets(m.patterns)[-1]
    f = len(m.feature_names)
    net = network.Network(E=rng.normal(0, 0.1, (slots, width)), b1=rng.normal(0, 0.3, width),
                          W2=rng.normal(0, 0.5, (hidden, width)), W2f=rng.normal(0, 0.05, (hidden, f)),
                          b2=rng.normal(0, 0.3, hidden), w3=rng.normal(0, 3, hidden), b3=0.7)  # fmt: skip
    return network.quantise(net, m.slot_rows(), model.SCALE)


# Networks of any shape, of the shapes the engine computes at a fixed size,
# and of two shapes in one file; also as builds before wrote them (version 5:
# a row per configuration; 4: shapes in 8 bits; 3: one shape for all).
@pytest.fixture(scope="module", params=[
    ("linear", [], 6), ("networks 8x6", [(8, 6)], 6), ("networks 16x16", [(16, 16)], 6),
    ("networks 32x16", [(32, 16)], 6), ("networks 64x16", [(64, 16)], 6),
    ("networks 128x32", [(128, 32)], 6), ("networks 384x64", [(384, 64)], 6),
    ("networks 16x16 and 32x16", [(16, 16), (32, 16)], 6),
    ("networks 16x16 and 32x16, version 5", [(16, 16), (32, 16)], 5),
    ("networks 16x16 and 32x16, version 4", [(16, 16), (32, 16)], 4),
    ("networks 16x16, version 3", [(16, 16)], 3)], ids=lambda p: p[0])  # fmt: skip
def random_weights(request, tmp_path_factory):
    _, shapes, version = request.param
    m = random_model(4, tuple(FEATURES), DEFAULT_PATTERNS, seed=5)
    if shapes:
        # Some stages with one, some without.
        m.networks = [random_network(m, seed=s, width=shapes[s % len(shapes)][0], hidden=shapes[s % len(shapes)][1])
                      if s % 3 else None for s in range(m.stages)]  # fmt: skip
    data = m.to_bytes(version=version)
    # The tool reads back what it wrote, in either version.
    path = tmp_path_factory.mktemp("weights") / "random.bin"
    path.write_bytes(data)
    assert model.Model.read(path).to_bytes() == m.to_bytes()
    return m, _flipwise.PatternWeights(data)


def test_the_compiled_evaluation_equals_the_model(random_weights):
    m, weights = random_weights
    own, opp = map(list, zip(*positions(300, seed=1)))
    want = m.predict_quantised(np.array(own, np.uint64), np.array(opp, np.uint64)) / model.SCALE
    assert _flipwise.play_evaluate(own, opp, weights) == pytest.approx(want.tolist(), abs=1e-6)


def symmetric_images(bits):
    cells = [(bits >> sq) & 1 for sq in range(64)]
    maps = [lambda r, c: (r, c), lambda r, c: (r, 7 - c), lambda r, c: (7 - r, c), lambda r, c: (7 - r, 7 - c),
            lambda r, c: (c, r), lambda r, c: (c, 7 - r), lambda r, c: (7 - c, r), lambda r, c: (7 - c, 7 - r)]  # fmt: skip
    out = []
    for f in maps:
        image = 0
        for sq, on in enumerate(cells):
            r, c = f(sq // 8, sq % 8)
            image |= on << (r * 8 + c)
        out.append(image)
    return out


@pytest.mark.parametrize("which", ["random", "shipped"])
def test_symmetric_images_score_the_same(random_weights, which):
    weights = random_weights[1] if which == "random" else shipped_weights()
    for own, opp in positions(40, seed=2):
        scores = _flipwise.play_evaluate(symmetric_images(own), symmetric_images(opp), weights)
        assert scores == [scores[0]] * 8


def test_a_pattern_read_along_itself_reversed_shares_its_weight():
    edge = PATTERNS["edge2x"]
    # The edge a1..h1 with b2, g2, and its mirror image read the same way.
    config = [1, 2, 0, 0, 1, 1, 2, 0, 1, 0]
    mirror = config[7::-1] + [config[9], config[8]]
    to_index = lambda digits: int("".join(map(str, digits)), 3)  # noqa: E731
    assert edge.slots[to_index(config)] == edge.slots[to_index(mirror)]
    assert edge.slots[to_index(config)] != edge.slots[to_index([2, 1] + config[2:])]


def damaged(data, how):
    if how == "truncated":
        return data[: len(data) // 2]
    if how == "one byte changed":
        return data[:100] + bytes([data[100] ^ 0x40]) + data[101:]
    if how == "bytes after its end":
        return data + b"\0"
    if how == "another version":
        body = data[:4] + struct.pack("<H", 99) + data[6:-4]
        return body + struct.pack("<I", zlib.crc32(body))
    if how == "not a weights file":
        return b"PK\3\4" + data[4:]
    if how == "empty":
        return b""
    raise AssertionError(how)


@pytest.mark.parametrize(
    "how, message",
    [
        ("truncated", "truncated"),
        ("one byte changed", "checksum mismatch"),
        ("bytes after its end", "bytes after its end"),
        ("another version", "version 99"),
        ("not a weights file", "not a weights file"),
        ("empty", "truncated"),
    ],
)
def test_a_damaged_weights_file_is_refused_with_its_reason(tmp_path, random_weights, how, message):
    path = tmp_path / "mine.bin"
    path.write_bytes(damaged(random_weights[0].to_bytes(), how))
    with pytest.raises(ValueError, match=message) as raised:
        load_weights(path)
    assert str(path) in str(raised.value)
    with pytest.raises(ValueError, match=message):
        best_move(Board(), seconds=0.05, weights=path)


def test_weights_read_in_place_hold_their_bytes_and_outlast_the_file_replaced(tmp_path):
    """The weights refer to their bytes where they lie (a mapped file, a
    bytearray): the buffer stays exported while they live, and a file put in
    the place of theirs, as the training tool writes one, leaves them alone."""
    m = random_model(4, tuple(FEATURES), DEFAULT_PATTERNS, seed=7)
    m.networks = [random_network(m, seed=s, width=16, hidden=16) if s % 2 else None for s in range(m.stages)]
    path = tmp_path / "mine.bin"
    m.write(path)
    own, opp = map(list, zip(*positions(200, seed=3)))
    expected = list(m.predict_quantised(np.array(own, np.uint64), np.array(opp, np.uint64)) / model.SCALE)
    mapped = load_weights(path)
    data = bytearray(path.read_bytes())
    in_place = _flipwise.PatternWeights(data)
    with pytest.raises(BufferError):
        data.extend(b"\0")
    del data
    other = random_model(4, tuple(FEATURES), DEFAULT_PATTERNS, seed=8)
    other.networks = [random_network(other, seed=s + 9, width=16, hidden=16) for s in range(other.stages)]
    other.write(path)
    for weights in (mapped, in_place):
        assert _flipwise.play_evaluate(own, opp, weights) == expected


def test_a_layout_that_does_not_hold_together_is_refused():
    # A sound checksum over a pattern that reads square 64.
    m = random_model(30, ("bias",), ("diag4",), seed=1)
    data = bytearray(m.to_bytes()[:-4])
    at = data.index(bytes(PATTERNS["diag4"].placements[0]))
    data[at] = 64
    data += struct.pack("<I", zlib.crc32(data))
    with pytest.raises(ValueError, match="damaged: a placement reads distinct squares"):
        _flipwise.PatternWeights(bytes(data))


@pytest.mark.parametrize(
    "version, how, message",
    [(3, "flag", "a stage.s network flag is not 0 or 1"), (3, "bias", "a network.s weights beyond their bounds"),
     (4, "bias", "a network.s weights beyond their bounds"), (5, "bias", "a network.s weights beyond their bounds"),
     (5, "width", "a network of width 528"), (4, "hidden", "a network of width 0 and 6 hidden units"),
     (5, "hidden", "a network of width 0 and 6 hidden units"), (5, "unit", "a network.s weights beyond their bounds"),
     (5, "output", "a network.s weights beyond their bounds"), (6, "bias", "a network.s weights beyond their bounds"),
     (6, "row", "a configuration.s row beyond its pattern.s 45")],
)
def test_a_network_that_does_not_hold_together_is_refused(version, how, message):
    m = random_model(30, ("bias", "mobility"), ("diag4",), seed=1)
    m.networks = [random_network(m, seed=2), None, None]
    if how == "unit":
        # A hidden unit whose weights sum beyond 32 bits' reach: only rows wider than 32 can.
        m.networks[0] = random_network(m, seed=2, width=64)
        m.networks[0].W2[0] = 32767
    elif how == "output":
        # Output weights that sum beyond 32 bits' reach: only more than 32 hidden units can.
        m.networks[0] = random_network(m, seed=2, hidden=64)
        m.networks[0].w3[:] = 32767
    data = bytearray(m.to_bytes(version=version)[:-4])
    # Version 3: width, hidden, then the first stage's flag; 4 and 5: its width and hidden.
    at = model._header(bytes(data)).weights_end
    if how == "flag":
        data[at + 2] = 2
    elif how == "bias":
        # Before the checksum: no probcut lines (4 bytes), the other two
        # stages' flags (2) or shapes (4 in version 4, 8 in 5), b3 (4), w3
        # (6 x 2), then b2 (6 x 4).
        b2 = len(data) - 4 - {3: 2, 4: 4, 5: 8, 6: 8}[version] - 4 - 12 - 24
        data[b2 : b2 + 4] = struct.pack("<i", 1 << 29)
    elif how == "width":
        struct.pack_into("<H", data, at, 528)
    elif how == "hidden":
        data[at] = 0
    elif how == "row":
        # Past the shape and the one pattern's count of rows (45: diag4 is read both ways), its first
        # configuration's row.
        struct.pack_into("<H", data, at + 6, 45)
    data += struct.pack("<I", zlib.crc32(data))
    with pytest.raises(ValueError, match="damaged: " + message):
        _flipwise.PatternWeights(bytes(data))


def test_the_player_plays_with_weights_of_ones_own(tmp_path):
    """A file of one's own is what the player judges by: here one that counts
    mobility alone."""
    path = tmp_path / "mobility.bin"
    model.Model(4, ("mobility",), (), [np.array([1.0])] * 16).write(path)
    board = Board().play("d3").play("c5")
    theirs = Board.from_masks(board.black, board.white, board.opponent)
    own, opp = (board.black, board.white) if board.player == BLACK else (board.white, board.black)
    mobility = len(board.legal_moves()) - len(theirs.legal_moves())
    assert _flipwise.play_evaluate([own], [opp], load_weights(path)) == [mobility]
    choice = best_move(board, seconds=0.2, weights=str(path), book=None)
    fixed = _flipwise.play_search(board.to_list(), board.player, depth=choice.depth, weights=load_weights(path))
    if (choice.score, set(choice.moves)) != (fixed["score"], set(fixed["moves"])):
        # a move the unfinished depth proved better: its value one ply deeper
        (move,) = choice.moves
        after = board.play(move)
        deeper = _flipwise.play_search(after.to_list(), after.player, depth=choice.depth, weights=load_weights(path))
        assert -deeper["score"] == choice.score
