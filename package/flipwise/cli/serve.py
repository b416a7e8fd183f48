"""`flipwise serve`: the local web app, a board to play on and look at."""

from __future__ import annotations

import argparse
import ipaddress
import socket
import sys
import threading
import webbrowser

from ..book_choice import SHIPPED, resolve
from ..weights import shipped_weights
from .errors import CliError

DEFAULT_PORT = 8765
INSTALL = "flipwise serve needs the web app's packages: pip install 'flipwise[app]'"
_LOOPBACK = ("127.0.0.1", "localhost", "[::1]")


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "serve",
        help="a local web app: play against the engine, hints, review, solve",
        description="Serve the web app on this machine and open it in the browser: a board to click on, "
        "games against the engine, hints, the score graph and review of a game, loading and setting up "
        "positions, solving and export. It answers only requests addressed to it (Host, Origin), "
        f"and listens on 127.0.0.1 unless --host says otherwise. Needs: pip install 'flipwise[app]'.",
    )
    parser.add_argument("--port", type=_port, default=DEFAULT_PORT,
                        help=f"the port to listen on (default {DEFAULT_PORT}; 0: any free one, printed)")
    parser.add_argument("--host", default="127.0.0.1",
                        help="the address to listen on (default 127.0.0.1, this machine only; another "
                        "one lets other machines play, and is warned of)")  # fmt: skip
    parser.add_argument("--no-browser", action="store_true", help="do not open the page in the browser")
    parser.set_defaults(run=run)


def _port(text: str) -> int:
    try:
        port = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a port: {text!r}") from None
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"a port is 0..65535, got {port}")
    return port


def run(args: argparse.Namespace) -> int:
    try:
        from ..app.server import serve
    except ImportError:
        raise CliError(INSTALL) from None
    # The book and the weights are read now: read by the first searches,
    # they would hold up every page's clicks meanwhile.
    resolve(SHIPPED)
    shipped_weights()
    listening = _listen(args.host, args.port)
    port = listening.getsockname()[1]
    shown = _shown(args.host)
    if args.host not in ("127.0.0.1", "localhost", "::1"):
        print(f"flipwise serve: warning: listening on {args.host}: other machines can reach the app "
              "(it has no password)", file=sys.stderr)  # fmt: skip
    url = f"http://{shown}:{port}/"
    print(f"flipwise serve: {url} (Ctrl-C stops it)", flush=True)
    if not args.no_browser:
        threading.Timer(0.5, webbrowser.open, (url,)).start()
    serve(listening, _hosts(args.host, port))
    return 0


def _listen(host: str, port: int) -> socket.socket:
    try:
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        listening = socket.socket(family, socket.SOCK_STREAM)
        listening.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listening.bind((host, port))
        listening.listen(128)  # from now on a page may connect: it waits until the server answers
    except OSError as e:
        raise CliError(f"cannot listen on {host} port {port}: {e.strerror or e}") from None
    listening.set_inheritable(True)
    return listening


def _shown(host: str) -> str:
    """The host as a URL writes it: IPv6 in brackets, every address as this machine."""
    if host in ("0.0.0.0", "::", ""):
        return "127.0.0.1"
    return f"[{host}]" if ":" in host else host


def _hosts(host: str, port: int) -> set[str]:
    """The Host headers this server answers: its own address, and this machine's names."""
    names = {_shown(host), *_LOOPBACK}
    try:
        wildcard = ipaddress.ip_address(host).is_unspecified
    except ValueError:
        wildcard = False
    if wildcard:
        machine = socket.gethostname()
        names.add(machine)
        try:
            names.update(socket.gethostbyname_ex(machine)[2])
        except OSError:
            pass
    return {f"{name}:{port}" for name in names}
