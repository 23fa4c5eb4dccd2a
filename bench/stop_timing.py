#!/usr/bin/env python3
"""How long moravel-cli push takes to end after Ctrl-C, once and twice.

A fleet of cameras that answer slowly (--fault, by default each reply 30 s
late; no-api-reply: the payload is taken whole and never answered) is pushed
with --jobs 4; once four cameras are at work (the simulator recorded their
connections), SIGINT is sent, and --twice sends a second one as soon as the
program says it is stopping. Printed per round: the time from the last
signal to the program's exit, its exit status, and the results it reported
(Success!, Not started!, abandoned). The cameras of an abandoned push: whether
each one had received its whole payload when it was cut off, by the
simulator's records.

    python3 bench/stop_timing.py [--build build/release] [--rounds 5] [--fault slow:30000] [--twice]
"""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

FIRST_IP = "127.4.2.1"


def wait_for(predicate, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.01)
    return False


def events(record):
    path = os.path.join(record, "events.jsonl")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def one_round(tools, work, fault, twice):
    record = os.path.join(work, "record")
    os.makedirs(record, exist_ok=True)
    devsim = subprocess.Popen(
        [os.path.join(tools, "moravel-devsim"), "--count", "12", "--first-ip", FIRST_IP,
         "--port", "0", "--search", FIRST_IP + ":0", "--fault", fault,
         "--record", record],
        stdout=subprocess.PIPE, text=True, env=dict(os.environ, MORAVEL_LOG_FILE=""))
    devsim.stdout.readline()  # "ready N"
    search = next(e["search"] for e in events(record) if e.get("event") == "search")
    env = dict(os.environ, MORAVEL_LOG_FILE="", MORAVEL_JOURNAL="off", LC_ALL="C")
    err = open(os.path.join(work, "push.err"), "w+")
    push = subprocess.Popen(
        [os.path.join(tools, "moravel-cli"), "push", "--profile",
         os.path.join(work, "sample.fac"), "--all", "--jobs", "4", "--json", "--expect", "12",
         "--wait", "3", "--target", search],
        stdout=subprocess.PIPE, stderr=err, text=True, env=env)
    # Four at work: connected, and with no-api-reply past their payload.
    wanted = "received" if fault == "no-api-reply" else "connect"
    wait_for(lambda: sum(e.get("event") == wanted for e in events(record)) >= 4, 60)
    push.send_signal(signal.SIGINT)
    if twice:
        wait_for(lambda: "stopping:" in open(err.name).read(), 30)
        push.send_signal(signal.SIGINT)
    sent = time.monotonic()
    out, _ = push.communicate(timeout=120)
    took = time.monotonic() - sent
    rows = json.loads(out) if out.strip() else []
    received = {e["mac"] for e in events(record) if e.get("event") == "received"}
    abandoned = [r for r in rows if r.get("reason") == "run abandoned during the push"]
    whole = sum(r["mac"].lower() in received for r in abandoned)
    devsim.send_signal(signal.SIGTERM)
    devsim.wait(timeout=30)
    return took, push.returncode, rows, abandoned, whole


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--fault", default="slow:30000")
    parser.add_argument("--twice", action="store_true")
    args = parser.parse_args()
    tools = os.path.join(args.build, "tools")
    tools = {
        name: os.path.join(root, name)
        for root, _, files in os.walk(tools) for name in files
        if name in ("moravel-cli", "moravel-devsim")
    }
    if len(tools) != 2:
        sys.exit("moravel-cli and moravel-devsim not found under " + args.build)
    times = []
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "bin")
        os.makedirs(folder)
        for name, path in tools.items():
            os.symlink(os.path.abspath(path), os.path.join(folder, name))
        for name, text in (("customer.cfg", "[IPCamera-Config-File]\nLang=en\n"),
                           ("a.cfg", "[IPCamera-Config-File]\nModel=A\n")):
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
        subprocess.run([os.path.join(folder, "moravel-cli"), "pack", "--customer", "ACME",
                        "--customer-config", os.path.join(work, "customer.cfg"),
                        "--product-type", "IPC-A=" + os.path.join(work, "a.cfg"),
                        "--output", os.path.join(work, "sample.fac")],
                       check=True, capture_output=True)
        print("round  signals  exit  s from last signal  success  not started  abandoned "
              "(whole payload)")
        for r in range(args.rounds):
            took, status, rows, abandoned, whole = one_round(folder, work, args.fault, args.twice)
            times.append(took)
            codes = [row["code"] for row in rows]
            print("%5d  %7d  %4d  %18.3f  %7d  %11d  %9d (%d)" % (
                r + 1, 2 if args.twice else 1, status, took, codes.count(0), codes.count(5),
                len(abandoned), whole))
    print("from the last signal to the exit: min %.3f s, median %.3f s, max %.3f s" % (
        min(times), statistics.median(times), max(times)))


if __name__ == "__main__":
    main()
