#!/usr/bin/env python3
"""The dock and editor steps of scripts/smoke-obs, through OBS's accessibility tree (AT-SPI).

    smoke-obs-dock.py dock TITLE BUTTON   switches dock TITLE on in the Docks menu (as a
                                          user would click it) unless it is on already,
                                          and waits until a push button BUTTON shows
    smoke-obs-dock.py press BUTTON        presses the showing push button BUTTON
    smoke-obs-dock.py dialog TITLE BUTTON waits for the dialog TITLE and presses its BUTTON
    smoke-obs-dock.py window PART         waits for a showing window whose title holds PART;
                                          prints its screen rectangle as "X Y W H"
    smoke-obs-dock.py gone PART           waits until no window whose title holds PART shows

Every wait is bounded; exits 1 with the reason on failure.
"""
import sys
import time

import pyatspi

TIMEOUT = 30
WINDOW_ROLES = (pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG, pyatspi.ROLE_WINDOW)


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
        try:
            found = find()
        except Exception:  # the tree changed under the search; look again
            found = None
        if found is not None:
            return found
        if time.monotonic() > deadline:
            sys.exit(f"smoke-obs-dock: no {what} within {TIMEOUT} s")
        time.sleep(0.2)


def obs_app():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and (app.name or "").lower() in ("obs", "obs studio"):
            return app
    return None


def label(node):
    return (node.name or "").replace("&", "").strip()


def child_named(parent, role, name):
    for node in walk(parent):
        if node.getRole() == role and label(node) == name:
            return node
    return None


def has_state(node, state):
    return node.getState().contains(state)


def showing(node):
    return node if node is not None and has_state(node, pyatspi.STATE_SHOWING) else None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() in ("press", "toggle", "click"):
            action.doAction(i)
            return
    action.doAction(0)


def showing_windows(app, part):
    return [n for n in app if n is not None and n.getRole() in WINDOW_ROLES and part in (n.name or "")
            and has_state(n, pyatspi.STATE_SHOWING)]


def switch_dock_on(app, title, button):
    docks = wait_for("Docks menu", lambda: child_named(app, pyatspi.ROLE_MENU, "Docks")
                     or child_named(app, pyatspi.ROLE_MENU_ITEM, "Docks"))
    entries = [n for n in walk(docks) if n is not docks and n.getRole() in
               (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM)]
    names = [label(n) for n in entries]
    print("smoke-obs-dock: the Docks menu lists: " + ", ".join(names))
    if title not in names:
        sys.exit(f"smoke-obs-dock: the Docks menu does not list {title!r}")
    entry = entries[names.index(title)]
    if has_state(entry, pyatspi.STATE_CHECKED):
        print(f"smoke-obs-dock: {title!r} is on already")
    else:
        print(f"smoke-obs-dock: switching {title!r} on")
        press(entry)
    wait_for(f"{title!r} switched on in the Docks menu",
             lambda: entry if has_state(entry, pyatspi.STATE_CHECKED) else None)
    wait_for(f"{button!r} button showing", lambda: showing(child_named(app, pyatspi.ROLE_PUSH_BUTTON, button)))
    print(f"smoke-obs-dock: {title!r} is switched on in the Docks menu and shows its {button!r} button")


def main():
    command, args = sys.argv[1], sys.argv[2:]
    app = wait_for("OBS in the accessibility tree", obs_app)
    if command == "dock":
        switch_dock_on(app, *args)
    elif command == "press":
        (button,) = args
        press(wait_for(f"{button!r} button showing",
                       lambda: showing(child_named(app, pyatspi.ROLE_PUSH_BUTTON, button))))
    elif command == "dialog":
        title, button = args
        dialog = wait_for(f"dialog {title!r}", lambda: next(
            (w for w in showing_windows(app, title) if label(w) == title), None))
        press(wait_for(f"{button!r} button in {title!r}",
                       lambda: showing(child_named(dialog, pyatspi.ROLE_PUSH_BUTTON, button))))
    elif command == "window":
        (part,) = args
        window = wait_for(f"window titled with {part!r}", lambda: next(iter(showing_windows(app, part)), None))
        x, y, w, h = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print(f"{x} {y} {w} {h}")
    elif command == "gone":
        (part,) = args
        wait_for(f"end of the window titled with {part!r}", lambda: None if showing_windows(app, part) else True)
    else:
        sys.exit(f"smoke-obs-dock: unknown command {command}")


if __name__ == "__main__":
    main()
