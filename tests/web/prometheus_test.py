#!/usr/bin/env python3
"""Debian's Prometheus scraping the real trv4-poll web's /metrics with HTTP Basic credentials,
over a store made by real polls: the query API must give the counts those polls make, follow a
poll made while it scrapes, and a scrape with a wrong password must be refused."""

import argparse
import base64
import datetime
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_store  # noqa: E402
import webserver  # noqa: E402

WAIT_S = 45  # for Prometheus to start, or to see a change in a scrape (every 2 s)
ARCHIVES = ("hourly", "daily", "monthly", "changes")

problems = []


def check(ok, text):
    if not ok:
        print("FAIL: " + text)
        problems.append(text)
    return ok


def get_json(url):
    with urllib.request.urlopen(url, timeout=5) as reply:
        return json.load(reply)


def until(what, probe):
    """probe() until it gives something true, at most WAIT_S; the last value it gave."""
    deadline = time.monotonic() + WAIT_S
    while True:
        try:
            value = probe()
        except (urllib.error.URLError, ConnectionError, OSError):
            value = None
        if value or time.monotonic() > deadline:
            if not value:
                check(False, what + ": not within %d s" % WAIT_S)
            return value
        time.sleep(0.2)


class Prometheus:
    def __init__(self, web_port, folder):
        self.port = webserver.free_port()
        self.api = "http://127.0.0.1:%d/api/v1/" % self.port
        password = os.path.join(folder, "scrape-password")
        wrong = os.path.join(folder, "wrong-password")
        with open(password, "w", encoding="utf-8") as out:
            out.write(webserver.PASSWORD)
        with open(wrong, "w", encoding="utf-8") as out:
            out.write("not the password")
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w", encoding="utf-8") as out:
            for job, secret in (("trv4", password), ("trv4-wrong-password", wrong)):
                # Every scrape has its password hash checked (Argon2, seconds on a busy
                # machine): every two seconds, with as long to answer.
                out.write("" if job != "trv4" else "global:\n  scrape_interval: 2s\n"
                          "  scrape_timeout: 2s\nscrape_configs:\n")
                out.write("  - job_name: %s\n    basic_auth:\n      username: %s\n"
                          "      password_file: %s\n    static_configs:\n"
                          "      - targets: ['127.0.0.1:%d']\n" %
                          (job, webserver.USER, secret, web_port))
        self.log_path = os.path.join(folder, "prometheus.log")
        self._log = open(self.log_path, "w", encoding="utf-8")
        self.process = subprocess.Popen(
            [shutil.which("prometheus"), "--config.file=" + config,
             "--storage.tsdb.path=" + os.path.join(folder, "tsdb"),
             "--web.listen-address=127.0.0.1:%d" % self.port, "--log.level=warn"],
            stdout=self._log, stderr=self._log, stdin=subprocess.DEVNULL)

    def targets(self):
        found = get_json(self.api + "targets")["data"]["activeTargets"]
        return {t["labels"]["job"]: t for t in found}

    def query(self, expression):
        """{frozen labels less __name__, job, instance: (time, value)}"""
        url = self.api + "query?" + urllib.parse.urlencode({"query": expression})
        found = {}
        for sample in get_json(url)["data"]["result"]:
            labels = {k: v for k, v in sample["metric"].items()
                      if k not in ("__name__", "job", "instance")}
            found[tuple(sorted(labels.items()))] = (sample["value"][0], float(sample["value"][1]))
        return found

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()


def counts(runs):
    readings, records = {}, {archive: 0 for archive in ARCHIVES}
    for run in runs:
        for serial, result in run["results"].items():
            readings[result] = readings.get(result, 0) + 1
            for archive, added in run["added"].get(serial, {}).items():
                records[archive] += added
    return readings, records


def by_label(found, label):
    return {dict(labels).get(label): value for labels, (_, value) in found.items()}


