"""control-panel with a display: the report as without one, then the panel's windows.

    windows_test.py <control-panel> <panel-windows.so> <split-state module>

Run beside a private X server and a private session bus (scripts/with-display dbus-run-session
-- python3 windows_test.py ...); PANEL_E2E_CONTROL_PANEL, when set, names the executable instead
(the module lies beside it as beside the one given). PANEL_E2E_JOURNAL=present (under
scripts/with-journald) means the default structured logger's entries go to the journal, where
they are read back; otherwise they are on standard error.

The tray is tested against a StatusNotifierWatcher of the test's own (sni_watcher.py): the menu
is read through com.canonical.dbusmenu GetLayout and clicked through Event, as a tray host does.
Windows are found by title with xdotool, and closed with Ctrl+W (real key presses).

Exit status 0 when every case passed, 1 otherwise, 77 (skipped) without a display, a session bus
or xdotool.
"""

import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ARG_BINARY, ARG_MODULE, SPLIT_MODULE = sys.argv[1:4]
BINARY = os.environ.get("PANEL_E2E_CONTROL_PANEL") or ARG_BINARY
# Where the program looks for its module, relative to its own directory.
MODULE_PATH = os.path.relpath(ARG_MODULE, os.path.dirname(ARG_BINARY))
JOURNAL = os.environ.get("PANEL_E2E_JOURNAL") == "present"
TIMEOUT = 30  # seconds for anything to happen, generous for a loaded machine
TASKS = ["Names", "DNS update", "Resets", "SSH", "Web", "Terminal", "Debug"]
MAIN = "Control Panel"
WATCHER = "org.kde.StatusNotifierWatcher"

STAMP = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")
TIME = re.compile(r'^time="[^"]*" ')
PAIR = re.compile(r'([A-Za-z_][A-Za-z0-9_]*)=("(?:[^"\\]|\\.)*"|\S*)')


