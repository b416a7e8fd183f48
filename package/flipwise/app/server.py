"""The web app's server: the page, its assets, and the API the page calls.

Safe by default: only requests whose Host (and Origin, when a browser sends
one) is this server's own are answered, so no other web page can drive it;
the browser never names a file (the assets are a fixed set, uploads come as
text within a size limit); every search is bounded in time, runs on the
searches' own few threads, one at a time per page; bad input gets a 4xx
JSON answer with a message for the page, never a traceback.
"""

from __future__ import annotations

import asyncio
import json
import socket
import sys
from collections.abc import AsyncIterator, Awaitable, Callable, Collection
from concurrent.futures import ThreadPoolExecutor
from importlib import resources
from types import FrameType
from typing import Any, TypeVar

import uvicorn
from starlette.applications import Starlette
from starlette.exceptions import HTTPException
from starlette.requests import Request
from starlette.responses import JSONResponse, Response, StreamingResponse
from starlette.routing import Route
from starlette.types import ASGIApp, Message, Receive, Scope, Send

from .. import __version__
from .._flipwise import CancelToken, SearchCancelled
from ..game import Game
from . import searches
from .game_state import BadInput, export, game_of, load, state, with_passes
from .searches import Pages, Thought, level_of, page_of, seconds_of

MAX_BODY = 1 << 20
"""The largest request the API reads (an upload's text with it): 1 MB."""

SEARCH_THREADS = 4
"""Searches under way at once, every page together; more wait their turn."""

_ASSETS = {
    "app.js": "text/javascript; charset=utf-8",
    "app.css": "text/css; charset=utf-8",
}
_HEADERS = {
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "no-referrer",
    "Content-Security-Policy": "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'",
}

CANCELLED = "cancelled: a newer request from this page took its place, or the server is stopping"

T = TypeVar("T")


class TooLarge(Exception):
    pass


class Guard:
    """Refuses (403) a request whose Host is not one of this server's names,
    or whose Origin is another site's; adds the safety headers to every answer."""

    def __init__(self, app: ASGIApp, hosts: Collection[str]) -> None:
        self.app = app
        self.hosts = {host.lower() for host in hosts}

    async def __call__(self, scope: Scope, receive: Receive, send: Send) -> None:
        if scope["type"] != "http":
            await self.app(scope, receive, send)
            return
        headers = {key.decode("latin-1").lower(): value.decode("latin-1") for key, value in scope["headers"]}
        host = headers.get("host", "").lower()
        origin = headers.get("origin")
        if host not in self.hosts:
            await _refuse(scope, receive, send, "this server answers only requests addressed to it (Host)")
            return
        if origin is not None and origin.lower() not in {f"http://{name}" for name in self.hosts}:
            await _refuse(scope, receive, send, "this server answers only its own page (Origin)")
            return

        async def send_with_headers(message: Message) -> None:
            if message["type"] == "http.response.start":
                message.setdefault("headers", [])
                message["headers"] = [*message["headers"], *((k.lower().encode(), v.encode()) for k, v in _HEADERS.items())]
            await send(message)

        await self.app(scope, receive, send_with_headers)


async def _refuse(scope: Scope, receive: Receive, send: Send, message: str) -> None:
    await JSONResponse({"error": message}, status_code=403)(scope, receive, send)


