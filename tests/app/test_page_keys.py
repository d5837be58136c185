"""The page's keyboard in the running program, with real key presses (XTEST through xdotool) into
the window: the settings dialog keeps Tab and Shift+Tab inside, a collapsed Compose group opens
from the keyboard; and a crash-looping container is removed from the page against a real engine."""

import unittest

import engine as docker
import harness as h
from apptest import ProgramCase, TITLE

# Every key that reaches the page, as the page sees it.
RECORD_KEYS = """
window.__keys = [];
window.addEventListener('keydown', (e) => {
  window.__keys.push({key: e.key, code: e.code, keyCode: e.keyCode, shift: e.shiftKey});
}, true);
return true;
"""

FOCUSED = """(() => {
  const el = document.activeElement;
  return {
    inDialog: !!el?.closest('[role=dialog]'),
    name: el?.getAttribute('aria-label') ?? el?.textContent?.trim() ?? '',
    tag: el?.tagName ?? null,
  };
})()"""


class KeyboardCase(ProgramCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page.run(RECORD_KEYS)
        cls.window_id = str(cls.session.window(TITLE).id)

    def press(self, key):
        """One real key press into the window; returns how the page saw it."""
        seen = self.page.eval("window.__keys.length")
        self.session.run_tool(["xdotool", "windowfocus", "--sync", self.window_id])
        self.session.run_tool(["xdotool", "key", "--clearmodifiers", key])
        # The key itself, not the modifier pressed before it.
        pressed = f"window.__keys.slice({seen}).find(k => !['Shift', 'Control', 'Alt'].includes(k.key))"
        got = self.page.wait_for(pressed, timeout=10, what=f"the page to see {key}")
        # Whatever the key set off has been drawn by the next frame.
        self.page.await_("new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(true))))")
        return got

    def focused(self):
        return self.page.eval(FOCUSED)


class SettingsDialogKeys(KeyboardCase):
    env = {"DOCKER_HOST": f"tcp://127.0.0.1:{h.free_port()}"}

    def test_tab_and_shift_tab_stay_inside_and_closing_gives_focus_back(self):
        self.page.eval("location.hash = '#/images'")
        self.page.wait_for("document.querySelector('main h1')?.textContent === 'Images'", what="the images page")
        self.page.eval("(() => { const b = [...document.querySelectorAll('aside button')]"
                       ".find(b => b.textContent === 'Settings'); b.focus(); b.click(); return true; })()")
        self.page.wait_for("document.querySelector('[role=dialog]')?.getAttribute('aria-labelledby') != null",
                           what="the settings dialog")
        self.assertEqual(self.page.eval("document.getElementById(document.querySelector('[role=dialog]')"
                                        ".getAttribute('aria-labelledby')).textContent"), "Settings")
        self.assertEqual(self.focused(), {"inDialog": True, "name": "", "tag": "INPUT"})

        walk = []
        for key in ["Tab", "Tab", "Tab", "Tab", "Tab", "shift+Tab", "shift+Tab", "shift+Tab"]:
            seen = self.press(key)
            at = self.focused()
            with self.subTest(key=key, step=len(walk)):
                self.assertTrue(at["inDialog"], f"{key} ({seen}) took focus out to {at}")
            walk.append(at["name"])
            if key == "shift+Tab":
                # This web view's own name for it; the dialog must not depend on the key name.
                print(f"\nShift+Tab reached the page as {seen}")
                self.assertEqual((seen["code"], seen["keyCode"], seen["shift"]), ("Tab", 9, True))
        self.assertEqual(walk, ["Detect automatically", "Cancel", "Save", "Close settings", "",
                                "Close settings", "Save", "Cancel"])

        # Enter presses the focused Cancel; nothing behind the layer sees it.
        self.press("Return")
        self.page.wait_for("document.querySelector('[role=dialog]') == null", timeout=10, what="the dialog closed")
        self.assertEqual(self.page.eval("location.hash"), "#/images")
        self.assertEqual(self.focused()["name"], "Settings")


REASON = docker.unavailable()
GROUP = [f"blog-worker-{i}" for i in range(1, 7)]  # more than five: the group starts collapsed

ROW = ("[...document.querySelectorAll('tbody tr')].find(tr => tr.querySelector('.font-medium')"
       "?.textContent === %r)")
TOGGLE = "document.querySelector('[data-project=blog] button')"


@unittest.skipIf(REASON, REASON)
class ContainersWithEngine(KeyboardCase):
    @classmethod
    def setUpClass(cls):
        cls.engine = docker.Engine()
        cls.addClassCleanup(cls.engine.close)
        cls.engine.start()
        cls.engine.create(GROUP, labels={"com.docker.compose.project": "blog"}, image=docker.SMALL_IMAGE)
        # Exits at once and is started again and again: the engine keeps it "restarting".
        cls.crashy = cls.engine.request("POST", "/containers/create?name=crashy", {
            "Image": docker.IMAGE, "Cmd": ["sh", "-c", "echo crashing; exit 1"],
            "HostConfig": {"RestartPolicy": {"Name": "always"}}})["Id"]
        cls.engine.request("POST", f"/containers/{cls.crashy}/start")
        h.wait_until(lambda: cls.engine.state("crashy") == "restarting", 60, "crashy restarting in the engine")
        cls.env = cls.engine.env()
        super().setUpClass()
        cls.page.eval("location.hash = '#/containers'")
        cls.page.wait_for(f"!!({ROW % 'crashy'})", what="the containers page with crashy")

    def test_a_collapsed_group_opens_and_closes_with_enter_and_space(self):
        self.assertEqual(self.page.eval(f"{TOGGLE}.getAttribute('aria-expanded')"), "false")
        self.page.eval(f"{TOGGLE}.focus()")
        self.press("Return")
        self.page.wait_for(f"!!({ROW % GROUP[0]})", timeout=10, what="the group's rows")
        self.assertEqual(self.page.eval(f"{TOGGLE}.getAttribute('aria-expanded')"), "true")
        self.assertTrue(self.page.eval(f"document.activeElement === {TOGGLE}"))
        # Tab reaches the first row's buttons, named by the container they act on.
        self.press("Tab")
        self.assertEqual(self.focused()["name"], f"View logs of {GROUP[0]}")
        self.press("shift+Tab")
        self.press("space")
        self.page.wait_for(f"!({ROW % GROUP[0]})", timeout=10, what="the group closed")
        self.assertEqual(self.page.eval(f"{TOGGLE}.getAttribute('aria-expanded')"), "false")

    def test_a_restarting_container_is_removed(self):
        # Without force the engine refuses it, which is what the page must not send.
        with self.assertRaisesRegex(AssertionError, "409"):
            self.engine.request("DELETE", f"/containers/{self.crashy}")
        self.page.wait_for(f"({ROW % 'crashy'})?.textContent.includes('restarting')", timeout=30,
                           what="the row showing restarting")
        self.page.eval(f"({ROW % 'crashy'}).querySelector('[title=Remove]').click()")
        self.page.wait_for(f"(() => {{ const b = [...({ROW % 'crashy'}).querySelectorAll('button')]"
                           f".find(b => b.textContent === 'Confirm'); b?.click(); return !!b; }})()",
                           what="the confirmation")
        h.wait_until(lambda: self.engine.state("crashy") is None, 30, "crashy removed from the engine")
        self.page.wait_for(f"!({ROW % 'crashy'})", timeout=30, what="the list without crashy")


if __name__ == "__main__":
    unittest.main()
