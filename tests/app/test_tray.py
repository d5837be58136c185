"""The tray icon's menu as the desktop's tray host sees it, read and clicked over D-Bus."""

import glob
import os
import signal
import time
import unittest

import harness as h
from apptest import ProgramCase, TITLE, hanging_colima, session

SEPARATOR = ("separator", "", True)
MENU_AT_START = [
    ("standard", "Colima: checking\u2026", False),
    ("standard", "Docker: checking\u2026", False),
    SEPARATOR,
    ("standard", "Start Colima", False),
    ("standard", "Stop Colima", False),
    ("standard", "Restart Colima", False),
    SEPARATOR,
    ("standard", "Show Colima Vindle", True),
    SEPARATOR,
    ("standard", "Quit Colima Vindle", True),
]


def shape(menu):
    return [(e["type"], e["label"] if e["type"] != "separator" else "", e["enabled"]) for e in menu]


class Tray(ProgramCase):
    before_start = staticmethod(hanging_colima)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tray = cls.session.tray()
        cls.menu_at_start = shape(cls.tray.layout())

    def test_menu_right_after_start(self):
        self.assertEqual(self.menu_at_start, MENU_AT_START)

    def test_quit_has_ctrl_q(self):
        self.assertEqual(self.tray.entry("Quit Colima Vindle").get("shortcut"), [["Control", "q"]])

    def test_icon_is_the_44px_house_in_a_private_file(self):
        path = self.tray.icon_file()
        self.assertTrue(os.path.isfile(path), path)
        self.assertEqual(os.stat(path).st_mode & 0o022, 0, "writable by others")
        with open(path, "rb") as f:
            width, height, _colour, rows = h.read_png(f.read())
        self.assertEqual((width, height), (44, 44))
        accent = (0x2E, 0x8B, 0xF0, 255)
        cases = [  # (row, column, what is there)
            (2, 2, "background"), (8, 22, "roof"), (20, 22, "roof"), (12, 30, "chimney"),
            (30, 8, "body"), (36, 36, "body"), (35, 22, "door"), (31, 12, "window"), (31, 32, "window"),
            (40, 22, "background"),
        ]
        for row, col, what in cases:
            with self.subTest(row=row, col=col, what=what):
                px = rows[row][col]
                if what in ("background", "door", "window"):
                    self.assertEqual(px[3], 0, px)
                else:
                    self.assertEqual(px, accent)

    def test_show_brings_a_hidden_window_back(self):
        window = self.session.window(TITLE)
        reply = self.page.invoke("plugin:window|hide", {"label": "main"})
        self.assertTrue(reply.get("ok"), reply)
        h.wait_until(lambda: not _viewable(self.session, window.id), h.CALL_TIMEOUT, "the window to be hidden")

        self.tray.click(self.tray.entry("Show Colima Vindle")["id"])
        h.wait_until(lambda: _viewable(self.session, window.id), h.CALL_TIMEOUT, "the window to be shown")
        h.wait_until(lambda: _has_focus(self.session, window.id), h.CALL_TIMEOUT, "the window to take the focus")

    def test_status_lines_do_nothing_when_clicked(self):
        before = shape(self.tray.layout())
        for label in ("Colima: checking\u2026", "Docker: checking\u2026"):
            self.tray.click(self.tray.entry(label)["id"])
        time.sleep(0.5)
        self.assertTrue(self.session.running())
        self.assertEqual(shape(self.tray.layout()), before)


def _viewable(session, wid):
    from Xlib import X
    w = session.x().create_resource_object("window", wid)
    return w.get_attributes().map_state == X.IsViewable


def _has_focus(session, wid):
    d = session.x()
    focus = d.get_input_focus().focus
    while focus and not isinstance(focus, int):
        if focus.id == wid:
            return True
        tree = focus.query_tree()
        if tree.parent is None or tree.parent.id == tree.root.id:
            return False
        focus = tree.parent
    return False


class Quit(unittest.TestCase):
    def test_quit_ends_the_program_with_status_0(self):
        with session(before_start=hanging_colima) as s:
            s.window(TITLE)
            tray = s.tray()
            icon = tray.icon_file()
            self.assertTrue(os.path.isfile(icon))
            tray.click(tray.entry("Quit Colima Vindle")["id"])
            self.assertEqual(s.wait(), 0, s.describe())
            self.assertEqual(s.stderr().count("Failed"), 0, s.describe())
            self.assertFalse(os.path.exists(icon), "the tray icon's temporary file is left behind")

    def test_a_signal_to_end_ends_it_as_quit_does(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name), session(before_start=hanging_colima) as s:
                s.window(TITLE)
                icon = s.tray().icon_file()
                self.assertTrue(os.path.isfile(icon))
                s.proc.send_signal(sig)
                self.assertEqual(s.wait(), 0, s.describe())
                self.assertEqual(glob.glob(os.path.join(s.tmpdir, "colima-vindle-tray-*")), [],
                                 "the tray's temporary folder is left behind")


if __name__ == "__main__":
    unittest.main()
