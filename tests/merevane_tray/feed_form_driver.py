#!/usr/bin/env python3
"""Works the feed form of the real program's main window through the accessibility tree, as a screen
reader user would: by the accessible names the window announces.

Run inside a private D-Bus session (dbus-run-session). Usage:
    feed_form_driver.py PROGRAM DATA_DIR FEED_NAME FEED_URL HEADLINE...
The program's environment (APPDATA, DISPLAY, ...) comes from this process's environment.
Exit codes: 0 passed, 1 failed (the reason on stderr), 77 the accessibility pieces are missing.
"""

import ctypes
import json
import os
import signal
import subprocess
import sys
import time

MISSING = 77
# Generous: the program may run under AddressSanitizer on a loaded two-core machine.
WAIT_SECONDS = 90


def missing(reason):
    print("SKIP: " + reason, file=sys.stderr)
    sys.exit(MISSING)


try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError) as error:
    missing("python3-gi with the Atspi typelib (gir1.2-atspi-2.0) is not installed: %s" % error)

if not any(
    os.path.exists(os.path.join(folder, "dbus-1/services/org.a11y.Bus.service"))
    for folder in ("/usr/share", "/usr/local/share")
):
    missing("the accessibility bus launcher (at-spi2-core) is not installed")
if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
    missing("no private D-Bus session (run under dbus-run-session)")


class Failure(Exception):
    pass


def wait_for(what, condition, seconds=WAIT_SECONDS):
    """Polls `condition` until it returns a true value and returns that; fails after `seconds`."""
    deadline = time.monotonic() + seconds
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = condition()
            if value:
                return value
        except GLib.Error as error:  # a node vanished while it was read: look again
            last_error = error
        time.sleep(0.2)
    raise Failure("timed out waiting for %s%s" % (what, " (%s)" % last_error if last_error else ""))


def children(node):
    try:
        count = node.get_child_count()
    except GLib.Error:
        return []
    result = []
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except GLib.Error:
            continue
        if child is not None:
            result.append(child)
    return result


def role(node):
    try:
        return node.get_role()
    except GLib.Error:
        return None


def name(node):
    try:
        return node.get_name() or ""
    except GLib.Error:
        return ""


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except GLib.Error:
        return False


# Tables hold one node per cell; they are read through their table interface instead of walked.
CELL_CONTAINERS = {Atspi.Role.TABLE, Atspi.Role.TREE_TABLE, Atspi.Role.LIST, Atspi.Role.TREE}


def walk(node, depth=0):
    yield node
    if depth > 40 or role(node) in CELL_CONTAINERS:
        return
    for child in children(node):
        yield from walk(child, depth + 1)


def application(pid):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        try:
            if app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None


def press(node):
    """Activates a control by its first action, as assistive technology does."""
    try:
        node.do_action(0)
    except GLib.Error as error:
        # The action may open a modal box before its reply is sent; the box is looked for next.
        print("note: action on %r answered late: %s" % (name(node), error), file=sys.stderr)


class Window:
    def __init__(self, pid):
        self.pid = pid
        self.app = wait_for("the program on the accessibility bus", lambda: application(pid))

    def fresh(self):
        self.app.clear_cache()
        return self.app

    def control(self, what, roles, accessible_name, interface=None):
        def look():
            for node in walk(self.fresh()):
                if role(node) in roles and name(node) == accessible_name and showing(node):
                    if interface is None or interface in node.get_interfaces():
                        return node
            return None

        return wait_for("%s named %r" % (what, accessible_name), look)

    def button(self, accessible_name):
        return self.control("a button", {Atspi.Role.PUSH_BUTTON}, accessible_name)

    def entry(self, accessible_name):
        return self.control(
            "an entry",
            {Atspi.Role.ENTRY, Atspi.Role.TEXT, Atspi.Role.PASSWORD_TEXT},
            accessible_name,
            "EditableText",
        )

    def combo_box_labels(self):
        """The labels the shown combo boxes are announced with. On this platform a combo box's name is its
        value; a screen reader reads its label through the labelled-by relation."""
        labels = set()
        for node in walk(self.fresh()):
            if role(node) != Atspi.Role.COMBO_BOX or not showing(node):
                continue
            for relation in node.get_relation_set():
                if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
                    for index in range(relation.get_n_targets()):
                        labels.add(name(relation.get_target(index)))
        return labels

    def type_into(self, accessible_name, text):
        entry = self.entry(accessible_name)
        entry.set_text_contents(text)
        wait_for(
            "the entry %r to hold the typed text" % accessible_name,
            lambda: entry.get_text(0, -1) == text,
        )

    def tab(self, title_start):
        def look():
            for node in walk(self.fresh()):
                if role(node) == Atspi.Role.PAGE_TAB and name(node).startswith(title_start):
                    return node
            return None

        return wait_for("the tab %r" % title_start, look)

    def open_tab(self, title_start):
        press(self.tab(title_start))

        def current():
            # The tab list announces the current tab's title (with its count) as its name.
            for node in walk(self.fresh()):
                if role(node) == Atspi.Role.PAGE_TAB_LIST and name(node).startswith(title_start):
                    return True
            return False

        wait_for("the tab %r to be the current one" % title_start, current)

    def feed_table(self):
        return self.control("the feed table", {Atspi.Role.TABLE, Atspi.Role.TREE_TABLE}, "RSS-Feeds")

    def table_rows(self):
        """The feed table's cells, row by row, as their texts."""
        table = self.feed_table()
        rows = []
        for row in range(table.get_n_rows()):
            cells = []
            for column in range(table.get_n_columns()):
                cell = table.get_accessible_at(row, column)
                cells.append(name(cell) if cell is not None else "")
            rows.append(cells)
        return rows

    def shown_names(self):
        """The names of everything on screen; a headline card is named by its title."""
        return {name(node) for node in walk(self.fresh()) if showing(node)}

    def confirm(self, question_start):
        """Answers the program's question box with yes."""

        def look():
            for top in children(self.fresh()):
                if role(top) not in (Atspi.Role.DIALOG, Atspi.Role.ALERT, Atspi.Role.FRAME):
                    continue
                texts = " ".join(name(node) for node in walk(top))
                if question_start not in texts:
                    continue
                for node in walk(top):
                    label = name(node).replace("&", "").strip().lower()
                    if role(node) == Atspi.Role.PUSH_BUTTON and label in ("yes", "ja"):
                        return node
            return None

        press(wait_for("a question box asking %r with a yes button" % question_start, look))


