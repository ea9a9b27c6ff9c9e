#!/usr/bin/env python3
"""The scratch system root of the "replace" moment of tools/kill-run.sh: the
install helper replaces four bundles there and is killed while it does.

  kill-run-plan.py stage ROOT STAGING PLAN  old bundles (generation 0) in the
                                            system folders below ROOT, the
                                            helper's plan in PLAN
  kill-run-plan.py zip STAGING GEN          the archives of generation GEN in
                                            STAGING (pl4_plugins.zip, pl4_aps.zip)
  kill-run-plan.py check ROOT GEN [--final] what a killed (or the final) run left

Each generation's bundles are a known tree: FILES files (env KILL_PLAN_FILES,
default 300) of a few KiB whose contents name the bundle and the generation,
an executable in Contents/MacOS and a relative link. After a kill every bundle
must be whole and of one generation up to GEN (the old one or a newer one:
never missing, never a mix, never a tree still being expanded); a placed one
(generation 1 and on) root's with modes 0755 and 0644. --final: the run was
not killed, so every bundle is of generation GEN and no temporary folder
(".pelorin-plan-*") or bundle set aside (".aside-*") is left in the system
folders. Prints PASS or FAIL per check; exits 1 when one failed.
"""

import os
import stat
import sys
import zipfile

FILES = int(os.environ.get("KILL_PLAN_FILES", "300"))

AAX = "/Library/Application Support/Avid/Audio/Plug-Ins"
VST = "/Library/Audio/Plug-Ins/VST"
AU = "/Library/Audio/Plug-Ins/Components"
APPS = "/Applications"
# bundle, its folder, its archive and its path inside
BUNDLES = [
    ("Pelorin4.aaxplugin", AAX, "pl4_plugins.zip", "pl4_plugins/Pelorin4.aaxplugin"),
    ("Pelorin4.vst", VST, "pl4_plugins.zip", "pl4_plugins/Pelorin4.vst"),
    ("Pelorin4.component", AU, "pl4_plugins.zip", "pl4_plugins/Pelorin4.component"),
    ("Pelorin4.app", APPS, "pl4_aps.zip", "Pelorin4.app"),
]
MARKER = "Contents/Resources/generation"

failures = 0


def report(ok, what):
    global failures
    print(("PASS " if ok else "FAIL ") + what)
    if not ok:
        failures += 1


def tree(bundle, gen):
    """The bundle of generation gen: {relative path: ("file", bytes, mode) |
    ("dir",) | ("link", target)}."""
    items = {"Contents": ("dir",), "Contents/MacOS": ("dir",), "Contents/Resources": ("dir",)}
    items["Contents/MacOS/Pelorin4"] = ("file", f"#!/bin/sh\n# {bundle} {gen}\n".encode(), 0o755)
    items[MARKER] = ("file", f"{gen}\n".encode(), 0o644)
    items["Contents/Current"] = ("link", "MacOS")
    for i in range(FILES):
        folder = f"Contents/Resources/part{i % 10}"
        items[folder] = ("dir",)
        body = (f"{bundle} generation {gen} file {i}\n" * (40 + i % 60)).encode()
        items[f"{folder}/file{i}.dat"] = ("file", body, 0o644)
    return items


def write_tree(path, items):
    os.makedirs(path)
    for rel, item in sorted(items.items()):
        target = os.path.join(path, rel)
        if item[0] == "dir":
            os.makedirs(target, exist_ok=True)
        elif item[0] == "link":
            os.symlink(item[1], target)
        else:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(item[1])
            os.chmod(target, item[2])


def read_tree(path):
    """The tree at path as tree() describes one, with the owners and modes
    that are not root's 0755/0644 (for placed bundles)."""
    items, odd = {}, []
    for top, dirs, files in os.walk(path):
        for name in dirs + files:
            full = os.path.join(top, name)
            rel = os.path.relpath(full, path)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                items[rel] = ("link", os.readlink(full))
                continue
            mode = stat.S_IMODE(st.st_mode)
            if stat.S_ISDIR(st.st_mode):
                items[rel] = ("dir",)
                if mode != 0o755:
                    odd.append(f"{rel} {mode:o}")
            else:
                with open(full, "rb") as f:
                    items[rel] = ("file", f.read(), mode)
                if mode not in (0o755, 0o644):
                    odd.append(f"{rel} {mode:o}")
            if st.st_uid != 0 or st.st_gid != 0:
                odd.append(f"{rel} owned by {st.st_uid}:{st.st_gid}")
    root = os.lstat(path)
    if stat.S_IMODE(root.st_mode) != 0o755 or root.st_uid != 0:
        odd.append(f". {stat.S_IMODE(root.st_mode):o} owned by {root.st_uid}")
    return items, odd


