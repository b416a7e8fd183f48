"""flipwise.book: the opening book's file, its symmetry and its choice; its
building and deepening through the real `flipwise book` command."""

import os
import random
import struct
import subprocess
import sys
import zlib

import pytest
from flipwise import BLACK, WHITE, Board, Game
from flipwise import parse_square as sq
from flipwise.book import (
    Book,
    BookError,
    choose,
    position_key,
    raw_square,
    shipped_book,
)
from flipwise.book.build import back_up
from flipwise.book.format import HEADER
from flipwise.book.symmetry import image
from flipwise.records import ggf


def images(board):
    """The 8 images of a board, each with the map of its squares."""
    out = []
    for k in range(8):
        black, white = image(board.black, k), image(board.white, k)

        def mapped(move, k=k):
            square = image(1 << (move[1] * 8 + move[0]), k).bit_length() - 1
            return square % 8, square // 8

        out.append((Board.from_masks(black, white, board.player), mapped))
    return out


def small_book(transcripts=("f5d6c3d3c4", "f5f6e6f4", "c4c3")):
    """A book of a few positions of real openings, with made-up values."""
    entries = {}
    rng = random.Random(7)
    for text in transcripts:
        board = Game.from_transcript(text).board
        key, k = position_key(board)
        moves = board.legal_moves()
        squares = [image(1 << (m[1] * 8 + m[0]), k).bit_length() - 1 for m in moves]
        scores = sorted((rng.randint(-800, 800) for _ in moves), reverse=True)
        entries[key] = [(sq, 12, i == 0, s, 3 - min(i, 2)) for i, (sq, s) in enumerate(zip(squares, scores))]
    return Book.from_entries(entries)


@pytest.mark.parametrize("text", ["f5d6c3d3c4", "f5f6e6f4"])
def test_the_eight_images_of_a_position_give_its_moves_mapped(text):
    book = small_book()
    board = Game.from_transcript(text).board
    first = book.lookup(board)
    assert first is not None and board in book
    for other, mapped in images(board):
        entry = book.lookup(other)
        assert entry is not None and other in book
        assert [m.move for m in entry.moves] == [mapped(m.move) for m in first.moves]
        assert [(m.score, m.depth, m.count, m.in_book) for m in entry.moves] == [
            (m.score, m.depth, m.count, m.in_book) for m in first.moves
        ]
        assert all(other.is_legal(m.move) for m in entry.moves)
    assert book.lookup(Board()) is None and Board() not in book and "start" not in book


def test_a_written_book_reads_back_the_same(tmp_path):
    book = small_book()
    book.write(tmp_path / "b.bin")
    again = Book.read(tmp_path / "b.bin")
    assert len(again) == len(book) == 3
    assert [b.to_text() for b in again] == [b.to_text() for b in book]
    for board in again:
        assert again.lookup(board) == book.lookup(board) and board in again
    assert list(tmp_path.iterdir()) == [tmp_path / "b.bin"]  # no temporary left
    assert (tmp_path / "b.bin").stat().st_mode & 0o044 == 0o044 & ~current_umask()  # readable as a plain file is


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def rechecked(data):
    """The bytes with the checksum made right again: a fault the checksum cannot see."""
    head = bytearray(data[: HEADER.size])
    crc = zlib.crc32(data[HEADER.size :], zlib.crc32(bytes(head[:-4])))
    return bytes(head[:-4]) + struct.pack("<I", crc) + data[HEADER.size :]


def damaged(data, how):
    if how == "truncated":
        return data[:-5]
    if how == "header cut":
        return data[:10]
    if how == "a byte changed":
        at = len(data) - 3
        return data[:at] + bytes([data[at] ^ 0x10]) + data[at + 1 :]
    if how == "another version":
        return rechecked(data[:8] + struct.pack("<H", 2) + data[10:])
    if how == "trailing bytes":
        return data + b"\0"
    if how == "not a book":
        return b"GIF89a" + data[6:]
    positions = HEADER.size
    if how in ("keys out of order", "a duplicate key"):  # the second key swapped with, or set to, the first
        first, second = data[positions : positions + 16], data[positions + 21 : positions + 37]
        second = first if how == "a duplicate key" else second
        return rechecked(data[:positions] + second + data[positions + 16 : positions + 21] + first + data[positions + 37 :])
    if how == "an illegal move":  # the first move's square set to a1 (never legal this early)
        moves = HEADER.size + 3 * 21
        return rechecked(data[:moves] + bytes([0]) + data[moves + 1 :])
    raise AssertionError(how)


