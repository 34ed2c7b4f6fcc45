#!/usr/bin/env python3
"""Makes a reading store the way the field does: simulated meters polled by the real trv4-poll.

Three polls of four meters on pseudo-terminals (the hour H is this hour, local time):
  101  read every time, nothing wrong
  102  read; then its memory loses an hourly record (H-48h) while the meter keeps counting it,
       so the next two polls come incomplete and its hourly mark stays at H-72h
  103  read (its archive ending H-96h); its simulator is stopped for the second poll; then it
       is back, its archive now ending H and holding 48 hours only: H-95h..H-48h are gone
  104  read once, then never again (its simulator stopped): the meter that fails

Writes LIST, the store beside it and DIR/scenario.json (what the polls did, for the tests).
"""

import argparse
import datetime
import json
import os
import re
import signal
import subprocess
import sys
import time

SERIALS = (101, 102, 103, 104)
LABELS = {101: "Котельная №1", 102: "Школа №5", 103: "Больница", 104: "Склад"}
# The meters whose simulators restart read no parameter changes: those are drawn anew at each
# start, and a meter whose past changes differ from one poll to the next is not what is tested.
READ_ALL = '["current", "hourly", "daily", "monthly", "changes"]'
READ_NO_CHANGES = '["current", "hourly", "daily", "monthly"]'
SUMMARY_LINE = re.compile(r"^(\d+) .*?: ([a-z-]+)(?:[:;]|$)")
ADDED = re.compile(r"\b(hourly|daily|monthly|changes) \+(\d+)")


def stamp(moment):
    return moment.strftime("%Y-%m-%d,%H:%M:%S")


def text(moment, hours_before):
    return (moment - datetime.timedelta(hours=hours_before)).strftime("%Y-%m-%d %H:%M:%S")


def months_between(earlier, later):
    return (later.year - earlier.year) * 12 + later.month - earlier.month


class Simulator:
    """trv4-sim on a pseudo-terminal behind a fixed symbolic link, so the list keeps its port."""

    def __init__(self, sim, link, options, log):
        self.link = link
        self.process = subprocess.Popen(
            [sim, "--speed", "0", "--delay", "1", "--link", link] + options,
            stdout=subprocess.PIPE, stderr=log, text=True)
        # The device's name is its first line; the link is made before it is printed.
        line = self.process.stdout.readline()
        if not line or not os.path.lexists(link):
            self.stop()
            raise RuntimeError("trv4-sim did not start: " + " ".join(options))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


