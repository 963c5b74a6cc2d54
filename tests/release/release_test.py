#!/usr/bin/env python3
"""Builds what a user downloads, as a maintainer would, and checks it as a user's system
would see it: the Windows zip (its files, checksum, signature, and the .exe's manifest,
version information, icon, DLL characteristics and load configuration, read with pefile),
its winget manifests against the published schemas, the zip unpacked into a folder with a
Japanese name and started under Wine, the Debian package (its contents, lintian, and the
program unpacked into a throwaway root, started and stopped), and that each package built
again from the same commit in another folder is the same bytes.

Usage: release_test.py [--keep] [-k NAME]
Builds into build-test-windows-release*/ and build-test-release*/ of the source tree
(folders of their own, beside the developers' ones so that the compiler cache serves
them), with a test document id and a signing certificate made here. The programs are only
started, shown on loopback and stopped: no query is made, as a query would reach the real
host. Needs Debian's python3 (python3-pefile, python3-jsonschema, python3-yaml), mingw-w64,
Wine, osslsigncode, openssl, lintian.
"""
import hashlib
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import urllib.request
import xml.etree.ElementTree as ElementTree
import zipfile

import jsonschema
import pefile
import yaml

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from instance_calls import Instance, exchange  # noqa: E402
from processes import read_session, wait_until  # noqa: E402

WINDOWS_BUILD = os.path.join(SOURCE, "build-test-windows-release")
LINUX_BUILD = os.path.join(SOURCE, "build-test-release")
# The winget manifests' official schemas, in the shared folder beside the checkout (or where
# GLIMRO_WINGET_SCHEMAS says), and the address given for the zip (never fetched).
WINGET_SCHEMAS = os.environ.get("GLIMRO_WINGET_SCHEMAS") or os.path.join(
    os.path.dirname(os.path.abspath(SOURCE)), "shared", "packaging", "winget-schema-1.10.0")
WINGET_ID = "GlimroDice.GlimroDice"
WINGET_BASE = "https://downloads.example.invalid/glimro-dice/"
TEST_ID = "T" * 44
PLACEHOLDER_ID = "0000000000000000000000000000000000000000000A"
TITLE = "テイマーとペルキア検索"
ZIP_FILES = ["LICENSES.txt", "README-ja.txt", "glimro-dice.exe"]
# 20 and 40 px: what Windows picks at 125 % and 250 % scaling.
ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 128, 256]
# The ids of Windows 10 and 11 (one for both) and of Common Controls 6.
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
COMMON_CONTROLS = "Microsoft.Windows.Common-Controls"
# What every notice must name: the libraries linked into the .exe.
WINDOWS_NOTICES = ["Boost", "Regex", "zlib", "mingw-w64", "winpthreads", "libstdc++", "libgcc",
                   "GCC Runtime Library Exception"]
# The program's own licence, MIT, first in every notice.
with open(os.path.join(SOURCE, "LICENSE")) as _f:
    OWN_LICENSE = _f.read()
OWN_COPYRIGHT = "Copyright (c) 2027 the glimro-dice developers"
# The loader's DependentLoadFlags: the imported DLLs come from System32 only.
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
DEADLINE = 60.0
KEEP = False


