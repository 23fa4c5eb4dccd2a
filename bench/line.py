#!/usr/bin/env python3
"""moravel-cli watch against a simulated production line.

Each scenario starts one moravel-devsim fleet whose cameras arrive one after
another (and may leave again), runs `moravel-cli watch` against it until every
camera that stays has its result, then stops it with SIGINT. It prints, per
scenario: cameras met, successes, configurations per camera (a second one
without --force is a fault), the time from each camera's arrival (the
simulator's record) to its "Success!" line (median, 95th percentile, maximum,
beside the probe period), cameras per second, and watch's memory, open files
and threads at the start, the middle and the end of the line. Last, one camera
pushed with `push --expect 1`, end to end, --rounds times.

    python3 bench/line.py [--build build/release] [--scenarios all|NAME,...] [--rounds 5]

Scenarios:
  big-profile   200 cameras, one every 50 ms, the 4 MiB image profile
  long-shift    2000 cameras, one every 10 ms, each leaving 5 s after it came
  fail-first    200 cameras, one every 50 ms, every tenth failing its first attempt

Run it on the release build (moravel-cli and moravel-devsim).
"""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IMAGE_BYTES = 4 * 1024 * 1024
PROBE_EVERY = 1.0

SCENARIOS = {
    "big-profile": {"count": 200, "every": 50, "stay": None, "fail_every": 0, "profile": "big"},
    "long-shift": {"count": 2000, "every": 10, "stay": 5000, "fail_every": 0, "profile": "demo"},
    "fail-first": {"count": 200, "every": 50, "stay": None, "fail_every": 10, "profile": "demo"},
}


def make_profiles(cli, work):
    image = os.path.join(work, "wallpaper.jpg")
    with open(image, "wb") as f:
        f.write(os.urandom(IMAGE_BYTES))
    big = os.path.join(work, "big.fac")
    subprocess.run([cli, "pack", "--customer", "BENCH", "--customer-config",
                    os.path.join(ROOT, "demo/customer.cfg"), "--image", "wallpaper=" + image,
                    "--product-type", "IPC2124=" + os.path.join(ROOT, "demo/IPC2124.cfg"),
                    "--output", big], check=True, stderr=subprocess.DEVNULL)
    demo = os.path.join(work, "demo.fac")
    subprocess.run([cli, "pack", "--customer", "DEMO-CUSTOMER", "--customer-config",
                    os.path.join(ROOT, "demo/customer.cfg"),
                    "--product-type", "IPC2124=" + os.path.join(ROOT, "demo/IPC2124.cfg"),
                    "--output", demo], check=True, stderr=subprocess.DEVNULL)
    return {"big": big, "demo": demo}


def camera_address(k):
    return "127.6.%d.%d" % (k // 250, k % 250 + 1)


def write_fleet(path, scenario):
    cameras = []
    for k in range(scenario["count"]):
        camera = {"mac": "00:1a:2c:%02x:%02x:%02x" % (k >> 16, (k >> 8) & 255, k & 255),
                  "listen": camera_address(k) + ":0",
                  "productModel": "IPC2124",
                  "arriveAfterMs": k * scenario["every"]}
        if scenario["stay"]:
            camera["leaveAfterMs"] = k * scenario["every"] + scenario["stay"]
        if scenario["fail_every"] and k % scenario["fail_every"] == 0:
            camera["fault"] = "fail-first:1"
        cameras.append(camera)
    with open(path, "w") as f:
        json.dump({"cameras": cameras}, f)


def process_figures(pid):
    """RSS in MiB, open files, threads of a running process."""
    try:
        rss = threads = 0
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1]) / 1024.0
                elif line.startswith("Threads:"):
                    threads = int(line.split()[1])
        files = len(os.listdir("/proc/%d/fd" % pid))
        return {"rss": rss, "files": files, "threads": threads}
    except OSError:
        return None


def percentile(values, share):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def read_events(path):
    events = []
    with open(path, errors="replace") as f:
        for line in f:
            try:
                events.append(json.loads(line))
            except ValueError:
                pass
    return events


