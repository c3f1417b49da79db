#!/usr/bin/env python3
"""Validates every report the command-line tests made Tolvane.exe write against the schema.

    check_reports.py SCHEMA FOLDER

FOLDER holds the copies that tests/actions/CommandLineTesting.h keeps (one per /report run).
Fails on a report the schema refuses, on a schema that is not valid draft 2020-12, when a part
of the report never showed (a test that stopped writing it would leave that part unchecked),
and when the schema takes a report with a member it does not describe: a field added to the
report must be added to the schema too.
"""
import copy
import json
import pathlib
import sys

from jsonschema import Draft202012Validator

# The parts of the report that the command-line tests make the program write at least once.
EXPECTED_PARTS = ["windows", "uacOn", "error", "check", "repair", "cleanAutorun", "vaccinate", "undo"]
EXPECTED_EXIT_CODES = {0, 1, 2, 3, 4, 5}


def errors_of(validator, report):
    return sorted(validator.iter_errors(report), key=lambda e: list(e.absolute_path))


def objects_in(value, path=()):
    """Every JSON object in value, with its path, the top first."""
    if isinstance(value, dict):
        yield path, value
        for name, member in value.items():
            yield from objects_in(member, path + (name,))
    elif isinstance(value, list):
        for index, item in enumerate(value):
            yield from objects_in(item, path + (index,))


def main():
    schema = json.loads(pathlib.Path(sys.argv[1]).read_text(encoding="utf-8"))
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)

    files = sorted(pathlib.Path(sys.argv[2]).glob("*.json"))
    if not files:
        print(f"No reports in {sys.argv[2]}: the command-line tests did not run or kept no copy.")
        return 1

    failed = 0
    parts, codes, reports = set(), set(), {}
    for file in files:
        # The program writes UTF-8 without a byte-order mark; utf-8 (not utf-8-sig) refuses one.
        report = json.loads(file.read_bytes().decode("utf-8"))
        reports[file.name] = report
        parts |= set(report) if isinstance(report, dict) else set()
        codes.add(report.get("exitCode") if isinstance(report, dict) else None)
        for error in errors_of(validator, report):
            where = "/".join(str(p) for p in error.absolute_path) or "(top)"
            print(f"{file.name}: {where}: {error.message}")
            failed += 1
    seen = sorted(c for c in codes if isinstance(c, int))
    print(f"{len(files)} reports checked against {sys.argv[1]}; exit codes seen: {seen}")

    missing = [p for p in EXPECTED_PARTS if p not in parts]
    if missing:
        print(f"No report held {', '.join(missing)}: those parts went unchecked.")
        failed += 1
    if not EXPECTED_EXIT_CODES <= codes:
        print(f"No report had the exit codes {sorted(EXPECTED_EXIT_CODES - codes)}.")
        failed += 1

    # The schema is closed: a member it does not describe, added to any object of a valid report,
    # is refused. Checked once for each place an object takes among the reports that passed.
    open_places, tried = set(), set()
    for name, report in reports.items():
        if errors_of(validator, report):
            continue
        for path, _ in objects_in(report):
            place = "/".join(str(p) for p in path if not isinstance(p, int)) or "(top)"
            if place in tried:
                continue
            tried.add(place)
            widened = copy.deepcopy(report)
            target = widened
            for step in path:
                target = target[step]
            target["addedWithoutTheSchema"] = 0
            if not errors_of(validator, widened):
                open_places.add(place)
    for place in sorted(open_places):
        print(f"The schema takes an undescribed member in {place}.")
        failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
