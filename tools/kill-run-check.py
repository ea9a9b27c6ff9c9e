#!/usr/bin/env python3
"""The checks of tools/kill-run.sh on the home folder a killed (or the final)
"pelorin-cli install" left: are the files the manager rewrites whole, does
every resume record name only bytes that are in its partial file, is nothing
recorded as installed that is not in place, do the installed-file ledger and
installer.ini agree. Prints PASS or FAIL per check; exits 1 when one failed.

  kill-run-check.py HOME FILES MANIFEST SUMS [--final | --moment MOMENT]
  kill-run-check.py wait-ledger HOME PID MOMENT PAUSE_MS

FILES holds the packages as the mirrors serve them, MANIFEST is the product's
manifest, SUMS the folder with one NAME.files (sha256sum lines relative to
the product folder) per package; the versions only the ledger holds (written,
but cut off before installer.ini recorded them) are written to
SUMS/ledger-unrecorded.txt, one package a line, for the next run's start-up
to roll back. --final: the run was not killed, so every package must be
recorded, cached and installed, the ledger must name exactly installer.ini's
versions, and no partial file or temporary file of a killed write be left.
--moment: the run was killed at that moment; one of the ledger's (below) must
show in the ledger: a write killed before its commit left no version there,
one killed after it left the one version installer.ini lacks.

wait-ledger waits until the run PID is at MOMENT of a package's write into the
ledger, each of whose steps the run holds PAUSE_MS (PELORIN_LEDGER_STEP_PAUSE_MS),
and exits 0 then, for the caller to kill it; 1 when the run ended first.
  ledger-begun      the package's transaction holds the ledger's write lock
  ledger-rows       the same transaction a step later: its rows are written
  ledger-committed  the ledger has a version installer.ini does not record
"""

import configparser
import hashlib
import os
import re
import sqlite3
import subprocess
import sys
import time
import urllib.parse

failures = 0


