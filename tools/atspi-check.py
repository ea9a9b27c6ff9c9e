#!/usr/bin/python3
"""Walks the accessibility tree (AT-SPI) of the running manager, as a screen
reader sees it, and fails when an interactive control is unnamed or
undescribed, or cannot be reached: not focusable from the keyboard, or
outside the screen.

    tools/atspi-check.py [--app NAME] [--screen WxH] [--window TITLE] [--timeout S]

The manager must run with its accessibility bridge on (Qt turns it on by
itself when a screen reader runs; QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 does the
same without one) on the same session bus. --window walks only the window of
that title (the default: every window of the program that is showing).
Prints one line per interactive control and exit status 1 on any fault, 2 when
the program is not found. Needs Debian's python3-pyatspi (./run.sh
window-check installs it).
"""

import argparse
import sys
import time

import pyatspi

# Controls a user operates; a label is one only when it takes the focus (a link).
INTERACTIVE = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SLIDER,
    pyatspi.ROLE_LINK, pyatspi.ROLE_PAGE_TAB,
}
# What a combo box or a text view holds inside is a part of it, not a control.
PARTS_OF = {pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_SCROLL_PANE}
# No tree this program draws is deeper; a loop in a broken tree ends here.
MAX_DEPTH = 40


def find_app(name, timeout):
    deadline = time.monotonic() + timeout
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        if time.monotonic() > deadline:
            return None
        time.sleep(0.5)


def walk(node, depth=0, inside_part=False):
    """Every accessible below node, with whether it is a part of a control."""
    if node is None or depth > MAX_DEPTH:
        return
    yield node, inside_part
    part = inside_part or node.getRole() in PARTS_OF
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:  # a child that went away while we looked
            continue
        yield from walk(child, depth + 1, part)


def interactive(node, states):
    role = node.getRole()
    if role in INTERACTIVE:
        return True
    return role == pyatspi.ROLE_LABEL and states.contains(pyatspi.STATE_FOCUSABLE)


def labels_of(node):
    """The names of the controls that label node (a row's product name)."""
    names = []
    try:
        relations = node.getRelationSet()
    except Exception:
        return names
    for relation in relations:
        if relation.getRelationType() != pyatspi.RELATION_LABELLED_BY:
            continue
        for i in range(relation.getNTargets()):
            target = relation.getTarget(i)
            if target is not None and target.name.strip():
                names.append(target.name.strip())
    return names


def faults_of(node, states, screen):
    """What keeps a user from finding or reaching the control."""
    faults = []
    if not node.name.strip():
        faults.append("has no name")
    if not node.description.strip():
        faults.append("has no description")
    # A combo box's name on this bus is the item chosen; what it chooses is
    # told by the label it is the buddy of.
    if node.getRole() == pyatspi.ROLE_COMBO_BOX and not labels_of(node):
        faults.append("has no label that says what it chooses")
    if not states.contains(pyatspi.STATE_ENABLED):
        return faults  # drawn as unavailable: nothing to reach now
    if not states.contains(pyatspi.STATE_FOCUSABLE):
        faults.append("cannot take the keyboard focus")
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        faults.append("has no place on the screen")
        return faults
    width, height = screen
    if box.x < 0 or box.y < 0 or box.x + box.width > width or box.y + box.height > height:
        faults.append("lies outside the %dx%d screen at %d,%d %dx%d"
                      % (width, height, box.x, box.y, box.width, box.height))
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", default="pelorin-manager")
    parser.add_argument("--screen", default="1024x768")
    parser.add_argument("--window", default=None)
    parser.add_argument("--timeout", type=float, default=20)
    args = parser.parse_args()
    screen = tuple(int(v) for v in args.screen.split("x"))

    app = find_app(args.app, args.timeout)
    if app is None:
        print("atspi-check: no program named %s on the accessibility bus" % args.app,
              file=sys.stderr)
        return 2
    windows = []
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is None or not window.getState().contains(pyatspi.STATE_SHOWING):
            continue
        if args.window is None or window.name == args.window:
            windows.append(window)
    if not windows:
        print("atspi-check: %s shows no window%s" % (
            args.app, "" if args.window is None else " named " + args.window), file=sys.stderr)
        return 2

    controls = 0
    faulty = 0
    for window in windows:
        print("window '%s'" % window.name)
        for node, inside_part in walk(window):
            states = node.getState()
            if inside_part or not states.contains(pyatspi.STATE_SHOWING):
                continue
            if not interactive(node, states):
                continue
            controls += 1
            faults = faults_of(node, states, screen)
            faulty += bool(faults)
            labels = labels_of(node)
            print("  %s %-14s '%s'%s%s" % (
                "FAIL" if faults else "ok  ", node.getRoleName(), node.name,
                " labelled by '%s'" % "', '".join(labels) if labels else "",
                "".join("; " + f for f in faults)))
            print("       %s" % node.description)
    if controls == 0:
        print("atspi-check: no interactive control found", file=sys.stderr)
        return 1
    if faulty:
        print("atspi-check: %d of %d controls unnamed or unreachable" % (faulty, controls),
              file=sys.stderr)
        return 1
    print("atspi-check: %d controls, each named and reachable" % controls)
    return 0


if __name__ == "__main__":
    sys.exit(main())
