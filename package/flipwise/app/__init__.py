"""The local web app of ``flipwise serve``: a board to play on and look at.

``server.make_app(hosts)`` is the ASGI app (Starlette); the page and its
assets are in ``static/``, served by the package itself, so the app needs no
network. It needs the ``app`` extra: ``pip install 'flipwise[app]'``.
"""
