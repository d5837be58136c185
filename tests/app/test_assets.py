"""The embedded page assets as the page itself fetches them from the program's scheme."""

import json
import struct
import unittest

from apptest import ProgramCase, TITLE

FETCH = """
const r = await fetch(%s);
const bytes = new Uint8Array(await r.arrayBuffer());
const h = {};
r.headers.forEach((v, k) => { h[k] = v; });
return {status: r.status, headers: h, size: bytes.length, head: Array.from(bytes.slice(0, 32)),
        text: new TextDecoder().decode(bytes)};
"""


def essence(content_type):
    return (content_type or "").split(";")[0].strip().lower()


class Assets(ProgramCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.script = cls.page.eval("document.querySelector('script[type=module][src]')?.getAttribute('src')")
        cls.style = cls.page.eval("document.querySelector('link[rel=stylesheet][href]')?.getAttribute('href')")

    def fetch(self, path):
        return self.page.run(FETCH % json.dumps(path))

    def test_the_document_names_one_script_and_one_stylesheet(self):
        self.assertRegex(self.script or "", r"^/assets/[\w-]+\.js$")
        self.assertRegex(self.style or "", r"^/assets/[\w-]+\.css$")
        self.assertEqual(self.page.eval("document.title"), TITLE)
        self.assertEqual(self.page.eval("document.querySelectorAll('script[src], link[rel=stylesheet]').length"), 2)

    def test_served_with_the_content_type_of_their_extension(self):
        cases = [
            ("/index.html", {"text/html"}),
            (self.script, {"text/javascript", "application/javascript"}),
            (self.style, {"text/css"}),
            ("/vindle.svg", {"image/svg+xml"}),
            ("/logo.png", {"image/png"}),
        ]
        for path, types in cases:
            with self.subTest(path=path):
                r = self.fetch(path)
                self.assertEqual(r["status"], 200)
                self.assertGreater(r["size"], 0)
                self.assertIn(essence(r["headers"].get("content-type")), types, r["headers"])

    def test_index_is_the_start_document(self):
        text = self.fetch("/index.html")["text"]
        self.assertIn('id="root"', text)
        self.assertIn(f"<title>{TITLE}</title>", text)
        self.assertIn(self.script, text)
        self.assertIn(self.style, text)

    def test_the_script_ran_and_rendered(self):
        self.page.wait_for("document.getElementById('root')?.childElementCount > 0", what="the first render")

    def test_logo_is_a_1024_square_rgba_png(self):
        r = self.fetch("/logo.png")
        head = bytes(r["head"])
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(head[12:16], b"IHDR")
        width, height, depth, colour = struct.unpack(">IIBB", head[16:26])
        self.assertEqual((width, height, depth, colour), (1024, 1024, 8, 6))
        decoded = self.page.run("const b = await createImageBitmap(await (await fetch('/logo.png')).blob());"
                                "return [b.width, b.height];")
        self.assertEqual(decoded, [1024, 1024])

    def test_page_icon_is_svg(self):
        r = self.fetch("/vindle.svg")
        root = self.page.eval("new DOMParser().parseFromString(%s, 'image/svg+xml').documentElement.nodeName"
                              % json.dumps(r["text"]))
        self.assertEqual(root, "svg")
        self.assertEqual(self.page.eval("document.querySelector('link[rel=icon]')?.getAttribute('href')"), "/vindle.svg")

    def test_no_content_security_policy(self):
        for path in ("/index.html", self.script, self.style, "/vindle.svg", "/logo.png"):
            with self.subTest(path=path):
                headers = self.fetch(path)["headers"]
                self.assertNotIn("content-security-policy", headers)
                self.assertNotIn("content-security-policy-report-only", headers)
        metas = self.page.eval("[...document.querySelectorAll('meta[http-equiv]')]"
                               ".map(m => m.httpEquiv.toLowerCase())")
        self.assertNotIn("content-security-policy", metas)
        # What a policy would stop: an inline script and eval.
        ran = self.page.run("const s = document.createElement('script');"
                            "s.textContent = 'window.__inlineRan = new Function(\"return 42\")()';"
                            "document.head.appendChild(s); return window.__inlineRan;")
        self.assertEqual(ran, 42)


if __name__ == "__main__":
    unittest.main()
