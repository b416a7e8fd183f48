"""The web app's API: what it answers, and what it refuses (other sites,
bad input, oversized uploads, file names), through its own ASGI app and,
where the process matters, the real `flipwise serve`."""

import json
import signal
import subprocess
import sys
import threading

import pytest

starlette = pytest.importorskip("starlette")
httpx = pytest.importorskip("httpx2")
from starlette.testclient import TestClient  # noqa: E402

from flipwise import Board, Game, square_name  # noqa: E402
from flipwise.levels import TOP_LEVEL  # noqa: E402
from flipwise.app.server import MAX_BODY, make_app  # noqa: E402
from flipwise.records import ggf  # noqa: E402
from app_server import serving  # noqa: E402

HOST = "127.0.0.1:8765"
MIDGAME = ["f5", "f6", "e6", "f4", "g6", "d7", "c3", "c5", "d3", "g4", "c6", "c4", "e8", "g7", "f3"]
# 58 moves after which black has no move: the app makes the pass.
BEFORE_PASS = "d3c3b3e3f3c5f6g2b5c6f4a5h1f5d6e7d7e6d8c4c7b7a8b6a4f8g4b4e8a3a7g5g8c2h4g3a2h3c1d1d2e1f1f7a6h6e2b8g7c8h5g6h2h7h8g1b2f2"


@pytest.fixture(scope="module")
def client():
    with TestClient(make_app({HOST}), base_url=f"http://{HOST}") as client:
        yield client


def post(client, path, body, **headers):
    return client.post(path, content=json.dumps(body), headers={"Content-Type": "application/json", **headers})


@pytest.mark.parametrize("headers", [
    {"Host": "evil.example"},                                   # a rebound name
    {"Host": "127.0.0.1:9999"},                                 # another port
    {"Origin": "http://evil.example"},                          # another site's page
    {"Origin": "null"},                                         # a sandboxed frame or a file
    {"Origin": f"http://{HOST}.evil.example"},
])  # fmt: skip
def test_requests_not_addressed_to_it_or_from_another_page_are_refused(client, headers):
    for answer in (post(client, "/api/state", {}, **headers), client.get("/", headers=headers)):
        assert answer.status_code == 403
        assert "error" in answer.json()
    assert post(client, "/api/state", {}, Origin=f"http://{HOST}").status_code == 200


@pytest.mark.parametrize("path, body, words", [
    ("/api/state", {"moves": ["f5", "zz"]}, "move 2, 'zz'"),
    ("/api/state", {"moves": ["a1"]}, "move 1, 'a1', is not legal"),
    ("/api/state", {"moves": "f5d6"}, "list of squares"),
    ("/api/state", {"moves": ["f5"] * 201}, "at most 200"),
    ("/api/state", {"start": "XO", "moves": []}, "not a position"),
    ("/api/hints", {"moves": MIDGAME, "seconds": 0, "page": "p"}, "more than 0"),
    ("/api/hints", {"moves": MIDGAME, "seconds": 61, "page": "p"}, "at most 60"),
    ("/api/engine", {"moves": MIDGAME, "seconds": "1", "page": "p"}, "a number"),
    ("/api/engine", {"moves": MIDGAME, "seconds": 1}, "page must name"),
    ("/api/solve", {"start": "X" * 64, "page": "p"}, "the game is over"),
    ("/api/review", {"moves": [], "page": "p"}, "no moves to review"),
    ("/api/load", {"text": "f5 d6 q9"}, "not a transcript"),
    ("/api/load", {"text": "(;GM[Othello]B[A1];)"}, "not a GGF game"),
    ("/api/load", {"text": ""}, "nothing to load"),
    ("/api/load", {"text": 3}, "text must be"),
    ("/api/export", {"moves": [], "format": "../../etc/passwd"}, "no export"),
])  # fmt: skip
def test_bad_input_is_a_400_with_a_message(client, path, body, words):
    answer = post(client, path, body)
    assert answer.status_code == 400, answer.text
    assert words in answer.json()["error"]


@pytest.mark.parametrize("content, headers", [
    ("f5d6", {"Content-Type": "application/json"}),
    ("[1, 2]", {"Content-Type": "application/json"}),
    ("{}", {"Content-Type": "text/plain"}),  # a form another site could send without asking
    ("{" * 100000, {"Content-Type": "application/json"}),
])  # fmt: skip
def test_a_body_that_is_not_a_json_object_is_refused(client, content, headers):
    answer = client.post("/api/state", content=content, headers=headers)
    assert answer.status_code == 400 and "JSON" in answer.json()["error"]


