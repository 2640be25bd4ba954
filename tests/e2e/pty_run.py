#!/usr/bin/python3
"""Runs a command on a new pseudo-terminal that is its controlling terminal, as a terminal
emulator does, copies what it writes to a file, and types what it is told to there.

    pty_run.py PIDFILE OUT COMMAND...

PIDFILE gets the command's process id. Each line read from standard input is typed at the
terminal: "line TEXT" types TEXT and a newline, "interrupt" types the interrupt character
(Ctrl-C). Exits with the command's wait status as a shell reports it (128 + signal).
"""
import os
import pty
import signal
import sys
import threading


def copy_output(master, out):
    with open(out, "ab", buffering=0) as f:
        while True:
            try:
                data = os.read(master, 4096)
            except OSError:  # EIO once the last writer has gone
                return
            if not data:
                return
            f.write(data)


def main():
    pid_file, out, argv = sys.argv[1], sys.argv[2], sys.argv[3:]
    pid, master = pty.fork()
    if pid == 0:
        # An ignored signal stays ignored across exec: hand the command the usual ones.
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        os.execv(argv[0], argv)
    with open(pid_file + ".part", "w") as f:
        f.write("%d\n" % pid)
    os.rename(pid_file + ".part", pid_file)
    # Never fills the terminal's buffer, which would block the command's writes.
    threading.Thread(target=copy_output, args=(master, out), daemon=True).start()
    for request in sys.stdin:
        request = request.rstrip("\n")
        if request.startswith("line "):
            os.write(master, request[5:].encode() + b"\n")
        elif request == "interrupt":
            os.write(master, b"\x03")
    _, status = os.waitpid(pid, 0)
    sys.exit(128 + os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status))


main()
