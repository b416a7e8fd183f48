"""An NBoard engine that fails on `go` or `hint` in the way its argument names:
exit (a crash), hang, illegal (a move the rules forbid), babble (no move at all),
badhint (a search line for an occupied square), flood (lines that never end)
or cut (it dies in the middle of its move). Run as a program by the engine tests."""
import sys
import time

fault = sys.argv[1]
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "nboard":
        print("set myname faulty", flush=True)
    elif words[0] == "ping":
        print(f"pong {words[1]}", flush=True)
    elif words[0] in ("go", "hint"):
        if fault == "exit":
            print("faulty: giving up", file=sys.stderr, flush=True)
            sys.exit(3)
        if fault == "hang":
            time.sleep(600)
        if fault == "flood":
            while True:
                print("nodestats 1000 0.1\n" * 1000, end="", flush=True)
        if fault == "cut":
            sys.stdout.write("=== F")
            sys.exit(0)
        answer = {"illegal": "=== A1/0.00/0.1", "babble": "=== hello", "badhint": "search D4 1.00 0 5"}[fault]
        print(answer, flush=True)
