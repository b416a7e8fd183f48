"""A GTP engine that fails on its first genmove, in the way its argument names:
exit (a crash), hang, illegal (a move the rules forbid) or babble (no GTP answer).
Run as a program by the match tests."""
import sys
import time

fault = sys.argv[1]
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "genmove":
        if fault == "exit":
            print("faulty: giving up", file=sys.stderr, flush=True)
            sys.exit(3)
        if fault == "hang":
            time.sleep(600)
        print({"illegal": "= A1", "babble": "hello there"}[fault] + "\n", flush=True)
        continue
    print("= faulty\n" if words[0] == "name" else "=\n", flush=True)
    if words[0] == "quit":
        break
