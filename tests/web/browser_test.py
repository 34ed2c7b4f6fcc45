#!/usr/bin/env python3
"""The web console in Debian's headless Chromium, driven by chromedriver through Selenium, over
a store made by real polls: log in, the fleet with its failing meter, incomplete archive and gap,
the heat map down to a meter's day, the CSV export against trv4-poll export, and on every page
no JavaScript error and no request outside the server's origin. Screenshots of each page go to
--screenshots."""

import argparse
import datetime
import json
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webserver  # noqa: E402

WAIT_S = 15  # for any one thing the browser is waited for

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException, WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as seen
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webserver.skip("python3-selenium is not installed (apt-get install python3-selenium)")


def day_texts(day):
    """The ways a page may write a date."""
    return (day.strftime("%Y-%m-%d"), day.strftime("%d.%m.%Y"), day.strftime("%d.%m.%y"))


def moment_texts(moment):
    return tuple(d + " " + moment.strftime("%H:%M")
                 for d in day_texts(moment)) + (moment.strftime("%Y-%m-%dT%H:%M"),)


def parse(text):
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")


def expected_cells(held):
    """(hourly, daily) records held per day, as the heat map should count them."""
    hourly = {}
    for first, last in held["hourly"]:
        moment = parse(first)
        while moment <= parse(last):
            hourly[moment.date()] = hourly.get(moment.date(), 0) + 1
            moment += datetime.timedelta(hours=1)
    for missing in held["missing"]:
        hourly[parse(missing).date()] -= 1
    last_day = max(hourly)
    daily = {last_day - datetime.timedelta(days=n): 1 for n in range(held["days"])}
    return hourly, daily