def make_app(hosts: Collection[str], *, search_threads: int = SEARCH_THREADS, pages: Pages | None = None) -> ASGIApp:
    """The app answering requests addressed to `hosts` ("127.0.0.1:8000", ...);
    `pages` holds its searches (``pages.stop()`` cancels them all)."""
    pages = Pages() if pages is None else pages
    pool = ThreadPoolExecutor(max_workers=search_threads, thread_name_prefix="flipwise-search")

    async def in_pool(work: Callable[[], T]) -> T:
        return await asyncio.get_running_loop().run_in_executor(pool, work)

    async def searched(request: Request, token: CancelToken, work: Callable[[], T]) -> T:
        """The search's result; a page that goes away meanwhile cancels it."""
        running = asyncio.ensure_future(in_pool(work))
        while not (await asyncio.wait({running}, timeout=0.25))[0]:
            if await request.is_disconnected():
                token.cancel()
        return running.result()

    async def page(request: Request) -> Response:
        return Response(_asset("index.html"), media_type="text/html; charset=utf-8")

    async def asset(request: Request) -> Response:
        name = request.path_params["name"]
        if name not in _ASSETS:
            return JSONResponse({"error": "no such asset"}, status_code=404)
        return Response(_asset(name), media_type=_ASSETS[name])

    async def info(request: Request) -> Response:
        return JSONResponse({"version": __version__, "max_seconds": searches.MAX_SECONDS, "max_upload": MAX_BODY,
                             "top_level": searches.top_level()})  # fmt: skip

    async def game_state(request: Request) -> Response:
        return JSONResponse(state(game_of(await _body(request))))

    async def load_game(request: Request) -> Response:
        body = await _body(request)
        text = body.get("text")
        if not isinstance(text, str):
            raise BadInput("text must be the game's text")
        loaded = load(text)
        return JSONResponse({**state(loaded.game), "loaded": loaded.what})

    async def export_game(request: Request) -> Response:
        body = await _body(request)
        kind = body.get("format")
        text, media, name = export(game_of(body), kind if isinstance(kind, str) else "")
        return Response(text, media_type=media, headers={"Content-Disposition": f'attachment; filename="{name}"'})

    async def hints(request: Request) -> Response:
        body = await _body(request)
        board, seconds = _playable(game_of(body)).board, seconds_of(body, 1.0)
        with pages.search(page_of(body)) as token:
            found = await searched(request, token, lambda: searches.hints(board, seconds, token))
            if token.cancelled:
                return _cancelled()
        return JSONResponse(found)

    async def solve(request: Request) -> Response:
        body = await _body(request)
        board, seconds = _playable(game_of(body)).board, seconds_of(body, 10.0)
        with pages.search(page_of(body)) as token:
            try:
                found = await searched(request, token, lambda: searches.solution(board, seconds, token))
            except SearchCancelled:
                return _cancelled()
        return JSONResponse(found)

    async def review(request: Request) -> Response:
        body = await _body(request)
        game, seconds = game_of(body), seconds_of(body, 0.3)
        with pages.search(page_of(body)) as token:
            try:
                found = await searched(request, token, lambda: searches.reviewed(game, seconds, token))
            except SearchCancelled:
                return _cancelled()
        return JSONResponse(found)

    async def engine(request: Request) -> Response:
        body = await _body(request)
        game = _playable(game_of(body))
        seconds, level, page_id = seconds_of(body, 1.0), level_of(body), page_of(body)
        return StreamingResponse(_thinking(pages, in_pool, game, seconds, level, page_id), media_type="text/event-stream",
                                 headers={"Cache-Control": "no-store"})  # fmt: skip

    routes = [
        Route("/", page),
        Route("/static/{name}", asset),
        Route("/api/info", info),
        Route("/api/state", game_state, methods=["POST"]),
        Route("/api/load", load_game, methods=["POST"]),
        Route("/api/export", export_game, methods=["POST"]),
        Route("/api/hints", hints, methods=["POST"]),
        Route("/api/solve", solve, methods=["POST"]),
        Route("/api/engine", engine, methods=["POST"]),
        Route("/api/review", review, methods=["POST"]),
    ]
    handlers: dict[Any, Callable[[Request, Exception], Awaitable[Response]]] = {
        BadInput: _bad_input,
        TooLarge: _too_large,
        HTTPException: _http_error,
        Exception: _failed,
    }
    return Guard(Starlette(routes=routes, exception_handlers=handlers), hosts)


def serve(listening: socket.socket, hosts: Collection[str]) -> None:
    """Serve the app on the `listening` socket until Ctrl-C (or SIGTERM)."""
    pages = Pages()
    app = make_app(hosts, pages=pages)
    _Server(pages, uvicorn.Config(app, log_level="warning", access_log=False, timeout_graceful_shutdown=2)).run(
        sockets=[listening])


