"""The web app in a real browser (headless Chromium through Selenium), on
the real `flipwise serve`: a game clicked against the engine, hints on the
squares, a game loaded and reviewed with its graph, bad input refused.

Set FLIPWISE_APP_SHOTS to a directory to keep a screenshot of each."""

import os
import shutil

import pytest

webdriver = pytest.importorskip("selenium.webdriver")
pytest.importorskip("starlette")
from selenium.common.exceptions import WebDriverException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

from flipwise import Game, square_name  # noqa: E402
from app_server import serving  # noqa: E402

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver")
pytestmark = pytest.mark.skipif(not (CHROMIUM and DRIVER), reason="needs chromium and chromedriver")

MIDGAME = "f5f6e6f4g6d7c3c5d3g4c6c4e8g7f3"  # out of the book
# A whole game of random moves: plenty for the review to mark.
RANDOM_GAME = "d3c3b3e3f3c5f6g2b5c6f4a5h1f5d6e7d7e6d8c4c7b7a8b6a4f8g4b4e8a3a7g5g8c2h4g3a2h3c1d1d2e1f1f7a6h6e2b8g7c8h5g6h2h7h8g1b2f2"


@pytest.fixture(scope="module")
def url():
    with serving() as (address, _):
        yield address


@pytest.fixture(scope="module")
def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1200,900"):
        options.add_argument(flag)
    try:
        driver = webdriver.Chrome(options=options, service=webdriver.ChromeService(executable_path=DRIVER))
    except WebDriverException as e:
        pytest.skip(f"chromium does not start here: {e.msg}")
    yield driver
    driver.quit()


@pytest.fixture
def page(browser, url):
    browser.get(url)
    wait(browser, lambda b: b.find_element(By.ID, "status").text)
    return browser


def wait(browser, until, seconds=20):
    return WebDriverWait(browser, seconds, poll_frequency=0.05).until(until)


def shot(browser, name):
    where = os.environ.get("FLIPWISE_APP_SHOTS")
    if where:
        browser.save_screenshot(os.path.join(where, f"app-{name}.png"))


def squares(browser):
    return {s.get_attribute("data-square"): s for s in browser.find_elements(By.CSS_SELECTOR, "#board [data-square]")}


# Read in one go by the page's script: the page redraws as the engine plays.
def discs(browser):
    return browser.execute_script(
        "return Object.fromEntries([...document.querySelectorAll('#board [data-square]')]"
        ".map((s) => [s.dataset.square, s.dataset.disc]))")  # fmt: skip


def moves_listed(browser):
    return browser.execute_script(
        "return [...document.querySelectorAll('#moves [data-ply]')].map((m) => m.lastChild.textContent)")


def legal(browser):
    return browser.execute_script("return [...document.querySelectorAll('#board .legal')].map((s) => s.dataset.square)")


def load(browser, text):
    box = browser.find_element(By.ID, "load-text")
    box.clear()
    box.send_keys(text)
    browser.find_element(By.ID, "load").click()


def message(browser):
    return browser.find_element(By.ID, "message")


def test_a_whole_game_clicked_against_the_engine(page):
    page.find_element(By.ID, "engine-seconds").clear()
    page.find_element(By.ID, "engine-seconds").send_keys("0.01")
    assert discs(page)["d4"] == "white" and discs(page)["e4"] == "black"
    clicks = 0
    while True:
        offered = wait(page, lambda b: legal(b) or "game over" in b.find_element(By.ID, "status").text)
        if offered is True:
            break
        before = len(moves_listed(page))
        squares(page)[offered[0]].click()
        clicks += 1
        wait(page, lambda b: len(moves_listed(b)) > before)
        if clicks == 3:
            # Undo takes back the engine's reply and the move; redo plays both again.
            wait(page, legal)
            listed = moves_listed(page)
            page.find_element(By.ID, "undo").click()
            wait(page, lambda b: moves_listed(b) == listed[:-2])
            page.find_element(By.ID, "redo").click()
            wait(page, lambda b: moves_listed(b) == listed)
    shot(page, "game")
    # The board the browser shows is the game its move list plays.
    played = [m for m in moves_listed(page) if m != "pass"]
    game = Game.from_transcript("".join(played))
    assert game.board.game_over and clicks >= 4  # a wipe-out can end a game at move 9
    shown = discs(page)
    for col in range(8):
        for row in range(8):
            cell = game.board[(col, row)]
            assert shown[square_name((col, row))] == {0: "", 1: "black", 2: "white"}[cell]
    assert f"black {game.board.count(1)}, white {game.board.count(2)}" in page.find_element(By.ID, "status").text
    assert "the engine played" in page.find_element(By.ID, "thinking").text