@pytest.mark.parametrize(
    "how, reason",
    [
        ("truncated", "truncated"),
        ("header cut", "truncated"),
        ("a byte changed", "checksum"),
        ("another version", "version 2"),
        ("trailing bytes", "1 trailing bytes"),
        ("not a book", "not a flipwise book"),
        ("keys out of order", "out of order"),
        ("a duplicate key", "duplicate"),
        ("an illegal move", "not legal"),
    ],
)
def test_a_damaged_book_is_refused_naming_the_fault(tmp_path, how, reason):
    path = tmp_path / "b.bin"
    path.write_bytes(damaged(small_book().to_bytes(), how))
    with pytest.raises(BookError, match=reason) as caught:
        Book.read(path)
    assert isinstance(caught.value, ValueError) and str(path) in str(caught.value)


def test_choose_takes_the_best_and_with_rng_varies_within_the_randomness():
    entry = small_book().lookup(Game.from_transcript("f5d6c3d3c4").board)
    best = entry.moves[0]
    assert choose(entry) == best and choose(entry, random.Random(1)) == best
    window = 20.0
    near = {m.move for m in entry.moves if m.score >= best.score - window}
    chosen = {choose(entry, random.Random(seed), window).move for seed in range(60)}
    assert chosen == near and len(near) > 1
    with pytest.raises(ValueError, match="randomness"):
        choose(entry, random.Random(1), -1.0)


def test_every_move_of_the_shipped_book_is_legal():
    book = shipped_book()
    if book is None:
        pytest.skip("this build ships no book")
    assert len(book) > 0
    for board in book:
        entry = book.lookup(board)
        assert entry is not None and entry.moves
        assert all(board.is_legal(m.move) for m in entry.moves)
        assert entry.score == entry.moves[0].score == max(m.score for m in entry.moves)


def node(text, *moves):
    """A hand-made book position: (move, score, depth, in book) after the moves `text`."""
    board = Game.from_transcript(text).board
    key, k = position_key(board)
    return key, [(raw_square(sq(m), k), depth, in_book, round(score * 100), 1) for m, score, depth, in_book in moves]


def test_negamax_backs_up_a_small_tree():
    # After f5: d6 leads to a position whose one known move is worth +2 to
    # black, f6 to one whose best is -1 to white (its book line e6 is worse
    # for white: -5), and f4 leaves the book at -3.
    tree = dict([
        node("f5", ("d6", 0.0, 0, True), ("f6", 0.0, 0, True), ("f4", -3.0, 12, False)),
        node("f5d6", ("c3", 2.0, 11, False)),
        node("f5f6", ("e6", 0.0, 0, True), ("d3", -1.0, 10, False)),
        node("f5f6e6", ("f4", 5.0, 9, False)),
    ])
    book = Book.from_entries(back_up(tree))
    root = book.lookup(Game.from_transcript("f5").board)
    assert [(m.move, m.score, m.depth, m.in_book) for m in root.moves] == [
        (sq("f6"), 1.0, 10, True), (sq("d6"), -2.0, 11, True), (sq("f4"), -3.0, 12, False),
    ]
    assert root.score == 1.0
    assert [(m.score, m.in_book) for m in book.lookup(Game.from_transcript("f5f6").board).moves] == [(-1.0, False), (-5.0, True)]


# Games that share their openings: the smoke build keeps what two of them reached.
OPENINGS = ["f5d6c3d3c4f4", "f5d6c3d3c4b3", "f5d6c5f4e3", "f5d6c5f4e3f6", "f5f6e6f4e3", "f5f6e6f4g5", "c4e3f6e6"]


