#!/usr/bin/env python3
"""clang-tidy with the project's .clang-tidy over the sources of one build tree
(its compile_commands.json), TIDY_JOBS (2) at a time. Generated files (moc,
rcc, the string tables), tests and third-party code are left out. The
configuration makes every finding an error, so the exit status says whether it
is clean.

A file found clean is not analysed again while its compile command, its own
text, every header it includes, .clang-tidy, clang-tidy and the compiler stay
the same. The record of clean files lives outside the tree
(${XDG_CACHE_HOME:-~/.cache}/moravel-tidy, or TIDY_CACHE), with the tree's and
the build's folders written as placeholders, so another clone on the same
machine uses it too. TIDY_CACHE=off analyses everything.

Usage: scripts/clang-tidy.py BUILD_DIR
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

FOLDERS = "app|device|discovery|journal|platform|profile|support|xml|tools"


def tool(*names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    sys.exit("clang-tidy.py: none of " + ", ".join(names) + " is installed")


def version(program):
    return subprocess.run([program, "--version"], capture_output=True, text=True,
                          check=False).stdout


class Paths:
    """The tree's and the build's folders as placeholders, and back."""

    def __init__(self, source, build):
        # The longer first: the build folder usually lies inside the tree.
        self.pairs = sorted([(build, "@BUILD@"), (source, "@SOURCE@")],
                            key=lambda pair: -len(pair[0]))

    def hide(self, text):
        for path, mark in self.pairs:
            text = text.replace(path, mark)
        return text

    def show(self, text):
        for path, mark in self.pairs:
            text = text.replace(mark, path)
        return text


def digest_files(paths, hidden, memo):
    """One digest over the files' names (as placeholders) and contents; None
    when one is missing."""
    total = hashlib.sha256()
    for path in paths:
        if path not in memo:
            try:
                with open(path, "rb") as handle:
                    memo[path] = hashlib.sha256(handle.read()).hexdigest()
            except OSError:
                memo[path] = None
        if memo[path] is None:
            return None
        total.update(hidden(path).encode() + b"\0" + memo[path].encode() + b"\n")
    return total.hexdigest()


def recorded_dependencies(build):
    """Every object's source and headers as ninja recorded them when it was last
    compiled, by object name; objects whose record is stale are left out."""
    result = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True,
                            text=True, check=False)
    found = {}
    current = None
    for line in result.stdout.splitlines():
        if not line.strip():
            current = None
        elif not line[0].isspace():
            name, _, state = line.partition(": #deps")
            current = [] if state.rstrip().endswith("(VALID)") else None
            if current is not None:
                found[name] = current
        elif current is not None:
            current.append(os.path.normpath(os.path.join(build, line.strip())))
    return found


def command_words(entry):
    return shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])


def dependencies(entry, recorded):
    """The files the compile command reads: the source and every header. The
    build's own record when it has one (the preprocessor run costs as much as
    a tenth of the analysis)."""
    args = command_words(entry)
    if "-o" in args[:-1]:
        output = args[args.index("-o") + 1]
        if output in recorded:
            return recorded[output]
    kept = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD"):
            continue
        kept.append(arg)
    result = subprocess.run(kept + ["-M", "-MF", "-"], cwd=entry["directory"],
                            capture_output=True, text=True, check=False)
    if result.returncode != 0:
        return None
    text = result.stdout.replace("\\\n", " ")
    names = text.split(":", 1)[1].split() if ":" in text else []
    return [os.path.normpath(os.path.join(entry["directory"], name)) for name in names]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: clang-tidy.py BUILD_DIR")
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.abspath(sys.argv[1])
    tidy = tool("clang-tidy-14", "clang-tidy")
    jobs = int(os.environ.get("TIDY_JOBS", "2"))
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as handle:
        entries = json.load(handle)
    wanted = re.compile("^" + re.escape(source) + "/(" + FOLDERS + ")/")
    entries = [e for e in entries if wanted.match(os.path.abspath(e["file"]))]
    paths = Paths(source, build)

    cache_setting = os.environ.get("TIDY_CACHE", "")
    cache = None
    if cache_setting != "off":
        base = os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
        cache = cache_setting or os.path.join(base, "moravel-tidy")
        os.makedirs(cache, exist_ok=True)
    compilers = sorted({shlex.split(e["command"])[0] if "command" in e else e["arguments"][0]
                        for e in entries})
    with open(os.path.join(source, ".clang-tidy"), "rb") as handle:
        settings = hashlib.sha256(handle.read()).hexdigest()
    setup = "\n".join([settings, version(tidy)] + [version(c) for c in compilers])

    memo = {}
    recorded = recorded_dependencies(build) if cache is not None else {}

    def record_of(entry):
        command = entry.get("command") or shlex.join(entry["arguments"])
        key = hashlib.sha256((setup + "\n" + paths.hide(command) + "\n" +
                              paths.hide(os.path.abspath(entry["file"]))).encode()).hexdigest()
        return os.path.join(cache, key[:2], key + ".json")

    def still_clean(entry):
        if cache is None:
            return False
        try:
            with open(record_of(entry), encoding="utf-8") as handle:
                record = json.load(handle)
        except (OSError, ValueError):
            return False
        files = [paths.show(name) for name in record["files"]]
        return digest_files(files, paths.hide, memo) == record["digest"]

    def analyse(entry):
        result = subprocess.run([tidy, "-p", build, "-quiet",
                                 "-extra-arg=-Wno-unknown-warning-option", entry["file"]],
                                capture_output=True, text=True, check=False)
        output = result.stdout + result.stderr
        clean = result.returncode == 0
        if clean and cache is not None:
            files = dependencies(entry, recorded)
            digest = digest_files(files, paths.hide, {}) if files else None
            if digest is not None:
                target = record_of(entry)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with tempfile.NamedTemporaryFile("w", dir=os.path.dirname(target), delete=False,
                                                 encoding="utf-8") as handle:
                    json.dump({"files": [paths.hide(f) for f in files], "digest": digest},
                              handle)
                os.replace(handle.name, target)
        return entry["file"], clean, output

    start = time.time()
    todo = [e for e in entries if not still_clean(e)]
    failed = []
    log_path = os.path.join(build, "clang-tidy.log")
    with open(log_path, "w", encoding="utf-8") as log, \
            concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for name, clean, output in pool.map(analyse, todo):
            log.write("== " + name + "\n" + output)
            if not clean:
                failed.append(name)
    findings = set()
    with open(log_path, encoding="utf-8") as log:
        for line in log:
            if re.search(r"(warning|error):", line):
                findings.add(line.rstrip("\n"))
    for line in sorted(findings):
        print(line, file=sys.stderr)
    for name in failed:
        print("clang-tidy: " + os.path.relpath(name, source) + " is not clean", file=sys.stderr)
    print(f"clang-tidy: {len(todo)} of {len(entries)} files analysed "
          f"({len(entries) - len(todo)} unchanged since found clean), "
          f"{int(time.time() - start)} s", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
