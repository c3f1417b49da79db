#!/usr/bin/env python3
"""Checks the shipped exe as a file: a PE32 GUI program for Windows XP and later that needs no DLL
beyond Windows' own, imports no ANSI ODBC entry and nothing Windows XP SP3 lacks, imports exactly
the functions of the checked-in list, and carries its manifest, version 2.1.1.77 and icon.

    check_exe.py EXE OBJDUMP IMPORT_LIST            the checks
    check_exe.py EXE OBJDUMP IMPORT_LIST --update   rewrites the list from the exe, for review"""
import re
import struct
import subprocess
import sys

WINDOWS_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll",
    "comctl32.dll", "odbc32.dll", "wsock32.dll", "ws2_32.dll", "gdiplus.dll", "shlwapi.dll", "msvcrt.dll",
    "comdlg32.dll", "msimg32.dll", "uxtheme.dll", "version.dll", "winmm.dll", "imm32.dll",
}

# Functions Windows XP SP3 does not export: the exe would not load there. By name, or a pattern.
ABSENT_ON_XP = {
    "kernel32.dll": {
        "GetTickCount64", "CompareStringEx", "GetLocaleInfoEx", "LCIDToLocaleName", "LocaleNameToLCID",
        "GetUserDefaultLocaleName", "FlsAlloc", "FlsFree", "FlsGetValue", "FlsSetValue",
        "InitializeCriticalSectionEx", "CreateEventExW", "CreateMutexExW", "CreateSemaphoreExW",
        "GetFileInformationByHandleEx", "SetFileInformationByHandle", "GetFinalPathNameByHandleW",
        "CreateSymbolicLinkW", "QueryFullProcessImageNameW", "GetErrorMode", "SetThreadErrorMode",
    },
    "advapi32.dll": {"RegDeleteKeyExW", "RegDeleteKeyExA", "RegGetValueW", "RegGetValueA", "RegDeleteTreeW",
                     "RegDeleteTreeA", "RegSetKeyValueW", "RegCopyTreeW"},
    # XP exports it by ordinal only.
    "shlwapi.dll": {"SHCreateMemStream"},
}
ABSENT_ON_XP_PATTERNS = [r".*Ex2[AW]?$", r".*SRWLock.*", r".*ConditionVariable.*", r"^InitOnce.*"]

failures = []


def check(condition, message):
    print(("ok   " if condition else "FAIL ") + message)
    if not condition:
        failures.append(message)


def imports(dump):
    """{dll: [function, ...]} from objdump -p."""
    result, current = {}, None
    for line in dump.splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            current = m.group(1).lower()
            result[current] = []
            continue
        m = re.match(r"\s*[0-9a-f]+\s+(\d+)(?:\s+(\w+|<none>))?\s*$", line)
        if current and m:
            # By ordinal when it has no name.
            name = m.group(2)
            result[current].append(name if name and name != "<none>" else "#" + m.group(1))
    return result


def import_lines(table):
    return sorted(f"{dll} {function}" for dll, functions in table.items() for function in functions)


def absent_on_xp(table):
    found = []
    for dll, functions in table.items():
        for function in functions:
            if function in ABSENT_ON_XP.get(dll, ()) or (
                    dll in ("kernel32.dll", "advapi32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "ole32.dll")
                    and any(re.match(p, function) for p in ABSENT_ON_XP_PATTERNS)):
                found.append(f"{dll} {function}")
    return sorted(found)


def resource_types(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    for i in range(sections):
        name, _, vaddr, raw_size, raw_ptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if name.rstrip(b"\0") == b".rsrc":
            named, ids = struct.unpack_from("<HH", data, raw_ptr + 12)
            return {struct.unpack_from("<I", data, raw_ptr + 16 + 8 * k)[0] for k in range(named + ids)}
    return set()


def main():
    exe, objdump, import_list = sys.argv[1], sys.argv[2], sys.argv[3]
    dump = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    data = open(exe, "rb").read()
    table = imports(dump)
    if sys.argv[4:] == ["--update"]:
        with open(import_list, "w") as out:
            out.write("".join(line + "\n" for line in import_lines(table)))
        print(f"wrote {len(import_lines(table))} imports to {import_list}")
        return 0

    check("file format pei-i386" in dump, "PE32 for 32-bit x86")
    check(re.search(r"Subsystem\s+00000002", dump) is not None, "GUI subsystem")
    check(re.search(r"DllCharacteristics\s+\S+", dump) is not None and "NX_COMPAT" in dump, "NX compatible")
    check("DYNAMIC_BASE" in dump, "dynamic base (ASLR)")
    for field in ("OSystemVersion", "SubsystemVersion"):
        major = re.search(r"Major" + field + r"\s+(\d+)", dump)
        minor = re.search(r"Minor" + field + r"\s+(\d+)", dump)
        found = f"{major.group(1)}.{minor.group(1)}" if major and minor else "none"
        check(found == "5.1", f"{field} 5.1 (Windows XP), found {found}")

    foreign = sorted(set(table) - WINDOWS_DLLS)
    check(not foreign, "imports only Windows' own DLLs " + (str(foreign) if foreign else str(sorted(table))))
    ansi_odbc = [f for f in table.get("odbc32.dll", []) if f.endswith("A")]
    check(not ansi_odbc, "no ANSI ODBC entry (Wine does not implement them) " + str(ansi_odbc))
    missing_on_xp = absent_on_xp(table)
    check(not missing_on_xp, "imports nothing Windows XP SP3 lacks " + str(missing_on_xp))
    expected = [line.strip() for line in open(import_list) if line.strip() and not line.startswith("#")]
    actual = import_lines(table)
    added, removed = sorted(set(actual) - set(expected)), sorted(set(expected) - set(actual))
    check(not added and not removed,
          f"imports as listed in {import_list} (new: {added}, gone: {removed}; review, then run with --update)")

    fixed = data.find(struct.pack("<I", 0xFEEF04BD))
    check(fixed >= 0, "VERSIONINFO present")
    if fixed >= 0:
        fms, fls, pms, pls = struct.unpack_from("<IIII", data, fixed + 8)
        version = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
        check(version(fms, fls) == "2.1.1.77", "file version 2.1.1.77, found " + version(fms, fls))
        check(version(pms, pls) == "2.1.1.77", "product version 2.1.1.77, found " + version(pms, pls))

    m = re.search(rb"<assembly.*?</assembly>", data, re.S)
    manifest = m.group(0).decode() if m else ""
    check('level="asInvoker"' in manifest, "manifest asks for no elevation")
    check("Microsoft.Windows.Common-Controls" in manifest and 'version="6.0.0.0"' in manifest, "Common Controls 6")
    for name, guid in [("Vista", "e2011457"), ("7", "35138b9a"), ("8", "4a2f28e3"), ("8.1", "1f676c76"),
                       ("10/11", "8e0f7a12")]:
        check(guid in manifest, "supportedOS Windows " + name)
    check("dpiAware" not in manifest and "dpiAwareness" not in manifest, "no DPI awareness")

    types = resource_types(data)
    check(3 in types and 14 in types, "application icon (RT_ICON and RT_GROUP_ICON)")
    check(24 in types, "manifest resource")

    print(f"{len(failures) == 0 and 'all checks passed' or str(len(failures)) + ' checks failed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
