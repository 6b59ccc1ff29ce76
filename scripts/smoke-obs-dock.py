#!/usr/bin/env python3
"""The dock checks of scripts/smoke-obs, through OBS's accessibility tree (AT-SPI).

    smoke-obs-dock.py TITLE BUTTON

Finds the running OBS, checks that its Docks menu lists TITLE, switches that
entry on (as a user would click it) unless it is on already, and waits until
a push button named BUTTON shows. Every wait is bounded; exits 1 with the
reason on failure.
"""
import sys
import time

import pyatspi

TIMEOUT = 30


def walk(node, depth=0, limit=40):
    if node is None or depth > limit:
        return
    yield node
    try:
        children = list(node)
    except Exception:  # a node that went away while walking
        return
    for child in children:
        yield from walk(child, depth + 1, limit)


def wait_for(what, find):
    deadline = time.monotonic() + TIMEOUT
    while True:
        found = find()
        if found is not None:
            return found
        if time.monotonic() > deadline:
            sys.exit(f"smoke-obs-dock: no {what} within {TIMEOUT} s")
        time.sleep(0.3)


def obs_app():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and (app.name or "").lower() in ("obs", "obs studio"):
            return app
    return None


def child_named(parent, role, name):
    for node in walk(parent):
        if node.getRole() == role and (node.name or "").replace("&", "").strip() == name:
            return node
    return None


def has_state(node, state):
    return node.getState().contains(state)


def main():
    title, button = sys.argv[1], sys.argv[2]
    app = wait_for("OBS in the accessibility tree", obs_app)
    docks = wait_for("Docks menu", lambda: child_named(app, pyatspi.ROLE_MENU, "Docks")
                     or child_named(app, pyatspi.ROLE_MENU_ITEM, "Docks"))
    entries = [n for n in walk(docks) if n is not docks and n.getRole() in
               (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM)]
    names = [(n.name or "").replace("&", "").strip() for n in entries]
    print("smoke-obs-dock: the Docks menu lists: " + ", ".join(names))
    if title not in names:
        sys.exit(f"smoke-obs-dock: the Docks menu does not list {title!r}")
    entry = entries[names.index(title)]
    if has_state(entry, pyatspi.STATE_CHECKED):
        print(f"smoke-obs-dock: {title!r} is on already")
    else:
        print(f"smoke-obs-dock: switching {title!r} on")
        action = entry.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("press", "toggle", "click", "Press", "Toggle"):
                action.doAction(i)
                break
        else:
            action.doAction(0)
    wait_for(f"{title!r} switched on in the Docks menu",
             lambda: entry if has_state(entry, pyatspi.STATE_CHECKED) else None)

    def showing_button():
        node = child_named(app, pyatspi.ROLE_PUSH_BUTTON, button)
        return node if node is not None and has_state(node, pyatspi.STATE_SHOWING) else None

    wait_for(f"{button!r} button showing", showing_button)
    print(f"smoke-obs-dock: {title!r} is switched on in the Docks menu and shows its {button!r} button")


if __name__ == "__main__":
    main()