class Console:
    """The browser on the server's pages, with what each page did kept as problems."""

    def __init__(self, origin, downloads, shots):
        self.origin = origin
        self.downloads = downloads
        self.shots = shots
        self.problems = []
        self.pages = []
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-default-apps", "--window-size=1400,1000",
                     "--user-data-dir=" + tempfile.mkdtemp(prefix="trv4-chromium-")):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses to start as root without it
        options.add_experimental_option("prefs", {
            "download.default_directory": downloads, "download.prompt_for_download": False})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        self.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")),
                                       options=options)
        self.driver.set_page_load_timeout(WAIT_S * 2)
        self.driver.set_script_timeout(WAIT_S)
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": downloads})
        # What the browser did before the first page (its own new tab page) is none of ours.
        self.driver.get_log("browser")
        self.driver.get_log("performance")

    def problem(self, text):
        print("FAIL: " + text)
        self.problems.append(text)

    def check(self, ok, text):
        if not ok:
            self.problem(text)
        return ok

    def wait(self, condition, what):
        try:
            return WebDriverWait(self.driver, WAIT_S).until(condition)
        except TimeoutException:
            self.problem("%s: not within %d s (at %s)" % (what, WAIT_S, self.driver.current_url))
            return None

    def open(self, path):
        self.driver.get(self.origin + path)

    def settle(self, name, status=None):
        """The page as it stands: a screenshot, its script errors and where it went. The
        page's own status, when it is the one asked for, is no error."""
        self.wait(lambda d: d.execute_script("return document.readyState") == "complete",
                  name + " loaded")
        shot = os.path.join(self.shots, name + ".png")
        self.driver.save_screenshot(shot)
        self.pages.append(shot)
        for entry in self.driver.get_log("browser"):
            answered = status and "the server responded with a status of %d" % status
            # The browser asks for /favicon.ico of its own accord, not the page.
            if entry["level"] in ("SEVERE", "ERROR") and not (
                    answered and answered in entry["message"]) and not (
                    "/favicon.ico - " in entry["message"]):
                self.problem("%s: the browser logged %s" % (name, entry["message"]))
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            url = None
            if message["method"] == "Network.requestWillBeSent":
                url = message["params"]["request"]["url"]
            elif message["method"] == "Network.webSocketCreated":
                url = message["params"]["url"]
            # Only what goes out: data: and blob: stay in the browser.
            local = url and url.split(":", 1)[0] in ("data", "blob")
            if url and not local and not (url == self.origin or url.startswith(self.origin + "/")):
                self.problem("%s: a request outside the server's origin: %s" % (name, url))

    def rows(self, table_id):
        """Serial -> text of each data-serial row of a table."""
        return {int(row.get_attribute("data-serial")): row.text
                for row in self.driver.find_elements(
                    By.CSS_SELECTOR, "table#%s tr[data-serial]" % table_id)}

    def log_in(self, user, password):
        form = self.wait(seen.presence_of_element_located((By.CSS_SELECTOR, "form#login")),
                         "the login form")
        if form is None:
            return False
        form.find_element(By.NAME, "user").send_keys(user)
        form.find_element(By.NAME, "password").send_keys(password)
        self.driver.find_element(By.ID, "login-submit").click()
        return True

    def download(self, link, name):
        """Clicks an export link; the downloaded file's bytes, or None."""
        for old in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, old))
        link.click()
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            new = [f for f in os.listdir(self.downloads) if not f.endswith(".crdownload")]
            if new:
                path = os.path.join(self.downloads, new[0])
                time.sleep(0.2)  # the file is renamed once written
                with open(path, "rb") as data:
                    return data.read()
            time.sleep(0.1)
        self.problem("%s: no file downloaded within %d s" % (name, WAIT_S))
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--poll", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshots", required=True)
    args = parser.parse_args()
    for program, package in (("chromium", "chromium"), ("chromedriver", "chromium-driver")):
        if shutil.which(program) is None:
            webserver.skip("%s is not installed (apt-get install %s)" % (program, package))

    shutil.rmtree(args.work, ignore_errors=True)
    shutil.rmtree(args.screenshots, ignore_errors=True)
    os.makedirs(args.screenshots)
    downloads = os.path.join(args.work, "downloads")
    os.makedirs(downloads)
    # Run as root, the server runs as nobody (WebServer): its program and the store's folder go
    # where nobody may reach them, whatever the folders above the build allow.
    reachable = tempfile.mkdtemp(prefix="trv4-web-browser-")
    os.chmod(reachable, 0o755)
    poll = os.path.join(reachable, "trv4-poll")
    shutil.copy2(args.poll, poll)
    server = None
    console = None
    try:
        scenario = webserver.make_store(args.sim, poll, os.path.join(reachable, "store"))
        listing = scenario["list"]
        webserver.add_user(poll, listing)
        server = webserver.WebServer(poll, listing, args.work, read_only=True)
        console = Console(server.origin, downloads, args.screenshots)
        walk(console, scenario, poll)
    finally:
        if console is not None:
            console.driver.quit()
        if server is not None:
            server.stop()
        shutil.rmtree(reachable, ignore_errors=True)
    for shot in (console.pages if console else []):
        print("screenshot: " + shot)
    if console is None or console.problems:
        print("web.err:\n" + server.errors())
        sys.exit("%d problems" % len(console.problems) if console else "no browser")
    print("the web console passed in Chromium: %d pages" % len(console.pages))


