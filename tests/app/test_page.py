"""The page inside the program, on the real road to the backend. The sidebar, its links and the
Docker indicator are checked by the page's own app tests (page/tests/app); here what they leave."""

import unittest

from apptest import ProgramCase


class Page(ProgramCase):
    def test_logo_is_shown_at_24_px(self):
        size = self.page.wait_for("(() => { const i = document.querySelector('aside img');"
                                  " return i && i.complete && [i.getAttribute('src'),"
                                  " i.getBoundingClientRect().width, i.getBoundingClientRect().height]; })()",
                                  what="the sidebar logo")
        self.assertEqual(size, ["/logo.png", 24, 24])

    def test_host_check_reached_the_backend(self):
        self.assertEqual(self.page.wait_for("document.body.dataset.os"), "linux")


if __name__ == "__main__":
    unittest.main()
