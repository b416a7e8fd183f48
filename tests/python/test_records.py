"""Records: GGF files of many games with their annotations, transcripts, and
the WTHOR database read from the real tournament files."""
import io
import re
import struct
import warnings

import pytest
from shared import SHARED

from flipwise import BLACK, WHITE, Board
from flipwise.records import (
    GgfError,
    TranscriptError,
    WthorError,
    WthorWarning,
    format_transcript,
    ggf,
    parse_transcript,
    read_games,
    read_names,
    read_wthor,
    replay,
    write_games,
)
from flipwise.records.outcome import final_difference
from games import game_with_pass

WTHOR = SHARED / "wthor"
needs_wthor = pytest.mark.skipif(not WTHOR.is_dir(), reason="the shared WTHOR files are not here")


def annotated_game(seed):
    moves, _ = game_with_pass(seed=seed)
    played = [ggf.RecordedMove(color, move, seconds=i / 4 if i % 3 else None, eval=(i % 5) - 2.5 if i % 2 else None)
              for i, (color, move) in enumerate(moves)]  # fmt: skip
    return ggf.Game(moves=played, black=f"b{seed}", white=f"w{seed}", place="club",
                    tags={"TI": "15:00//02:00", "KB": "4", "DT": "2024.01.02_03:04:05.UTC"})


def test_a_ggf_file_of_many_games_reads_back_with_passes_times_evaluations_and_tags():
    games = [annotated_game(seed) for seed in range(3)]
    out = io.StringIO()
    assert write_games(games, out) == 3
    text = out.getvalue()
    assert "PA" in text and "TI[15:00//02:00]" in text
    # One a line, or the same games spread over lines: read alike, line by line.
    spread = text.replace("]", "]\n").replace("(;", "(;\n")
    for source in (io.StringIO(text), io.StringIO(spread), text.splitlines(keepends=True)):
        back = list(read_games(source))
        assert [(g.black, g.white, g.place, g.tags, g.moves) for g in back] == [
            (g.black, g.white, g.place, g.tags, g.moves) for g in games]
        assert [ggf.format_game(g) for g in back] == text.splitlines()


@pytest.mark.parametrize(
    "text, reason",
    [
        ("(;GM[Othello]B[F5];)\n(;GM[Othello]B[F5]", "game 2: the GGF game is cut short"),
        ("(;GM[Othello]B[F5];)\n(;GM[Othello]B[A1];)", "game 2: move 1: a1 is not a legal move"),
        ("(;GM[Othello]B[F5];) junk", "game 2: a GGF game starts with '(;', got 'junk'"),
        ("(;GM[Othello]B[F5]!!;)", "game 1: not a GGF property: '!!;)'"),
        ("(;GM[Othello]B[F5/x/1];)", "bad evaluation in 'F5/x/1'"),
    ],
)
def test_a_bad_game_in_a_file_is_named(text, reason):
    with pytest.raises(GgfError, match=reason.replace("(", r"\(").replace(")", r"\)")):
        list(read_games(io.StringIO(text)))


def test_a_move_annotation_reads_as_written():
    assert ggf.parse_move(BLACK, "F5/-1.00/2.3") == ggf.RecordedMove(BLACK, (5, 4), 2.3, -1.0)
    assert ggf.parse_move(WHITE, "pa//1:05") == ggf.RecordedMove(WHITE, None, 65.0, None)
    assert ggf.format_move(ggf.RecordedMove(BLACK, (5, 4), 2.5, -1.0)) == "B[F5/-1.00/2.50]"
    assert ggf.format_move(ggf.RecordedMove(BLACK, (5, 4), None, 3.0)) == "B[F5/3.00]"


@pytest.mark.parametrize(
    "text, moves",
    [
        ("f5d6c3", [(5, 4), (3, 5), (2, 2)]),
        ("F5 D6, c3", [(5, 4), (3, 5), (2, 2)]),
        ("F5-D6-C3", [(5, 4), (3, 5), (2, 2)]),
        ("f5PAd6pass", [(5, 4), None, (3, 5), None]),
        ("", []),
    ],
)
def test_a_transcript_reads_in_its_usual_forms(text, moves):
    assert parse_transcript(text) == moves


@pytest.mark.parametrize("text, where", [("f5d6x9", "'x9' at character 5"), ("f5d", "'d' at character 3")])
def test_a_transcript_that_is_not_one_says_where(text, where):
    with pytest.raises(TranscriptError, match=where):
        parse_transcript(text)