def wait_until(condition, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def windows(title):
    """The X ids of the visible windows titled exactly `title`."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=False)
    return r.stdout.split()


def press_ctrl_w(window):
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers",
                    "ctrl+w"], check=True, timeout=TIMEOUT)


def parse_line(line):
    """A structured text line as {"level": ..., "msg": ..., other fields}."""
    entry = {}
    for key, value in PAIR.findall(line):
        if value.startswith('"'):
            value = json.loads(value)
        entry[key] = value
    return entry


class Panel:
    """control-panel started with `env` changes (None unsets), standard error in a file."""

    def __init__(self, env=None, binary=BINARY):
        self.env = dict(os.environ)
        for key, value in (env or {}).items():
            if value is None:
                self.env.pop(key, None)
            else:
                self.env[key] = value
        self.errors = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([binary], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.errors, env=self.env)

    def wait(self, timeout=TIMEOUT):
        return self.proc.wait(timeout=timeout)

    def running(self):
        return self.proc.poll() is None

    def stderr(self):
        self.errors.seek(0)
        return self.errors.read().decode("utf-8", "replace")

    def lines(self):
        return self.stderr().splitlines()

    def entries(self):
        """The default structured logger's entries of this run: from the journal where it is
        there (its PRIORITY as the level's name), else the structured lines on standard error."""
        if not JOURNAL:
            return [parse_line(l) for l in self.lines() if TIME.match(l)]
        r = subprocess.run(["journalctl", "-D", os.environ["JOURNAL_DIR"], "-o", "json", "-a",
                            "--no-pager", "_PID=%d" % self.proc.pid], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True, check=False)
        levels = {"3": "error", "4": "warning", "6": "info", "7": "debug"}
        out = []
        for raw in r.stdout.splitlines():
            j = json.loads(raw)
            if j.get("SYSLOG_IDENTIFIER") is None and "MESSAGE" not in j:
                continue
            e = {k.lower(): v for k, v in j.items() if not k.startswith("_")}
            e["level"] = levels.get(j.get("PRIORITY"), j.get("PRIORITY"))
            e["msg"] = j.get("MESSAGE", "")
            out.append(e)
        return out

    def entry(self, msg):
        """The entries with message `msg`, waited for (journald stores them asynchronously)."""
        return wait_until(lambda: [e for e in self.entries() if e.get("msg") == msg],
                          "an entry '%s'" % msg)

    def close(self):
        if self.running():
            self.proc.kill()
            self.proc.wait()
        self.errors.close()


def normalised(lines):
    return [TIME.sub('time="T" ', STAMP.sub("STAMP ", l)) for l in lines]


_reference = None


def reference_lines():
    """What a start without a display writes, stamps normalised."""
    global _reference
    if _reference is None:
        p = Panel({"DISPLAY": None, "WAYLAND_DISPLAY": None})
        try:
            assert p.wait() == 0, p.stderr()
            _reference = normalised(p.lines())
        finally:
            p.close()
    return _reference


def free_display():
    """A display name no X server here answers to (no socket, in the file system or abstract)."""
    with open("/proc/net/unix", encoding="utf-8") as f:
        taken = f.read()
    for n in range(5900, 6900):
        if not os.path.exists("/tmp/.X11-unix/X%d" % n) and "X11-unix/X%d\n" % n not in taken:
            return ":%d" % n
    raise AssertionError("no free display number")


class PanelCase(unittest.TestCase):
    def start(self, env=None, binary=BINARY):
        p = Panel(env, binary)
        self.addCleanup(p.close)
        return p

    def main_window(self, panel):
        return wait_until(lambda: windows(MAIN) or (not panel.running() and ["exited"]),
                          "the main window")[0]

    def after_report(self, panel):
        """The lines after the report; the lines before it must be a start's without display."""
        ref = reference_lines()
        got = normalised(panel.lines())
        self.assertEqual(got[:len(ref)], ref, panel.stderr())
        return panel.lines()[len(ref):]


class Report(PanelCase):
    def test_the_report_unchanged_then_the_main_window(self):
        p = self.start()
        self.assertNotEqual(self.main_window(p), "exited", p.stderr())
        os.kill(p.proc.pid, signal.SIGTERM)
        self.assertEqual(p.wait(), 0, p.stderr())
        self.after_report(p)
        self.assertTrue(p.stderr().endswith("\n"))


class Signals(PanelCase):
    def test_sigint_and_sigterm_close_the_windows_flush_and_end_with_0(self):
        for name in ("SIGTERM", "SIGINT"):
            with self.subTest(signal=name):
                p = self.start()
                self.assertNotEqual(self.main_window(p), "exited", p.stderr())
                os.kill(p.proc.pid, getattr(signal, name))
                self.assertEqual(p.wait(), 0, p.stderr())
                self.assertEqual(windows(MAIN), [])
                closing = p.entry("closing the panel")
                self.assertEqual([(e["level"], e["signal"]) for e in closing], [("info", name)])
                # The line was written whole and last (on standard error, where the journal is
                # not there).
                if not JOURNAL:
                    self.assertTrue(p.stderr().endswith('signal=%s\n' % name), p.stderr())


class WithoutTray(PanelCase):
    def test_closing_the_main_window_ends_the_program(self):
        p = self.start()
        window = self.main_window(p)
        self.assertNotEqual(window, "exited", p.stderr())
        press_ctrl_w(window)
        self.assertEqual(p.wait(), 0, p.stderr())
        self.assertEqual([e for e in p.entries() if e.get("level") == "error"], [])


class Watcher:
    """sni_watcher.py on the session bus; the item the panel registers with it."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "sni_watcher.py")],
                                     stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def item(self):
        """(bus name, object path) of the next item registered."""
        ready, _, _ = select.select([self.proc.stdout], [], [], TIMEOUT)
        assert ready, "no item registered with the watcher"
        line = self.proc.stdout.readline().split()
        assert line and line[0] == "item", line
        return line[1], line[2]

    def stop(self):
        """Ends the watcher, and returns once the bus has no owner of its name: the bus then has
        sent everyone NameOwnerChanged before it answers a later call."""
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=TIMEOUT)
        self.proc.stdout.close()
        wait_until(lambda: not self.bus.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", GLib.Variant("(s)", (WATCHER,)), None, Gio.DBusCallFlags.NONE,
            TIMEOUT * 1000, None).unpack()[0], "the watcher's name to have no owner")


class Item:
    def __init__(self, bus, name, path):
        self.bus, self.name, self.path = bus, name, path
        self.menu = self.property("Menu")

    def call(self, path, interface, method, args):
        return self.bus.call_sync(self.name, path, interface, method, args, None,
                                  Gio.DBusCallFlags.NONE, TIMEOUT * 1000, None).unpack()

    def property(self, name):
        return self.call(self.path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)))[0]

    def layout(self):
        """The menu's items that are not separators, as (id, label)."""
        _, (_, _, children) = self.call(self.menu, "com.canonical.dbusmenu", "GetLayout",
                                        GLib.Variant("(iias)", (0, -1, [])))
        return [(c[0], c[1].get("label", "")) for c in children
                if c[1].get("type") != "separator"]

    def click(self, label):
        ids = [i for i, l in self.layout() if l == label]
        assert len(ids) == 1, (label, self.layout())
        self.call(self.menu, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("i", 0), 0)))