class _Server(uvicorn.Server):
    def __init__(self, pages: Pages, config: uvicorn.Config) -> None:
        super().__init__(config)
        self.pages = pages

    def handle_exit(self, sig: int, frame: FrameType | None) -> None:
        # The searches under way end now, so that their requests are answered within the grace period.
        self.pages.stop()
        super().handle_exit(sig, frame)


async def _thinking(
    pages: Pages, in_pool: Callable[[Callable[[], dict[str, Any]]], Awaitable[dict[str, Any]]],
    game: Game, seconds: float, level: int | None, page_id: str,
) -> AsyncIterator[str]:  # fmt: skip
    """The engine's thinking as server-sent events: "thought" for each depth
    done, then "move" with the game after it (or "failed" with why not)."""
    loop = asyncio.get_running_loop()
    thoughts: asyncio.Queue[Thought] = asyncio.Queue()

    def report(thought: Thought) -> None:
        loop.call_soon_threadsafe(thoughts.put_nowait, thought)

    with pages.search(page_id) as token:
        board = game.board
        work = asyncio.ensure_future(in_pool(lambda: searches.engine_move(board, seconds, token, report, level)))
        while not work.done() or not thoughts.empty():
            waiting = asyncio.ensure_future(thoughts.get())
            done, _ = await asyncio.wait({waiting, work}, return_when=asyncio.FIRST_COMPLETED)
            if waiting in done:
                yield _event("thought", waiting.result().to_json())
            else:
                waiting.cancel()
        if token.cancelled:
            yield _event("failed", {"error": CANCELLED})
            return
        try:
            move = work.result()
        except Exception as e:  # the stream has begun: the page hears of it as an event
            print(f"flipwise serve: the engine's move failed: {e!r}", file=sys.stderr)
            yield _event("failed", {"error": "the engine could not move (see the server's output)"})
            return
        after = game.copy()
        after.push(move["move"])
        yield _event("move", {**move, "state": state(with_passes(after))})


def _event(kind: str, data: dict[str, Any]) -> str:
    return f"event: {kind}\ndata: {json.dumps(data, allow_nan=False)}\n\n"


def _playable(game: Game) -> Game:
    if game.board.game_over:
        raise BadInput("the game is over: there is no move to search")
    return game


def _cancelled() -> Response:
    return JSONResponse({"error": CANCELLED}, status_code=409)


async def _body(request: Request) -> dict[str, Any]:
    """The request's JSON object, read within MAX_BODY bytes."""
    if request.headers.get("content-type", "").split(";")[0].strip() != "application/json":
        raise BadInput("the API takes JSON (Content-Type: application/json)")
    declared = request.headers.get("content-length")
    if declared is not None and declared.isdigit() and int(declared) > MAX_BODY:
        raise TooLarge()
    data = bytearray()
    async for chunk in request.stream():
        data += chunk
        if len(data) > MAX_BODY:
            raise TooLarge()
    try:
        body = json.loads(data)
    except (ValueError, RecursionError):
        raise BadInput("the request is not JSON") from None
    if not isinstance(body, dict):
        raise BadInput("the request must be a JSON object")
    return body


async def _bad_input(request: Request, error: Exception) -> Response:
    return JSONResponse({"error": str(error)}, status_code=400)


async def _too_large(request: Request, error: Exception) -> Response:
    return JSONResponse({"error": f"too large: at most {MAX_BODY // 1024} KB"}, status_code=413)


async def _http_error(request: Request, error: Exception) -> Response:
    assert isinstance(error, HTTPException)
    return JSONResponse({"error": error.detail}, status_code=error.status_code)


async def _failed(request: Request, error: Exception) -> Response:
    print(f"flipwise serve: {request.url.path} failed: {error!r}", file=sys.stderr)
    return JSONResponse({"error": "the server failed on this request (see its output)"}, status_code=500)


def _asset(name: str) -> bytes:
    return resources.files(__package__).joinpath("static", name).read_bytes()
