"""The program as a desktop gets it: `cmake --install` into a prefix, the desktop entry and icons it
puts there, the Debian package of the same files, and the program started from the installed prefix
with the source and build folders out of its sight."""

import configparser
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import harness as h

BUILD = os.environ.get("VINDLE_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
BUILD = os.path.realpath(BUILD)
SOURCE = os.path.realpath(os.environ.get("VINDLE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", ".."))
TITLE = "Colima Vindle"
PACKAGE = "colima-vindle"
VERSION = "1.0.1~rc1"

ENTRY = "share/applications/colima-vindle.desktop"
ICON_SIZES = {"32x32": 32, "128x128": 128, "256x256": 256}
INSTALLED = {"bin/colima-vindle", ENTRY} | {f"share/icons/hicolor/{d}/apps/colima-vindle.png" for d in ICON_SIZES}
PACKAGE_ONLY = {"share/doc/colima-vindle/copyright", "share/doc/colima-vindle/changelog.gz"}


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=300, **kw)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} failed ({r.returncode}):\n{r.stdout}\n{r.stderr}")
    return r.stdout


def install(prefix, destdir=None):
    """`cmake --install` of the build into `prefix` (below `destdir` when given); returns the folder
    that holds the prefix's files."""
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir:
        env["DESTDIR"] = destdir
    run(["cmake", "--install", BUILD, "--prefix", prefix], env=env)
    return destdir + prefix if destdir else prefix


def files_under(root):
    """Every file and symbolic link below `root`, as paths relative to it."""
    found = set()
    for d, _dirs, files in os.walk(root):
        found.update(os.path.relpath(os.path.join(d, f), root) for f in files)
    return found


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path, encoding="utf-8")
    return dict(parser["Desktop Entry"])


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG image")
    return struct.unpack(">II", head[16:24])


class Install(unittest.TestCase):
    def test_holds_exactly_the_program_its_entry_and_its_icons(self):
        cases = [
            # prefix, into a DESTDIR
            ("/usr", True),
            ("/opt/colima vindle", True),
            (None, False),  # a prefix of its own, no DESTDIR
        ]
        for prefix, staged in cases:
            with self.subTest(prefix=prefix, destdir=staged), tempfile.TemporaryDirectory() as tmp:
                if staged:
                    root = install(prefix, destdir=tmp)
                    self.assertEqual(files_under(tmp), {os.path.relpath(os.path.join(root, f), tmp) for f in INSTALLED})
                else:
                    root = install(os.path.join(tmp, "prefix"))
                    self.assertEqual(files_under(tmp), {os.path.join("prefix", f) for f in INSTALLED})
                self.assertTrue(os.access(os.path.join(root, "bin/colima-vindle"), os.X_OK))

    def test_desktop_entry_is_valid_and_names_the_installed_program_and_icon(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = install("/usr", destdir=tmp)
            path = os.path.join(root, ENTRY)
            r = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True, timeout=60)
            self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
            entry = desktop_entry(path)
            self.assertEqual(entry["Type"], "Application")
            self.assertEqual(entry["Name"], TITLE)
            self.assertIn("Development", entry["Categories"].split(";"))
            # Exec runs the installed program when the prefix's bin is on the search path.
            self.assertEqual(shutil.which(entry["Exec"].split()[0], path=os.path.join(root, "bin")),
                             os.path.join(root, "bin/colima-vindle"))
            # Icon is a name that the hicolor theme resolves to an image of each installed size.
            for folder, px in ICON_SIZES.items():
                icon = os.path.join(root, "share/icons/hicolor", folder, "apps", entry["Icon"] + ".png")
                self.assertEqual(png_size(icon), (px, px), icon)


def hidden(*folders):
    """A wrapper command that runs the program in a private mount namespace in which each of
    `folders` is an empty tmpfs (needs root)."""
    script = ('for f in "$@"; do case "$f" in --) shift; break;; esac; '
              '[ -d "$f" ] && { mount -t tmpfs -o ro tmpfs "$f" || exit 90; }; shift; done; exec "$@"')
    # Deeper folders first: a folder inside another is gone once the outer one is covered.
    ordered = sorted(set(folders), key=len, reverse=True)
    return ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", *ordered, "--"]


