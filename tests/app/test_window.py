"""The window "main" as the desktop sees it, and closing it."""

import os
import unittest

from apptest import ProgramCase, TITLE, session


class Window(ProgramCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.window = cls.session.window(TITLE)

    def test_title(self):
        self.assertEqual(self.window.name(), TITLE)

    def test_opens_at_its_size(self):
        self.assertEqual(self.window.geometry(), (1200, 780))

    def test_size_limits(self):
        hints = self.window.normal_hints()
        self.assertEqual(hints.get("minimum"), (900, 600))
        # A maximum (GTK sets max = min = size for a window that cannot be resized) must not be there.
        self.assertNotIn("maximum", hints)

    def test_icon(self):
        icons = self.window.icons()
        sizes = [(w, hgt) for w, hgt, _ in icons]
        self.assertIn((32, 32), sizes)
        for w, hgt, pixels in icons:
            if (w, hgt) == (32, 32):
                opaque = sum(1 for p in pixels if p >> 24)
                self.assertGreater(opaque, 0, "the 32 x 32 icon is fully transparent")


class Closing(unittest.TestCase):
    def test_closing_the_window_ends_the_program_with_status_0(self):
        with session() as s:
            window = s.window(TITLE)
            icon = s.tray().icon_file()  # the tray icon does not keep the program alive
            window.request_close()
            self.assertEqual(s.wait(), 0, s.describe())
            self.assertFalse(os.path.exists(icon), "the tray icon's temporary file is left behind")


if __name__ == "__main__":
    unittest.main()