def check_counts(prometheus, runs, when):
    """The scraped counts are those of the polls so far."""
    readings, records = counts(runs)
    query = "trv4_readings_total{job='trv4'}"
    seen = until("%s: trv4_readings_total as the polls made them" % when,
                 lambda: (lambda got: got if got == readings else None)(
                     {k: v for k, v in by_label(prometheus.query(query), "result").items()
                      if v}))
    if not seen:
        print("  scraped: %s\n  wanted: %s" % (prometheus.query(query), readings))
    got = by_label(prometheus.query("trv4_records_total{job='trv4'}"), "archive")
    check({a: got.get(a, 0) for a in ARCHIVES} == records,
          "%s: trv4_records_total is %s, not %s" % (when, got, records))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--poll", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    if shutil.which("prometheus") is None:
        webserver.skip("prometheus is not installed (apt-get install prometheus)")

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    scenario = webserver.make_store(args.sim, args.poll, os.path.join(args.work, "store"))
    listing = scenario["list"]
    webserver.add_user(args.poll, listing)
    server = webserver.WebServer(args.poll, listing, args.work)
    prometheus = None
    try:
        # Without credentials, or with wrong ones, /metrics says no.
        for credentials in (None, "%s:wrong" % webserver.USER):
            request = urllib.request.Request(server.origin + "/metrics")
            if credentials:
                request.add_header("Authorization", "Basic " +
                                   base64.b64encode(credentials.encode()).decode())
            try:
                urllib.request.urlopen(request, timeout=30)
                check(False, "/metrics answered %s" % (credentials or "no credentials"))
            except urllib.error.HTTPError as refused:
                check(refused.code == 401 and
                      refused.headers.get("WWW-Authenticate", "").startswith("Basic"),
                      "/metrics with %s: %d %s" % (credentials or "no credentials", refused.code,
                                                   refused.headers.get("WWW-Authenticate")))

        prometheus = Prometheus(server.port, args.work)
        until("Prometheus ready", lambda: urllib.request.urlopen(
            "http://127.0.0.1:%d/-/ready" % prometheus.port, timeout=2).status == 200)
        # A scrape may time out on a busy machine: each target is waited for until it is as
        # it should be (a later scrape answers).
        for job, health, error in (("trv4", "up", ""), ("trv4-wrong-password", "down", "401")):
            target = until("the scrape of %s %s" % (job, health), lambda: (
                lambda t: t if t and t["health"] == health and error in t["lastError"]
                else None)(prometheus.targets().get(job)))
            if not target:
                print("  %s: %s" % (job, prometheus.targets().get(job)))
        check_counts(prometheus, scenario["runs"], "after the polls")
        for metric in ("trv4_calls_total", "trv4_call_seconds_total", "trv4_strangers_total",
                       "trv4_store_errors_total"):
            got = prometheus.query(metric + "{job='trv4'}")
            check(sum(v for _, v in got.values()) == 0,
                  "%s is %s with no calls, strangers or store errors" % (metric, got))
        # The oldest complete-up-to mark, by the meter's clock (local time).
        with sqlite3.connect("file:%s?mode=ro" % scenario["store"], uri=True) as store:
            oldest = store.execute("SELECT min(complete_up_to) FROM archive_marks").fetchone()[0]
        mark = datetime.datetime.strptime(oldest, "%Y-%m-%d %H:%M:%S").timestamp()
        age = prometheus.query("trv4_oldest_mark_age_seconds{job='trv4'}")
        if check(len(age) == 1, "trv4_oldest_mark_age_seconds: %s" % age):
            (at, value), = age.values()
            check(abs(value - (at - mark)) < 120,
                  "trv4_oldest_mark_age_seconds is %.0f, the oldest mark (%s) is %.0f s old" %
                  (value, oldest, at - mark))

        # A poll while it runs (every simulator gone now): the next scrapes count it.
        with open(os.path.join(args.work, "poll.log"), "w", encoding="utf-8") as log:
            added = make_store.poll(args.poll, listing, log)
        check(sorted(added["results"].values()) == ["port-not-opened"] * 4,
              "the poll with the simulators gone: " + added["summary"])
        check_counts(prometheus, scenario["runs"] + [added], "after one more poll")
    finally:
        if prometheus is not None:
            prometheus.stop()
        server.stop()
    if problems:
        print("web.err:\n" + server.errors())
        if prometheus is not None:
            with open(prometheus.log_path, encoding="utf-8", errors="replace") as log:
                print("prometheus.log:\n" + log.read())
        sys.exit("%d problems" % len(problems))
    print("Prometheus scraped trv4-poll web's /metrics: the counts of the polls")


if __name__ == "__main__":
    main()