def saved_feeds(data_dir):
    path = os.path.join(data_dir, "merevane-tray", "settings.json")
    try:
        with open(path, encoding="utf-8") as file:
            return json.load(file).get("feeds", [])
    except (OSError, ValueError):
        return None  # not written yet, or caught between writes


def log_text(data_dir):
    path = os.path.join(data_dir, "merevane-tray", "logs", "merevane-tray.log")
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            return file.read()
    except OSError:
        return ""


def saved_feed(data_dir, url):
    for feed in saved_feeds(data_dir) or []:
        if feed.get("url") == url:
            return feed
    return None


def end_with_parent():
    """The program gets SIGTERM when this driver dies, so a killed run leaves nothing behind."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def start_program(program, **environment_changes):
    """The program with its main window shown and its accessibility tree on, on X11. Each keyword sets
    an environment variable, or removes it when None."""
    environment = dict(os.environ)
    environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    environment["QT_ACCESSIBILITY"] = "1"
    environment["QT_QPA_PLATFORM"] = "xcb"
    for key, value in environment_changes.items():
        if value is None:
            environment.pop(key, None)
        else:
            environment[key] = value
    return subprocess.Popen([program, "--show-window"], env=environment, preexec_fn=end_with_parent)


def quit_program(process):
    """Ends the program with SIGTERM as the desktop would and returns its exit code; a program that is
    still there after a minute is killed and fails the run."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        return process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise Failure("the program did not quit on SIGTERM")


def drive(program, data_dir, feed_name, feed_url, headlines):
    process = start_program(program)
    try:
        window = Window(process.pid)
        # The start-up check of the configured feeds is over before the form is used, so the only fetch
        # of the new feed is the one the form asks for.
        wait_for("the start-up check to end", lambda: "RSS-Prüfung beendet" in log_text(data_dir))

        window.open_tab("RSS-Feeds")
        wait_for(
            "the form's category and language boxes labelled by their labels",
            lambda: {"Kategorie", "Sprache"} <= window.combo_box_labels(),
        )
        window.type_into("Name", feed_name)
        window.type_into("RSS-URL", feed_url)
        press(window.button("Hinzufügen / speichern"))

        def listed():
            return any(feed_name in row and feed_url in row for row in window.table_rows())

        wait_for("the new feed in the feed table", listed)
        feed = wait_for("the new feed in settings.json", lambda: saved_feed(data_dir, feed_url))
        if feed.get("name") != feed_name or feed.get("enabled") is not True:
            raise Failure("settings.json holds %r" % feed)
        wait_for(
            "the single check of the new feed",
            lambda: "Einzelner Feed-Abruf erfolgreich | feed=%s" % feed_name in log_text(data_dir),
        )

        window.open_tab("Schlagzeilen")
        shown = []

        def cards():
            shown[:] = sorted(window.shown_names())
            return all(any(title in text for text in shown) for title in headlines)

        try:
            wait_for("the new headlines as cards", cards)
        except Failure as failure:
            raise Failure("%s; the window shows %r" % (failure, shown)) from None

        # The added feed stays selected: switch it off and on again.
        window.open_tab("RSS-Feeds")
        for enabled in (False, True):
            press(window.button("Aktiv/Inaktiv"))
            wait_for(
                "enabled=%s in settings.json" % enabled,
                lambda: (saved_feed(data_dir, feed_url) or {}).get("enabled") is enabled,
            )

        press(window.button("Auswahl löschen"))
        window.confirm("RSS-Feed wirklich löschen?")
        wait_for(
            "the feed gone from settings.json",
            lambda: saved_feeds(data_dir) is not None and saved_feed(data_dir, feed_url) is None,
        )
        wait_for("the feed gone from the table", lambda: not listed())
    finally:
        code = quit_program(process)
    if code != 0:
        raise Failure("the program ended with %s" % code)


def main():
    if len(sys.argv) < 6:
        print(__doc__, file=sys.stderr)
        return 2
    program, data_dir, feed_name, feed_url = sys.argv[1:5]
    try:
        drive(program, data_dir, feed_name, feed_url, sys.argv[5:])
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
