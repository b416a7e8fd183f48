"""Records: GGF files of many games with their annotations, transcripts, and
the WTHOR database read from the real tournament files."""
import io

import pytest
from shared import SHARED

from flipwise import BLACK, WHITE, Board
from flipwise.records import (
    GgfError,
    TranscriptError,
    WthorError,
    format_transcript,
    ggf,
    parse_transcript,
    read_games,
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