def test_hints_are_shown_on_the_squares_of_the_legal_moves(page):
    page.find_element(By.ID, "engine-side").send_keys("nobody")
    load(page, MIDGAME)
    wait(page, lambda b: moves_listed(b) == [MIDGAME[i : i + 2] for i in range(0, len(MIDGAME), 2)])
    page.find_element(By.ID, "hint-seconds").clear()
    page.find_element(By.ID, "hint-seconds").send_keys("0.2")
    page.find_element(By.ID, "hints").click()
    wait(page, lambda b: b.find_elements(By.CSS_SELECTOR, "#board .hinted .hint"))
    hinted = page.execute_script(
        "return Object.fromEntries([...document.querySelectorAll('#board .hinted')]"
        ".map((s) => [s.dataset.square, s.textContent]))")  # fmt: skip
    moves = Game.from_transcript(MIDGAME).board.legal_moves()
    assert sorted(hinted) == sorted(square_name(m) for m in moves)
    assert all(abs(float(score)) <= 64 for score in hinted.values())
    shot(page, "hints")


def test_a_loaded_game_is_reviewed_with_its_graph_and_mistakes_marked(page):
    page.find_element(By.ID, "engine-side").send_keys("nobody")
    load(page, RANDOM_GAME)
    wait(page, lambda b: "loaded the transcript" in message(b).text)
    page.find_element(By.ID, "review-seconds").clear()
    page.find_element(By.ID, "review-seconds").send_keys("0.02")
    page.find_element(By.ID, "review").click()
    wait(page, lambda b: b.find_elements(By.CSS_SELECTOR, "#graph svg"), seconds=40)
    marked = page.find_elements(By.CSS_SELECTOR, "#moves .blunder, #moves .mistake, #moves .inaccuracy")
    assert marked and all(m.get_attribute("title").startswith("loses ") for m in marked)
    assert page.find_elements(By.CSS_SELECTOR, "#graph svg [data-ply]")  # the mistakes on the graph
    shot(page, "review")


def test_bad_input_is_refused_with_a_message(page, tmp_path):
    load(page, "f5 d6 q9")
    wait(page, lambda b: "not a transcript" in message(b).text)
    assert "error" in message(page).get_attribute("class")
    big = tmp_path / "big.ggf"
    big.write_text("(;GM[Othello]" + "C[" + "x" * (1 << 20) + "];)")
    page.find_element(By.ID, "load-file").send_keys(str(big))
    wait(page, lambda b: "too large" in message(b).text)
    squares(page)["a1"].click()
    wait(page, lambda b: "a1 is not a legal move" in message(b).text)
    shot(page, "refused")
    assert moves_listed(page) == []


def test_a_position_set_up_by_clicking_is_played_from(page):
    page.find_element(By.ID, "engine-side").send_keys("nobody")
    page.find_element(By.ID, "setup").click()
    page.find_element(By.ID, "setup-clear").click()
    wait(page, lambda b: set(discs(b).values()) == {""})
    for name, clicks in (("d4", 1), ("e4", 2), ("a1", 3)):  # black, white, and back to empty
        for _ in range(clicks):
            squares(page)[name].click()
    page.find_element(By.ID, "setup-done").click()
    wait(page, lambda b: "loaded the position" in message(b).text)
    assert {name: disc for name, disc in discs(page).items() if disc} == {"d4": "black", "e4": "white"}
    assert legal(page) == ["f4"]
    squares(page)["f4"].click()
    wait(page, lambda b: "game over" in b.find_element(By.ID, "status").text)
    assert moves_listed(page) == ["f4"]


def test_an_uploaded_ggf_file_loads_with_its_start(page, tmp_path):
    page.find_element(By.ID, "engine-side").send_keys("nobody")
    record = tmp_path / "game.ggf"
    start = "-" * 27 + "O*------*O" + "-" * 27  # the usual start, written out
    record.write_text(f"(;GM[Othello]PB[one]PW[two]TY[8]BO[8 {start} *]B[F5]W[F6]B[E6];)\n")
    page.find_element(By.ID, "load-file").send_keys(str(record))
    wait(page, lambda b: "loaded the GGF game" in message(b).text)
    assert moves_listed(page) == ["f5", "f6", "e6"]
    assert discs(page)["e6"] == "black" and "white to move" in page.find_element(By.ID, "status").text
