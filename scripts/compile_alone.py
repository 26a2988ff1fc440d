#!/usr/bin/env python3
"""Checks that every source file compiles on its own, as the unity build would not show.

Usage: scripts/compile_alone.py [--unity <unity-build-dir>] <build-dir>... [-j N]

Each build folder must be configured with CMAKE_UNITY_BUILD=OFF and write compile_commands.json
(the tests' precompiled header built, target tr_test_pch, where there is one). Every file of the
tree listed there is compiled as the build would compile it, but for syntax only: no code is
generated, which keeps the check to a fraction of a build. With --unity, the files that the unity
build already compiles on their own (the only file of their unit, or left out of the units) are
not compiled again. Exits non-zero, with the compiler's messages, when any file fails.
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys


def syntax_only(entry):
    """The entry's compile command, to check the file alone and write nothing."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD"):
            continue
        out.append(a)
    return out + ["-fsyntax-only"]


def compiled_alone_by(unity_build):
    """The files a unity build compiles on their own: alone in their unit, or in none."""
    alone = set()
    with open(os.path.join(unity_build, "compile_commands.json")) as f:
        for entry in json.load(f):
            path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
            if os.sep + "Unity" + os.sep not in path:
                alone.add(path)
                continue
            with open(path) as unit:
                included = [line.split('"')[1] for line in unit if line.startswith("#include \"")]
            if len(included) == 1:
                alone.add(os.path.realpath(included[0]))
    return alone


def main():
    args = sys.argv[1:]
    jobs = os.cpu_count() or 2
    if "-j" in args:
        at = args.index("-j")
        jobs = int(args[at + 1])
        del args[at : at + 2]
    skip = set()
    if "--unity" in args:
        at = args.index("--unity")
        skip = compiled_alone_by(os.path.realpath(args[at + 1]))
        del args[at : at + 2]
    root = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    checks = {}
    for build in args:
        build = os.path.realpath(build)
        with open(os.path.join(build, "compile_commands.json")) as f:
            for entry in json.load(f):
                path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
                # The tree's own files only, not the build folder's generated ones.
                if path in skip:
                    continue
                if path.startswith(root + os.sep) and not path.startswith(build + os.sep):
                    checks.setdefault(path, (entry["directory"], syntax_only(entry)))
    if not checks:
        print("compile alone: no files found", file=sys.stderr)
        return 1

    def run(item):
        path, (cwd, cmd) = item
        r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return path, r.returncode, r.stdout

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, code, text in pool.map(run, sorted(checks.items())):
            if code != 0:
                failed.append(os.path.relpath(path, root))
                sys.stdout.write(text)
                sys.stdout.flush()
    print(f"compile alone: {len(checks) - len(failed)} of {len(checks)} files compile on their own")
    for f in failed:
        print(f"  does not compile alone: {f}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
