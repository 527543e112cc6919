#!/usr/bin/python3
"""gaugehost serve's page in a real browser: headless Chromium, driven through Selenium.

Usage: browser_test.py GAUGEHOST DIST_DIR OUT_DIR

Serves a copy of corvan.gau, opens the page at a view's address, moves its controls, plays a
scenario, replaces the module file under it (another module, a broken file, the first again),
and measures how long a control's move takes to show. Saves a screenshot and the measurements
into OUT_DIR. Exit status: 0 passed, 1 failed, 77 (skipped) only when Chromium cannot start
here, the reason printed.
"""

import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import traceback

SKIP = 77
ADDRESS_MARKER = " at http://"


def fail(message):
    print(f"browser_test: FAILED: {message}", flush=True)
    sys.exit(1)


try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException, WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError as error:
    fail(f"cannot import Selenium ({error}); scripts/install-deps.sh installs python3-selenium")


def start_server(tool, module):
    server = subprocess.Popen([tool, "serve", module, "--port", "0"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    if ADDRESS_MARKER not in line:
        server.kill()
        fail(f"gaugehost serve printed {line!r}, then: {server.stderr.read().strip()}")
    return server, "http://" + line.strip().split(ADDRESS_MARKER)[1]


def start_browser(folder):
    """Headless Chromium, or None and the reason it cannot start here."""
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    driver_path = shutil.which("chromedriver")
    if not chromium or not driver_path:
        return None, "no chromium or chromedriver on PATH (Debian: chromium, chromium-driver)"
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                 "--window-size=1280,860", f"--user-data-dir={folder}/profile"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path=driver_path, log_path=os.path.join(folder, "driver.log"))
    try:
        return webdriver.Chrome(service=service, options=options), None
    except WebDriverException as error:
        return None, f"chromium did not start: {error.msg or error}".splitlines()[0]


def replace_file(source, target):
    """As a build does: a new file renamed over the old."""
    shutil.copyfile(source, target + ".new")
    os.replace(target + ".new", target)


class Page:
    def __init__(self, driver):
        self.driver = driver

    def find(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def text(self, element_id):
        return self.find(element_id).text

    def wait(self, what, condition, seconds=15):
        try:
            return WebDriverWait(self.driver, seconds, poll_frequency=0.02).until(
                lambda _: condition())
        except TimeoutException:
            fail(f"waited {seconds} s for {what}; the readout shows {self.text('text')!r}, "
                 f"the module line {self.text('module')!r}, the error {self.error()!r}")

    def wait_for_text(self, text):
        self.wait(f"the text {text}", lambda: self.text("text") == f'"{text}"')

    def error(self):
        error = self.find("error")
        return error.text if error.is_displayed() else ""

    def value(self, variable):
        return self.find(f"value-{variable}").get_attribute("value")


def check_view(page, url):
    driver = page.driver
    driver.get(url + "?73=150&2=12800&335=0")
    page.wait_for_text("00328")
    gauge = page.find("gauge")
    if not gauge.is_displayed():
        fail("the gauge's picture is not shown")
    natural = driver.execute_script("return [arguments[0].naturalWidth, arguments[0].naturalHeight]",
                                    gauge)
    if natural != [56, 20] or gauge.size["width"] != 224 or gauge.size["height"] != 80:
        fail(f"the picture is {natural} drawn at {gauge.size}, not 56 x 20 at scale 4")
    if page.text("result") != "328.084 (0x4074815810624dd3)":
        fail(f"the result shows {page.text('result')!r}")
    if "variableLookup(0x1010231c)" not in page.text("calls"):
        fail(f"the calls of the update show {page.text('calls')!r}")
    labels = [e.text for e in driver.find_elements(By.CSS_SELECTOR, ".control label")]
    if labels != ["var 73 height\nm · text source 1",
                  "var 335 unit selector\nzero: feet, else metres · text source 2",
                  "var 2 ground elevation\n1/256 m · variableLookup"]:
        fail(f"the controls are {labels}")
    if page.text("argument") != "150 (variable 73 height (m))":
        fail(f"the argument shows {page.text('argument')!r}")

    # The unit control, moved to 1 as a person would: the slider, with the keyboard.
    slider = page.find("slider-335")
    slider.send_keys(Keys.ARROW_RIGHT)
    page.wait_for_text("00100")
    if page.value(335) != "1":
        fail(f"the unit field shows {page.value(335)!r} after the slider moved")
    page.wait("the address to carry the view", lambda: "335=1" in driver.current_url)
    if "73=150" not in driver.current_url or "scale=4" not in driver.current_url:
        fail(f"the address is {driver.current_url}")

    # A value typed in its field; a value that is no number is not sent.
    field = page.find("value-73")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("507.2")
    page.wait_for_text("00457")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("abc")
    if "invalid" not in field.get_attribute("class"):
        fail("a field holding 'abc' is not marked")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("150")
    page.wait_for_text("00100")

    # The address opened again shows the same view, at its scale.
    driver.get(url + "?73=150&2=12800&335=1&scale=2")
    page.wait_for_text("00100")
    if page.value(335) != "1" or page.find("scale").get_attribute("value") != "2":
        fail("the address's values or scale are not in the controls")
    page.wait("the picture at scale 2", lambda: page.find("gauge").size["width"] == 112)
    # Nothing is loaded from elsewhere.
    if driver.execute_script("return document.querySelectorAll('script[src], link[href^=http]').length"):
        fail("the page loads something from elsewhere")


def check_rebuilds(page, module, dist):
    corvan = os.path.join(dist, "corvan.gau")
    tolvane = os.path.join(dist, "tolvane.gau")
    replace_file(tolvane, module)
    page.wait("the page to show tolvane", lambda: "gauge 'tolvane'" in page.text("module"))
    page.wait("the control of variable 86", lambda: page.driver.find_elements(By.ID, "value-86"))
    page.wait_for_text("000")
    if page.value(73) != "150":
        fail(f"variable 73 holds {page.value(73)!r} after the rebuild, not 150")

    with open(module + ".new", "wb") as broken:
        broken.write(b"notes")
    os.replace(module + ".new", module)
    page.wait("the load error in place of the gauge", lambda: "DOS header" in page.error())
    if page.find("gauge").is_displayed():
        fail("the old picture is still shown beside the error")

    replace_file(corvan, module)
    page.wait("the page to show corvan again", lambda: "gauge 'corvan'" in page.text("module"))
    page.wait_for_text("00100")  # the values kept: 73 = 150, 2 = 12800, 335 = 1
    if page.error():
        fail(f"the error {page.error()!r} is still shown")


def check_calls(page, url, tool, module):
    """The page lists the calls of an update as `gaugehost run --trace` prints them."""
    trace = subprocess.run([tool, "run", module, "--var", "73=150", "--var", "2=12800",
                            "--var", "335=0", "--trace"], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    start = next(i for i, line in enumerate(trace) if line.startswith("gaugeUpdate()"))
    end = next(i for i, line in enumerate(trace) if line.startswith("text routine("))
    while end + 1 < len(trace) and trace[end + 1].startswith("    "):
        end += 1
    expected = "\n".join(trace[start:end + 1])
    page.driver.get(url + "?73=150&2=12800&335=0")
    page.wait_for_text("00328")
    page.wait("the calls of the update as run --trace prints them",
              lambda: page.text("calls") == expected)


def check_scenario(page, folder):
    scenario = os.path.join(folder, "approach.csv")
    with open(scenario, "w") as out:
        out.write("frame,73,335\n# 100 m above ground at 50 m, then lower\n"
                  "feet,150,0\nmetres,150,1\nground,50,0\nbelow,46.8,0\n")
    page.find("scenario-file").send_keys(scenario)
    page.wait("the scenario's first frame", lambda: page.text("frame-label") == "frame 1 of 4: feet")
    page.wait_for_text("00328")
    page.find("next").click()
    page.wait("frame 2", lambda: page.text("frame-label") == "frame 2 of 4: metres")
    page.wait_for_text("00100")
    if page.value(335) != "1":
        fail(f"frame 2's unit is not in its control: {page.value(335)!r}")
    Select(page.find("rate")).select_by_value("30")
    page.find("play").click()
    page.wait("the animation to reach the last frame",
              lambda: page.text("frame-label") == "frame 4 of 4: below"
              and page.text("play") == "play")
    page.wait_for_text("-00010")
    if page.value(73) != "46.8":
        fail(f"the last frame's altitude is not in its control: {page.value(73)!r}")

    broken = os.path.join(folder, "broken.csv")
    with open(broken, "w") as out:
        out.write("frame,73\nfeet,abc\n")
    page.find("scenario-file").send_keys(broken)
    page.wait("the scenario's error",
              lambda: page.text("scenario-status")
              == "broken.csv:2: 'abc' is not a number for variable 73")


# From the slider's input event to the new picture in the page and painted.
LATENCY_SCRIPT = """
const [value, done] = arguments;
const slider = document.getElementById("slider-73");
const before = Number(document.body.dataset.framesDrawn || 0);
const started = performance.now();
slider.value = value;
slider.dispatchEvent(new Event("input", { bubbles: true }));
(function wait() {
  if (Number(document.body.dataset.framesDrawn || 0) > before) {
    requestAnimationFrame(() => done(performance.now() - started));
  } else {
    setTimeout(wait, 0);
  }
})();
"""


def measure_latency(page, url, moves=60):
    page.driver.get(url + "?73=150&2=12800&335=0&scale=4")
    page.wait_for_text("00328")
    page.driver.set_script_timeout(10)
    times = [page.driver.execute_async_script(LATENCY_SCRIPT, str(100 + 37 * i))
             for i in range(moves)]
    times.sort()
    return {"moves": moves, "median_ms": round(statistics.median(times), 1),
            "p95_ms": round(times[int(0.95 * (moves - 1))], 1), "max_ms": round(times[-1], 1)}


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    tool, dist, out_dir = sys.argv[1:]
    os.makedirs(out_dir, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="gaugehost-browser-")
    module = os.path.join(folder, "corvan.gau")
    shutil.copyfile(os.path.join(dist, "corvan.gau"), module)
    server, url = start_server(tool, module)
    driver = None
    try:
        driver, reason = start_browser(folder)
        if driver is None:
            print(f"browser_test: skipped: {reason}", flush=True)
            return SKIP
        page = Page(driver)
        check_calls(page, url, tool, module)
        check_view(page, url)
        check_rebuilds(page, module, dist)
        check_scenario(page, folder)
        latency = measure_latency(page, url)

        # The picture for the README: an approach loaded, at its first frame.
        driver.get(url + "?73=0&2=12800&335=0&scale=5")
        page.wait_for_text("-00164")
        approach = os.path.join(folder, "approach.csv")
        with open(approach, "w") as out:
            out.write("frame,73,335\n" + "".join(
                f"{feet}ft,{50 + feet * 0.3048:.4f},0\n" for feet in (1500, 1000, 500, 100, 0)))
        page.find("scenario-file").send_keys(approach)
        page.wait("the approach's first frame", lambda: "1500ft" in page.text("frame-label"))
        page.wait_for_text("01500")
        screenshot = os.path.join(out_dir, "serve-page.png")
        driver.save_screenshot(screenshot)
        # The broken scenario's 400 is expected; nothing else may go wrong.
        severe = [entry["message"] for entry in driver.get_log("browser")
                  if entry["level"] == "SEVERE"
                  and "/api/scenario?name=broken.csv - Failed to load resource: the server "
                      "responded with a status of 400" not in entry["message"]]
        if severe:
            fail(f"the page logged errors: {severe}")
        with open(os.path.join(out_dir, "latency.json"), "w") as out:
            json.dump(latency, out)
        print(f"browser_test: a control's move drawn in {latency['median_ms']} ms (median), "
              f"{latency['p95_ms']} ms (95th percentile), {latency['max_ms']} ms (most) over "
              f"{latency['moves']} moves; screenshot {screenshot}", flush=True)
    finally:
        if driver is not None:
            driver.quit()
        server.send_signal(signal.SIGINT)
        try:
            status = server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            status = "none (killed)"
        shutil.rmtree(folder, ignore_errors=True)
    if status != 0:
        fail(f"gaugehost serve ended with status {status} on Ctrl-C: {server.stderr.read()}")
    print("browser_test: passed", flush=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except SystemExit:
        raise
    except Exception:  # a broken page or driver is a failure, shown whole
        traceback.print_exc()
        sys.exit(1)
