#!/usr/bin/python3
"""Presses the program's push button with the given accessible name, once it is showing.

    press.py NAME [SECONDS]     exit 0 when pressed, 1 when no such button showed in time
"""
import sys
import time

import pyatspi


def buttons():
    """The program's push buttons, each with whether it is showing."""
    def walk(node):
        try:
            if node.getRole() == pyatspi.ROLE_PUSH_BUTTON:
                yield node, node.getState().contains(pyatspi.STATE_SHOWING)
            for child in node:
                yield from walk(child)
        except Exception:  # a window that went away while we walked it
            pass

    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Orvanta Ostrel":
            yield from walk(app)


def main():
    name = sys.argv[1]
    deadline = time.monotonic() + float(sys.argv[2] if len(sys.argv) > 2 else 10)
    while time.monotonic() < deadline:
        for button, showing in buttons():
            if showing and button.name == name:
                button.queryAction().doAction(0)
                return 0
        time.sleep(0.1)
    found = [(b.name, showing) for b, showing in buttons()]
    print("press.py: no button %r showed; buttons (name, showing): %s" % (name, found),
          file=sys.stderr)
    return 1


sys.exit(main())
