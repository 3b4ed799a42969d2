#!/usr/bin/env python3
"""Checks that clang compiles the translation units of the named targets of a build.

    clang-syntax-check.py BUILD_DIR TARGET... [--also SOURCE=TARGET[:DEFINITION]...]

The fuzzing build is clang's, while the ordinary build (and so every test) is GCC's: code that
only clang refuses would go unseen until someone fuzzes. This runs clang's front end
(-fsyntax-only) over every compile command of the targets in BUILD_DIR/compile_commands.json,
with the build's own flags, and over each extra SOURCE with the flags of TARGET's first command
(the fuzz targets' own files, which only the fuzzing build compiles). No code is generated, so
it costs a fraction of a clang build. Exits 0 when all compile, 1 naming the files that do not,
and 77 (a skipped test) when clang is not installed, unless THALVON_REQUIRE_CLANG=1 (CI): then
that is a failure too.
"""

import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

SKIPPED = 77


def clang_flags(command, file, definition=None):
    """The flags of the build's compile command of file, for clang (without the file)."""
    args = shlex.split(command)
    out = []
    skip_next = False
    for i, arg in enumerate(args[1:], 1):
        if skip_next:
            skip_next = False
            continue
        # Output, dependency files and precompiled headers belong to the build's compiler.
        if arg in ("-o", "-MF", "-MT", "-MQ") or (arg == "-include" and "cmake_pch" in args[i + 1]):
            skip_next = True
            continue
        if arg in ("-c", "-MD", "-MMD", "-Winvalid-pch", file):
            continue
        out.append(arg)
    if definition:
        out.append("-D" + definition)
    # Errors only: warnings are the ordinary build's business.
    return out + ["-w"]


# The outside headers that nearly every file includes, parsed once into a precompiled header
# instead of once per file: most of a syntax check's time goes into them. One header serves all
# the files whose flags differ only in include folders and macros (the macros it was made with are
# those of every file): the Qt Core one for all, the Qt Widgets one for the files that use it.
PRECOMPILED = {
    "QtCore": ["algorithm", "functional", "memory", "optional", "vector", "QtCore/QtCore"],
    "QtWidgets": ["algorithm", "functional", "memory", "optional", "vector", "QtCore/QtCore", "QtGui/QtGui",
                  "QtWidgets/QtWidgets"],
}


def uses(flags, module):
    return any(flag.endswith("/" + module) for flag in flags)


def language_of(flags):
    """The flags that a precompiled header must share with the files that use it."""
    kept, skip_next = [], False
    for flag in flags:
        if skip_next:
            skip_next = False
        elif flag in ("-I", "-isystem", "-D"):
            skip_next = True
        elif not flag.startswith(("-I", "-D")):
            kept.append(flag)
    return tuple(kept)


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    build = argv[1]
    targets, extras = [], []
    rest = argv[2:]
    while rest:
        arg = rest.pop(0)
        if arg == "--also":
            source, _, spec = rest.pop(0).partition("=")
            target, _, definition = spec.partition(":")
            extras.append((source, target, definition))
        else:
            targets.append(arg)

    if not CLANG:
        message = "clang++ is not installed, so nothing checks that the fuzz targets compile with clang"
        if os.environ.get("THALVON_REQUIRE_CLANG") == "1":
            print(message + " (THALVON_REQUIRE_CLANG=1: install it with scripts/deps.sh)")
            return 1
        print(message + "; scripts/deps.sh installs it with THALVON_REQUIRE_CLANG=1")
        return SKIPPED

    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)

    def target_of(entry):
        args = shlex.split(entry["command"])
        output = args[args.index("-o") + 1] if "-o" in args else ""
        marker = "CMakeFiles/"
        at = output.find(marker)
        return output[at + len(marker):].split(".dir/")[0] if at >= 0 else ""

    by_target = {}
    for entry in entries:
        by_target.setdefault(target_of(entry), []).append(entry)
    files = []  # (folder, source, flags)
    for target in targets:
        if target not in by_target:
            print(f"no compile commands of {target} in {build}")
            return 1
        files += [(e["directory"], e["file"], clang_flags(e["command"], e["file"])) for e in by_target[target]]
    for source, target, definition in extras:
        if target not in by_target:
            print(f"no compile commands of {target} in {build}")
            return 1
        first = by_target[target][0]
        files.append((first["directory"], source, clang_flags(first["command"], first["file"], definition)))

    def run(job):
        folder, source, command = job
        done = subprocess.run(command, cwd=folder, capture_output=True, text=True)
        return source, done.returncode, done.stderr

    workers = int(os.environ.get("THALVON_JOBS") or os.cpu_count() or 1)
    with tempfile.TemporaryDirectory() as scratch, ThreadPoolExecutor(max_workers=workers) as pool:
        # The precompiled headers: one for each language and module, made with the include
        # folders of the first file that uses it and the macros that all its files define.
        def pch_key(flags):
            return (language_of(flags), "QtWidgets" if uses(flags, "QtWidgets") else "QtCore")

        groups = {}
        for folder, source, flags in files:
            if uses(flags, "QtCore"):
                groups.setdefault(pch_key(flags), []).append((folder, flags))
        headers, pch_jobs = {}, []
        for number, (key, members) in enumerate(groups.items()):
            common = set.intersection(*(set(f for f in flags if f.startswith("-D")) for _, flags in members))
            folder, flags = members[0]
            header = os.path.join(scratch, f"common{number}.h")
            with open(header, "w") as f:
                f.writelines(f"#include <{include}>\n" for include in PRECOMPILED[key[1]])
            headers[key] = header + ".pch"
            made_with = [flag for flag in flags if not flag.startswith("-D") or flag in common]
            pch_jobs.append((folder, header, [CLANG] + made_with + ["-x", "c++-header", header, "-o", header + ".pch"]))
        for header, code, errors in pool.map(run, pch_jobs):
            if code != 0:  # the files of those flags parse the headers themselves
                print(f"no precompiled header of {header}: {errors[-2000:]}")
                headers = {key: pch for key, pch in headers.items() if pch != header + ".pch"}

        def check(job):
            folder, source, flags = job
            pch = headers.get(pch_key(flags))
            source, code, errors = run((folder, source, [CLANG] + flags + (["-include-pch", pch] if pch else [])
                                        + ["-fsyntax-only", source]))
            if code != 0 and pch:  # the header's own doing is not the file's error
                retried.append(source)
                source, code, errors = run((folder, source, [CLANG] + flags + ["-fsyntax-only", source]))
            return source, code, errors

        retried = []

        jobs = files
        failed = []
        for source, code, errors in pool.map(check, jobs):
            if code != 0:
                failed.append(source)
                print(errors[-4000:])
    if len(retried) > len(failed):
        print(f"{len(retried) - len(failed)} files compiled only without the precompiled header")
    if failed:
        print(f"clang does not compile {len(failed)} of {len(jobs)} files of the fuzz targets:")
        print("\n".join(failed))
        return 1
    print(f"clang compiles all {len(jobs)} files of the fuzz targets")
    return 0


CLANG = shutil.which(os.environ.get("THALVON_CLANG", "clang++"))

if __name__ == "__main__":
    sys.exit(main(sys.argv))
