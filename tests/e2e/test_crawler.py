"""A crawler over a read-write folio: it follows every link of every page, the delete
buttons' links included, and must leave the served tree exactly as it was."""
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

from folio_harness import Server

TREE = {
    "index.md": b"# Home\n\nSee [the docs](docs/).\n",
    "top.txt": b"top\n",
    "docs/a.txt": b"a\n",
    "docs/notes.md": b"# Notes\n\n## \xc3\x9cber\n",
    "docs/img/pic.png": b"\x89PNG\r\n\x1a\n",
    "docs/deeper/more/leaf.txt": b"leaf\n",
    "we ird & co/x#y?.txt": b"odd\n",
    "empty": None,
    "link-to-docs": ("link", "docs"),
}


def snapshot(root):
    """Every entry below root: its kind and, for files, the hash of its bytes."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                out[rel] = "link " + os.readlink(path)
            elif os.path.isdir(path):
                out[rel] = "dir"
            else:
                with open(path, "rb") as f:
                    out[rel] = "file " + hashlib.sha1(f.read()).hexdigest()
    return out


@unittest.skipUnless(shutil.which("wget"), "wget is not installed")
class Crawler(unittest.TestCase):
    def test_wget_recursive_leaves_the_tree_as_it_was(self):
        with Server([], tree=TREE) as s:
            public = os.path.join(s.workdir, "public")
            before = snapshot(public)
            for extra in ([], ["--spider"]):
                with tempfile.TemporaryDirectory(prefix="folio-wget-") as into:
                    run = subprocess.run(
                        ["wget", "-r", "-np", "-nv", "-e", "robots=off", "--tries=1", "--timeout=5",
                         "-P", into] + extra + ["http://127.0.0.1:%d/" % s.port],
                        capture_output=True, timeout=120)
                    log = (run.stdout + run.stderr).decode("utf-8", "replace")
                    # The crawler did follow the delete links, so the check bites.
                    self.assertIn("/docs/a.txt/__delete__", log, extra)
                    self.assertEqual(snapshot(public), before, (extra, log[-2000:]))
                    if not extra:
                        with open(os.path.join(into, "127.0.0.1:%d" % s.port, "docs", "a.txt"), "rb") as f:
                            self.assertEqual(f.read(), b"a\n")


if __name__ == "__main__":
    unittest.main()
