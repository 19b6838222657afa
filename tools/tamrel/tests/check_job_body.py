#!/usr/bin/env python3
"""Reads a QC job creation body as Python's json does and prints every way
it differs from the job the tool must ask for; prints nothing when it is right.
Arguments: body file, source path, template id, tc_in, tc_out."""
import json
import re
import sys
import uuid

body_file, source, template, tc_in, tc_out = sys.argv[1:6]
with open(body_file, encoding="utf-8") as f:
    job = json.load(f)

base = re.split(r"[\\/]", source)[-1]
if "." in base:
    base = base[: base.rindex(".")]

expected = {
    "description": "Vorlan job for file " + source,
    "public": 1, "report_severity": 1, "report_thumbnail": 0, "report_waveform": 0,
    "report_email": 0, "report_frequency": "eachFile", "report_max_events": 1,
    "copy_or_move": 0, "all_nodes": 1, "recursive_folders": 0,
    "file_report_email_severity": 0, "project_report_file_severity": 0,
    "custom_pdf_location": "", "custom_pdf_repository": 0, "report_follow_the_file": 0,
    "hdr_report": True, "chunks_per_file": 0, "template_id": int(template),
}
file_expected = {"repository_id": 1, "path": source, "full_path": source, "report_structure": "1",
                 "tc_in": tc_in, "tc_out": tc_out, "is_dir": 0}
problems = []


def check(where, got, want):
    if type(got) is not type(want) or got != want:
        problems.append(f"{where}: {got!r} is not {want!r}")


def v4(where, text):
    try:
        u = uuid.UUID(text)
        if u.version != 4 or str(u) != text:
            problems.append(f"{where}: {text} is no lower-case v4 UUID")
    except ValueError:
        problems.append(f"{where}: {text!r} is no UUID")
    return text


if set(job) != set(expected) | {"name", "files"}:
    problems.append(f"members {sorted(job)}")
for key, want in expected.items():
    check(key, job.get(key), want)
name = job.get("name", "")
prefix = "Vorlan_" + base + "_"
if not name.startswith(prefix):
    problems.append(f"name {name!r}")
ids = [v4("name", name[len(prefix):])]
files = job.get("files")
if not isinstance(files, list) or len(files) != 1:
    problems.append(f"files {files!r}")
else:
    entry = files[0]
    if set(entry) != set(file_expected) | {"resource_id"}:
        problems.append(f"file members {sorted(entry)}")
    for key, want in file_expected.items():
        check("files." + key, entry.get(key), want)
    ids.append(v4("resource_id", entry.get("resource_id", "")))
if len(set(ids)) != 2:
    problems.append("the two UUIDs are the same")
print("\n".join(problems), end="")
