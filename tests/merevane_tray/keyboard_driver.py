#!/usr/bin/env python3
"""Works the real program's main window with the keyboard alone, and checks that it fits a small screen.
Keys are typed with xdotool; what has the focus, and where things are, is read from the accessibility tree.

Run inside a private D-Bus session (dbus-run-session). Usage:
    keyboard_driver.py keyboard PROGRAM DATA_DIR FEED_NAME FEED_URL
    keyboard_driver.py small-screen PROGRAM DATA_DIR
Each mode starts a virtual X display of 1024 x 768 of its own (Xvfb). The program's environment (APPDATA,
...) comes from this process's environment; DISPLAY is replaced.
Exit codes: 0 passed, 1 failed (the reason on stderr), 77 a piece is missing.
"""

import os
import select
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no cache files beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# Importing checks for the accessibility pieces and ends with 77 when they are missing.
import feed_form_driver as common  # noqa: E402
from feed_form_driver import Atspi, Failure, GLib, name, role, showing, wait_for, walk  # noqa: E402

SCREEN_WIDTH = 1024
SCREEN_HEIGHT = 768
# Rows of the feeds table that must be visible for it to be of use.
USEFUL_TABLE_HEIGHT = 100


def start_display():
    """A private Xvfb of 1024 x 768; returns (process, display name)."""
    xvfb = shutil.which("Xvfb")
    if not xvfb:
        common.missing("Xvfb is not installed")
    if not shutil.which("xdotool"):
        common.missing("xdotool is not installed")
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        [xvfb, "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (SCREEN_WIDTH, SCREEN_HEIGHT),
         "-nolisten", "tcp"],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        preexec_fn=common.end_with_parent,
    )
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
            process.kill()
            raise Failure("Xvfb did not report its display")
        chunk = os.read(read_end, 16)
        if not chunk:
            raise Failure("Xvfb ended before it reported its display")
        number += chunk
    os.close(read_end)
    return process, ":" + number.decode().strip()


def start_program(program, display):
    return common.start_program(program, DISPLAY=display, QT_SCALE_FACTOR=None)


def stop(process, display_process):
    try:
        code = common.quit_program(process)
        if code != 0:
            raise Failure("the program ended with %s" % code)
    finally:
        display_process.terminate()
        display_process.wait()


def xdotool(display, *arguments):
    environment = dict(os.environ)
    environment["DISPLAY"] = display
    result = subprocess.run(["xdotool", *arguments], env=environment, capture_output=True, text=True)
    if result.returncode != 0 and arguments[0] != "search":
        raise Failure("xdotool %s failed: %s" % (" ".join(arguments), result.stderr.strip()))
    return result.stdout


def press(display, *keys):
    xdotool(display, "key", "--delay", "80", *keys)


def focus_main_window(display, pid):
    def window_id():
        found = xdotool(display, "search", "--onlyvisible", "--pid", str(pid), "--name", "^Merevane Tray ")
        return found.split()[0] if found.split() else None

    wid = wait_for("the main window on the display", window_id)
    xdotool(display, "windowfocus", "--sync", wid)
    return wid


def focused(window):
    """The node with the keyboard focus: a control, or a table (whose cells are not walked)."""
    for node in walk(window.fresh()):
        try:
            states = node.get_state_set()
        except GLib.Error:
            continue
        if states.contains(Atspi.StateType.FOCUSED) and role(node) != Atspi.Role.FRAME:
            return node
    return None


def describe(node):
    return "nothing" if node is None else "%s %r" % (role(node).value_nick if role(node) else "?", name(node))


def is_control(node, roles, accessible_name):
    return node is not None and role(node) in roles and name(node) == accessible_name


ENTRY = {Atspi.Role.ENTRY, Atspi.Role.TEXT}
BUTTON = {Atspi.Role.PUSH_BUTTON}
TABLE = {Atspi.Role.TABLE, Atspi.Role.TREE_TABLE}


def wait_focus(window, what, condition):
    seen = []

    def check():
        node = focused(window)
        seen[:] = [describe(node)]
        return condition(node)

    try:
        wait_for(what, check, seconds=20)
    except Failure as failure:
        raise Failure("%s; the focus is on %s" % (failure, seen[0] if seen else "?")) from None


def tab_until(window, display, what, condition, limit, key="Tab"):
    """Presses `key` until the focus satisfies `condition`; the number of presses."""
    for presses in range(1, limit + 1):
        before = describe(focused(window))
        press(display, key)
        # Each press moves the focus; wait until the tree shows where to.
        try:
            wait_for("the focus to move from %s" % before, lambda: describe(focused(window)) != before, seconds=5)
        except Failure:
            pass
        if condition(focused(window)):
            return presses
    raise Failure("%s not reached with %d presses of %s; the focus is on %s"
                  % (what, limit, key, describe(focused(window))))


def current_tab_starts_with(window, title_start):
    for node in walk(window.fresh()):
        if role(node) == Atspi.Role.PAGE_TAB_LIST and name(node).startswith(title_start):
            return True
    return False