def stage(root, staging, plan):
    for bundle, folder, _, _ in BUNDLES:
        write_tree(root + folder + "/" + bundle, tree(bundle, 0))
    os.makedirs(staging, exist_ok=True)
    with open(plan, "w") as f:
        f.write(f"pelorin-install-plan 1\nroot\t{root}\nstaging\t{staging}\n")
        for _, folder, archive, inner in BUNDLES:
            f.write(f"place\t{archive}\t{inner}\t{folder}\n")


def write_zips(staging, gen):
    archives = {}
    for bundle, _, archive, inner in BUNDLES:
        archives.setdefault(archive, []).append((inner, tree(bundle, gen)))
    for archive, bundles in archives.items():
        temporary = os.path.join(staging, "." + archive)
        with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as z:
            for inner, items in bundles:
                z.writestr(zipfile.ZipInfo(inner + "/"), b"")
                for rel, item in sorted(items.items()):
                    info = zipfile.ZipInfo(f"{inner}/{rel}" + ("/" if item[0] == "dir" else ""))
                    info.create_system = 3  # Unix: the modes are in external_attr
                    if item[0] == "dir":
                        info.external_attr = (stat.S_IFDIR | 0o755) << 16
                        z.writestr(info, b"")
                    elif item[0] == "link":
                        info.external_attr = (stat.S_IFLNK | 0o777) << 16
                        z.writestr(info, item[1])
                    else:
                        info.external_attr = (stat.S_IFREG | item[2]) << 16
                        info.compress_type = zipfile.ZIP_DEFLATED
                        z.writestr(info, item[1])
        os.replace(temporary, os.path.join(staging, archive))


def leftovers(root):
    found = []
    for _, folder, _, _ in BUNDLES:
        for name in os.listdir(root + folder):
            if name.startswith(".pelorin-plan-") or name.startswith(".aside-"):
                found.append(folder + "/" + name)
    return sorted(set(found))


def check(root, newest, final):
    generations = []
    for bundle, folder, _, _ in BUNDLES:
        path = root + folder + "/" + bundle
        if not os.path.isdir(path) or os.path.islink(path):
            report(False, f"{bundle} is in place (nothing at {path})")
            generations.append(None)
            continue
        try:
            with open(os.path.join(path, MARKER)) as f:
                gen = int(f.read())
        except (OSError, ValueError) as e:
            report(False, f"{bundle} is whole: no generation marker ({e})")
            generations.append(None)
            continue
        items, odd = read_tree(path)
        expected = tree(bundle, gen)
        if items != expected:
            missing = sorted(set(expected) - set(items))
            extra = sorted(set(items) - set(expected))
            changed = sorted(k for k in set(items) & set(expected) if items[k] != expected[k])
            report(False, f"{bundle} is whole: generation {gen} with {len(missing)} missing "
                          f"{missing[:3]}, {len(extra)} extra {extra[:3]}, {len(changed)} "
                          f"changed {changed[:3]}")
        elif not 0 <= gen <= newest:
            report(False, f"{bundle} is of a generation given so far: {gen} > {newest}")
        elif final and gen != newest:
            report(False, f"{bundle} is the new one: generation {gen}, not {newest}")
        elif gen > 0 and odd:
            report(False, f"{bundle} (generation {gen}) has root's plain modes: {odd[:3]}")
        else:
            report(True, f"{bundle} whole, generation {gen}")
        generations.append(gen)
    if final:
        left = leftovers(root)
        report(not left, "no temporary folder or bundle set aside left"
               + (f": {left}" if left else ""))
    return generations


def main(argv):
    if len(argv) >= 4 and argv[0] == "stage":
        stage(argv[1], argv[2], argv[3])
    elif len(argv) == 3 and argv[0] == "zip":
        write_zips(argv[1], int(argv[2]))
    elif len(argv) in (3, 4) and argv[0] == "check":
        gens = check(argv[1], int(argv[2]), argv[3:] == ["--final"])
        print("generations " + " ".join("-" if g is None else str(g) for g in gens))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