def poll(trv4_poll, listing, log):
    done = subprocess.run([trv4_poll, listing], capture_output=True, text=True, timeout=120)
    log.write(done.stdout + done.stderr)
    results, added = {}, {}
    for line in done.stdout.splitlines():
        found = SUMMARY_LINE.match(line)
        if not found:
            continue
        serial = int(found.group(1))
        results[serial] = found.group(2)
        added[serial] = {archive: int(n) for archive, n in ADDED.findall(line)}
    if sorted(results) != list(SERIALS):
        raise RuntimeError("trv4-poll's summary misses meters:\n" + done.stdout + done.stderr)
    return {"status": done.returncode, "results": results, "added": added,
            "summary": done.stdout}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", required=True)
    parser.add_argument("--poll", required=True)
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()

    folder = os.path.abspath(args.dir)
    os.makedirs(folder, exist_ok=True)
    listing = os.path.join(folder, "meters.toml")
    store = os.path.join(folder, "readings.sqlite")
    for stale in (store, store + "-wal", store + "-shm"):
        if os.path.exists(stale):
            os.remove(stale)
    hour = datetime.datetime.now().replace(minute=0, second=0, microsecond=0)
    links = {serial: os.path.join(folder, "meter-%d" % serial) for serial in SERIALS}

    with open(listing, "w", encoding="utf-8") as out:
        out.write('store = "%s"\n' % store)
        for serial in SERIALS:
            reads = READ_NO_CHANGES if serial in (102, 103) else READ_ALL
            out.write('[[meter]]\nserial = %d\nyear = 2020\nlabel = "%s"\nport = "%s"\n'
                      'read = %s\n' % (serial, LABELS[serial], links[serial], reads))
    os.chmod(listing, 0o600)

    # Each restart keeps the meter's first record, so the daily and monthly archives read the
    # same records again and add the new ones.
    early_102 = hour - datetime.timedelta(hours=72)
    early_103 = hour - datetime.timedelta(hours=96)
    lost = hour - datetime.timedelta(hours=48)

    def archive(end, hourly, first_end, first_days, changes):
        daily = first_days + (end.date() - first_end.date()).days
        monthly = 2 + months_between(first_end, end)
        return ["--archive-end", stamp(end), "--records",
                "%d,%d,%d,%d" % (hourly, daily, monthly, changes)]

    log_path = os.path.join(folder, "make-store.log")
    runs = []
    with open(log_path, "w", encoding="utf-8") as log:
        sims = {}
        try:
            sims[101] = Simulator(args.sim, links[101], ["--seed", "101"] +
                                  archive(hour, 96, hour, 20, 4), log)
            sims[102] = Simulator(args.sim, links[102], ["--seed", "102"] +
                                  archive(early_102, 120, early_102, 10, 0), log)
            sims[103] = Simulator(args.sim, links[103], ["--seed", "103"] +
                                  archive(early_103, 48, early_103, 5, 0), log)
            sims[104] = Simulator(args.sim, links[104], ["--seed", "104"] +
                                  archive(hour, 72, hour, 3, 4), log)
            runs.append(poll(args.poll, listing, log))

            sims.pop(103).stop()
            sims.pop(104).stop()
            sims.pop(102).stop()
            sims[102] = Simulator(args.sim, links[102], ["--seed", "102", "--lost-hourly",
                                                         stamp(lost)] +
                                  archive(hour, 120 + 72, early_102, 10, 0), log)
            runs.append(poll(args.poll, listing, log))

            sims[103] = Simulator(args.sim, links[103], ["--seed", "103"] +
                                  archive(hour, 48, early_103, 5, 0), log)
            runs.append(poll(args.poll, listing, log))
        finally:
            for sim in sims.values():
                sim.stop()

    scenario = {
        "list": listing,
        "store": store,
        "hour": hour.strftime("%Y-%m-%d %H:%M:%S"),
        "labels": {str(serial): label for serial, label in LABELS.items()},
        "healthy": 101,
        "incomplete": {"serial": 102, "lost": lost.strftime("%Y-%m-%d %H:%M:%S"),
                       "mark": early_102.strftime("%Y-%m-%d %H:%M:%S")},
        "gap": {"serial": 103,
                "from": (early_103 + datetime.timedelta(hours=1)).strftime("%Y-%m-%d %H:%M:%S"),
                "to": (hour - datetime.timedelta(hours=48)).strftime("%Y-%m-%d %H:%M:%S")},
        "failing": 104,
        # What the store holds after the polls: hourly records as (first, last) stretches less
        # the ones missing, and the days of daily records up to this hour's day.
        "held": {
            "101": {"hourly": [[text(hour, 95), text(hour, 0)]], "missing": [], "days": 20},
            "102": {"hourly": [[text(hour, 191), text(hour, 0)]], "missing": [text(lost, 0)],
                    "days": 13},
            "103": {"hourly": [[text(hour, 143), text(hour, 96)], [text(hour, 47), text(hour, 0)]],
                    "missing": [], "days": 9},
            "104": {"hourly": [[text(hour, 71), text(hour, 0)]], "missing": [], "days": 3},
        },
        "runs": runs,
    }
    with open(os.path.join(folder, "scenario.json"), "w", encoding="utf-8") as out:
        json.dump(scenario, out, ensure_ascii=False, indent=1)
    expected = [{101: "completed", 102: "completed", 103: "completed", 104: "completed"},
                {101: "completed", 102: "incomplete", 103: "port-not-opened",
                 104: "port-not-opened"},
                {101: "completed", 102: "incomplete", 103: "completed",
                 104: "port-not-opened"}]
    for number, (run, wanted) in enumerate(zip(runs, expected), 1):
        if run["results"] != wanted:
            sys.exit("poll %d gave %s, not %s; see %s" % (number, run["results"], wanted,
                                                         log_path))
    print(os.path.join(folder, "scenario.json"))


if __name__ == "__main__":
    main()
