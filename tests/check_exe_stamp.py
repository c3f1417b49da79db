#!/usr/bin/env python3
"""Checks that the shipped exe is stamped with the last commit's time, not with the clock of its
build, and that its PE checksum is the one of the file as it is: two builds of one commit must be
the same file, byte for byte, for anyone to check a download against a build of their own.

    check_exe_stamp.py EXE SOURCE_DIR
Exits 77 (skipped) when SOURCE_DIR is no git clone: the stamp then comes from elsewhere."""
import array
import datetime
import os
import struct
import subprocess
import sys

SKIPPED = 77
failures = []


def check(condition, message):
    print(("ok   " if condition else "FAIL ") + message)
    if not condition:
        failures.append(message)


def when(epoch):
    return datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC")


def pe_checksum(data, field):
    """The PE header's checksum of the file: its 16-bit words summed with the carries folded back,
    the checksum field itself left out, plus the file's length."""
    padded = data + b"\0" * (len(data) % 2)
    words = array.array("H", padded)
    if sys.byteorder != "little":
        words.byteswap()
    total = sum(words) - words[field // 2] - words[field // 2 + 1]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main():
    exe, source = sys.argv[1], sys.argv[2]
    if not os.path.exists(os.path.join(source, ".git")):
        print(f"skipped: {source} is no git clone")
        return SKIPPED
    commit = subprocess.run(["git", "-c", "safe.directory=" + source, "-C", source, "log", "-1", "--format=%ct %h"],
                            capture_output=True, text=True, check=True).stdout.split()
    commit_time, commit_id = int(commit[0]), commit[1]

    data = open(exe, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[pe:pe + 4] == b"PE\0\0", "PE signature")
    stamp = struct.unpack_from("<I", data, pe + 8)[0]
    check(stamp == commit_time,
          f"PE time stamp {stamp} ({when(stamp)}) is the time of commit {commit_id}: {commit_time} ({when(commit_time)})")
    # The checksum field follows the optional header's magic, linker version, sizes, entry,
    # bases, alignments, versions and image and header sizes: 64 bytes into it, PE32 or PE32+.
    field = pe + 24 + 64
    stored, computed = struct.unpack_from("<I", data, field)[0], pe_checksum(data, field)
    check(stored == computed, f"PE checksum {stored:#x} is the file's: {computed:#x}")

    print(f"{len(failures) == 0 and 'all checks passed' or str(len(failures)) + ' checks failed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