def build_command(tmp_path, out, *extra):
    records = tmp_path / "games.ggf"
    if not records.exists():
        games = [ggf.format_game(ggf.from_moves(Game.from_transcript(t).moves)) for t in OPENINGS]
        records.write_text("\n".join(games) + "\n", encoding="utf-8")
    command = [sys.executable, "-m", "flipwise", "book", "build", str(records), "--plies", "5",
               "--min-games", "2", "--depth", "2", "--out", str(out), *extra]
    proc = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0 and "Traceback" not in proc.stderr, proc.stderr
    return proc


def test_a_smoke_build_through_the_command_holds_the_games_shared_positions(tmp_path):
    out = tmp_path / "book.bin"
    build_command(tmp_path, out, "--jobs", "2")
    book = Book.read(out)
    # The start, f5, f5d6, f5f6, f5d6c3, f5d6c5, f5f6e6, f5d6c3d3, f5d6c5f4, f5f6e6f4
    # (c4e3 is f5d6 turned half a turn).
    assert len(book) == 10 and not os.path.exists(f"{out}.journal")
    start = book.lookup(Board())
    assert start.moves[0].in_book and start.moves[0].count == 7
    for board in book:
        entry = book.lookup(board)
        assert all(board.is_legal(m.move) for m in entry.moves)
        assert sum(not m.in_book for m in entry.moves) <= 1
        for m in entry.moves:
            child = board.play(m.move)
            if m.in_book:
                assert child in book and m.score == -book.lookup(child).score
    counts = {m.move: m.count for m in book.lookup(Game.from_transcript("f5").board).moves}
    assert counts[sq("d6")] == 5 and counts[sq("f6")] == 2
    shown = subprocess.run([sys.executable, "-m", "flipwise", "book", "show", "f5d6", "--book", str(out)],
                           capture_output=True, text=True, timeout=60)
    assert shown.returncode == 0 and "c3" in shown.stdout and "in the book" in shown.stdout
    info = subprocess.run([sys.executable, "-m", "flipwise", "book", "info", "--book", str(out)],
                          capture_output=True, text=True, timeout=60)
    assert info.returncode == 0 and "10 positions" in info.stdout and f"value {start.score:+.2f}" in info.stdout


def test_a_build_stopped_part_way_then_run_again_gives_the_same_book(tmp_path):
    whole, parted = tmp_path / "whole.bin", tmp_path / "parted.bin"
    build_command(tmp_path, whole, "--jobs", "1")
    paused = build_command(tmp_path, parted, "--jobs", "2", "--pause-after", "3")
    assert "Paused: 3 of 10" in paused.stdout and not parted.exists()
    with open(f"{parted}.journal", "a", encoding="ascii") as journal:
        journal.write("1234 56")  # a line cut short by the stop
    resumed = build_command(tmp_path, parted, "--jobs", "2")
    assert "3 searched already" in resumed.stdout
    assert parted.read_bytes() == whole.read_bytes()
    # A journal of searches at another depth is not mixed in.
    other = tmp_path / "other.bin"
    build_command(tmp_path, other, "--jobs", "1", "--pause-after", "1")
    records = tmp_path / "games.ggf"
    proc = subprocess.run([sys.executable, "-m", "flipwise", "book", "build", str(records), "--depth", "3",
                           "--out", str(other)], capture_output=True, text=True, timeout=300)  # fmt: skip
    assert proc.returncode == 1 and "belongs to another run" in proc.stderr and not other.exists()


def book_command(*args):
    proc = subprocess.run([sys.executable, "-m", "flipwise", "book", *map(str, args)],
                          capture_output=True, text=True, timeout=300)  # fmt: skip
    assert proc.returncode == 0 and "Traceback" not in proc.stderr, proc.stderr
    return proc


