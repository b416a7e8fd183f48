"""``python -m flipwise``: the command line."""

from .cli import main

raise SystemExit(main())