def test_a_transcript_round_trips_and_replays_with_its_passes():
    moves, after = game_with_pass(seed=3)
    reply = after.legal_moves()[0]  # the game goes on after its pass
    squares = [move for _, move in moves] + [reply]
    text = format_transcript(squares)
    assert "pa" not in text and len(text) == 2 * sum(m is not None for m in squares)
    # Written without its pass, the game replays with the pass put back.
    assert replay(parse_transcript(text)) == (squares, after.play(reply))
    assert parse_transcript(format_transcript(squares, passes=True)) == squares
    with pytest.raises(TranscriptError, match="move 2: a1 is not a legal move for white"):
        replay(parse_transcript("f5a1"))
    with pytest.raises(TranscriptError, match="move 1: black cannot pass here"):
        replay([None])
    # As a GGF record, with each move's side and the pass in place.
    record = ggf.from_moves(parse_transcript(text), black="x", place="self-play")
    assert [m.move for m in record.moves] == squares and record.position() == after.play(reply)
    assert [m.color for m in record.moves] == [color for color, _ in moves] + [after.player]


def check_year(path):
    """Every game of a year replays from the start with its passes, and a finished
    game's final discs are the recorded score; the count is the header's."""
    with read_wthor(path) as reader:
        header = reader.header
        games = list(reader)
    assert header.year == int(path.stem[-4:]) and header.p == 24 and header.games == len(games) > 0
    finished = 0
    for game in games:
        assert game.year == header.year and 0 <= game.black_score <= 64 and 0 <= game.theoretical_score <= 64
        played, board = replay(game.moves)
        assert played == list(game.moves) and board == game.final
        if board.game_over:
            finished += 1
            assert final_difference(board) == game.difference
    assert finished > 0.95 * len(games)
    return games


@needs_wthor
@pytest.mark.parametrize("year", [1977, 1990, 2009])
def test_wthor_years_replay_and_match_their_headers(year):
    games = check_year(WTHOR / f"WTH_{year}.wtb")
    if year == 1977:
        first = games[0]
        assert (first.tournament, first.black, first.white, first.black_score, first.theoretical_score) == (
            1, 346, 843, 34, 41)
        assert format_transcript(first.moves).startswith("f5d6c3f3f4")


@needs_wthor
@pytest.mark.slow
def test_the_whole_wthor_database_replays():
    total = sum(len(check_year(path)) for path in sorted(WTHOR.glob("WTH_*.wtb")))
    assert total > 100_000


@needs_wthor
def test_a_wthor_file_is_read_a_batch_at_a_time(tmp_path):
    reader = read_wthor(WTHOR / "WTH_2004.wtb")
    games = iter(reader)
    first = [next(games) for _ in range(3)]
    # Only the first batch of records has been read, not the whole year.
    assert first[0].year == 2004 and reader._file.tell() < reader.header.games * 68
    reader.close()
    assert next(iter(reader)) == first[0]  # a reader may be read again
    # A file cut in the middle of a record, and one whose header promises more games.
    cut = tmp_path / "cut.wtb"
    cut.write_bytes((WTHOR / "WTH_1977.wtb").read_bytes()[:-10])
    with pytest.raises(WthorError, match="cut.wtb: the last record is cut short"):
        list(read_wthor(cut))
    short = tmp_path / "short.wtb"
    short.write_bytes((WTHOR / "WTH_1977.wtb").read_bytes()[:-68])
    with pytest.raises(WthorError, match="the header announces 12 games, the file holds 11"):
        list(read_wthor(short))
    empty = tmp_path / "empty.wtb"
    empty.write_bytes(b"")
    with pytest.raises(WthorError, match="empty.wtb: not a WTHOR file: 0 bytes"):
        read_wthor(empty)


def year_1977(tmp_path, name="games.wtb", change=None):
    """WTH_1977.wtb (12 finished games) copied, `change(record, bytes)` made to
    game 3's record first."""
    data = bytearray((WTHOR / "WTH_1977.wtb").read_bytes())
    if change:
        change(memoryview(data)[16 + 2 * 68 : 16 + 3 * 68])
    path = tmp_path / name
    path.write_bytes(data)
    return path


def read_all(path, **kwargs):
    """The games read before a WthorError, and the error (None when there is none)."""
    games = []
    try:
        for game in read_wthor(path, **kwargs):
            games.append(game)
    except WthorError as e:
        return games, e
    return games, None


@needs_wthor
@pytest.mark.parametrize("strict", [True, False])
def test_a_cut_file_gives_every_whole_game_and_names_the_cut_one(tmp_path, strict):
    # Cut in its last batch of records, well past the first.
    whole = list(read_wthor(WTHOR / "WTH_2004.wtb"))
    cut = tmp_path / "cut.wtb"
    cut.write_bytes((WTHOR / "WTH_2004.wtb").read_bytes()[:-30])
    message = f"{cut}: the last record is cut short: game {len(whole)} has 38 of its 68 bytes"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        games, error = read_all(cut, strict=strict)
    assert games == whole[:-1]
    assert [str(e.message) for e in caught] == ([] if strict else [message])
    assert str(error) == message if strict else error is None


