"""The containers page in the running program against a real engine holding a thousand containers:
the table draws only the rows around the view, scrolls to the last row, and that row's actions
reach the engine."""

import time
import unittest

import engine as docker
import harness as h
from apptest import ProgramCase

REASON = docker.unavailable()

SHOP = [f"shop-{i}" for i in range(8)]  # one Compose project, big enough to start collapsed
# Sorted by name the busybox containers come last; the rest are only listed, never run.
LISTED = [f"box-{i:04d}" for i in range(988)]
RUNNABLE = [f"box-{i:04d}" for i in range(988, 992)]
TOTAL = len(SHOP) + len(LISTED) + len(RUNNABLE)

AREA = "document.querySelector('thead').closest('.overflow-auto')"
ROWS = "[...document.querySelectorAll('tbody tr')].filter(tr => !tr.hasAttribute('aria-hidden'))"
ROW = ROWS + ".find(tr => tr.querySelector('.font-medium')?.textContent === %r)"


@unittest.skipIf(REASON, REASON)
class ContainersPage(ProgramCase):
    @classmethod
    def setUpClass(cls):
        cls.engine = docker.Engine()
        cls.addClassCleanup(cls.engine.close)
        cls.engine.start()
        started = time.monotonic()
        cls.engine.create(SHOP, labels={"com.docker.compose.project": "shop"}, image=docker.SMALL_IMAGE)
        cls.engine.create(LISTED, image=docker.SMALL_IMAGE)
        cls.engine.create(RUNNABLE)
        print(f"\n{TOTAL} containers created in {time.monotonic() - started:.1f} s")
        cls.env = cls.engine.env()
        super().setUpClass()
        cls.page.eval("location.hash = '#/containers'")
        cls.page.wait_for(f"document.body.textContent.includes('0 running · {TOTAL} total')",
                          what="the containers page with the whole list")

    def drawn(self):
        return self.page.eval(f"{ROWS}.map(tr => tr.dataset.project ?? (tr.querySelector('.font-medium') ?? tr).textContent.trim())")

    def test_1_only_rows_around_the_view_are_drawn(self):
        drawn = self.drawn()
        # The collapsed group first, then the first ungrouped rows: a window, not the thousand.
        self.assertEqual(drawn[:3], ["shop", "Ungrouped", "box-0000"])
        self.assertLess(len(drawn), 80)
        self.assertEqual(self.page.eval("document.querySelector('[data-project=shop] button')"
                                        ".getAttribute('aria-expanded')"),
                         "false")

    def test_2_the_last_row_is_reached_and_its_actions_work(self):
        last = RUNNABLE[-1]
        self.page.eval(f"{AREA}.scrollTo(0, {AREA}.scrollHeight)")
        self.page.wait_for(f"!!({ROW % last})", what="the last row drawn")
        self.assertEqual(self.drawn()[-1], last)
        self.assertLess(len(self.drawn()), 80)
        head = self.page.eval(f"document.querySelector('thead th').getBoundingClientRect().top"
                              f" - {AREA}.getBoundingClientRect().top")
        self.assertEqual(round(head), 0)

        self.page.eval(f"({ROW % last}).querySelector('[title=Start]').click()")
        h.wait_until(lambda: self.engine.state(last) == "running", 30, f"{last} running in the engine")
        self.page.wait_for(f"({ROW % last})?.querySelector('[title=Stop]') != null", what="the row showing it running")
        self.page.wait_for(f"document.body.textContent.includes('1 running · {TOTAL} total')")

        # A running container is killed and removed at the confirmation.
        self.page.eval(f"({ROW % last}).querySelector('[title=Remove]').click()")
        self.page.wait_for(f"(() => {{ const b = [...({ROW % last}).querySelectorAll('button')]"
                           f".find(b => b.textContent === 'Confirm'); b?.click(); return !!b; }})()",
                           what="the confirmation")
        h.wait_until(lambda: self.engine.state(last) is None, 30, f"{last} removed from the engine")
        self.page.wait_for(f"document.body.textContent.includes('0 running · {TOTAL - 1} total')",
                           what="the list without it")
        self.assertEqual(self.drawn()[-1], RUNNABLE[-2])


if __name__ == "__main__":
    unittest.main()
