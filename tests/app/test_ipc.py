"""The road between page and backend: the permission gate, events, and the command dispatch."""

import json
import time
import unittest

import harness as h
from apptest import ProgramCase, TITLE, events, hanging_colima, listen


def acl_text(name):
    return f"Command {name} not allowed by ACL"


class PermissionGate(ProgramCase):
    def test_shell_commands_outside_the_grant_are_refused(self):
        cases = [
            ("plugin:window|close", {"label": "main"}),
            ("plugin:shell|execute", {"program": "sh", "args": ["-c", "touch /tmp/vindle-should-not-exist"]}),
            ("plugin:shell|spawn", {"program": "sh", "args": []}),
            ("plugin:window|set_size", {"label": "main", "value": {"Logical": {"width": 300, "height": 300}}}),
            ("plugin:webview|print", {"label": "main"}),
            ("plugin:opener|open_path", {"path": "/"}),
            ("plugin:app|app_hide", {}),
            ("plugin:window|Start_dragging", {"label": "main"}),  # names match exactly
            ("plugin:nowhere|nothing", {}),
        ]
        for name, args in cases:
            with self.subTest(name=name):
                self.assertEqual(self.page.invoke(name, args), {"ok": False, "error": acl_text(name)})
        # Nothing of them ran: the window is still there, at its size.
        self.assertTrue(self.session.running())
        self.assertEqual(self.session.window(TITLE).geometry(), (1200, 780))

    def test_the_opener_refuses_addresses_outside_its_scope(self):
        for url in ["file:///etc/hostname", "/etc/hostname", "javascript:alert(1)", "ftp://example.com/",
                    "app://localhost/index.html", "sms:+100"]:
            with self.subTest(url=url):
                self.assertEqual(self.page.invoke("plugin:opener|open_url", {"url": url}),
                                 {"ok": False, "error": f"Not allowed to open url {url}"})

    def test_granted_shell_commands_pass(self):
        listener = listen(self.page, "vindle-test:granted")
        self.assertIsInstance(listener, int)
        cases = [
            ("plugin:window|start_dragging", {"label": "main"}),
            ("plugin:event|unlisten", {"event": "vindle-test:granted", "eventId": listener}),
        ]
        for name, args in cases:
            with self.subTest(name=name):
                reply = self.page.invoke(name, args)
                self.assertTrue(reply.get("ok"), reply)

    def test_event_emitted_through_the_backend_reaches_the_listener(self):
        listener = listen(self.page, "vindle-test:echo")
        other = listen(self.page, "vindle-test:other")
        payload = {"text": "quote \" backslash \\ line\nbreak \u2026", "n": [1, 2.5, None, True]}
        reply = self.page.invoke("plugin:event|emit", {"event": "vindle-test:echo", "payload": payload})
        self.assertTrue(reply.get("ok"), reply)
        got = h.wait_until(lambda: events(self.page, listener), h.CALL_TIMEOUT, "the event at the page")
        self.assertEqual(got, [("vindle-test:echo", payload)])
        time.sleep(0.3)
        self.assertEqual(events(self.page, other), [])

    def test_no_event_after_unlisten(self):
        listener = listen(self.page, "vindle-test:gone")
        reply = self.page.invoke("plugin:event|unlisten", {"event": "vindle-test:gone", "eventId": listener})
        self.assertTrue(reply.get("ok"), reply)
        self.page.invoke("plugin:event|emit", {"event": "vindle-test:gone", "payload": 1})
        marker = listen(self.page, "vindle-test:marker")  # events are delivered in order
        self.page.invoke("plugin:event|emit", {"event": "vindle-test:marker", "payload": 2})
        h.wait_until(lambda: events(self.page, marker), h.CALL_TIMEOUT, "the marker event")
        self.assertEqual(events(self.page, listener), [])

    def test_the_window_never_leaves_the_embedded_page(self):
        def big_mapped():
            return sum(1 for _, w, hgt, mapped in self.session.toplevels() if mapped and w >= 100 and hgt >= 100)
        windows = big_mapped()
        cases = [
            "location.href = 'https://example.invalid/away'",
            "location.href = 'file:///etc/hostname'",
            "location.href = 'app://elsewhere/index.html'",
            "location.href = 'data:text/html,<p>elsewhere</p>'",
            "window.open('file:///etc/hostname', '_blank')",
        ]
        for script in cases:
            with self.subTest(script=script):
                self.page.eval(f"setTimeout(() => {{ {script}; }}, 0), 1")
                time.sleep(1)
                self.assertTrue(self.page.eval("location.href").startswith("app://localhost/"))
                self.assertEqual(self.page.invoke("host_os", {}), {"ok": True, "value": "linux"})
        self.assertEqual(big_mapped(), windows, "a new window was opened")

    def test_a_page_from_elsewhere_cannot_reach_the_backend(self):
        # Frames of other origins inside the window try the same handler; none may get an answer
        # (the shell refuses to load them at all, or refuses their calls).
        probe = """
            const say = o => parent.postMessage(Object.assign({probe: true}, o), '*');
            try {
              window.webkit.messageHandlers.ipc.postMessage({cmd: 'host_os', args: {}})
                .then(v => say({outcome: 'resolved', value: String(v)}),
                      e => say({outcome: 'rejected', value: String(e)}));
            } catch (e) { say({outcome: 'threw', value: String(e)}); }
        """
        frames = [
            # The control: a blank frame of the page's own origin gets its answer.
            ("same-origin blank frame", "frame.onload = () => { frame.contentDocument.write(doc); frame.contentDocument.close(); };"),
            ("data: address", "frame.src = 'data:text/html,' + encodeURIComponent(doc);"),
            ("sandboxed srcdoc (opaque origin)", "frame.setAttribute('sandbox', 'allow-scripts'); frame.srcdoc = doc;"),
            ("another host of the scheme", "frame.src = 'app://elsewhere/index.html';"),
        ]
        for label, setup in frames:
            with self.subTest(frame=label):
                result = self.page.run(f"""
                    const doc = '<script>' + {json.dumps(probe)} + '</' + 'script>';
                    const frame = document.createElement('iframe');
                    const got = new Promise(resolve => {{
                      const on = e => {{ if (e.data && e.data.probe) {{ removeEventListener('message', on); resolve(e.data); }} }};
                      addEventListener('message', on);
                      setTimeout(() => resolve({{outcome: 'no answer'}}), 3000);
                    }});
                    {setup}
                    document.body.appendChild(frame);
                    const r = await got;
                    frame.remove();
                    return r;
                """)
                if label.startswith("same-origin"):
                    self.assertEqual(result, {"probe": True, "outcome": "resolved",
                                              "value": json.dumps({"ok": True, "value": "linux"}, separators=(",", ":"))})
                    continue
                self.assertNotEqual(result.get("outcome"), "resolved", result)
                self.assertNotIn("linux", json.dumps(result))
        self.assertEqual(self.page.invoke("host_os", {}), {"ok": True, "value": "linux"})