def keyboard(program, data_dir, feed_name, feed_url):
    display_process, display = start_display()
    process = start_program(program, display)
    try:
        window = common.Window(process.pid)
        wait_for("the start-up check to end", lambda: "RSS-Prüfung beendet" in common.log_text(data_dir))
        window.entry("Name")  # the feeds tab is built
        focus_main_window(display, process.pid)

        # Into the form by Tab alone, then a feed typed in and saved with Return.
        tab_until(window, display, "the field Name", lambda node: is_control(node, ENTRY, "Name"), 80)
        xdotool(display, "type", "--delay", "30", feed_name)
        press(display, "Tab")
        wait_focus(window, "the field RSS-URL", lambda node: is_control(node, ENTRY, "RSS-URL"))
        xdotool(display, "type", "--delay", "30", feed_url)
        press(display, "Return")
        wait_for("the new feed in settings.json", lambda: common.saved_feed(data_dir, feed_url))
        saved = common.saved_feed(data_dir, feed_url)
        if saved.get("name") != feed_name:
            raise Failure("settings.json holds %r" % saved)
        wait_for("the log line of the added feed",
                 lambda: "RSS-Feed hinzugefügt | name=%s" % feed_name in common.log_text(data_dir))

        # The saved feed is selected in the table, which has the focus; Tab leaves the table for the form.
        wait_focus(window, "the feeds table with the saved feed", lambda node: is_control(node, TABLE, "RSS-Feeds"))
        press(display, "Tab")
        wait_focus(window, "the field Name after the table", lambda node: is_control(node, ENTRY, "Name"))

        # From Name to the save button in a few presses.
        presses = tab_until(window, display, "the save button",
                            lambda node: is_control(node, BUTTON, "Hinzufügen / speichern"), 12)
        if presses > 8:
            raise Failure("%d presses of Tab from Name to the save button" % presses)
        print("Tab presses from Name to the save button: %d" % presses)

        # Back to Name, into the table before it, and out of the table with Tab.
        tab_until(window, display, "the field Name", lambda node: is_control(node, ENTRY, "Name"), presses,
                  key="shift+Tab")
        press(display, "shift+Tab")
        wait_focus(window, "the feeds table", lambda node: is_control(node, TABLE, "RSS-Feeds"))
        press(display, "Down")
        press(display, "Tab")
        wait_focus(window, "the field Name after the table", lambda node: is_control(node, ENTRY, "Name"))

        # The window's tabs by keyboard.
        press(display, "ctrl+Tab")
        wait_for("the archive tab after Ctrl+Tab", lambda: current_tab_starts_with(window, "Lokales Archiv"))
        press(display, "ctrl+Prior")
        wait_for("the feeds tab after Ctrl+PgUp", lambda: current_tab_starts_with(window, "RSS-Feeds"))
    finally:
        stop(process, display_process)


def extents(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    return box.x, box.y, box.width, box.height


def inside_screen(box):
    x, y, width, height = box
    return width > 0 and height > 0 and x >= 0 and y >= 0 and x + width <= SCREEN_WIDTH and y + height <= SCREEN_HEIGHT


def small_screen(program, data_dir):
    display_process, display = start_display()
    process = start_program(program, display)
    try:
        window = common.Window(process.pid)
        save = window.button("Hinzufügen / speichern")
        check = window.button("Jetzt prüfen")
        table = window.feed_table()

        def main_frame():
            for node in common.children(window.fresh()):
                if role(node) == Atspi.Role.FRAME and name(node).startswith("Merevane Tray") and showing(node):
                    return node
            return None

        frame = wait_for("the main window", main_frame)
        found = {}

        def all_inside():
            found.clear()
            for label, node in (("window", frame), ("Jetzt prüfen", check), ("Hinzufügen / speichern", save),
                                ("feeds table", table)):
                found[label] = extents(node)
            return all(inside_screen(box) for box in found.values()) and found["feeds table"][3] >= USEFUL_TABLE_HEIGHT

        try:
            # The window is fitted again once it is shown; give that its moment.
            wait_for("the window and its controls inside the 1024 x 768 screen", all_inside, seconds=30)
        except Failure as failure:
            raise Failure("%s: %r" % (failure, found)) from None
        print("on 1024 x 768: %r" % found)
        shot = os.environ.get("MEREVANE_E2E_SCREENSHOT")
        if shot and shutil.which("import"):
            environment = dict(os.environ)
            environment["DISPLAY"] = display
            subprocess.run(["import", "-window", "root", shot], env=environment, check=False)
    finally:
        stop(process, display_process)


def main():
    modes = {"keyboard": (keyboard, 4), "small-screen": (small_screen, 2)}
    if len(sys.argv) < 2 or sys.argv[1] not in modes or len(sys.argv) - 2 != modes[sys.argv[1]][1]:
        print(__doc__, file=sys.stderr)
        return 2
    function, _ = modes[sys.argv[1]]
    try:
        function(*sys.argv[2:])
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