@pytest.mark.parametrize("chunked", [False, True])
def test_an_upload_over_the_limit_is_refused_unread(client, chunked):
    text = json.dumps({"text": "f5" * (MAX_BODY // 2)})
    content = (text[i : i + 65536].encode() for i in range(0, len(text), 65536)) if chunked else text
    answer = client.post("/api/load", content=content, headers={"Content-Type": "application/json"})
    assert answer.status_code == 413 and "at most 1024 KB" in answer.json()["error"]


@pytest.mark.parametrize("path", ["/static/server.py", "/static/..%2Fserver.py", "/static/%2e%2e/__init__.py",
                                  "/static/../../pyproject.toml", "/server.py"])
def test_no_path_names_a_file(client, path):
    answer = client.get(path)
    assert answer.status_code == 404
    assert "import" not in answer.text


def test_the_page_and_its_assets_are_served_with_no_network(client):
    page = client.get("/")
    assert page.status_code == 200 and 'id="board"' in page.text
    assert "frame-ancestors 'none'" in page.headers["content-security-policy"]
    for asset, kind in (("app.js", "javascript"), ("app.css", "css")):
        answer = client.get(f"/static/{asset}")
        assert answer.status_code == 200 and kind in answer.headers["content-type"]
        assert "http" not in answer.text  # nothing fetched from elsewhere


def test_a_move_gives_the_position_after_it_and_a_pass_is_made_for_the_side_without_one(client):
    state = post(client, "/api/state", {"moves": ["f5"]}).json()
    board = Board().play("f5")
    assert state["player"] == "white" and state["last"] == "f5"
    assert sorted(state["legal"]) == sorted(square_name(m) for m in board.legal_moves())
    assert state["squares"][4 * 8 + 5] == "black" and state["squares"].count("") == 59
    moves = [BEFORE_PASS[i : i + 2] for i in range(0, len(BEFORE_PASS), 2)]
    passed = post(client, "/api/state", {"moves": moves}).json()
    assert passed["moves"] == [*moves, "pa"] and passed["passed"] and passed["player"] == "white"
    assert post(client, "/api/state", {"moves": passed["moves"]}).json() == passed


def test_hints_score_every_legal_move_on_its_square(client):
    answer = post(client, "/api/hints", {"moves": MIDGAME, "seconds": 0.2, "page": "p"}).json()
    legal = Game.from_transcript("".join(MIDGAME)).board.legal_moves()
    assert sorted(answer["scores"]) == sorted(square_name(m) for m in legal)
    assert answer["depth"] >= 1 and not answer["book"]


def test_the_engine_streams_its_thinking_then_its_move(client):
    with client.stream("POST", "/api/engine", content=json.dumps({"moves": MIDGAME, "seconds": 0.2, "page": "p"}),
                       headers={"Content-Type": "application/json"}) as answer:
        text = "".join(answer.iter_text())
    events = [(block.split("\n")[0].removeprefix("event: "), json.loads(block.split("\n")[1].removeprefix("data: ")))
              for block in text.strip().split("\n\n")]  # fmt: skip
    kinds = [kind for kind, _ in events]
    assert kinds[-1] == "move" and set(kinds[:-1]) == {"thought"}
    depths = [data["depth"] for kind, data in events[:-1]]
    assert depths == list(range(1, len(depths) + 1))
    move = events[-1][1]
    assert move["state"]["moves"] == [*MIDGAME, move["move"]]
    assert Game.from_transcript("".join(MIDGAME)).board.is_legal(move["move"])


def test_solve_within_its_time_or_says_it_did_not(client):
    endgame = "XXXXXXXXOOOOOOO-OOOOXOOXOXOXOOOXOXOOOOOXOXOOOOOX-XOXOOOXXOOOOOOX X"
    solved = post(client, "/api/solve", {"start": endgame, "seconds": 5, "page": "p"}).json()
    assert solved["solved"] and solved["moves"] == ["a7"]
    early = post(client, "/api/solve", {"moves": MIDGAME[:4], "seconds": 0.05, "page": "p"}).json()
    assert not early["solved"] and "not solved within 0.05 s" in early["message"]


@pytest.mark.parametrize("text, what, moves", [
    ("F5 d6, c3", "transcript", ["f5", "d6", "c3"]),
    ("(;GM[Othello]PB[a]PW[b]TY[8]BO[8 " + "-" * 27 + "O*------*O" + "-" * 27 + " *]B[F5]W[D6];)", "GGF game", ["f5", "d6"]),
    (Board().play("f5").to_text() + " O", "position", []),
])  # fmt: skip
def test_a_pasted_or_uploaded_game_or_position_loads(client, text, what, moves):
    state = post(client, "/api/load", {"text": text}).json()
    assert (state["loaded"], state["moves"]) == (what, moves)
    if what == "position":
        assert state["player"] == "white" and state["black"] == 4


def test_exports_read_back_as_the_same_game(client):
    body = {"moves": MIDGAME}
    for kind in ("transcript", "ggf"):
        answer = post(client, "/api/export", {**body, "format": kind})
        assert "attachment" in answer.headers["content-disposition"]
        assert post(client, "/api/load", {"text": answer.text}).json()["moves"] == MIDGAME
    (record,) = ggf.read_games(post(client, "/api/export", {**body, "format": "ggf"}).text.splitlines())
    assert [square_name(m.move) for m in record.moves] == MIDGAME
    picture = post(client, "/api/export", {**body, "format": "svg"})
    assert picture.headers["content-type"].startswith("image/svg+xml") and picture.text.startswith("<svg")


def test_a_review_marks_the_mistakes_and_draws_its_graph(client):
    game = "f5d6c3d3c4f4c5b3c2e3d2c6b4b5"
    answer = post(client, "/api/review", {"moves": [game[i : i + 2] for i in range(0, len(game), 2)],
                                          "seconds": 0.05, "page": "p"}).json()  # fmt: skip
    assert len(answer["review"]["moves"]) == len(game) // 2
    assert answer["graph"].startswith("<svg") and answer["graph"].rstrip().endswith("</svg>")


def test_a_new_search_from_a_page_cancels_its_old_one():
    with serving() as (url, _):
        first: dict = {}

        def long_solve():
            first["answer"] = httpx.post(f"{url}api/solve", json={"moves": MIDGAME[:4], "seconds": 30, "page": "p"},
                                         timeout=60)  # fmt: skip

        thread = threading.Thread(target=long_solve)
        thread.start()
        while thread.is_alive():  # a hint that comes before the solve is cancelled by it in turn
            other = httpx.post(f"{url}api/hints", json={"moves": MIDGAME, "seconds": 0.05, "page": "p"}, timeout=60)
            assert other.status_code in (200, 409)
            thread.join(0.1)
        assert first["answer"].status_code == 409 and "cancelled" in first["answer"].json()["error"]
        # Another page's search is its own.
        assert httpx.post(f"{url}api/hints", json={"moves": MIDGAME, "seconds": 0.05, "page": "q"}).status_code == 200


def test_serve_listens_on_this_machine_and_warns_of_another_host():
    with serving() as (url, proc):
        assert url.startswith("http://127.0.0.1:")
        assert httpx.get(url).status_code == 200
        assert httpx.get(url, headers={"Host": "example.com"}).status_code == 403
    with serving("--host", "0.0.0.0") as (url, proc):
        assert httpx.get(url).status_code == 200
        proc.terminate()
        assert "warning: listening on 0.0.0.0" in proc.communicate(timeout=10)[1]


def test_serve_without_the_app_extra_says_how_to_install_it():
    hide = "import sys; sys.modules['starlette'] = None; from flipwise.cli import main; sys.exit(main(['serve']))"
    proc = subprocess.run([sys.executable, "-c", hide], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 1
    assert proc.stderr == "flipwise: error: flipwise serve needs the web app's packages: pip install 'flipwise[app]'\n"


def test_ctrl_c_ends_the_searches_under_way_and_the_server_quietly():
    with serving() as (url, proc):
        answers = []
        thread = threading.Thread(target=lambda: answers.append(httpx.post(
            f"{url}api/solve", json={"moves": MIDGAME[:4], "seconds": 30, "page": "p"}, timeout=60)))
        thread.start()
        thread.join(1.5)  # the solve under way: it takes 30 s or more
        proc.send_signal(signal.SIGINT)
        thread.join(60)
        _, errors = proc.communicate(timeout=60)
    assert answers[0].status_code == 409 and "the server is stopping" in answers[0].json()["error"]
    assert proc.returncode in (0, 130) and "Traceback" not in errors  # 130: Ctrl-C, as every command


def test_the_engine_plays_at_a_level(client):
    top = client.get("/api/info").json()["top_level"]
    assert top == TOP_LEVEL
    body = {"moves": MIDGAME, "seconds": 0.2, "page": "p", "level": 1}
    assert post(client, "/api/engine", {**body, "level": top + 1}).status_code == 400
    with client.stream("POST", "/api/engine", content=json.dumps(body), headers={"Content-Type": "application/json"}) as answer:
        last = "".join(answer.iter_text()).strip().split("\n\n")[-1]
    move = json.loads(last.split("\n")[1].removeprefix("data: "))
    assert move["how"].startswith("level 1") and Game.from_transcript("".join(MIDGAME)).board.is_legal(move["move"])