class Dispatch(ProgramCase):
    # `colima` hangs: colima_status then waits for its time limit, which shows whether calls wait
    # for each other.
    before_start = staticmethod(hanging_colima)

    def test_host_os(self):
        cases = [
            ("no args key", h.Page._NO_ARGS),
            ("empty args", {}),
            ("extra keys", {"os": "windows", "nested": {"a": [1, 2]}}),
        ]
        for label, args in cases:
            with self.subTest(label):
                self.assertEqual(self.page.invoke("host_os", args), {"ok": True, "value": "linux"})

    def test_rejections(self):
        cases = [
            ("Host_os", {}, "Command Host_os not found"),
            ("HOST_OS", {}, "Command HOST_OS not found"),
            ("host_os ", {}, "Command host_os  not found"),
            ("no_such_command", {}, "Command no_such_command not found"),
            # The name whole, NUL included, and reported as sent.
            ("host_os\u0000zzz", {}, "Command host_os\u0000zzz not found"),
            ("stop_log_stream\u0000x", {"id": "abc"}, "Command stop_log_stream\u0000x not found"),
            # A reply beyond ASCII crosses whole.
            ("caf\u00e9_\U0001f433", {}, "Command caf\u00e9_\U0001f433 not found"),
            ("start_container", {},
             "invalid args `id` for command `start_container`: command start_container missing required key id"),
            ("start_container", {"extra": True},
             "invalid args `id` for command `start_container`: command start_container missing required key id"),
            ("start_container", {"id": 5},
             "invalid args `id` for command `start_container`: invalid type: integer `5`, expected a string"),
            ("remove_container", {"id": "abc", "force": None},
             "invalid args `force` for command `remove_container`: invalid type: null, expected a boolean"),
            ("remove_container", {"force": True},
             "invalid args `id` for command `remove_container`: command remove_container missing required key id"),
            ("stop_container", {"id": "abc", "timeoutSeconds": 2.5},
             "invalid args `timeoutSeconds` for command `stop_container`: "
             "invalid type: floating point `2.5`, expected i64"),
        ]
        for name, args, text in cases:
            with self.subTest(name=name, args=args):
                self.assertEqual(self.page.invoke(name, args), {"ok": False, "error": text})

    def test_accepted_with_defaults_and_extra_keys(self):
        defaults = {"cpu": 2, "memory_gib": 2, "disk_gib": 60}
        cases = [
            ("colima_get_config", {}, defaults),
            ("colima_get_config", {"profile": None}, defaults),
            ("colima_get_config", {"profile": "default", "cpu": 64, "extra": [1]}, defaults),
            ("stop_log_stream", {"id": "abc", "zzz": 1}, None),
        ]
        for name, args, value in cases:
            with self.subTest(name=name, args=args):
                self.assertEqual(self.page.invoke(name, args), {"ok": True, "value": value})

    def test_handler_error_reaches_the_page_as_kind_and_message(self):
        reply = self.page.invoke("list_containers", {})
        self.assertFalse(reply["ok"])
        error = reply["error"]
        self.assertEqual(list(error), ["kind", "message"])
        sock = f"{self.session.home}/.colima/default/docker.sock"
        self.assertEqual(error, {"kind": "SocketNotFound",
                                 "message": f"Colima socket not found at {sock}. Is Colima running?"})

    def test_concurrent_calls_all_settle(self):
        got = self.page.run("""
            const call = (cmd, args) => window.webkit.messageHandlers.ipc.postMessage({cmd, args})
              .then(t => JSON.parse(t));
            return await Promise.all([
              call('list_containers', {}),
              call('list_containers', {}),
              call('start_container', {}),
              call('host_os', {}),
              call('remove_container', {id: 'x', force: null}),
            ]);
        """)
        self.assertEqual([r["ok"] for r in got], [False, False, False, True, False])
        self.assertEqual(got[0], got[1])
        self.assertEqual(got[0]["error"]["kind"], "SocketNotFound")
        self.assertEqual(got[3]["value"], "linux")

    def test_a_slow_command_does_not_hold_up_others(self):
        got = self.page.run("""
            const call = (cmd, args) => window.webkit.messageHandlers.ipc.postMessage({cmd, args})
              .then(t => JSON.parse(t));
            const settled = [];
            const slow = call('colima_status', {}).then(() => settled.push('colima_status'));
            await new Promise(r => setTimeout(r, 300));
            const fast = await Promise.all([call('colima_get_config', {}), call('list_containers', {})]);
            settled.push('colima_get_config', 'list_containers');
            return settled;
        """)
        self.assertEqual(got, ["colima_get_config", "list_containers"])


if __name__ == "__main__":
    unittest.main()
