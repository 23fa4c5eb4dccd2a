#!/usr/bin/env python3
"""moravel-cli push side by side with devsim-load on the same moravel-devsim fleet.

For each fleet size and mode (plain; data encryption with login form 2) it
starts one fleet on loopback, pushes it with `moravel-cli push --all`, then
with `devsim-load`, and prints successes, the push phase's wall time (the
search wait left out), the ratio to devsim-load and the peak memory of both.
Last, one camera with the demo profile, --rounds times: its job's duration
once its payload is built.

A fleet's first pass is slower than the next ones (its buffers and the
kernel's socket memory grow on first use), and a shared machine's load comes
and goes. So each fleet gets one pass of devsim-load that is not counted, then
--rounds rounds of both, taken in turns (push first in odd rounds, devsim-load
first in even ones); the figures are medians over the rounds, successes the
fewest of any round and memory the highest.

    python3 bench/push_vs_load.py [--build build/release] [--sizes 1,64,256,1000] [--rounds 3]

Run it on the release build (moravel-cli, moravel-devsim and devsim-load).
"""
import argparse
import datetime
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIRST_IP = "127.4.0.10"
SEARCH = "127.4.0.1:28411"
IMAGE_BYTES = 4 * 1024 * 1024
MODES = {
    "plain": [],
    "encrypted": ["--loginEncrypt", "2", "--loginNonce", "4711", "--dataEncryption", "1"],
}


def peak_rss_mib(time_file):
    with open(time_file) as f:
        for line in f:
            if "Maximum resident set size" in line:
                return int(line.split(":")[1]) / 1024.0
    return float("nan")


def under_limit(mib, limit):
    if mib != mib:  # no figure from /usr/bin/time
        return "?"
    return "yes" if mib <= limit else "NO"


def log_time(line):
    # "2026-12-13 03:04:33.612 [tid] level ..."
    stamp = " ".join(line.split(" ", 2)[:2])
    return datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S.%f").timestamp()


def push_phase_seconds(log_file):
    """From the run's first payload build to the last device's result, as logged."""
    start = end = None
    with open(log_file, errors="replace") as f:
        for line in f:
            if start is None and "CPayloadBuilder::Build" in line:
                start = log_time(line)
            if "CWorkerPool::Run result" in line:
                end = log_time(line)
    if start is None or end is None:
        return float("nan")
    return end - start


class Fleet:
    def __init__(self, tools, count, flags, work):
        self.out = open(os.path.join(work, "devsim.out"), "w+")
        self.err = open(os.path.join(work, "devsim.err"), "w")
        self.process = subprocess.Popen(
            [tools["devsim"], "--count", str(count), "--first-ip", FIRST_IP, "--port", "6036",
             "--search", SEARCH] + flags,
            stdout=self.out, stderr=self.err, env=dict(os.environ, MORAVEL_LOG_FILE=""))
        for _ in range(600):
            self.out.seek(0)
            if self.out.read().startswith("ready"):
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        self.stop()
        raise RuntimeError("moravel-devsim did not get ready")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.out.close()
        self.err.close()


def run_push(tools, profile, wait, work, extra=()):
    log = os.path.join(work, "cli.log")
    if os.path.exists(log):
        os.remove(log)
    timing = os.path.join(work, "cli.time")
    began = time.monotonic()
    done = subprocess.run(
        ["/usr/bin/time", "-v", "-o", timing, tools["cli"], "push", "--profile", profile,
         "--all", "--wait", str(wait), "--target", SEARCH, "--json", *extra],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env=dict(os.environ, MORAVEL_LOG_FILE=log))
    wall = time.monotonic() - began
    # 0 and 1 come with a result per device; anything else is a push that failed.
    rows, failure = [], None
    if done.returncode in (0, 1):
        try:
            rows = json.loads(done.stdout) if done.stdout.strip() else []
        except ValueError:
            failure = "exit %d with output that is not JSON" % done.returncode
    else:
        lines = done.stderr.strip().splitlines()
        failure = "exit %d%s" % (done.returncode, ": " + lines[-1] if lines else "")
    return {
        "rows": rows,
        "failure": failure,
        "successes": sum(1 for r in rows if r.get("code") == 0),
        "phase": push_phase_seconds(log),
        "wallMinusWait": wall - wait,
        "rss": peak_rss_mib(timing),
    }