def set_byte(at, value):
    def change(record):
        record[at] = value
    return change


@needs_wthor
@pytest.mark.parametrize(
    "change, reason",
    [
        (set_byte(6, 65), "game 3: black's score is 65, more discs than the board's 64"),
        (set_byte(7, 200), "game 3: the theoretical score is 200, more discs than the board's 64"),
        (set_byte(6, 18), "game 3: black's score is 18, but the game ends with black's 17 discs"),
        (set_byte(8, 11), "game 3: move 1: a1 is not a legal move"),
        (set_byte(9, 99), "game 3: move 2 is byte 99, not a square"),
    ],
)
def test_a_damaged_game_is_named_and_the_others_read(tmp_path, change, reason):
    good = list(read_wthor(WTHOR / "WTH_1977.wtb"))
    path = year_1977(tmp_path, change=change)
    games, error = read_all(path)
    assert games == good[:2] and reason in str(error)
    with pytest.warns(WthorWarning, match=re.escape(f"{path}: {reason}")):
        assert read_all(path, strict=False) == (good[:2] + good[3:], None)


@needs_wthor
def test_player_and_tournament_numbers_are_unsigned(tmp_path):
    path = year_1977(tmp_path, change=lambda record: struct.pack_into("<HHH", record, 0, 65535, 40000, 32768))
    game = list(read_wthor(path))[2]
    assert (game.tournament, game.black, game.white) == (65535, 40000, 32768)


def names_file(path, names, size, count=None):
    """A names file as the federation writes them: a game file's header with
    the number of names in bytes 8-9, then NUL-padded CP1252 names."""
    header = struct.pack("<BBBBIHHBBBB", 20, 24, 1, 2, 0, len(names) if count is None else count, 0, 0, 0, 0, 0)
    path.write_bytes(header + b"".join(name.ljust(size, b"\0") for name in names))
    return path


@needs_wthor
def test_names_files_give_the_players_and_tournaments_their_names(tmp_path):
    players = ["x"] * 2439
    players[346], players[843] = "Müller Œ", "\x81dd"  # Latin-1 where CP1252 has no character
    raw = [name.encode("cp1252", errors="ignore") if i != 843 else b"\x81dd" for i, name in enumerate(players)]
    jou = names_file(tmp_path / "WTHOR.JOU", raw, 20)
    trn = names_file(tmp_path / "WTHOR.TRN", [b"?", b"Championnat de France 77"], 26)
    assert read_names(jou) == players and read_names(trn) == ["?", "Championnat de France 77"]
    with pytest.raises(WthorError, match=r"not a game file: it holds 2 records .* \(read_names reads them\)"):
        read_wthor(trn)
    # Named by the files' paths or by the lists; a number the names leave out stays a number.
    for given in ({"players": jou, "tournaments": trn}, {"players": players[:844]}):
        first, second = list(read_wthor(WTHOR / "WTH_1977.wtb", **given))[:2]
        named = "tournaments" in given
        assert (first.black_name, first.white_name) == ("Müller Œ", "\x81dd")
        assert first.tournament_name == ("Championnat de France 77" if named else None)
        assert (second.white, second.white_name) == (445, "x") and first.black == 346
        record = first.to_ggf()
        assert (record.black, record.white, record.place) == ("Müller Œ", "\x81dd", "Championnat de France 77" if named else "1")
        assert record.tags["RE"] == f"{first.difference:+d}.000" and record.position() == first.final
    assert list(read_wthor(WTHOR / "WTH_1977.wtb", players=players[:500]))[1].black_name is None


@pytest.mark.parametrize(
    "name, content, reason",
    [
        ("WTHOR.JOU", lambda p: names_file(p, [b"a", b"b"], 20, count=3), "announces 3 names of 20 bytes, the file holds 40"),
        ("names.bin", lambda p: names_file(p, [b"a", b"b"], 26), None),
        ("names.bin", lambda p: names_file(p, [b"a", b"b"], 23), "2 names of 20 bytes (players) or 26 (tournaments) do not fill its 46"),
        ("WTHOR.TRN", lambda p: p.write_bytes(b"\0" * 10), "not a WTHOR file: 10 bytes"),
        pytest.param("WTHOR.JOU", lambda p: p.write_bytes((WTHOR / "WTH_1977.wtb").read_bytes()),
                     "not a names file: it holds 12 games", marks=needs_wthor),
    ],
)
def test_a_names_file_is_checked(tmp_path, name, content, reason):
    path = tmp_path / name
    content(path)
    if reason is None:
        assert read_names(path) == ["a", "b"]
    else:
        with pytest.raises(WthorError, match=re.escape(reason)):
            read_names(path)