@unittest.skipUnless(h.can_hide_files(), "no private mount namespace here (needs root with CAP_SYS_ADMIN)")
class InstalledProgram(unittest.TestCase):
    def test_opens_its_window_and_page_without_the_source_and_build_folders(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = install("/usr", destdir=tmp)
            entry = desktop_entry(os.path.join(root, ENTRY))
            program = shutil.which(entry["Exec"].split()[0], path=os.path.join(root, "bin"))
            with h.Session(program, wrapper=hidden(SOURCE, BUILD)) as s:
                try:
                    window = s.window(TITLE)
                    wm_class = s.run_tool(["xprop", "-id", str(window.id), "WM_CLASS"]).stdout
                    # WM_CLASS(STRING) = "instance", "class": the desktop matches the class.
                    self.assertEqual(wm_class.split("=", 1)[1].split(",")[1].strip().strip('"'),
                                     entry["StartupWMClass"], wm_class)
                    page = s.page()
                    page.wait_for("document.readyState === 'complete' && "
                                  "document.getElementById('root').childElementCount > 0",
                                  what="the embedded page to render")
                    # The wrapper really hid them: in the program's view each is empty or gone.
                    looks = 'for f; do [ ! -e "$f" ] || [ -z "$(ls -A "$f")" ] || { echo "$f"; exit 1; }; done'
                    probe = s.run_tool(["nsenter", "-t", str(s.proc.pid), "-m", "sh", "-c", looks, "sh",
                                        SOURCE, BUILD], check=False)
                    self.assertEqual((probe.returncode, probe.stdout), (0, ""), probe.stderr)
                    window.request_close()
                    self.assertEqual(s.wait(), 0, s.describe())
                except BaseException:
                    print(s.describe())
                    raise


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vindle-deb-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.tmp])
        debs = [f for f in os.listdir(cls.tmp) if f.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError(f"cpack made {debs}")
        cls.deb = os.path.join(cls.tmp, debs[0])

    def control(self):
        """The control fields as `dpkg-deb --info` shows them."""
        fields, key = {}, None
        for line in run(["dpkg-deb", "--info", self.deb]).splitlines():
            if line.startswith("  ") and key:  # a continuation line
                fields[key] += "\n" + line.strip()
            elif line.startswith(" ") and ":" in line and not line.startswith("  "):
                key, value = line[1:].split(":", 1)
                fields[key] = value.strip()
        return fields

    def test_file_name(self):
        arch = run(["dpkg", "--print-architecture"]).strip()
        self.assertEqual(os.path.basename(self.deb), f"{PACKAGE}_{VERSION}_{arch}.deb")

    def test_control_names_the_package_its_version_and_its_libraries(self):
        fields = self.control()
        self.assertEqual(fields.get("Package"), PACKAGE)
        self.assertEqual(fields.get("Version"), VERSION)
        self.assertRegex(fields.get("Maintainer", ""), r"^[^<>]+ <[^<>@]+@[^<>@]+>$")
        depends = {d.split("(")[0].strip() for alt in fields.get("Depends", "").split(",") for d in alt.split("|")}
        for lib in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libayatana-appindicator3-1"):
            self.assertIn(lib, depends, fields.get("Depends"))
        with tempfile.TemporaryDirectory() as tmp:
            run(["dpkg-deb", "-x", self.deb, tmp])
            entry = desktop_entry(os.path.join(tmp, "usr", ENTRY))
        self.assertEqual(fields.get("Description", "").split("\n")[0], entry["Comment"])

    def test_contents_are_the_installed_files(self):
        listed = set()
        for line in run(["dpkg-deb", "--contents", self.deb]).splitlines():
            if not line.startswith("d"):
                listed.add(line.split(None, 5)[5].split(" -> ")[0])
        # Debian's policy adds the package's copyright file and changelog.
        self.assertEqual(listed, {"./usr/" + f for f in INSTALLED | PACKAGE_ONLY})

    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed")
    def test_lintian_finds_no_errors(self):
        r = subprocess.run(["lintian", "--tag-display-limit", "0", self.deb], capture_output=True, text=True,
                           timeout=600)
        errors = [l for l in r.stdout.splitlines() if l.startswith("E:")]
        self.assertEqual(errors, [], r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