def run_scenario(name, scenario, tools, profiles, work):
    folder = os.path.join(work, name)
    os.makedirs(os.path.join(folder, "record"))
    fleet = os.path.join(folder, "fleet.json")
    write_fleet(fleet, scenario)
    search = "127.6.200.1:0"
    devsim = subprocess.Popen([tools["devsim"], "--fleet", fleet, "--search", search,
                               "--record", os.path.join(folder, "record")],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    ready = devsim.stdout.readline()
    ready_at = time.time()
    if not ready.startswith("ready"):
        devsim.kill()
        raise RuntimeError("the simulator did not start: " + ready)
    # The search responder's bound address, from the record.
    search_address = None
    for _ in range(200):
        for event in read_events(os.path.join(folder, "record", "events.jsonl")):
            if event.get("event") == "search":
                search_address = event.get("search")
        if search_address:
            break
        time.sleep(0.01)
    if not search_address:
        devsim.kill()
        raise RuntimeError("no search address in the simulator's record")

    env = dict(os.environ, MORAVEL_LOG_FILE="", LC_ALL="C", MORAVEL_STATION="bench-line",
               MORAVEL_JOURNAL="sqlite:" + os.path.join(folder, "journal.sqlite"))
    watch = subprocess.Popen([tools["cli"], "watch", "--profile", profiles[scenario["profile"]],
                              "--json", "--probe-every", str(PROBE_EVERY), "--target",
                              search_address, "-q"],
                             stdout=subprocess.PIPE, stderr=open(os.path.join(folder, "watch.err"),
                                                                 "w"),
                             text=True, env=env)
    lines = []  # (wall time read, object)
    reader = threading.Thread(
        target=lambda: [lines.append((time.time(), json.loads(line))) for line in watch.stdout])
    reader.start()

    began = time.time()
    figures = {"start": None, "middle": None, "end": None}
    time.sleep(0.5)
    figures["start"] = process_figures(watch.pid)
    line_seconds = scenario["count"] * scenario["every"] / 1000.0
    stay = (scenario["stay"] or 0) / 1000.0
    while time.time() - began < line_seconds / 2:
        time.sleep(0.05)
    figures["middle"] = process_figures(watch.pid)
    # Done when every camera has its success (or, for a camera that leaves,
    # the line is over), bounded.
    limit = began + line_seconds + stay + 60
    count = scenario["count"]
    while time.time() < limit:
        succeeded = {l[1]["mac"].lower() for l in list(lines) if l[1].get("code") == 0}
        if len(succeeded) >= count:
            break
        time.sleep(0.1)
    if scenario["stay"]:
        # Everyone has left: the line is empty.
        while time.time() < began + line_seconds + stay + 2:
            time.sleep(0.1)
    time.sleep(1.5)
    figures["end"] = process_figures(watch.pid)
    watch.send_signal(signal.SIGINT)
    status = watch.wait(timeout=120)
    reader.join(timeout=10)
    devsim.send_signal(signal.SIGINT)
    devsim.wait(timeout=30)

    events = read_events(os.path.join(folder, "record", "events.jsonl"))
    # A camera there from the start has no arrival of its own in the record.
    arrived = {"00:1a:2c:%02x:%02x:%02x" % (k >> 16, (k >> 8) & 255, k & 255): ready_at
               for k in range(scenario["count"]) if k == 0}
    received = {}
    for event in events:
        mac = event.get("mac", "").lower()
        if event.get("event") == "arrive":
            arrived.setdefault(mac, event["time"] / 1000.0)
        elif event.get("event") == "received":
            received[mac] = received.get(mac, 0) + 1
    success_at = {}
    attempts = {}
    for at, row in lines:
        mac = row.get("mac", "").lower()
        attempts[mac] = attempts.get(mac, 0) + 1
        if row.get("code") == 0 and mac not in success_at:
            success_at[mac] = at
    delays = [success_at[mac] - arrived[mac] for mac in success_at if mac in arrived]
    first_success = min(success_at.values()) if success_at else began
    last_success = max(success_at.values()) if success_at else began
    failing = [mac for mac in arrived if
               scenario["fail_every"] and int(mac.replace(":", "")[-6:], 16) % scenario[
                   "fail_every"] == 0]
    return {
        "name": name,
        "status": status,
        "met": len(attempts),
        "successes": len(success_at),
        "twice": sum(1 for n in received.values() if n > 1),
        "retried_ok": sum(1 for mac in failing if mac in success_at and attempts.get(mac, 0) >= 2),
        "failing": len(failing),
        "median": statistics.median(delays) if delays else float("nan"),
        "p95": percentile(delays, 0.95),
        "max": max(delays) if delays else float("nan"),
        "rate": len(success_at) / max(1e-9, last_success - first_success),
        "figures": figures,
    }


def push_one(tools, profiles, work, rounds):
    folder = os.path.join(work, "push-one")
    os.makedirs(folder)
    devsim = subprocess.Popen([tools["devsim"], "--count", "1", "--first-ip", "127.6.210.10",
                               "--port", "0", "--search", "127.6.210.1:28511",
                               "--productModel", "IPC2124"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    devsim.stdout.readline()
    env = dict(os.environ, MORAVEL_LOG_FILE="", LC_ALL="C", MORAVEL_JOURNAL="off")
    times = []
    for _ in range(rounds):
        start = time.monotonic()
        subprocess.run([tools["cli"], "push", "--profile", profiles["demo"], "--all",
                        "--expect", "1", "--target", "127.6.210.1:28511", "-q"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, check=True)
        times.append(time.monotonic() - start)
    devsim.send_signal(signal.SIGINT)
    devsim.wait(timeout=30)
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build/release"))
    parser.add_argument("--scenarios", default="all")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    tools = {"cli": os.path.join(args.build, "tools/moravel-cli/moravel-cli"),
             "devsim": os.path.join(args.build, "tools/moravel-devsim/moravel-devsim")}
    names = list(SCENARIOS) if args.scenarios == "all" else args.scenarios.split(",")
    with tempfile.TemporaryDirectory(prefix="moravel-line-") as work:
        profiles = make_profiles(tools["cli"], work)
        print("probe period %.1f s" % PROBE_EVERY)
        for name in names:
            r = run_scenario(name, SCENARIOS[name], tools, profiles, work)
            print("\n%s: exit %d, %d cameras met, %d successes, %d configured twice"
                  % (r["name"], r["status"], r["met"], r["successes"], r["twice"]))
            if r["failing"]:
                print("  failing first: %d, succeeded on a retry: %d"
                      % (r["failing"], r["retried_ok"]))
            print("  arrival -> Success!: median %.2f s, p95 %.2f s, max %.2f s "
                  "(probe period + 0.5 s = %.1f s); %.1f cameras/s"
                  % (r["median"], r["p95"], r["max"], PROBE_EVERY + 0.5, r["rate"]))
            for moment in ("start", "middle", "end"):
                f = r["figures"][moment]
                if f:
                    print("  %-6s RSS %7.1f MiB, %4d open files, %3d threads"
                          % (moment, f["rss"], f["files"], f["threads"]))
        times = push_one(tools, profiles, work, args.rounds)
        print("\npush --expect 1, one camera: median %.3f s, max %.3f s over %d rounds"
              % (statistics.median(times), max(times), len(times)))


if __name__ == "__main__":
    sys.exit(main())