def report(ok, what):
    global failures
    print(("PASS " if ok else "FAIL ") + what)
    if not ok:
        failures += 1


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def read_ini(path, required):
    """The INI's sections as dicts when it is whole: every line a section, a
    key=value or blank, the text ending with a line feed, the required
    sections and keys present; an error text otherwise."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        return None, str(e)
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        return None, "not UTF-8"
    if not text.endswith("\n"):
        return None, "does not end with a line feed (cut short?)"
    sections = {}
    current = None
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.startswith(";"):
            continue
        m = re.fullmatch(r"\[([^\]]+)\]", line)
        if m:
            current = sections.setdefault(m.group(1), {})
        elif "=" in line and current is not None:
            key, value = line.split("=", 1)
            current[key] = value
        else:
            return None, f"line {number} is neither a section nor key=value: {line[:60]!r}"
    for section, keys in required.items():
        if section not in sections:
            return None, f"no [{section}]"
        missing = [k for k in keys if k not in sections[section]]
        if missing:
            return None, f"[{section}] lacks {', '.join(missing)}"
    return sections, None


def read_record(path):
    """A resume record as RangeRecord writes it: sha256=, total=, done=A-B
    lines; (sha256, total, ranges) or an error text."""
    with open(path, "rb") as f:
        text = f.read().decode("ascii", "replace")
    if not text.endswith("\n"):
        return None, "does not end with a line feed (cut short?)"
    sha, total, done = None, None, []
    for line in text.splitlines():
        key, _, value = line.partition("=")
        if key == "sha256" and re.fullmatch(r"[0-9a-f]{64}", value):
            sha = value
        elif key == "total" and value.isdigit():
            total = int(value)
        elif key == "done" and re.fullmatch(r"\d+-\d+", value):
            a, b = map(int, value.split("-"))
            done.append((a, b))
        else:
            return None, f"bad line {line[:60]!r}"
    if sha is None or total is None:
        return None, "no sha256 or total"
    return (sha, total, done), None


def open_ledger(path):
    """The ledger as the manager keeps it, or None when there is none yet
    (never made here: an open of a missing file would create one)."""
    if not os.path.exists(path):
        return None
    uri = "file:" + urllib.parse.quote(path) + "?mode=rw"
    return sqlite3.connect(uri, uri=True, timeout=0, isolation_level=None)


def recorded_packages(installer_ini):
    """installer.ini's [Packages] as {name: version}; an unreadable file
    (being replaced) counts as the last one read, so None."""
    sections, error = read_ini(installer_ini, {})
    if error:
        return None
    return {k: int(v) for k, v in sections.get("Packages", {}).items() if v.lstrip("-").isdigit()}


def ledger_unrecorded(db, installer_ini):
    """The ledger's versions that installer.ini does not record, or None
    when installer.ini could not be read this time."""
    recorded = recorded_packages(installer_ini)
    if recorded is None:
        return None
    return {(n, v) for n, v in db.execute("SELECT name, version FROM packages")
            if recorded.get(n) != v}


def write_locked(db):
    """Whether another connection holds the ledger's write lock (an open
    transaction). Taken for an instant when it is free."""
    try:
        db.execute("BEGIN IMMEDIATE")
    except sqlite3.OperationalError as e:
        if "locked" in str(e) or "busy" in str(e):
            return True
        raise
    db.execute("ROLLBACK")
    return False


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_ledger(home, pid, moment, pause_ms):
    installer = os.path.join(home, "Music/Pelorin4/Installer")
    ledger_path = os.path.join(installer, "ledger.sqlite")
    installer_ini = os.path.join(installer, "installer.ini")
    pause = pause_ms / 1000.0
    db = None
    # What the last kill left in the ledger alone counts only once it was
    # rolled back and written again.
    stale = None
    while alive(pid):
        try:
            if db is None:
                db = open_ledger(ledger_path)
            if db is not None and moment == "ledger-committed":
                unrecorded = ledger_unrecorded(db, installer_ini)
                if unrecorded is not None:
                    if stale is None:
                        stale = unrecorded
                    stale &= unrecorded
                    if unrecorded - stale:
                        return 0
            elif db is not None and write_locked(db):
                # The start-up's own writes are over in a moment; a package's
                # record holds each of its steps for the pause.
                time.sleep(pause / 4)
                if write_locked(db):
                    if moment == "ledger-rows":
                        time.sleep(pause)  # past the rows, into the next step
                    return 0
        except sqlite3.Error:
            pass  # a ledger being made or recovered: the next look
        time.sleep(0.002)
    return 1


def check_ledger(product, recorded, sums, final, moment):
    """The ledger beside installer.ini against installer.ini's records."""
    db = open_ledger(os.path.join(product, "Installer/ledger.sqlite"))
    unrecorded = []
    if db is None:
        report(not recorded, "a ledger beside installer.ini"
               + (": none, with packages recorded" if recorded else " (none yet, nothing recorded)"))
    else:
        integrity = db.execute("PRAGMA integrity_check").fetchone()[0]
        report(integrity == "ok", "ledger.sqlite whole" + ("" if integrity == "ok" else f": {integrity}"))
        versions = {n: (i, v) for i, n, v in db.execute("SELECT id, name, version FROM packages")}
        # The ledger is written first: what installer.ini records, it holds.
        missing = sorted(p for p, v in recorded.items() if str(versions.get(p, (0, None))[1]) != v)
        report(not missing, f"the ledger holds each of the {len(recorded)} version(s) installer.ini"
               " records" + (f"; not: {', '.join(missing)}" if missing else ""))
        for package in sorted(set(recorded) - set(missing)):
            sums_file = os.path.join(sums, package + ".files")
            if not os.path.exists(sums_file):
                continue
            with open(sums_file) as f:
                expected = {line[66:].rstrip("\n").removeprefix("./"): line[:64] for line in f}
            rows = {path: sha for root, path, sha in db.execute(
                "SELECT root, path, sha256 FROM files WHERE package_id = ?",
                (versions[package][0],)) if root == "product"}
            report(rows == expected, f"the ledger names {package}'s {len(expected)} files with their "
                   "digests" + ("" if rows == expected else f" (it names {len(rows)}, "
                                f"{len(set(rows.items()) ^ set(expected.items()))} differ)"))
        unrecorded = sorted(n for n, (_, v) in versions.items() if recorded.get(n) != str(v))
        if final:
            report(not unrecorded, "the ledger and installer.ini name the same versions"
                   + (f"; only in the ledger: {', '.join(unrecorded)}" if unrecorded else ""))
        else:
            # One package is recorded at a time: a kill cuts off one at most.
            report(len(unrecorded) <= 1, "at most one version in the ledger alone"
                   + (f": {', '.join(unrecorded)}" if unrecorded else ": none"))
            for package in unrecorded:
                print(f"INFO {package} is in the ledger, not in installer.ini: "
                      "the next start-up rolls it back")
            if moment in ("ledger-begun", "ledger-rows"):
                report(not unrecorded, "the write killed before its commit left no version "
                       "in the ledger")
            elif moment == "ledger-committed":
                report(len(unrecorded) == 1, "the write killed after its commit left its "
                       "version in the ledger")
        db.close()
    with open(os.path.join(sums, "ledger-unrecorded.txt"), "w") as f:
        f.writelines(p + "\n" for p in unrecorded)