def test_deepen_grows_the_book_from_its_best_lines_and_merge_keeps_every_position(tmp_path):
    built = tmp_path / "built.bin"
    build_command(tmp_path, built, "--jobs", "1")
    grown = tmp_path / "grown.bin"
    grown.write_bytes(built.read_bytes())
    book_command("deepen", grown, "--until", 14, "--depth", 2, "--line", 2, "--jobs", 2)
    before, after = Book.read(built), Book.read(grown)
    assert len(after) >= 14
    old = {position_key(b)[0] for b in before}
    assert old <= {position_key(b)[0] for b in after}
    for board in after:
        entry = after.lookup(board)
        assert all(board.is_legal(m.move) for m in entry.moves)
        for m in entry.moves:
            if m.in_book:
                assert m.score == -after.lookup(board.play(m.move)).score
    # The new positions hang from the old ones: some old position's move now leads into them.
    assert any(m.in_book and position_key(board.play(m.move))[0] not in old
               for board in before for m in after.lookup(board).moves)  # fmt: skip
    merged = tmp_path / "merged.bin"
    book_command("merge", built, grown, "--out", merged)
    assert {b.to_text() for b in Book.read(merged)} == {b.to_text() for b in after}


def finished(transcript, seed):
    """The moves of a game from `transcript` played out at random to its end, and its final board."""
    rng, board = random.Random(seed), Game.from_transcript(transcript).board
    moves = list(Game.from_transcript(transcript).moves)
    while not board.game_over:
        if board.must_pass:
            moves.append(None)
            board = board.pass_turn()
            continue
        move = rng.choice(board.legal_moves())
        moves.append(move)
        board = board.play(move)
    return moves, board


def test_deepen_learns_where_a_players_lost_games_left_the_book(tmp_path):
    built = tmp_path / "built.bin"
    build_command(tmp_path, built, "--jobs", "1")
    records = tmp_path / "played.ggf"
    lines = []
    # One game each leaving the book at ply 5, named so that "me" loses the first and wins the second.
    for transcript, me_loses in (("f5d6c3d3c4", True), ("f5f6e6f4e3", False)):
        moves, final = finished(transcript, 3)
        black_wins = final.count(BLACK) > final.count(WHITE)
        black, white = ("other", "me") if black_wins == me_loses else ("me", "other")
        lines.append(ggf.format_game(ggf.from_moves(moves, black=black, white=white)))
    records.write_text("\n".join(lines) + "\n", encoding="utf-8")
    grown = tmp_path / "grown.bin"
    grown.write_bytes(built.read_bytes())
    book_command("deepen", grown, "--games", records, "--lost-by", "me", "--line", 2, "--depth", 2, "--jobs", 2)
    before, after = Book.read(built), Book.read(grown)
    assert not os.path.exists(f"{grown}.journal")
    lost = Game.from_transcript("f5d6c3d3c4").board
    after_lost = lost.play(finished("f5d6c3d3c4", 3)[0][5])
    assert len(after) == len(before) + 2 and lost in after and after_lost in after
    assert Game.from_transcript("f5f6e6f4e3").board not in after
    # The move that left the book now leads into it, played once more, its value backed up from there.
    exit_move = {m.move: m for m in after.lookup(Game.from_transcript("f5d6c3d3").board).moves}[sq("c4")]
    assert exit_move.in_book and exit_move.count == 3 and exit_move.score == -after.lookup(lost).score
    for board in after:
        for m in after.lookup(board).moves:
            if m.in_book:
                assert m.score == -after.lookup(board.play(m.move)).score


@pytest.mark.parametrize("extra, fault", [
    ([], "needs --until N"),
    (["--until", "20", "--games", "GAMES"], "not both"),
    (["--until", "20", "--lost-by", "me"], "--lost-by needs --games"),
])
def test_deepen_refuses_a_mix_of_self_play_and_games(tmp_path, extra, fault):
    built = tmp_path / "built.bin"
    build_command(tmp_path, built, "--jobs", "1")
    extra = [str(tmp_path / "games.ggf") if a == "GAMES" else a for a in extra]
    proc = subprocess.run([sys.executable, "-m", "flipwise", "book", "deepen", str(built), *extra],
                          capture_output=True, text=True, timeout=60)  # fmt: skip
    assert proc.returncode == 1 and fault in proc.stderr and "Traceback" not in proc.stderr
