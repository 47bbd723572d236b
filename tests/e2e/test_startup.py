"""Start-up of the binary: exit statuses, the messages on standard error, the start line and
the port rule."""
import os
import socket
import tempfile
import time
import unittest

from folio_harness import LOG_PREFIX, Server, free_port, run_to_exit

USAGE_ENTRIES = [
    "  -d string", '    \tstatic path to serve (default "./public")',
    "  -https", "    \thttps only",
    "  -md", "    \twhether to render markdown as html (default true)",
    "  -md-class string", '    \tclass to wrap md (default "phb")',
    "  -md-css string", '    \tcss to load for md (default "/dev/null")',
    "  -p string", '    \tport to serve (default "8100")',
    "  -ro", "    \tread only mode",
]


def hold_a_port():
    """A listening socket on all interfaces (both families when the machine has IPv6)."""
    try:
        busy = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        busy.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        busy.bind(("::", 0))
    except OSError:
        busy = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        busy.bind(("0.0.0.0", 0))
    busy.listen(1)
    return busy


def start_line(d, port):
    return "Serving %s on HTTP port: %s" % (d, port)


class StopsWithStatus2(unittest.TestCase):
    """Failures while starting: status 2, the error as the last line, never a start line."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.cwd = self.dir.name
        os.mkdir(os.path.join(self.cwd, "public"))

    def tearDown(self):
        self.dir.cleanup()

    def test_help_prints_usage_then_the_error(self):
        for flag in ("-h", "-help", "--help"):
            run = run_to_exit([flag], cwd=self.cwd)
            self.assertEqual(run.code, 2, flag)
            self.assertTrue(run.lines[0].startswith("Usage of "), run.lines)
            self.assertEqual(run.lines[1:-1], USAGE_ENTRIES)
            self.assertEqual(len(run.lines), len(USAGE_ENTRIES) + 2)
            self.assertNotIn("Serving", run.stderr)

    def test_flag_errors_come_before_and_after_the_usage(self):
        cases = [
            (["-x"], "flag provided but not defined: -x"),
            (["--nope=1"], "flag provided but not defined: -nope"),
            (["-P", "9000"], "flag provided but not defined: -P"),
            (["---x"], "bad flag syntax: ---x"),
            (["-p"], "flag needs an argument: -p"),
        ]
        for args, message in cases:
            run = run_to_exit(args, cwd=self.cwd)
            self.assertEqual(run.code, 2, args)
            self.assertEqual(run.lines[0], message, args)
            self.assertEqual(run.lines[-1], message, args)
            self.assertIn("  -md-css string", run.lines)
            self.assertNotIn("Serving", run.stderr)

    def test_bad_environment_value_is_one_line(self):
        for env, word in (({"MD": "maybe"}, "maybe"), ({"HTTPS": ""}, None), ({"RO": "yes"}, "yes")):
            run = run_to_exit(["-h"] if word == "maybe" else [], env=env, cwd=self.cwd)
            self.assertEqual(run.code, 2, env)
            self.assertEqual(len(run.lines), 1, run.lines)
            if word:
                self.assertIn(word, run.lines[0])

    def test_unreadable_css_file_names_the_path(self):
        os.mkdir(os.path.join(self.cwd, "css-dir"))
        for path in ("/nonexistent/x.css", "css-dir"):
            run = run_to_exit(["-md-css", path], cwd=self.cwd)
            self.assertEqual(run.code, 2, path)
            self.assertEqual(len(run.lines), 1, run.lines)
            self.assertIn(path, run.lines[0])
            self.assertIsNone(LOG_PREFIX.match(run.lines[0]), "a start-up error is no log line")


class ListeningFails(unittest.TestCase):
    """The start line is logged first; a listen failure is logged and ends with status 1."""

    def check_exit_1(self, args, port_text, cwd):
        run = run_to_exit(args, cwd=cwd)
        self.assertEqual(run.code, 1, run.stderr)
        self.assertEqual(len(run.lines), 2, run.lines)
        for line in run.lines:
            self.assertIsNotNone(LOG_PREFIX.match(line), line)
        self.assertEqual(run.lines[0][20:], start_line("./public", port_text))
        self.assertGreater(len(run.lines[1]), 20)

    def test_port_in_use_port_text_and_two_colons(self):
        with tempfile.TemporaryDirectory() as cwd:
            busy = hold_a_port()
            port = busy.getsockname()[1]
            try:
                self.check_exit_1(["-p", str(port)], str(port), cwd)
            finally:
                busy.close()
            self.check_exit_1(["-p", "http-alt-nope"], "http-alt-nope", cwd)
            port = free_port()
            self.check_exit_1(["-p", "::%d" % port], ":%d" % port, cwd)


class Starts(unittest.TestCase):
    def test_leading_colon_is_removed_once(self):
        with Server(port_args=lambda port: ["-p", ":%d" % port]) as s:
            self.assertEqual(s.request("GET /nope HTTP/1.1\nHost: x").status, 404)
            self.assertEqual(s.log_lines()[0][20:], start_line("./public", s.port))

    def test_empty_port_picks_one_and_shows_it_empty(self):
        # The port is the server's own choice: it is ready once it has logged its start line.
        with Server(port_args=lambda port: ["-p="], ready=lambda folio: "\n" in folio.log_text()) as s:
            line = s.log_lines(0)[0]
            time.sleep(0.3)
            self.assertTrue(s.alive(), "still serving")
            self.assertEqual(line[20:], start_line("./public", ""))

    def test_missing_root_starts_and_answers_404(self):
        with Server(["-d", "nowhere"]) as s:
            r = s.request("GET / HTTP/1.1\nHost: x")
            self.assertEqual((r.status, r.body), (404, b"404 page not found\n"))
            self.assertEqual(s.log_lines()[0][20:], start_line("nowhere", s.port))

    def test_css_block_heads_every_markdown_page(self):
        rules = ("body > div { margin: auto; overflow: auto; }\n"
                 ".K { width: auto !important; overflow: auto !important; background-repeat: repeat-x; }\n"
                 ".K hr+table { margin-top: 40px !important; }\n"
                 ".K nav { display: none; }\n")
        cases = [
            ([], "phb", b"\n<style>\n" + rules.replace(".K", ".phb").encode() + b"</style>"),
            (["-md-class", "a b{c}", "-md-css", "public/style.css"], "a b{c}",
             b"\n<style>\n" + rules.replace(".K", ".a b{c}").encode() + b"i{}\n</style>"),
            (["-md-css", ""], "phb", b"\n<div"),
        ]
        for args, cls, head in cases:
            with Server(args, tree={"a.md": b"plain\n", "style.css": b"i{}\n"}) as s:
                r = s.request("GET /a.md HTTP/1.1\nHost: x")
                self.assertEqual(r.status, 200, args)
                self.assertTrue(r.body.startswith(head), (args, r.body[:400]))
                self.assertIn(b'<div class="%s">' % cls.encode(), r.body)

    def test_settings_from_the_environment(self):
        with Server(env={"D": "public/sub", "HTTPS": "t"}, tree={"sub/x.txt": b"x"}) as s:
            r = s.request("GET /x.txt HTTP/1.1\nHost: h.example")
            self.assertEqual(r.status, 303)
            self.assertEqual(r.header("Location"), "https://h.example/x.txt")
            self.assertEqual(s.log_lines()[0][20:], start_line("public/sub", s.port))


if __name__ == "__main__":
    unittest.main()
