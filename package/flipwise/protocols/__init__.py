"""The text protocols other Othello programs speak: GTP and NBoard for board
programs, GGF for game records, and matches against other GTP engines."""