def run_load(tools, count, payload_bytes, work):
    timing = os.path.join(work, "load.time")
    done = subprocess.run(
        ["/usr/bin/time", "-v", "-o", timing, tools["load"], "--count", str(count),
         "--first-ip", FIRST_IP, "--port", "6036", "--size", str(payload_bytes)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    succeeded = re.search(r"succeeded (\d+)", done.stdout)
    wall = re.search(r"wall time ([0-9.]+) s", done.stdout)
    return {
        "successes": int(succeeded.group(1)) if succeeded else 0,
        "wall": float(wall.group(1)) if wall else float("nan"),
        "rss": peak_rss_mib(timing),
    }


def median(values):
    values = [v for v in values if v == v]  # without the NaNs of failed runs
    return statistics.median(values) if values else float("nan")


def combine_pushes(pushes):
    """Medians of the times, the fewest successes, the most memory; the rows
    of the worst round, so its reasons are the ones printed, and the first
    failure of any round."""
    worst = min(pushes, key=lambda p: p["successes"])
    return {
        "rows": worst["rows"],
        "failure": next((p["failure"] for p in pushes if p["failure"]), None),
        "successes": worst["successes"],
        "phase": median(p["phase"] for p in pushes),
        "wallMinusWait": median(p["wallMinusWait"] for p in pushes),
        "rss": max(p["rss"] for p in pushes),
    }


def combine_loads(loads):
    return {
        "successes": min(l["successes"] for l in loads),
        "wall": median(l["wall"] for l in loads),
        "rss": max(l["rss"] for l in loads),
    }


def make_profiles(tools, work):
    image = os.path.join(work, "wallpaper.jpg")
    with open(image, "wb") as f:
        f.write(os.urandom(IMAGE_BYTES))
    big = os.path.join(work, "big.fac")
    subprocess.run([tools["cli"], "pack", "--customer", "BENCH", "--customer-config",
                    os.path.join(ROOT, "demo/customer.cfg"), "--image", image,
                    "--product-type", "IPC2124=" + os.path.join(ROOT, "demo/IPC2124.cfg"),
                    "--output", big], check=True, stderr=subprocess.DEVNULL)
    logo = os.path.join(work, "title_icon.png")
    subprocess.run([sys.executable, os.path.join(ROOT, "demo/make_logo.py"), logo], check=True)
    demo = os.path.join(work, "demo.fac")
    subprocess.run([tools["cli"], "pack", "--customer", "DEMO-CUSTOMER", "--customer-config",
                    os.path.join(ROOT, "demo/customer.cfg"), "--image", logo,
                    "--product-type", "IPC2124=" + os.path.join(ROOT, "demo/IPC2124.cfg"),
                    "--output", demo], check=True, stderr=subprocess.DEVNULL)
    info = json.loads(subprocess.run([tools["cli"], "inspect", big, "--json"], check=True,
                                     stdout=subprocess.PIPE, text=True).stdout)
    # The v4 payload: the images as deciphered plus the configuration text.
    payload = sum(i["plainSize"] for i in info["images"]) + 4096
    return big, demo, payload


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build/release"))
    parser.add_argument("--sizes", default="1,64,256,1000")
    parser.add_argument("--modes", default=",".join(MODES), help="plain, encrypted")
    parser.add_argument("--wait", type=float, default=3.0, help="search seconds of the push")
    parser.add_argument("--rounds", type=int, default=3, help="measured rounds per fleet")
    args = parser.parse_args()
    tools = {
        "cli": os.path.join(args.build, "tools/moravel-cli/moravel-cli"),
        "devsim": os.path.join(args.build, "tools/moravel-devsim/moravel-devsim"),
        "load": os.path.join(args.build, "tools/moravel-devsim/devsim-load"),
    }
    sizes = [int(s) for s in args.sizes.split(",")]

    with tempfile.TemporaryDirectory(prefix="moravel-bench.") as work:
        big, demo, payload = make_profiles(tools, work)
        limit = 2 * payload / 1048576.0 + 64
        print(f"payload about {payload / 1048576.0:.1f} MiB; memory limit {limit:.0f} MiB")
        header = (f"{'mode':<10} {'cams':>5} | {'push ok':>7} {'push s':>7} {'(wall-wait)':>11} "
                  f"{'push MiB':>8} {'<limit':>6} | {'load ok':>7} {'load s':>7} {'load MiB':>8} | {'ratio':>5}  (each round)")
        print(header)
        print("-" * len(header))
        for mode in args.modes.split(","):
            flags = MODES[mode]
            for count in sizes:
                fleet = Fleet(tools, count, flags, work)
                pushes, loads = [], []
                try:
                    run_load(tools, count, payload, work)  # warms the fleet up
                    push_once = lambda: pushes.append(run_push(tools, big, args.wait, work))
                    load_once = lambda: loads.append(run_load(tools, count, payload, work))
                    for round_index in range(max(1, args.rounds)):
                        turns = (push_once, load_once) if round_index % 2 == 0 else (load_once, push_once)
                        for turn in turns:
                            turn()
                finally:
                    fleet.stop()
                push = combine_pushes(pushes)
                load = combine_loads(loads)
                ratio = push["phase"] / load["wall"] if load["wall"] > 0 else float("nan")
                rounds = " ".join(f"{p['phase'] / l['wall']:.2f}" if l["wall"] > 0 else "nan"
                                  for p, l in zip(pushes, loads))
                print(f"{mode:<10} {count:>5} | {push['successes']:>7} {push['phase']:>7.2f} "
                      f"{push['wallMinusWait']:>11.2f} {push['rss']:>8.1f} "
                      f"{under_limit(push['rss'], limit):>6} | "
                      f"{load['successes']:>7} {load['wall']:>7.2f} {load['rss']:>8.1f} | "
                      f"{ratio:>5.2f}  ({rounds})", flush=True)
                if push["failure"]:
                    print(f"{'':<17}push failed: {push['failure']}")
                reasons = {}
                for row in push["rows"]:
                    if row.get("code") != 0:
                        reasons[row.get("reason", "")] = reasons.get(row.get("reason", ""), 0) + 1
                for reason, n in sorted(reasons.items(), key=lambda item: -item[1])[:5]:
                    print(f"{'':<17}{n} not \"Success!\": {reason}")

        fleet = Fleet(tools, 1, [], work)
        singles = []
        try:
            for _ in range(max(1, args.rounds)):
                singles.append(run_push(tools, demo, args.wait, work))
        finally:
            fleet.stop()
        for single in singles:
            if single["failure"]:
                print(f"one camera, demo profile: push failed: {single['failure']}")
        durations = [r.get("durationMs") for s in singles for r in s["rows"]]
        phases = [s["phase"] * 1000 for s in singles]
        print(f"one camera, demo profile: {sum(s['successes'] for s in singles)} of "
              f"{len(singles)} Success!, job {durations} ms after its payload was built, "
              f"push phase median {median(phases):.0f} ms")


if __name__ == "__main__":
    main()
