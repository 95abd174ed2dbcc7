"""control-panel's windows as a screen reader and a keyboard user meet them, through AT-SPI.

    panel_access_test.py <control-panel> <atspi-walk> [CASE...]

Run beside a private X server and a private accessibility bus (scripts/with-display
scripts/with-atspi /usr/bin/python3 panel_access_test.py ...). CASE names the unittest classes
or cases to run (all of them by default):

  Keyboard      every control of every window named (scripts/atspi-walk --require-names); each
                main-window button's mnemonic its own, and Alt with it opening its task; Tab
                going through the buttons in the order they are laid out; Escape closing a task
                window and nothing else.
  HostChanges   the main window kept current by the watcher: an address and a link added and
                taken away while the program runs show in the texts a screen reader reads. It
                changes the network, so it runs only in a network namespace of its own
                (scripts/in-netns outside the display and the buses: PANEL_E2E_NETNS=1).

Windows get the X focus from xdotool (there is no window manager) and every key is a real X key
press. Exit status 0 when every case passed, 1 otherwise, 77 (skipped) without a display, an
accessibility bus, pyatspi or xdotool.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

try:
    import pyatspi
except ImportError:
    pyatspi = None

BINARY = os.environ.get("PANEL_E2E_CONTROL_PANEL") or sys.argv[1]
WALKER = sys.argv[2]
APP = "control-panel"
MAIN = "Control Panel"
TASKS = ["Names", "DNS update", "Resets", "SSH", "Web", "Terminal", "Debug"]
TIMEOUT = 30  # seconds for anything to happen, generous for a loaded machine


def wait_until(condition, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def children(node):
    out = []
    try:
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                out.append(child)
    except Exception:
        pass
    return out


def has_state(node, state):
    try:
        return node.getState().contains(state)
    except Exception:
        return False


def descendants(node, role):
    """The nodes under node (node included) of `role`, in the tree's order."""
    out = []
    stack = [node]
    while stack:
        n = stack.pop()
        try:
            if n.getRole() == role:
                out.append(n)
        except Exception:
            continue
        stack.extend(reversed(children(n)))
    return out


def x_windows(title):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=False)
    return r.stdout.split()


def keys(*names):
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(names), check=True,
                   timeout=TIMEOUT)


class Panel:
    """control-panel running, standard error in a file, seen on the accessibility bus."""

    def __init__(self):
        self.errors = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([BINARY], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.errors)
        self.app = wait_until(self.find_app, "control-panel on the accessibility bus")

    def find_app(self):
        if self.proc.poll() is not None:
            raise AssertionError("control-panel ended: " + self.stderr())
        for app in children(pyatspi.Registry.getDesktop(0)):
            try:
                if app.name == APP and app.get_process_id() == self.proc.pid:
                    return app
            except Exception:
                continue
        return None

    def frames(self):
        return {f.name: f for f in children(self.app)
                if f.getRole() == pyatspi.ROLE_FRAME and has_state(f, pyatspi.STATE_SHOWING)}

    def frame(self, title):
        return wait_until(lambda: self.frames().get(title), "the window " + title)

    def focus(self, title):
        """Gives the window the X focus, and waits until its toolkit says it is the active one
        (so that keys pressed next go to it)."""
        frame = self.frame(title)
        window = wait_until(lambda: x_windows(title), "the X window " + title)[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=TIMEOUT)
        wait_until(lambda: has_state(frame, pyatspi.STATE_ACTIVE), title + " to be active")
        return frame

    def stderr(self):
        self.errors.seek(0)
        return self.errors.read().decode("utf-8", "replace")

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.errors.close()


def buttons(frame):
    return descendants(frame, pyatspi.ROLE_PUSH_BUTTON)


def focused_name(frame):
    found = [n.name for n in descendants(frame, pyatspi.ROLE_PUSH_BUTTON)
             if has_state(n, pyatspi.STATE_FOCUSED)]
    return found[0] if len(found) == 1 else None


def mnemonic(button):
    """The key of the button's mnemonic as a screen reader announces it: "<Alt>n" gives "n"."""
    action = button.queryAction()
    for i in range(action.nActions):
        binding = action.getKeyBinding(i)
        m = re.match(r"^<Alt>(\S+)$", binding.split(";")[0])
        if m:
            return m.group(1)
    return None


class PanelCase(unittest.TestCase):
    def start(self):
        p = Panel()
        self.addCleanup(p.close)
        return p