def walk(console, scenario, poll):
    driver = console.driver
    listing = scenario["list"]
    hour = parse(scenario["hour"])
    failing = scenario["failing"]
    incomplete = scenario["incomplete"]
    gap = scenario["gap"]

    # Any page sends a stranger to the login, which keeps where they were going.
    console.open("/completeness")
    console.wait(lambda d: "/login" in d.current_url, "/completeness sends to /login")
    console.check("next=" in driver.current_url and "completeness" in driver.current_url,
                  "the login page does not keep the page asked for: " + driver.current_url)
    console.settle("01-login")
    console.log_in(webserver.USER, "not the password")
    console.wait(lambda d: "Неверное имя или пароль" in d.page_source, "a wrong password refused")
    console.settle("02-login-refused", 401)
    console.open("/")
    console.log_in(webserver.USER, webserver.PASSWORD)
    console.wait(seen.presence_of_element_located((By.ID, "fleet")), "the fleet after logging in")
    cookies = {c["name"]: c for c in driver.get_cookies()}
    session = cookies.get("trv4_session")
    if console.check(session is not None, "no trv4_session cookie after logging in"):
        console.check(session.get("httpOnly") and session.get("sameSite") == "Strict",
                      "the session cookie is not HttpOnly and SameSite=Strict: %s" % session)
        console.check(re.fullmatch(r"[0-9a-f]{64}", session["value"]) is not None,
                      "the session is not 32 random bytes in hex")

    # The fleet: every meter, the failing one with its failure, the incomplete archive's mark.
    console.settle("03-fleet")
    rows = console.rows("fleet")
    console.check(sorted(rows) == [101, 102, 103, 104], "fleet rows: %s" % sorted(rows))
    for serial, label in scenario["labels"].items():
        console.check(label in rows.get(int(serial), ""), "the fleet lacks the label " + label)
    console.check("Не удалось открыть порт" in rows.get(failing, ""),
                  "the failing meter's row lacks its failure: %r" % rows.get(failing))
    mark = parse(incomplete["mark"])
    console.check(any(t in rows.get(incomplete["serial"], "") for t in moment_texts(mark)),
                  "the incomplete meter's row lacks its hourly mark %s: %r" %
                  (mark, rows.get(incomplete["serial"])))
    for query, wanted in (("result=port-not-opened", [failing]),
                          ("result=incomplete", [incomplete["serial"]]),
                          ("q=%D0%A8%D0%BA%D0%BE%D0%BB%D0%B0", [102]),  # "Школа"
                          ("q=103", [103]),
                          ("sort=serial&order=desc", [104, 103, 102, 101])):
        console.open("/?" + query)
        console.wait(seen.presence_of_element_located((By.ID, "fleet")), "/?" + query)
        found = [int(r.get_attribute("data-serial"))
                 for r in driver.find_elements(By.CSS_SELECTOR, "table#fleet tr[data-serial]")]
        if query.startswith("sort"):
            console.check(found == wanted, "/?%s lists %s, not %s" % (query, found, wanted))
        else:
            console.check(sorted(found) == wanted, "/?%s lists %s, not %s" % (query, found, wanted))
    console.settle("04-fleet-filtered")

    # The heat map: every cell as the store holds it, the gap and the lost hour among them.
    console.open("/completeness")
    console.wait(seen.presence_of_element_located((By.ID, "heatmap")), "the heat map")
    console.settle("05-completeness")
    cells = driver.execute_script(
        "return Array.from(document.querySelectorAll('table#heatmap td.cell')).map(c => ["
        "c.dataset.serial, c.dataset.day, c.dataset.hourly, c.dataset.daily,"
        "c.querySelector('a') ? c.querySelector('a').getAttribute('href') : null])")
    days = sorted({c[1] for c in cells})
    console.check(len(days) == 31, "the heat map has %d days, not 31" % len(days))
    console.check(hour.strftime("%Y-%m-%d") in days, "the heat map lacks today")
    for serial in (101, 102, 103, 104):
        hourly, daily = expected_cells(scenario["held"][str(serial)])
        for cell_serial, day, held_hourly, held_daily, href in cells:
            if int(cell_serial) != serial:
                continue
            date = datetime.date.fromisoformat(day)
            console.check(int(held_hourly) == hourly.get(date, 0) and
                          int(held_daily) == daily.get(date, 0),
                          "heat map %s %s: %s/%s, not %d/%d" %
                          (serial, day, held_hourly, held_daily, hourly.get(date, 0),
                           daily.get(date, 0)))
            console.check(href == "/meter/%d?day=%s" % (serial, day),
                          "heat map %s %s links to %s" % (serial, day, href))
    # A whole day inside the gap: no hourly record of it.
    gap_day = parse(gap["from"]).date()
    if parse(gap["from"]).hour != 0:
        gap_day += datetime.timedelta(days=1)
    assert datetime.datetime.combine(gap_day, datetime.time(23)) <= parse(gap["to"])
    link = driver.find_elements(By.CSS_SELECTOR, 'td.cell[data-serial="%d"][data-day="%s"] a' %
                                (gap["serial"], gap_day.isoformat()))
    if console.check(len(link) == 1, "no heat map cell for the gap's day %s" % gap_day):
        link[0].click()
        console.wait(lambda d: "/meter/%d" % gap["serial"] in d.current_url,
                     "the gap's cell opens its meter")
        console.check("day=" + gap_day.isoformat() in driver.current_url,
                      "the cell's page is not the day: " + driver.current_url)
        meter_page(console, gap["serial"], gap_day, "06-meter-gap-day")

    # A meter's page with every export, byte for byte what trv4-poll export writes.
    console.open("/meter/101")
    meter_page(console, 101, None, "07-meter")
    for archive in ("hourly", "daily", "monthly", "changes", "current"):
        links = driver.find_elements(By.CSS_SELECTOR, 'a.export[data-archive="%s"]' % archive)
        if not console.check(len(links) == 1, "the meter page has no %s export" % archive):
            continue
        console.check(links[0].get_attribute("href") == "%s/meter/101/%s.csv" %
                      (console.origin, archive),
                      "the %s export goes to %s" % (archive, links[0].get_attribute("href")))
        data = console.download(links[0], "the %s export" % archive)
        if data is None:
            continue
        if archive == "current":  # trv4-poll export has no current data to compare with
            console.check(len(data.splitlines()) >= 2, "the current data CSV: %r" % data)
        else:
            console.check(data == webserver.export(poll, listing, 101, archive),
                          "the %s CSV differs from trv4-poll export" % archive)
    console.settle("08-meter-exported")
    console.open("/meter/%d" % failing)
    meter_page(console, failing, None, "09-meter-failing")
    runs = console.driver.find_elements(By.CSS_SELECTOR, "table#runs tr")
    console.check(any("Не удалось открыть порт" in r.text for r in runs),
                  "the failing meter's runs lack the failure")

    for path, table, name in (("/calls", "calls", "10-calls"),
                              ("/strangers", "strangers", "11-strangers")):
        console.open(path)
        console.wait(seen.presence_of_element_located((By.ID, table)), path)
        console.settle(name)
    console.open("/meter/999")
    console.wait(lambda d: "Счётчик не найден" in d.page_source, "a meter that does not exist")
    console.settle("12-meter-unknown", 404)

    # Logging out drops the session: the next page is the login again.
    forms = driver.find_elements(By.CSS_SELECTOR, 'form[action="/logout"]')
    if console.check(len(forms) >= 1, "no logout form on the pages"):
        console.open("/")
        driver.find_element(By.CSS_SELECTOR, 'form[action="/logout"]').submit()
        console.wait(lambda d: "/login" in d.current_url, "logging out")
        console.open("/")
        console.wait(lambda d: "/login" in d.current_url, "the session is gone after logging out")
        console.settle("13-logged-out")


def meter_page(console, serial, day, name):
    driver = console.driver
    console.wait(seen.presence_of_element_located((By.ID, "hourly-chart")),
                 "meter %d's page" % serial)
    for element in ("hourly-chart", "daily-chart", "current-chart", "chart-data", "abnormal",
                    "changes", "runs", "calls"):
        console.check(len(driver.find_elements(By.ID, element)) == 1,
                      "meter %d's page has no #%s" % (serial, element))
    # meter.js drew the charts with Chart.js from the page's own data.
    drawn = console.wait(lambda d: d.execute_script(
        "return typeof Chart !== 'undefined' && ['hourly-chart', 'daily-chart'].every("
        "id => Chart.getChart(document.getElementById(id)) !== undefined)"),
        "meter %d's charts drawn" % serial)
    console.check(bool(drawn), "meter %d's charts are not Chart.js charts" % serial)
    if day is not None:
        shown = driver.find_elements(By.ID, "day")
        console.check(len(shown) == 1 and any(t in shown[0].text for t in day_texts(day)),
                      "meter %d's page does not show the day %s" % (serial, day))
    console.settle(name)


if __name__ == "__main__":
    try:
        main()
    except WebDriverException as error:
        sys.exit("the browser failed: %s" % error.msg)
