"""A GTP engine that fails on its first genmove, in the way its argument names:
exit (a crash), hang, illegal (a move the rules forbid), babble (no GTP answer),
flood (an answer that never ends), longline (a line that never ends), errflood
(standard error that never ends), cut (it dies in the middle of its answer) or
orphan (it hangs, and a child of its own holds its output open). A second
argument is its name, with backslash escapes (default "faulty").
Run as a program by the engine and match tests."""
import subprocess
import sys
import time

fault = sys.argv[1]
name = sys.argv[2].encode().decode("unicode_escape") if len(sys.argv) > 2 else "faulty"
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
        if fault in ("flood", "longline", "errflood"):
            out = sys.stderr if fault == "errflood" else sys.stdout
            chunk = ("thinking " + "." * 990 + "\n") * 64 if fault == "flood" else "x" * 65536
            while True:
                out.write(chunk)
                out.flush()
        if fault == "cut":
            sys.stdout.write("= D")
            sys.exit(0)
        if fault == "orphan":
            helper = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
            print(f"helper {helper.pid}", file=sys.stderr, flush=True)
            time.sleep(600)
        print({"illegal": "= A1", "babble": "hello there"}[fault] + "\n", flush=True)
        continue
    print(f"= {name}\n" if words[0] == "name" else "=\n", flush=True)
    if words[0] == "quit":
        break