class Keyboard(PanelCase):
    def test_every_control_is_named_in_every_window(self):
        p = self.start()
        main = p.frame(MAIN)
        self.assertEqual([b.name for b in buttons(main)], TASKS)
        for button in buttons(main):
            button.queryAction().doAction(0)  # as a screen reader presses it
        for task in TASKS:
            p.frame(task)
        r = subprocess.run([WALKER, "--app", APP, "--all-pages", "--require-names"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           timeout=TIMEOUT * 4, check=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        walked = r.stdout.splitlines()
        for title in [MAIN] + TASKS:
            self.assertIn('frame "%s"' % title, walked)

    def test_each_button_has_a_mnemonic_of_its_own_that_opens_its_task(self):
        p = self.start()
        main = p.frame(MAIN)
        keys_of = {b.name: mnemonic(b) for b in buttons(main)}
        self.assertEqual(sorted(keys_of), sorted(TASKS))
        self.assertNotIn(None, keys_of.values(), keys_of)
        self.assertEqual(len(set(k.lower() for k in keys_of.values())), len(TASKS), keys_of)
        for task in TASKS:
            p.focus(MAIN)
            keys("alt+" + keys_of[task])
            p.frame(task)

    def test_tab_goes_through_the_buttons_as_they_are_laid_out(self):
        p = self.start()
        main = p.focus(MAIN)
        # The first control has the focus on the window's first showing, and each Tab moves it to
        # the next one to its right; Shift+Tab comes back.
        wait_until(lambda: focused_name(main) == TASKS[0], "the first button to have the focus")
        for task in TASKS[1:]:
            keys("Tab")
            wait_until(lambda: focused_name(main) == task, task + " to have the focus")
        for task in reversed(TASKS[:-1]):
            keys("shift+Tab")
            wait_until(lambda: focused_name(main) == task, task + " to have the focus again")

    def test_escape_closes_a_task_window_and_nothing_else(self):
        p = self.start()
        main = p.frame(MAIN)
        buttons(main)[0].queryAction().doAction(0)
        p.focus(TASKS[0])
        keys("Escape")
        wait_until(lambda: TASKS[0] not in p.frames(), "the task window to close")
        self.assertIn(MAIN, p.frames())
        # In the main window Escape is no close: without a tray host that would end the program.
        p.focus(MAIN)
        keys("Escape")
        buttons(main)[-1].queryAction().doAction(0)
        p.frame(TASKS[-1])
        self.assertIsNone(p.proc.poll(), p.stderr())


def texts(frame):
    return [label.name for label in descendants(frame, pyatspi.ROLE_LABEL)]


def ip(*words):
    subprocess.run(["ip"] + list(words), check=True, timeout=TIMEOUT)


@unittest.skipUnless(os.environ.get("PANEL_E2E_NETNS") == "1",
                     "changes the network: only in a network namespace of its own")
class HostChanges(PanelCase):
    def test_addresses_and_links_show_as_they_change(self):
        p = self.start()
        main = p.frame(MAIN)
        address = "192.0.2.77/24"
        self.assertNotIn("v0", texts(main))
        self.assertFalse([t for t in texts(main) if address in t])

        ip("address", "add", address, "dev", "lo")
        shown = wait_until(lambda: [t for t in texts(main) if address in t],
                           "the new address in the main window")
        self.assertEqual(len(shown), 1)
        self.assertIn("127.0.0.1/8", shown[0])  # lo's own addresses, in the same text

        ip("link", "add", "v0", "type", "veth", "peer", "name", "v1")
        wait_until(lambda: "v0" in texts(main) and "v1" in texts(main), "the new links")
        ip("address", "add", "198.51.100.7/25", "dev", "v0")
        wait_until(lambda: "198.51.100.7/25" in texts(main), "v0's address")

        ip("address", "del", address, "dev", "lo")
        ip("link", "del", "v0")
        wait_until(lambda: not [t for t in texts(main) if address in t or t in ("v0", "v1")],
                   "what was taken away to go")

        # Each change logged by the watcher through the default structured logger.
        logged = [l for l in p.stderr().splitlines() if 'msg="host changed"' in l]
        for fields in ("address=%s event=address-added ifname=lo" % address,
                       "event=link-added ifname=v0",
                       "address=198.51.100.7/25 event=address-added ifname=v0",
                       "address=%s event=address-removed ifname=lo" % address,
                       "event=link-removed ifname=v0"):
            self.assertTrue([l for l in logged if l.endswith(" " + fields)], (fields, logged))


if __name__ == "__main__":
    if pyatspi is None:
        print("panel_access_test: skipped: pyatspi is not installed (python3-pyatspi)",
              file=sys.stderr)
        sys.exit(77)
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS") or \
            shutil.which("xdotool") is None:
        print("panel_access_test: skipped: needs a display, a session bus and xdotool",
              file=sys.stderr)
        sys.exit(77)
    result = unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