class WithTray(PanelCase):
    def setUp(self):
        self.watcher = Watcher()
        self.addCleanup(self.watcher.stop)
        self.panel = self.start()
        try:
            where = self.watcher.item()
        except AssertionError as e:
            # What the panel said of its tray is what tells why.
            raise AssertionError("%s; the panel wrote:\n%s" % (e, self.panel.stderr())) from e
        self.item = Item(self.watcher.bus, *where)

    def test_the_menu_its_icon_and_a_task_opened_and_raised(self):
        self.assertEqual([l for _, l in self.item.layout()], ["Show panel"] + TASKS + ["Quit"])
        icon = self.item.property("IconName")
        theme = self.item.property("IconThemePath")
        self.assertEqual(icon, "control-panel")
        self.assertTrue(os.path.isfile(os.path.join(theme, "hicolor/scalable/apps", icon + ".svg")),
                        theme)
        self.item.click("Names")
        names = wait_until(lambda: windows("Names"), "the Names window")
        self.item.click("Names")
        # Raised, not made again: once the click after it has taken effect, still the one.
        self.item.click("Debug")
        wait_until(lambda: windows("Debug"), "the Debug window")
        self.assertEqual(windows("Names"), names)
        self.item.click("Quit")
        self.assertEqual(self.panel.wait(), 0, self.panel.stderr())

    def test_closing_the_main_window_hides_it_while_the_host_is_there(self):
        press_ctrl_w(self.main_window(self.panel))
        wait_until(lambda: not windows(MAIN), "the main window to go")
        self.item.layout()  # the panel still answers
        self.assertTrue(self.panel.running())
        self.item.click("Show panel")
        window = self.main_window(self.panel)
        # The host goes: closing the main window now ends the panel.
        self.watcher.stop()
        self.item.layout()
        press_ctrl_w(window)
        self.assertEqual(self.panel.wait(), 0, self.panel.stderr())

    def test_the_main_window_comes_back_when_the_host_goes(self):
        press_ctrl_w(self.main_window(self.panel))
        wait_until(lambda: not windows(MAIN), "the main window to go")
        self.item.layout()
        self.watcher.stop()
        press_ctrl_w(self.main_window(self.panel))
        self.assertEqual(self.panel.wait(), 0, self.panel.stderr())


class Refused(PanelCase):
    def test_a_display_that_refuses_one_error_line_and_status_1(self):
        runtime = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, runtime)
        cases = [
            ({"DISPLAY": free_display(), "WAYLAND_DISPLAY": None}, "display"),
            ({"DISPLAY": None, "WAYLAND_DISPLAY": "panel-test-no-compositor",
              "GDK_BACKEND": None, "XDG_RUNTIME_DIR": runtime}, "wayland_display"),
        ]
        for env, field in cases:
            with self.subTest(field=field):
                p = self.start(env)
                self.assertEqual(p.wait(), 1, p.stderr())
                after = self.after_report(p)
                self.assertEqual(len(after), 0 if JOURNAL else 1, after)
                errors = [e for e in p.entries() if e.get("level") == "error"]
                self.assertEqual(len(errors), 1, errors)
                self.assertEqual(errors[0]["msg"], "the display refused the panel's windows")
                name = env["DISPLAY"] or env["WAYLAND_DISPLAY"]
                self.assertEqual(errors[0][field], name)
                self.assertIn("reason", errors[0])


class Module(PanelCase):
    def tree(self, module):
        """A copy of the program whose module (at its place) is `module` (None: no module)."""
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        binary = os.path.join(root, "bin", "control-panel")
        os.makedirs(os.path.dirname(binary))
        shutil.copy2(BINARY, binary)
        if module is not None:
            path = os.path.normpath(os.path.join(os.path.dirname(binary), MODULE_PATH))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if isinstance(module, bytes):
                with open(path, "wb") as f:
                    f.write(module)
            else:
                shutil.copy2(module, path)
        return binary

    def test_a_module_that_cannot_run_one_error_line_and_status_1(self):
        cases = [
            ("missing", None, "the panel's windows cannot be loaded", "reason"),
            ("not a shared object", b"not an ELF file\n", "the panel's windows cannot be loaded",
             "reason"),
            ("no entry point", "/lib/x86_64-linux-gnu/libz.so.1",
             "the panel's windows cannot be loaded", "reason"),
            ("a state of its own", SPLIT_MODULE,
             "the panel's windows module does not share the program's state", "object"),
        ]
        for what, module, msg, field in cases:
            with self.subTest(what):
                p = self.start(binary=self.tree(module))
                self.assertEqual(p.wait(), 1, p.stderr())
                self.after_report(p)
                errors = [e for e in p.entries() if e.get("level") == "error"]
                self.assertEqual([e["msg"] for e in errors], [msg], p.stderr())
                self.assertTrue(errors[0]["module"].endswith("/panel-windows.so"), errors[0])
                self.assertTrue(errors[0][field], errors[0])
                self.assertEqual(windows(MAIN), [])


if __name__ == "__main__":
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS") or \
            shutil.which("xdotool") is None:
        print("windows_test: skipped: needs a display, a session bus and xdotool", file=sys.stderr)
        sys.exit(77)
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
