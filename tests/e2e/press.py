#!/usr/bin/python3
"""Presses the program's push button with the given accessible name, once it is showing.

    press.py NAME [SECONDS]     exit 0 when pressed, 1 when no such button showed in time
"""
import sys
import time

import pyatspi


def showing_button(node, name):
    try:
        if (node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == name
                and node.getState().contains(pyatspi.STATE_SHOWING)):
            return node
        for child in node:
            found = showing_button(child, name)
            if found is not None:
                return found
    except Exception:  # a window that went away while we walked it
        pass
    return None


def buttons(node):
    try:
        if node.getRole() == pyatspi.ROLE_PUSH_BUTTON:
            yield node.name, node.getState().contains(pyatspi.STATE_SHOWING)
        for child in node:
            yield from buttons(child)
    except Exception:
        pass


def main():
    name = sys.argv[1]
    deadline = time.monotonic() + float(sys.argv[2] if len(sys.argv) > 2 else 10)
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "Orvanta Ostrel":
                button = showing_button(app, name)
                if button is not None:
                    button.queryAction().doAction(0)
                    return 0
        time.sleep(0.1)
    print("press.py: no button %r showed; buttons (name, showing):" % name, file=sys.stderr)
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Orvanta Ostrel":
            print("  %s" % list(buttons(app)), file=sys.stderr)
    return 1


sys.exit(main())