def version():
    """The project's version, from its one place."""
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(glimro-dice VERSION ([0-9.]+)", f.read()).group(1)


def run(args, env=None, cwd=None):
    """Runs a command, failing the test with its output when it fails; gives its output."""
    p = subprocess.run(args, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = p.stdout.decode(errors="replace")
    if p.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({p.returncode}):\n{out[-4000:]}")
    return out


def build_package(preset, folder, env=None, settings=()):
    """Configures preset into folder with the test id (and settings, -D...) and makes its
    package; gives the packaging command's output."""
    shutil.rmtree(folder, ignore_errors=True)
    run(["cmake", "--preset", preset, "-B", folder, f"-DGLIMRO_DOCUMENT_ID={TEST_ID}",
         *settings], cwd=SOURCE)
    jobs = str(min(len(os.sched_getaffinity(0)), 4))
    return run(["cmake", "--build", folder, "-j", jobs, "--target", "package"], env=env)


def get(url):
    with urllib.request.urlopen(url, timeout=DEADLINE) as answer:
        return answer.status, answer.read()


def serve_and_quit(case, proc, session):
    """Checks that a started program writes its session file, serves its page and its
    licence on loopback and ends on quit, removing the file; gives the licence text."""
    record = wait_until(lambda: proc.poll() is None and read_session(session), "the session file",
                        DEADLINE)
    case.assertEqual(record["app"], "glimro-character-dice-standalone-v1")
    instance = Instance(record["url"])
    status, page = get(record["url"])
    case.assertEqual(status, 200)
    case.assertIn("<title>テイマーとペルキア", page.decode())
    status, notice = get(record["url"] + "license")
    case.assertEqual(status, 200)
    status, _, _ = exchange(instance, instance.post_bytes("quit", {}), DEADLINE)
    case.assertEqual(status, 200)
    try:
        proc.wait(DEADLINE)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise AssertionError(f"still running {DEADLINE} s after quit")
    case.assertEqual(proc.returncode, 0)
    case.assertFalse(os.path.exists(session), "the session file outlived the program")
    return notice.decode()


def resource(pe, type_id):
    """The bytes of the first resource of a type, or None."""
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == type_id:
            data = entry.directory.entries[0].directory.entries[0].data.struct
            return pe.get_data(data.OffsetToData, data.Size)
    return None


def version_strings(pe):
    """{language and code page block: {name: value}} of the version information."""
    blocks = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                blocks[table.LangID.decode()] = {k.decode(): v.decode()
                                                 for k, v in table.entries.items()}
    return blocks


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def dependent_load_flags(pe):
    """The load configuration's DependentLoadFlags (pefile names it Reserved1 in older
    versions), or None without a load configuration."""
    if not hasattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG"):
        return None
    config = pe.DIRECTORY_ENTRY_LOAD_CONFIG.struct
    return getattr(config, "DependentLoadFlags", getattr(config, "Reserved1", None))


def dll_characteristics(pe):
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    return {name for name, bit in pefile.dll_characteristics if flags & bit}


class WindowsZip(unittest.TestCase):
    """The zip that windows-release packages, with the .exe signed by a test certificate."""

    @classmethod
    def setUpClass(cls):
        cls.version = version()
        cls.secrets = tempfile.mkdtemp(prefix="glimro-sign-")
        key, cls.cert = (os.path.join(cls.secrets, n) for n in ("key.pem", "cert.pem"))
        cls.password = "pass-" + os.urandom(8).hex()
        password_file = os.path.join(cls.secrets, "password")
        with open(password_file, "w") as f:
            f.write(cls.password + "\n")
        pkcs12 = os.path.join(cls.secrets, "signing.p12")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
             "-out", cls.cert, "-days", "2", "-subj", "/CN=glimro-dice test signing",
             "-addext", "extendedKeyUsage=codeSigning"])
        run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cls.cert, "-out", pkcs12,
             "-passout", f"file:{password_file}"])
        env = dict(os.environ, GLIMRO_SIGN_PKCS12=pkcs12, GLIMRO_SIGN_PASSWORD_FILE=password_file)
        cls.zip_name = f"glimro-dice-{cls.version}-windows-x64.zip"
        cls.log = build_package("windows-release", WINDOWS_BUILD, env,
                                [f"-DGLIMRO_WINGET_INSTALLER_URL={WINGET_BASE}{cls.zip_name}"])
        cls.zip_path = os.path.join(WINDOWS_BUILD, cls.zip_name)
        cls.unpacked = tempfile.mkdtemp(prefix="glimro-zip-")
        with zipfile.ZipFile(cls.zip_path) as z:
            cls.names = sorted(z.namelist())
            z.extractall(cls.unpacked)
        cls.exe = os.path.join(cls.unpacked, "glimro-dice.exe")
        with open(cls.exe, "rb") as f:
            cls.exe_bytes = f.read()
        cls.pe = pefile.PE(cls.exe)

    @classmethod
    def tearDownClass(cls):
        if not KEEP:
            shutil.rmtree(cls.unpacked, ignore_errors=True)
            shutil.rmtree(cls.secrets, ignore_errors=True)

    def test_zip_holds_exactly_the_three_files_and_its_checksum(self):
        self.assertEqual(self.names, ZIP_FILES)
        with open(os.path.join(WINDOWS_BUILD, "SHA256SUMS")) as f:
            sums = f.read()
        with open(self.zip_path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        self.assertEqual(sums, f"{digest}  {self.zip_name}\n")

    def test_texts_open_in_notepad_and_say_what_they_must(self):
        with open(os.path.join(self.unpacked, "README-ja.txt"), "rb") as f:
            readme = f.read()
        with open(os.path.join(self.unpacked, "LICENSES.txt"), "rb") as f:
            notices = f.read()
        for name, data in (("README-ja.txt", readme), ("LICENSES.txt", notices)):
            with self.subTest(name):
                self.assertNotRegex(data, rb"(?<!\r)\n", "a line that does not end in CR LF")
                data.decode("utf-8")
        self.assertTrue(readme.startswith(b"\xef\xbb\xbf"), "no byte order mark")
        text = readme.decode("utf-8-sig")
        # The settings as Windows 11's Japanese Windows Security names them.
        for needed in (self.version, TITLE, "SmartScreen", "「アプリ & ブラウザー コントロール」",
                       "「スマート アプリ コントロールの設定」", r"%LOCALAPPDATA%\GlimroDice",
                       "session.json", "glimro-dice.exe", "MIT License"):
            self.assertIn(needed, text)
        self.assertNotIn("アプリとブラウザーの制御", text)
        notice = notices.decode()
        # The program's own licence first, as LICENSE has it.
        own = OWN_LICENSE.replace("\n", "\r\n")
        self.assertTrue(notice.startswith(f"glimro-dice {self.version}\r\n\r\n{own}"),
                        notice[:200])
        self.assertIn(OWN_COPYRIGHT, own)
        for needed in WINDOWS_NOTICES:
            self.assertIn(needed, notice)

    def test_manifest(self):
        for program, pe in (("glimro-dice.exe", self.pe), ("glimro-dice-local.exe", self.local())):
            with self.subTest(program):
                manifest = resource(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
                self.assertIsNotNone(manifest, "no manifest")
                root = ElementTree.fromstring(manifest)
                found = {el.tag.split("}")[1]: (el.text, el.attrib) for el in root.iter()}
                self.assertEqual(found["requestedExecutionLevel"][1]["level"], "asInvoker")
                self.assertEqual(found["supportedOS"][1]["Id"], WINDOWS_10)
                self.assertEqual(found["dpiAwareness"][0], "PerMonitorV2, PerMonitor")
                self.assertEqual(found["dpiAware"][0], "true/pm")
                self.assertEqual(found["longPathAware"][0], "true")
                identities = [el.attrib for el in root.iter()
                              if el.tag.endswith("assemblyIdentity")]
                self.assertIn((COMMON_CONTROLS, "6.0.0.0"),
                              [(i.get("name"), i.get("version")) for i in identities])

    def test_version_information_in_japanese_and_english(self):
        numbers = [int(n) for n in self.version.split(".")]
        for program, pe in (("glimro-dice", self.pe), ("glimro-dice-local", self.local())):
            with self.subTest(program):
                blocks = version_strings(pe)
                self.assertEqual(sorted(blocks), ["040904B0", "041104B0"])
                for block in blocks.values():
                    self.assertEqual(block["FileVersion"], self.version)
                    self.assertEqual(block["ProductVersion"], self.version)
                    self.assertEqual(block["OriginalFilename"], program + ".exe")
                    self.assertEqual(block["InternalName"], program)
                    self.assertIn("glimro-dice", block["LegalCopyright"])
                    # Explorer's 会社名 / Company.
                    self.assertIn("glimro-dice", block.get("CompanyName", ""))
                self.assertEqual(blocks["041104B0"]["ProductName"], TITLE)
                # Explorer takes the fixed numbers for its "file version" line.
                fixed = pe.VS_FIXEDFILEINFO[0]
                self.assertEqual([fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                                  fixed.FileVersionLS >> 16], numbers)
                # Both languages are announced: 0411 and 0409, each in Unicode (1200).
                info = resource(pe, pefile.RESOURCE_TYPE["RT_VERSION"])
                at = info.find("Translation".encode("utf-16-le"))
                self.assertIn(struct.pack("<4H", 0x0411, 1200, 0x0409, 1200), info[at:at + 48])
        self.assertEqual(version_strings(self.pe)["041104B0"]["FileDescription"], TITLE)

    def test_icon_holds_every_size(self):
        group = resource(self.pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
        self.assertIsNotNone(group, "no icon")
        count = struct.unpack_from("<H", group, 4)[0]
        sizes = sorted(group[6 + 14 * i] or 256 for i in range(count))
        self.assertEqual(sizes, ICON_SIZES)

    def test_dll_characteristics(self):
        self.assertLessEqual({"IMAGE_DLLCHARACTERISTICS_NX_COMPAT",
                              "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE",
                              "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA",
                              "IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE"},
                             dll_characteristics(self.pe))

    def test_imported_dlls_come_from_system32_only_and_no_link_time(self):
        # WINHTTP, bcrypt, CRYPT32, MSWSOCK are not KnownDLLs: without the load
        # configuration's flags the loader would look beside the .exe first.
        for program, pe in (("glimro-dice.exe", self.pe), ("glimro-dice-local.exe", self.local())):
            with self.subTest(program):
                self.assertEqual(dependent_load_flags(pe), LOAD_LIBRARY_SEARCH_SYSTEM32)
                entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
                    pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"]]
                self.assertEqual(entry.Size, pe.DIRECTORY_ENTRY_LOAD_CONFIG.struct.Size)
                self.assertEqual(pe.FILE_HEADER.TimeDateStamp, 0)
                self.assertEqual(pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum())
        imports = {e.dll.decode().lower() for e in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertLessEqual({"winhttp.dll", "bcrypt.dll", "crypt32.dll", "mswsock.dll"}, imports)

    def test_winget_manifests_hold_the_zips_version_and_hash_and_meet_the_schemas(self):
        folder = os.path.join(WINDOWS_BUILD, "winget", WINGET_ID, self.version)
        kinds = {"version": f"{WINGET_ID}.yaml", "installer": f"{WINGET_ID}.installer.yaml",
                 "defaultLocale": f"{WINGET_ID}.locale.ja-JP.yaml",
                 "locale": f"{WINGET_ID}.locale.en-US.yaml"}
        self.assertEqual(sorted(os.listdir(folder)), sorted(kinds.values()))
        manifests = {}
        for kind, name in kinds.items():
            with self.subTest(kind):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    manifest = yaml.safe_load(f)
                with open(os.path.join(WINGET_SCHEMAS, f"manifest.{kind}.1.10.0.json")) as f:
                    schema = json.load(f)
                jsonschema.validate(manifest, schema)
                self.assertEqual((manifest["PackageIdentifier"], manifest["PackageVersion"],
                                  manifest["ManifestType"], manifest["ManifestVersion"]),
                                 (WINGET_ID, self.version, kind, "1.10.0"))
                manifests[kind] = manifest
        self.assertEqual(manifests["version"]["DefaultLocale"], "ja-JP")
        self.assertEqual(manifests["defaultLocale"]["PackageLocale"], "ja-JP")
        self.assertEqual(manifests["locale"]["PackageLocale"], "en-US")
        installer = manifests["installer"]
        self.assertEqual((installer["InstallerType"], installer["NestedInstallerType"]),
                         ("zip", "portable"))
        self.assertEqual(installer["NestedInstallerFiles"],
                         [{"RelativeFilePath": "glimro-dice.exe",
                           "PortableCommandAlias": "glimro-dice"}])
        [only] = installer["Installers"]
        self.assertEqual(only["InstallerUrl"], WINGET_BASE + self.zip_name)
        self.assertEqual(only["InstallerSha256"], sha256(self.zip_path).upper())
        self.assertEqual(only["Architecture"], "x64")

    def test_release_program_holds_neither_placeholder_nor_test_hook(self):
        # The test id is there: the search would find the real one the same way.
        self.assertIn(TEST_ID.encode(), self.exe_bytes)
        # GCC writes a short constant string into its buffer with 8-byte immediates, so the
        # hook's variable name may sit in the code only as "GLIMRO_T" and "EST_DESK".
        for text in (PLACEHOLDER_ID, "GLIMRO_TEST_DESKTOP", "GLIMRO_T", "EST_DESK"):
            for encoded in (text.encode(), text.encode("utf-16-le")):
                self.assertFalse(encoded in self.exe_bytes, f"{encoded!r} is in the .exe")

    def test_signature_is_present_and_intact(self):
        self.assertNotIn(self.password, self.log)
        run(["osslsigncode", "verify", "-in", self.exe, "-CAfile", self.cert])
        # A changed byte breaks it: verify checks the file, not only that a signature exists.
        broken = os.path.join(self.unpacked, "broken.exe")
        data = bytearray(self.exe_bytes)
        data[0x400] ^= 0xFF
        with open(broken, "wb") as f:
            f.write(data)
        p = subprocess.run(["osslsigncode", "verify", "-in", broken, "-CAfile", self.cert],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertNotEqual(p.returncode, 0)

    def test_starts_from_a_japanese_folder_serves_and_quits_under_wine(self):
        root = tempfile.mkdtemp(prefix="glimro-wine-")
        try:
            folder = os.path.join(root, "テイマー検索のダウンロード")
            with zipfile.ZipFile(self.zip_path) as z:
                z.extractall(folder)
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            env.update(WINEPREFIX=os.path.join(root, "prefix"), WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=")
            run(["wineboot", "-i"], env=env)
            session = os.path.join(root, "セッション", "session.json")
            windows_session = "Z:" + session.replace("/", "\\")
            proc = subprocess.Popen(["wine", os.path.join(folder, "glimro-dice.exe"),
                                     "-no-browser", "-session-file", windows_session],
                                    env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                notice = serve_and_quit(self, proc, session)
            finally:
                if proc.poll() is None:
                    proc.kill()
                subprocess.run(["wineserver", "-k"], env=env)
            with open(os.path.join(folder, "LICENSES.txt"), "rb") as f:
                self.assertEqual(notice, f.read().decode().replace("\r\n", "\n"))
        finally:
            shutil.rmtree(root, ignore_errors=True)

    _local = None

    def local(self):
        if WindowsZip._local is None:
            WindowsZip._local = pefile.PE(os.path.join(WINDOWS_BUILD, "glimro-dice-local.exe"))
        return WindowsZip._local


class DebianPackage(unittest.TestCase):
    """The .deb that the release preset packages."""

    @classmethod
    def setUpClass(cls):
        cls.version = version()
        build_package("release", LINUX_BUILD)
        cls.deb = os.path.join(LINUX_BUILD, f"glimro-dice_{cls.version}_amd64.deb")

    def test_contents(self):
        listing = run(["dpkg-deb", "--contents", self.deb])
        files = {line.split()[-1].lstrip(".") for line in listing.splitlines()
                 if not line.startswith("d")}
        icons = {f"/usr/share/icons/hicolor/{s}x{s}/apps/glimro-dice.png"
                 for s in (16, 22, 24, 32, 48, 64, 128, 256)}
        self.assertEqual(files, {"/usr/bin/glimro-dice", "/usr/share/man/man1/glimro-dice.1.gz",
                                 "/usr/share/applications/glimro-dice.desktop",
                                 "/usr/share/icons/hicolor/scalable/apps/glimro-dice.svg",
                                 "/usr/share/doc/glimro-dice/copyright",
                                 "/usr/share/doc/glimro-dice/changelog.gz"} | icons)
        control = run(["dpkg-deb", "--field", self.deb, "Depends", "Version"])
        self.assertIn("libcurl4", control)
        self.assertIn(f"Version: {self.version}", control)

    def test_desktop_entry_and_copyright(self):
        root = tempfile.mkdtemp(prefix="glimro-deb-")
        try:
            run(["dpkg-deb", "-x", self.deb, root])
            with open(os.path.join(root, "usr/share/applications/glimro-dice.desktop")) as f:
                entry = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
            self.assertEqual(entry["Name"], TITLE)
            self.assertEqual((entry["Exec"], entry["Icon"], entry["Terminal"]),
                             ("glimro-dice", "glimro-dice", "false"))
            with open(os.path.join(root, "usr/share/doc/glimro-dice/copyright")) as f:
                copyright_text = f.read()
            self.assertTrue(copyright_text.startswith(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
            for needed in ("License: BSL-1.0", "Regex", "License: Zlib", "License: curl",
                           f"glimro-dice {self.version}", "\nLicense: Expat\n"):
                self.assertIn(needed, copyright_text)
            # The program's own licence: its holders first, its terms first among the texts.
            self.assertIn("\nFiles: *\nCopyright: 2027 the glimro-dice developers\n",
                          copyright_text)
            self.assertIn("\nLicense: Expat and ", copyright_text)
            terms = OWN_LICENSE.split("\n\n", 2)[2].rstrip("\n")
            indented = "\n".join(" " + line if line else " ." for line in terms.split("\n"))
            self.assertLess(copyright_text.index("\nLicense: Expat\n" + indented + "\n"),
                            copyright_text.index("\nLicense: BSL-1.0\n"))
            # The keywords that menus search, in both languages.
            self.assertIn("dice", entry["Keywords"].split(";"))
            self.assertIn("検索", entry["Keywords[ja]"].split(";"))
            # No compiler notes left in the program.
            sections = run(["readelf", "-SW", os.path.join(root, "usr/bin/glimro-dice")])
            self.assertNotRegex(sections, r"\]\s+\.comment\s")
        finally:
            shutil.rmtree(root, ignore_errors=True)

    def test_manual_page_names_the_switches_that_the_program_and_readme_name(self):
        root = tempfile.mkdtemp(prefix="glimro-deb-man-")
        try:
            run(["dpkg-deb", "-x", self.deb, root])
            page = os.path.join(root, "usr/share/man/man1/glimro-dice.1.gz")
            text = run(["man", "--warnings", "-E", "UTF-8", "-l", page],
                       env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
            self.assertIn("glimro-dice - character search and dice", text)
            self.assertIn(f"glimro-dice {self.version}", text)
            # The usage summary of the program itself, and README's "Programs".
            usage = subprocess.run([os.path.join(root, "usr/bin/glimro-dice"), "-h"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=dict(os.environ, HOME=root)).stderr.decode()
            switches = set(re.findall(r"(?m)^  (-[a-z-]+)", usage))
            self.assertEqual(switches, {"-no-browser", "-no-single-instance", "-session-file"})
            options = text.split("OPTIONS", 1)[1].split("FILES", 1)[0]
            self.assertEqual(set(re.findall(r"(?m)^ {7}(-[a-z-]+)", options)) - {"-h"}, switches)
            with open(os.path.join(SOURCE, "README.md")) as f:
                programs = f.read().split("## Programs", 1)[1].split("\n## ", 1)[0]
            program = programs.split("- `build/glimro-dice`:", 1)[1].split("\n- ", 1)[0]
            self.assertEqual(set(re.findall(r"`(-[a-z-]+)", program)) - {"-h"}, switches)
        finally:
            shutil.rmtree(root, ignore_errors=True)

    def test_lintian_finds_no_error_and_no_warning(self):
        p = subprocess.run(["lintian", "--fail-on", "error,warning", self.deb],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = p.stdout.decode()
        print(out, end="", file=sys.stderr)
        self.assertEqual(p.returncode, 0, out)
        self.assertNotRegex(out, r"(?m)^[EW]: ")

    def test_unpacked_program_starts_serves_and_quits(self):
        root = tempfile.mkdtemp(prefix="glimro-deb-run-")
        try:
            run(["dpkg-deb", "-x", self.deb, os.path.join(root, "root")])
            session = os.path.join(root, "session", "session.json")
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            env.update(HOME=root, XDG_CACHE_HOME=root, XDG_RUNTIME_DIR=root)
            proc = subprocess.Popen([os.path.join(root, "root/usr/bin/glimro-dice"), "-no-browser",
                                     "-session-file", session], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                notice = serve_and_quit(self, proc, session)
            finally:
                if proc.poll() is None:
                    proc.kill()
            self.assertTrue(notice.startswith(f"glimro-dice {self.version}\n\n{OWN_LICENSE}"),
                            notice[:200])
        finally:
            shutil.rmtree(root, ignore_errors=True)


def commit_time():
    return int(run(["git", "log", "-1", "--format=%ct"], cwd=SOURCE).strip())


class Reproducible(unittest.TestCase):
    """Each package built twice from the same commit, in two folders: the same bytes, every
    file's time the commit's (or the one given), and no winget manifests without the zip's
    address."""

    def build_twice(self, preset, name, settings=()):
        hashes = []
        for folder in (f"build-test-{preset}-a", f"build-test-{preset}-b"):
            path = os.path.join(SOURCE, folder)
            build_package(preset, path, settings=settings)
            hashes.append(sha256(os.path.join(path, name)))
        print(f"\n{name}: {hashes[0]}  {hashes[1]}", file=sys.stderr)
        return [os.path.join(SOURCE, f"build-test-{preset}-{x}", name) for x in "ab"], hashes

    def test_the_zip_built_twice_is_the_same_bytes(self):
        name = f"glimro-dice-{version()}-windows-x64.zip"
        paths, hashes = self.build_twice("windows-release", name)
        self.assertEqual(hashes[0], hashes[1])
        when = time.gmtime(commit_time())
        with zipfile.ZipFile(paths[0]) as z:
            self.assertEqual(z.namelist(), ZIP_FILES)
            for info in z.infolist():
                # A zip keeps even seconds only.
                self.assertEqual(info.date_time, tuple(when[:5]) + (when.tm_sec // 2 * 2,))
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(paths[0]), "winget")),
                         "winget manifests without the zip's address")

    def test_the_deb_built_twice_is_the_same_bytes_with_the_time_given(self):
        given = 1798761600  # 2027-01-01 00:00:00 UTC
        paths, hashes = self.build_twice("release", f"glimro-dice_{version()}_amd64.deb",
                                         [f"-DGLIMRO_SOURCE_DATE_EPOCH={given}"])
        self.assertEqual(hashes[0], hashes[1])
        tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", paths[0]], stdout=subprocess.PIPE,
                             check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(tar)) as members:
            times = {m.name: m.mtime for m in members.getmembers()}
        self.assertTrue(times)
        self.assertEqual(set(times.values()), {given}, times)

    def test_a_winget_address_that_is_not_the_zips_is_refused(self):
        folder = os.path.join(SOURCE, "build-test-windows-release-refused")
        shutil.rmtree(folder, ignore_errors=True)
        try:
            p = subprocess.run(["cmake", "--preset", "windows-release", "-B", folder,
                                f"-DGLIMRO_DOCUMENT_ID={TEST_ID}",
                                f"-DGLIMRO_WINGET_INSTALLER_URL={WINGET_BASE}other.zip"],
                               cwd=SOURCE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.assertNotEqual(p.returncode, 0)
            self.assertIn("GLIMRO_WINGET_INSTALLER_URL must be an https:// address",
                          p.stdout.decode())
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    if "--keep" in sys.argv:
        sys.argv.remove("--keep")
        KEEP = True
    unittest.main(verbosity=2)