def check_record(record_path, packages, files):
    name = os.path.basename(record_path)
    m = re.fullmatch(r"(.+)\.bxp4\.v(\d+)\.part\.ranges", name)
    if not m or m.group(1) not in packages:
        report(False, f"{name}: belongs to no package of the manifest")
        return
    package = m.group(1)
    parsed, error = read_record(record_path)
    if error:
        report(False, f"{name} whole: {error}")
        return
    sha, total, done = parsed
    served = os.path.join(files, package + ".bxp4")
    if sha != packages[package]["SHA256"] or total != os.path.getsize(served):
        report(False, f"{name}: names another file (sha256 or total differ)")
        return
    last = -1
    for a, b in done:
        if a > b or b >= total or a <= last:
            report(False, f"{name}: range {a}-{b} out of order or outside the file")
            return
        last = b
    part = record_path[: -len(".ranges")]
    size = os.path.getsize(part) if os.path.exists(part) else -1
    if done and size < done[-1][1] + 1:
        report(False, f"{name}: names bytes up to {done[-1][1]}, the partial file has {size}")
        return
    # Every byte the record calls done must be the package's byte.
    with open(part, "rb") as p, open(served, "rb") as s:
        for a, b in done:
            p.seek(a)
            s.seek(a)
            left = b - a + 1
            while left:
                n = min(left, 1 << 20)
                if p.read(n) != s.read(n):
                    report(False, f"{name}: bytes of {a}-{b} differ from the package")
                    return
                left -= n
    in_place = sum(b - a + 1 for a, b in done)
    report(True, f"{name} whole, {len(done)} range(s), {in_place} of {total} bytes, all as served")


def main():
    if sys.argv[1:2] == ["wait-ledger"] and len(sys.argv) == 6:
        return wait_ledger(sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]))
    args = [a for a in sys.argv[1:] if a != "--final"]
    final = "--final" in sys.argv[1:]
    moment = None
    if "--moment" in args[:-1]:
        at = args.index("--moment")
        moment = args[at + 1]
        del args[at:at + 2]
    if len(args) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    home, files, manifest_path, sums = args
    manifest = configparser.ConfigParser(interpolation=None)
    manifest.optionxform = str
    manifest.read(manifest_path)
    packages = {s: manifest[s] for s in manifest.sections() if s != "General"}

    product = os.path.join(home, "Music/Pelorin4")
    data = os.path.join(home, "Library/Application Support/Pelorin4Install")
    cache = os.path.join(data, "cache")

    ini, error = read_ini(os.path.join(product, "Installer/installer.ini"),
                          {"General": ["DataFolder"]})
    report(error is None, "installer.ini whole" + (f": {error}" if error else ""))
    recorded = (ini or {}).get("Packages", {})
    strangers = [k for k, v in recorded.items()
                 if k not in packages or v != packages[k]["Version"]]
    report(not strangers, f"installer.ini records {len(recorded)} package(s), each as published"
           + (f"; not so: {', '.join(strangers)}" if strangers else ""))
    # A package recorded as installed is whole in the product folder.
    for package in sorted(recorded):
        if package not in packages:
            continue
        sums_file = os.path.join(sums, package + ".files")
        result = subprocess.run(["sha256sum", "--quiet", "-c", sums_file], cwd=product,
                                capture_output=True, text=True)
        report(result.returncode == 0, f"{package} recorded and its files in place, whole"
               + ("" if result.returncode == 0 else ": " + result.stdout.strip()[:200]))
    # What an unpacking broken off left: not recorded, so installed again.
    for package in sorted(set(packages) - set(recorded)):
        with open(os.path.join(sums, package + ".files")) as f:
            names = [line.split("  ", 1)[1].rstrip("\n") for line in f]
        present = sum(os.path.exists(os.path.join(product, n)) for n in names)
        if present:
            print(f"INFO {package}: {present} of {len(names)} files in place, not recorded")
    if final:
        missing = [p for p in packages if recorded.get(p) != packages[p]["Version"]]
        report(not missing, "every package recorded with its version"
               + (f"; missing: {', '.join(missing)}" if missing else ""))
    if ini is not None:
        check_ledger(product, recorded, sums, final, moment)

    _, error = read_ini(os.path.join(product, "pelorin4.ini"),
                        {"General": ["OWL", "OOW", "OHL", "UseLOD"]})
    report(error is None, "pelorin4.ini whole" + (f": {error}" if error else ""))

    names = sorted(os.listdir(cache)) if os.path.isdir(cache) else []
    for name in names:
        if name.endswith(".part.ranges"):
            check_record(os.path.join(cache, name), packages, files)
    for package in sorted(packages):
        cached = os.path.join(cache, package + ".bxp4")
        if os.path.exists(cached):
            ok = sha256_of(cached) == packages[package]["SHA256"]
            report(ok, f"cached {package}.bxp4: SHA-256 " + ("matches" if ok else "DIFFERS"))
        elif final:
            report(False, f"cached {package}.bxp4: missing after the final run")
    if final:
        partial = [n for n in names if ".part" in n]
        report(not partial, "no partial file or record left"
               + (f": {', '.join(partial)}" if partial else ""))
    temporaries = []
    for folder, _, entries in os.walk(home):
        temporaries += [os.path.relpath(os.path.join(folder, e), home)
                        for e in entries if re.search(r"\.tmp-[A-Za-z0-9]{6}$", e)]
    # A killed write leaves its temporary file; the next start removes it.
    listed = ", ".join(sorted(temporaries)[:5])
    if final:
        report(not temporaries, "no temporary file of a killed write left"
               + (f": {listed}" if temporaries else ""))
    elif temporaries:
        print(f"INFO {len(temporaries)} temporary file(s) of killed writes: {listed}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
