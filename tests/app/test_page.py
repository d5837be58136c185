"""The page inside the program, on the real road to the backend (no engine, no colima)."""

import json
import unittest

from apptest import ProgramCase

NAV = [("#/dashboard", "Dashboard"), ("#/containers", "Containers"), ("#/images", "Images"), ("#/volumes", "Volumes")]


class Page(ProgramCase):
    def setUp(self):
        self.page.wait_for("document.querySelector('aside nav a') !== null", what="the sidebar")

    def sidebar(self):
        return self.page.eval("""(() => {
            const aside = document.querySelector('aside');
            const logo = aside.querySelector('img');
            return {
              brand: aside.querySelector('span').textContent,
              logo: logo && [logo.getAttribute('src'), logo.getBoundingClientRect().width, logo.getBoundingClientRect().height],
              links: [...aside.querySelectorAll('nav a')].map(a => [a.getAttribute('href'), a.textContent,
                                                                    a.getAttribute('aria-current') === 'page']),
            };
        })()""")

    def test_sidebar_brand_and_links(self):
        bar = self.sidebar()
        self.assertEqual(bar["brand"], "Colima Vindle")
        self.assertEqual(bar["logo"], ["/logo.png", 24, 24])
        self.assertEqual([(href, text) for href, text, _ in bar["links"]], NAV)

    def test_links_change_the_hash_and_the_current_marking(self):
        for href, label in [*NAV[1:], NAV[0]]:
            with self.subTest(link=label):
                self.page.eval(f"document.querySelector('aside nav a[href={json.dumps(href)}]').click(), 1")
                self.page.wait_for(f"location.hash === {json.dumps(href)}", what=f"the hash {href}")
                current = self.page.wait_for(
                    "(() => { const c = [...document.querySelectorAll('aside nav a[aria-current=page]')];"
                    f" return c.length === 1 && c[0].getAttribute('href') === {json.dumps(href)} && c[0].textContent; }})()",
                    what=f"{label} marked as current")
                self.assertEqual(current, label)

    def test_host_check_reached_the_backend(self):
        self.assertEqual(self.page.wait_for("document.body.dataset.os"), "linux")

    def test_docker_indicator_without_an_engine(self):
        text = self.page.wait_for(
            "(() => { const t = document.querySelector('aside').textContent;"
            " return t.includes('Docker unreachable') && 'Docker unreachable'; })()",
            what="the Docker indicator")
        self.assertEqual(text, "Docker unreachable")
        self.assertNotIn("Docker connected", self.page.eval("document.querySelector('aside').textContent"))


if __name__ == "__main__":
    unittest.main()
