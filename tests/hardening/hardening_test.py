#!/usr/bin/env python3
"""Reads the built programs and our libraries with the binutils and checks their hardening:
stack protection and fortified library calls in the code, and the loader's protections:
on Linux a position-independent executable with full RELRO; on Windows DEP, ASLR with
high-entropy addresses and the relocations it needs, terminal-server awareness, and no
runtime DLL of the compiler (its stack protection is linked in). It also checks whether the
programs carry the test desktop hook, which the shipped programs leave out.

Usage: hardening_test.py --format elf|pe --objdump O --readelf R --nm N
                         --fortify on|off --hook present|absent
                         --program P [--program P...] --library L [--library L...]
Runs on the build host (for the Windows build too: nothing here runs a program).
"""
import argparse
import re
import subprocess
import sys
import unittest

ARGS = None

# IMAGE_DLLCHARACTERISTICS_* of the optional header, and what objdump calls them.
DLL_CHARACTERISTICS = {
    0x0020: "HIGH_ENTROPY_VA",
    0x0040: "DYNAMIC_BASE",
    0x0100: "NX_COMPAT",
    0x8000: "TERMINAL_SERVER_AWARE",
}
# IMAGE_FILE_RELOCS_STRIPPED of the file header: an image that the loader cannot move.
RELOCS_STRIPPED = 0x0001
STACK_GUARD_FAILURE = "__stack_chk_fail"
# A fortified library call: __memcpy_chk, __snprintf_chk, ... (not the stack guard's own).
FORTIFIED = re.compile(r"\b(__(?!stack_)\w+_chk)\b")
# The test desktop's variable, as the program's bytes would hold it (UTF-8 or UTF-16).
HOOK = "GLIMRO_TEST_DESKTOP"


def tool(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def undefined_symbols(library):
    """The symbols that the objects of a static library call but do not define."""
    return set(re.findall(r"^\s+U (\S+)$", tool(ARGS.nm, "-u", library), re.M))


class CodeTest(unittest.TestCase):
    """Our own code, as the libraries hold it: stripped Windows programs have no symbols."""

    def test_every_library_has_stack_protected_functions(self):
        for library in ARGS.library:
            with self.subTest(library=library):
                self.assertTrue(STACK_GUARD_FAILURE in undefined_symbols(library),
                                "no function is stack-protected")

    def test_library_calls_are_fortified(self):
        if ARGS.fortify == "off":
            self.skipTest("no fortified calls in this build (not optimised, or sanitized)")
        calls = set()
        for library in ARGS.library:
            calls |= {s for s in undefined_symbols(library) if FORTIFIED.fullmatch(s)}
        self.assertTrue(calls, "no library calls a fortified function")


class HookTest(unittest.TestCase):
    def test_test_desktop_hook(self):
        for program in ARGS.program:
            with self.subTest(program=program):
                with open(program, "rb") as f:
                    data = f.read()
                present = any(HOOK.encode(code) in data for code in ("utf-8", "utf-16-le"))
                self.assertEqual(present, ARGS.hook == "present",
                                 f"{HOOK} in {program}: {present}, want {ARGS.hook}")


class ElfTest(unittest.TestCase):
    def setUp(self):
        if ARGS.format != "elf":
            self.skipTest("Linux programs only")

    def test_position_independent_with_full_relro(self):
        for program in ARGS.program:
            with self.subTest(program=program):
                header = tool(ARGS.readelf, "-hW", program)
                self.assertTrue(re.search(r"Type:\s+DYN\b", header), "not position-independent")
                segments = tool(ARGS.readelf, "-lW", program)
                self.assertTrue(re.search(r"^\s+GNU_RELRO\s", segments, re.M), "no RELRO segment")
                dynamic = tool(ARGS.readelf, "-dW", program)
                now = re.search(r"\(BIND_NOW\)|\(FLAGS\)\s.*\bBIND_NOW\b|\(FLAGS_1\)\s.*\bNOW\b",
                                dynamic)
                self.assertTrue(now, "RELRO is partial: symbols are bound lazily")

    def test_programs_import_the_guard_and_fortified_calls(self):
        for program in ARGS.program:
            with self.subTest(program=program):
                imports = tool(ARGS.readelf, "--dyn-syms", "-W", program)
                self.assertTrue(re.search(r"\b" + STACK_GUARD_FAILURE + r"\b", imports),
                                "the stack guard's failure is not imported")
                if ARGS.fortify == "on":
                    self.assertTrue(FORTIFIED.search(imports), "no fortified call is imported")


class PeTest(unittest.TestCase):
    def setUp(self):
        if ARGS.format != "pe":
            self.skipTest("Windows programs only")

    def test_dll_characteristics(self):
        for program in ARGS.program:
            with self.subTest(program=program):
                headers = tool(ARGS.objdump, "-p", program)
                value = int(re.search(r"^DllCharacteristics\s+(\w+)", headers, re.M)[1], 16)
                missing = [name for bit, name in DLL_CHARACTERISTICS.items() if not value & bit]
                self.assertEqual(missing, [], f"DllCharacteristics {value:08x}")

    def test_the_image_can_be_moved(self):
        for program in ARGS.program:
            with self.subTest(program=program):
                headers = tool(ARGS.objdump, "-p", program)
                flags = int(re.search(r"^Characteristics\s+0x(\w+)", headers, re.M)[1], 16)
                self.assertFalse(flags & RELOCS_STRIPPED, "relocations stripped")
                entry = re.search(r"^Entry 5 \w+ (\w+) Base Relocation Directory", headers, re.M)
                self.assertTrue(entry and int(entry[1], 16) > 0, "no base relocations")

    def test_no_compiler_runtime_dll(self):
        for program in ARGS.program:
            with self.subTest(program=program):
                dlls = re.findall(r"DLL Name: (\S+)", tool(ARGS.objdump, "-p", program))
                self.assertTrue(dlls)
                self.assertEqual([d for d in dlls if d.lower().startswith("lib")], [],
                                 f"imports {dlls}")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--format", choices=["elf", "pe"], required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--readelf", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--fortify", choices=["on", "off"], required=True)
    parser.add_argument("--hook", choices=["present", "absent"], required=True)
    parser.add_argument("--program", action="append", required=True)
    parser.add_argument("--library", action="append", default=[])
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
