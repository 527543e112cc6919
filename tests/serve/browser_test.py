#!/usr/bin/python3
"""gaugehost serve's page in a real browser: headless Chromium, driven through Selenium.

Usage: browser_test.py GAUGEHOST DIST_DIR OUT_DIR

Serves a copy of corvan.gau, opens the page at a view's address, checks its calls against
`run --trace`, moves its controls, copies the view as a command line and downloads its picture,
plays a scenario with the keys and checks its table and plot, replaces the module file under it
(another module, one that overruns its buffer, a broken file, the first again), serves a module
that is not there yet (a scenario opened meanwhile is played once it appears), looks at the page
at a large scale and at 1280 and 500 px (the table, the plot's labels, the gauge in sight while a
control moves), moves sliders by typing and with the mouse, finds corvan's mouse area outlined,
serves with --scenario and an example beside the module (kept across reloads), serves a folder
of modules (an index, a view each), stops and restarts the server under an open page (marked
stale, then back), and measures how long a control's move takes to show.
Saves a screenshot and the measurements into OUT_DIR. Exit status: 0 passed, 1 failed, 77
(skipped) only when Chromium cannot start here, the reason printed.
"""

import json
import os
import shlex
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


def start_server(tool, module, *extra, port=0):
    """Serves `module` (a file or a folder) from its folder, as a user in that folder serves it
    by its name."""
    server = subprocess.Popen([tool, "serve", os.path.basename(module), "--port", str(port),
                               *extra],
                              cwd=os.path.dirname(module), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    if ADDRESS_MARKER not in line:
        server.kill()
        fail(f"gaugehost serve printed {line!r}, then: {server.stderr.read().strip()}")
    return server, "http://" + line.strip().split(ADDRESS_MARKER)[1]


def stop_server(server):
    """Ctrl-C, as a user stops it; its exit status (None: it had to be killed)."""
    server.send_signal(signal.SIGINT)
    try:
        return server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        return None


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
        driver = webdriver.Chrome(service=service, options=options)
    except WebDriverException as error:
        return None, f"chromium did not start: {error.msg or error}".splitlines()[0]
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": os.path.join(folder, "downloads")})
    return driver, None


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

    def type_into(self, variable, text):
        field = self.find(f"value-{variable}")
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(text)

    def script(self, code, *arguments):
        return self.driver.execute_script(code, *arguments)

    def frame_rows(self):
        """The scenario's table, row by row, read at once: it is drawn again as frames play."""
        return self.script("return [...document.querySelectorAll('#frame-table tbody tr')]"
                           ".map((row) => [...row.cells].map((cell) => cell.innerText))")

    def press(self, key):
        """A key pressed with nothing focused, as on the page itself."""
        self.script("document.activeElement.blur()")
        self.driver.find_element(By.TAG_NAME, "body").send_keys(key)


def tool_output(tool, *arguments):
    return subprocess.run([tool, *arguments], capture_output=True, text=True, check=True).stdout


def readout_line(output, name):
    """A line of `gaugehost run`'s report: "result     328.084 (0x...)" gives its value."""
    for line in output.splitlines():
        if line.startswith(name + " "):
            return line[len(name):].strip()
    fail(f"no {name} line in {output!r}")


def check_view(page, url, tool, module, folder):
    driver = page.driver
    driver.execute_cdp_cmd("Browser.grantPermissions", {
        "origin": url.rstrip("/"), "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
    driver.get(url + "?73=150&2=12800&335=0")
    page.wait_for_text("00328")
    gauge = page.find("gauge")
    if not gauge.is_displayed():
        fail("the gauge's picture is not shown")
    natural = page.script("return [arguments[0].naturalWidth, arguments[0].naturalHeight]", gauge)
    if natural != [56, 20] or gauge.size["width"] != 224 or gauge.size["height"] != 80:
        fail(f"the picture is {natural} drawn at {gauge.size}, not 56 x 20 at scale 4")
    if page.text("result") != "328.084 (0x4074815810624dd3)":
        fail(f"the result shows {page.text('result')!r}")
    if "variableLookup(0x1010231c)" not in page.text("calls"):
        fail(f"the calls of the update show {page.text('calls')!r}")
    labels = [e.text for e in driver.find_elements(By.CSS_SELECTOR, ".control > label:first-child")]
    if labels != ["var 73 height\nm · text source 1",
                  "var 335 unit selector\nzero: feet, else metres · text source 2",
                  "var 2 ground elevation\n1/256 m · variableLookup"]:
        fail(f"the controls are {labels}")
    if page.text("argument") != "150 (variable 73 height (m))":
        fail(f"the argument shows {page.text('argument')!r}")
    # Each slider shows its range; the unit selector is a toggle.
    ranges = [(e.find_element(By.CLASS_NAME, "range-min").text,
               e.find_element(By.CLASS_NAME, "range-max").text)
              for e in driver.find_elements(By.CSS_SELECTOR, ".control .slider:has(.range)")]
    if ranges != [("-500", "15000"), ("0", "2560000")]:
        fail(f"the sliders show the ranges {ranges}")
    if driver.find_elements(By.ID, "slider-335"):
        fail("the unit selector has a slider, not a toggle")

    # The unit toggled as a person would: with the keyboard.
    page.find("toggle-335").send_keys(Keys.SPACE)
    page.wait_for_text("00100")
    if page.value(335) != "1":
        fail(f"the unit field shows {page.value(335)!r} after the toggle")
    page.wait("the address to carry the view", lambda: "335=1" in driver.current_url)
    if "73=150" not in driver.current_url or "scale=4" not in driver.current_url:
        fail(f"the address is {driver.current_url}")

    # A value typed in its field. One that is no number, typed key by key, is not half taken:
    # the field, the address and the page say the same, and no gauge is shown for it.
    page.type_into(73, "507.2")
    page.wait_for_text("00457")
    page.type_into(73, "12abc")
    page.wait("the field's error in place of the gauge",
              lambda: page.error() == "variable 73: '12abc' is not a number")
    if "invalid" not in page.find("value-73").get_attribute("class"):
        fail("a field holding '12abc' is not marked")
    if page.find("gauge").is_displayed() or page.text("text") or page.text("timing"):
        fail(f"beside the error: the picture, {page.text('text')!r}, {page.text('timing')!r}")
    if "73=12abc" not in driver.current_url:
        fail(f"the address is {driver.current_url} while the field holds 12abc")

    # A NaN, shown as `gaugehost run` shows it.
    page.type_into(73, "nan")
    page.wait("the NaN's result", lambda: page.text("result").startswith("nan"))
    shown = readout_line(tool_output(tool, "run", module, "--var", "73=nan", "--var", "2=12800",
                                     "--var", "335=1"), "result")
    if page.text("result") != shown:
        fail(f"the result shows {page.text('result')!r}, run shows {shown!r}")
    page.type_into(73, "150")
    page.wait_for_text("00100")

    # The view as a command line: copied, and showing in a terminal what the page shows.
    page.find("copy").click()
    page.wait("the command copied", lambda: page.text("copied") == "copied")
    command = driver.execute_async_script(
        "navigator.clipboard.readText().then(arguments[0], (e) => arguments[0](String(e)))")
    if command != page.text("command") or not command.startswith("gaugehost run "):
        fail(f"the clipboard holds {command!r}, the page shows {page.text('command')!r}")
    words = shlex.split(command)
    output = subprocess.run([tool, *words[1:]], capture_output=True, text=True, cwd=folder).stdout
    if readout_line(output, "text") != page.text("text"):
        fail(f"{command} shows {readout_line(output, 'text')}, the page {page.text('text')}")

    # The picture downloaded at the scale shown: the file render writes.
    page.find("download").click()
    downloaded = os.path.join(folder, "downloads", "corvan-4x.png")
    page.wait("the download", lambda: os.path.exists(downloaded))
    rendered = os.path.join(folder, "rendered.png")
    tool_output(tool, "render", module, "--var", "73=150", "--var", "2=12800", "--var", "335=1",
                "--scale", "4", "-o", rendered)
    with open(downloaded, "rb") as got, open(rendered, "rb") as expected:
        if got.read() != expected.read():
            fail("the picture downloaded is not the one render draws")

    # Reset: every variable the gauge reads back to 0.
    page.find("reset").click()
    page.wait_for_text("00000")
    if [page.value(v) for v in (73, 335, 2)] != ["0", "0", "0"]:
        fail(f"after reset the fields hold {[page.value(v) for v in (73, 335, 2)]}")

    # The address opened again shows the same view, at its scale.
    driver.get(url + "?73=150&2=12800&335=1&scale=2")
    page.wait_for_text("00100")
    if page.value(335) != "1" or page.find("scale").get_attribute("value") != "2":
        fail("the address's values or scale are not in the controls")
    if not page.find("toggle-335").is_selected():
        fail("the unit toggle is off for 335=1")
    page.wait("the picture at scale 2", lambda: page.find("gauge").size["width"] == 112)
    # An address the page cannot take whole is opened as far as it can be, saying what was not.
    driver.get(url + "?73=150&2=12800&335=1&altitude=1&scale=0")
    page.wait_for_text("00100")
    if page.text("status") != ("the address: 'altitude' is not a variable number (73 or var73) "
                               "nor scale: left out; scale '0' is not from 1 to 16: shown at 4"):
        fail(f"the page says of its address {page.text('status')!r}")
    # Nothing is loaded from elsewhere.
    if page.script("return document.querySelectorAll('script[src], link[href^=http]').length"):
        fail("the page loads something from elsewhere")


def check_rebuilds(page, module, dist):
    corvan = os.path.join(dist, "corvan.gau")
    tolvane = os.path.join(dist, "tolvane.gau")
    with open(corvan, "rb") as file:
        corvan_bytes = file.read()
    if corvan_bytes.count(b"%.5d\0") != 1:
        fail("corvan.gau does not hold its format once")
    overrun = os.path.join(os.path.dirname(module), "overrun.gau")
    with open(overrun, "wb") as file:  # "%35d": 35 characters into the host's 32-byte buffer
        file.write(corvan_bytes.replace(b"%.5d\0", b"%35d\0"))

    replace_file(overrun, module)
    page.wait("the overrun's warning", lambda: page.find("check").is_displayed())

    with open(module + ".new", "wb") as broken:
        broken.write(b"notes")
    os.replace(module + ".new", module)
    page.wait("the load error in place of the gauge", lambda: "DOS header" in page.error())
    if page.find("gauge").is_displayed():
        fail("the old picture is still shown beside the error")
    # Nothing of the last good module is left beside the error.
    stale = {name: page.text(name) for name in ("text", "result", "argument", "timing")
             if page.text(name)}
    if stale or page.find("check").is_displayed() or page.find("unread").is_displayed():
        fail(f"beside the load error: {stale}, the warnings {page.text('check')!r} "
             f"{page.text('unread')!r}")
    if page.text("findings") != "not inspected: the file is no module that can be read":
        fail(f"the findings of a file that does not load: {page.text('findings')!r}")

    replace_file(tolvane, module)
    page.wait("the page to show tolvane", lambda: "gauge 'tolvane'" in page.text("module"))
    page.wait("the control of variable 86", lambda: page.driver.find_elements(By.ID, "value-86"))
    page.wait_for_text("000")
    if page.value(73) != "150":
        fail(f"variable 73 holds {page.value(73)!r} after the rebuild, not 150")

    replace_file(corvan, module)
    page.wait("the page to show corvan again", lambda: "gauge 'corvan'" in page.text("module"))
    page.wait_for_text("00100")  # the values kept: 73 = 150, 2 = 12800, 335 = 1
    if page.error():
        fail(f"the error {page.error()!r} is still shown")
    # Only what this gauge reads, or the address set, has a control.
    if page.driver.find_elements(By.ID, "value-86") or "86=" in page.driver.current_url:
        fail(f"tolvane's variable 86 is still there: {page.driver.current_url}")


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
        out.write("frame,73,335,expect\n# 100 m above ground at 50 m, then lower\n"
                  "feet,150,0,00328\nbad?,150,1,00101\nground,50,0,00000\nbelow,46.8,0,\n")
    page.find("scenario-file").send_keys(scenario)
    page.wait("the scenario's first frame", lambda: page.text("frame-label") == "frame 1 of 4: feet")
    page.wait_for_text("00328")

    # A table of the frames, each with what it shows, and a plot of the text's value and the
    # result over them.
    rows = page.frame_rows()
    expected = [["1", "feet", "150", "0", '"00328"', '"00328"', "328.084"],
                ["2", "bad?", "150", "1", '"00101"', '"00100"', "100"],
                ["3", "ground", "50", "0", '"00000"', '"00000"', "0"],
                ["4", "below", "46.8", "0", "", '"-00010"', "-10.498688000000008"]]
    if rows != expected:
        fail(f"the scenario's table is {rows}")
    if page.script("return document.querySelectorAll('#frame-table tbody tr')[1]"
                   ".querySelectorAll('td.bad').length") != 2:
        fail("the frame that shows other text than expected is not marked")
    if page.text("scenario-summary") != "1 of 4 frames differ":
        fail(f"the scenario's summary is {page.text('scenario-summary')!r}")
    points = page.script("return [...document.querySelectorAll('#plot path')]"
                         ".map((p) => [p.getAttribute('class'), (p.getAttribute('d').match(/[ML]/g) || []).length])")
    if sorted(points) != [["series-result", 4], ["series-text", 4]]:
        fail(f"the plot's lines are {points}")

    # The keys of the player.
    page.press(Keys.ARROW_RIGHT)
    page.wait("frame 2", lambda: page.text("frame-label") == "frame 2 of 4: bad?")
    page.wait_for_text("00100")
    if page.value(335) != "1":
        fail(f"frame 2's unit is not in its control: {page.value(335)!r}")
    page.press(Keys.END)
    page.wait("the last frame", lambda: page.text("frame-label") == "frame 4 of 4: below")
    page.press(Keys.HOME)
    page.wait("the first frame", lambda: page.text("frame-label") == "frame 1 of 4: feet")
    Select(page.find("rate")).select_by_value("30")
    page.press(Keys.SPACE)
    page.wait("the animation to reach the last frame",
              lambda: page.text("frame-label") == "frame 4 of 4: below"
              and page.text("play") == "play")
    page.wait_for_text("-00010")
    if page.value(73) != "46.8":
        fail(f"the last frame's altitude is not in its control: {page.value(73)!r}")

    # A row of the table shows its frame; an edit by hand is no longer that frame.
    page.driver.find_elements(By.CSS_SELECTOR, "#frame-table tbody tr")[1].click()
    page.wait("frame 2 from the table", lambda: page.text("frame-label") == "frame 2 of 4: bad?")
    page.type_into(73, "151")
    page.wait("the label to say the frame was edited",
              lambda: page.text("frame-label") == "edited by hand since frame 2 of 4")

    broken = os.path.join(folder, "broken.csv")
    with open(broken, "w") as out:
        out.write("frame,73\nfeet,abc\n")
    page.find("scenario-file").send_keys(broken)
    page.wait("the scenario's error",
              lambda: page.text("scenario-status")
              == "broken.csv:2: 'abc' is not a number for variable 73")
    # Nothing of the scenario before it is left: no table, plot or player.
    if (page.find("frames").is_displayed() or page.find("player").is_displayed()
            or page.frame_rows()):
        fail("the last scenario's table or player is still shown beside the broken one's error")

    # Frames that all show what they expect say so.
    passing = os.path.join(folder, "passing.csv")
    with open(passing, "w") as out:
        out.write("frame,73,335,expect\nfeet,150,0,00328\nmetres,150,1,00100\n")
    page.find("scenario-file").send_keys(passing)
    page.wait("the passing scenario's summary",
              lambda: page.text("scenario-summary") == "all 2 frames pass")


def check_sizes(page, url):
    driver = page.driver
    # At 16 times, the picture is wider than its box: all of it can be scrolled to.
    driver.get(url + "?73=150&2=12800&335=0&scale=16")
    page.wait_for_text("00328")
    reach = page.script("""
        const stage = document.getElementById("stage"), image = document.getElementById("gauge");
        stage.scrollLeft = 0;
        const left = image.getBoundingClientRect().left - stage.getBoundingClientRect().left;
        stage.scrollLeft = stage.scrollWidth;
        const right = stage.getBoundingClientRect().right - image.getBoundingClientRect().right;
        return [left, right, image.getBoundingClientRect().width];""")
    if reach[0] < 0 or reach[1] < 0 or reach[2] != 896:
        fail(f"the picture at 16x cannot be scrolled to whole: {reach}")
    # A narrow window: nothing wider than it.
    driver.set_window_size(500, 900)
    driver.get(url + "?73=150&2=12800&335=0")
    page.wait_for_text("00328")
    width = page.script("return [document.documentElement.scrollWidth, document.documentElement.clientWidth]")
    if width[0] > width[1]:
        fail(f"the page is {width[0]} px wide in a window {width[1]} px wide")
    driver.set_window_size(1280, 860)


def boxes(page, selector):
    """The page boxes of what `selector` finds, as [left, top, right, bottom]."""
    return page.script("return [...document.querySelectorAll(arguments[0])].map((e) => {"
                       "const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })",
                       selector)


def overlapping(rects):
    """The first two boxes that overlap, or None."""
    for i, a in enumerate(rects):
        for b in rects[i + 1:]:
            if a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]:
                return a, b
    return None


def check_layout(page, url, folder):
    """At 1280 and at 500 px: every column of the scenario's table can be read (at 500 by
    scrolling inside the table), the plot's labels are legible and apart, and at 500 the gauge
    stays in sight while a control far below it is moved."""
    driver = page.driver
    scenario = os.path.join(folder, "descent.csv")
    with open(scenario, "w") as out:
        out.write("frame,73,2,335,expect\n" + "".join(
            f"{feet}ft,{50 + feet * 0.3048:.4f},12800,0,{feet:05d}\n"
            for feet in (1500, 1200, 1000, 800, 600, 400, 300, 200, 100, 50, 10, 0)))
    for width in (1280, 500):
        driver.set_window_size(width, 900)
        driver.get(url + "?73=150&2=12800&335=0")
        page.wait_for_text("00328")
        page.find("scenario-file").send_keys(scenario)
        page.wait("the descent's first frame", lambda: "1500ft" in page.text("frame-label"))
        page.wait("the summary", lambda: page.text("scenario-summary") == "all 12 frames pass")
        page_width = page.script("return [document.documentElement.scrollWidth, "
                                 "document.documentElement.clientWidth]")
        if page_width[0] > page_width[1]:
            fail(f"at {width} px the page is {page_width[0]} px wide")
        # Each heading can be brought into the table's box, the last one too.
        reach = page.script("""
            const box = document.querySelector(".table-box");
            box.scrollLeft = box.scrollWidth;
            const frame = box.getBoundingClientRect();
            const cells = [...document.querySelectorAll("#frame-table th")];
            const last = cells[cells.length - 1].getBoundingClientRect();
            const result = [cells.length, last.left >= frame.left - 1 && last.right <= frame.right + 1,
                            box.scrollWidth - box.clientWidth];
            box.scrollLeft = 0;
            return result;""")
        if reach[0] != 8 or not reach[1]:
            fail(f"at {width} px the table's last column cannot be brought into view: {reach}")
        if width == 1280 and reach[2] > 0:
            fail(f"at 1280 px the table needs {reach[2]} px of scrolling beside the gauge")
        # The plot: labels at their size, more than the ends along x, none over another.
        x_labels = boxes(page, "#plot .x-label")
        y_labels = boxes(page, "#plot .y-label")
        if len(x_labels) < 3 or len(y_labels) < 3:
            fail(f"at {width} px the plot has {len(x_labels)} x and {len(y_labels)} y labels")
        if overlapping(x_labels) or overlapping(y_labels):
            fail(f"at {width} px the plot's labels overlap: {overlapping(x_labels) or overlapping(y_labels)}")
        if min(b[3] - b[1] for b in x_labels + y_labels) < 10:
            fail(f"at {width} px the plot's labels are too small to read: {x_labels + y_labels}")
        if width == 500:
            # The last control scrolled to and moved: the gauge in sight above it, not over it.
            slider = page.find("slider-2")
            page.script("arguments[0].scrollIntoView({block: 'center'})", slider)
            slider.send_keys(Keys.ARROW_RIGHT)
            page.wait("the gauge to follow the slider", lambda: page.value(2) != "12800")
            sight = page.script("""
                const image = document.getElementById("gauge").getBoundingClientRect();
                const slider = document.getElementById("slider-2").getBoundingClientRect();
                const hit = document.elementFromPoint((slider.left + slider.right) / 2,
                                                      (slider.top + slider.bottom) / 2);
                return [image.top >= 0 && image.bottom <= innerHeight && image.height > 0,
                        hit && hit.id];""")
            if sight != [True, "slider-2"]:
                fail(f"at 500 px, moving the last control: the gauge in sight, the slider reached: {sight}")
    driver.set_window_size(1280, 860)


def check_controls(page, url):
    """A slider's range follows a typed value out and back, a small value on a huge range moves
    a little with the mouse, and a large picture takes the room beside it."""
    driver = page.driver
    driver.get(url + "?73=150&2=12800&335=0")
    page.wait_for_text("00328")
    def range_of(variable):
        slider = page.find(f"slider-{variable}").find_element(By.XPATH, "..")
        return (slider.find_element(By.CLASS_NAME, "range-min").text,
                slider.find_element(By.CLASS_NAME, "range-max").text)

    page.type_into(73, "1e6")
    page.wait("the range stretched to 1e6", lambda: range_of(73) == ("-500", "1000000"))
    page.type_into(73, "150")
    page.wait_for_text("00328")
    if range_of(73) != ("-500", "15000"):
        fail(f"the range of 73 stays {range_of(73)} after 150 is typed back")
    # 12800 of 0 to 2560000: the thumb dragged 6 px to the right moves it a little.
    slider = page.find("slider-2")
    thumb = page.script("""
        const slider = arguments[0], box = slider.getBoundingClientRect(), thumb = 16;
        const at = Number(slider.value) / Number(slider.max);
        return thumb / 2 + at * (box.width - thumb) - box.width / 2;""", slider)
    webdriver.ActionChains(driver).move_to_element_with_offset(slider, round(thumb), 0) \
        .click_and_hold().move_by_offset(6, 0).release().perform()
    page.wait("the slider's move", lambda: page.value(2) != "12800")
    moved = float(page.value(2))
    if not 12800 < moved < 20000:
        fail(f"a 6-pixel move of the slider from 12800 gave {moved}")
    # At 16 times, beside the variables: the picture takes the row above and shows whole.
    driver.get(url + "?73=150&2=12800&335=0&scale=16")
    page.wait_for_text("00328")
    page.wait("the picture at 16x", lambda: page.find("gauge").size["width"] == 896)
    fits = page.script("""
        const stage = document.getElementById("stage");
        return [document.getElementById("layout").classList.contains("wide-picture"),
                stage.scrollWidth <= stage.clientWidth];""")
    if fits != [True, True]:
        fail(f"at 16x the picture does not take the room beside it: {fits}")
    driver.get(url + "?73=150&2=12800&335=0&scale=4")
    page.wait_for_text("00328")
    beside = page.script("""
        const gauge = document.getElementById("gauge-panel").getBoundingClientRect();
        const variables = document.getElementById("variables-panel").getBoundingClientRect();
        return gauge.right <= variables.left && gauge.top === variables.top;""")
    if not beside:
        fail("at 4x the gauge is not beside the variables")


def check_mouse_areas(page, url):
    """corvan's mouse area outlined over its picture, at its place and the scale shown."""
    page.driver.get(url + "?73=150&2=12800&335=0&scale=4")
    page.wait_for_text("00328")
    areas = page.script("""
        const image = document.getElementById("gauge").getBoundingClientRect();
        return [...document.querySelectorAll(".mouse-area")].map((area) => {
          const box = area.getBoundingClientRect();
          return [box.left - image.left, box.top - image.top, box.width, box.height,
                  area.dataset.helpId, area.innerText];
        });""")
    if areas != [[0, 0, 200, 80, "0xA101", "help 0xA101"]]:
        fail(f"the mouse areas outlined are {areas}")
    if page.text("mouse-area-list") != ("mouse areas: (0, 0) 50 × 20 px, help id 0xA101, "
                                        "cursor -1 (and 3 without a box)"):
        fail(f"the mouse areas are listed as {page.text('mouse-area-list')!r}")
    page.find("show-mouse-areas").click()
    if page.find("mouse-areas").is_displayed():
        fail("the mouse areas are still outlined once unticked")
    page.find("show-mouse-areas").click()


def check_stale(page, tool, folder, dist):
    """The server stopped: the picture and readout marked as stale, until it is back."""
    module = os.path.join(folder, "stale", "corvan.gau")
    os.makedirs(os.path.dirname(module))
    shutil.copyfile(os.path.join(dist, "corvan.gau"), module)
    server, url = start_server(tool, module)
    port = url.rstrip("/").rsplit(":", 1)[1]
    try:
        page.driver.get(url + "?73=150&2=12800&335=0")
        page.wait_for_text("00328")
        if page.find("stale-note").is_displayed():
            fail("the page is marked stale while the server answers")
        stop_server(server)
        page.wait("the stale mark", lambda: page.find("stale-note").is_displayed())
        if page.text("stale-note") != ("server stopped: the picture and readout are as it "
                                       "last drew them"):
            fail(f"the stale mark says {page.text('stale-note')!r}")
        greyed = page.script("return getComputedStyle(document.getElementById('picture')).filter")
        if "grayscale" not in greyed:
            fail(f"the stale picture is not greyed: {greyed!r}")
        server, _ = start_server(tool, module, port=port)
        page.wait("the page back", lambda: not page.find("stale-note").is_displayed())
        page.wait_for_text("00328")
        if "stale" in page.find("picture").find_element(By.XPATH, "/html/body").get_attribute("class"):
            fail("the page is still marked stale")
        greyed = page.script("return getComputedStyle(document.getElementById('picture')).filter")
        if "grayscale" in greyed:
            fail("the picture is still greyed once the server is back")
        page.driver.get("about:blank")
    finally:
        stop_server(server)
    # The connections refused while it was stopped are what the browser logged.
    page.driver.get_log("browser")


def check_scenarios_kept(page, tool, folder, dist):
    """--scenario loaded at start, the examples beside the module offered, and the scenario
    loaded kept by the server across the page's reloads."""
    shipped = os.path.join(folder, "shipped")
    os.makedirs(shipped)
    shutil.copyfile(os.path.join(dist, "corvan.gau"), os.path.join(shipped, "corvan.gau"))
    shutil.copyfile(os.path.join(dist, "approach.csv"), os.path.join(shipped, "approach.csv"))
    start = os.path.join(folder, "start.csv")
    with open(start, "w") as out:
        out.write("frame,73\nhigh,150\nlow,50\n")
    server, url = start_server(tool, os.path.join(shipped, "corvan.gau"), "--scenario", start)
    try:
        page.driver.get(url + "?2=12800")
        page.wait("--scenario's first frame", lambda: page.text("frame-label") == "frame 1 of 2: high")
        page.wait_for_text("00328")
        options = [o.text for o in Select(page.find("example")).options]
        if options != ["choose…", "approach.csv (6 frames)"]:
            fail(f"the examples offered are {options}")
        Select(page.find("example")).select_by_value("approach.csv")
        page.wait("the example's first frame", lambda: page.text("frame-label") == "frame 1 of 6: cruise")
        page.press(Keys.ARROW_RIGHT)
        page.wait("the example's second frame", lambda: page.text("frame-label") == "frame 2 of 6: feet")
        # Reloaded: the same scenario, at the frame the address holds.
        page.driver.refresh()
        page.wait("the example again", lambda: page.text("frame-label") == "frame 2 of 6: feet")
        if page.text("scenario-summary") != "all 6 frames pass":
            fail(f"the example's summary is {page.text('scenario-summary')!r}")
        page.find("close-scenario").click()
        page.wait("the scenario closed", lambda: not page.find("frames").is_displayed())
        page.driver.refresh()
        page.wait_for_text("00328")
        time.sleep(0.5)
        if page.find("player").is_displayed():
            fail("a closed scenario is shown again after a reload")
        page.driver.get("about:blank")
    finally:
        stop_server(server)


def check_several_modules(page, tool, folder, dist):
    """A folder of modules: an index of them, and each module's own view at its path."""
    several = os.path.join(folder, "several")
    os.makedirs(several)
    for name in ("corvan.gau", "tolvane.gau"):
        shutil.copyfile(os.path.join(dist, name), os.path.join(several, name))
    server, url = start_server(tool, several)
    try:
        page.driver.get(url)
        page.wait("the index", lambda: len(page.driver.find_elements(By.CSS_SELECTOR, "#modules a")) == 2)
        links = [(a.text, a.get_attribute("href")) for a in
                 page.driver.find_elements(By.CSS_SELECTOR, "#modules a")]
        if links != [("corvan", url + "corvan/"), ("tolvane", url + "tolvane/")]:
            fail(f"the index links {links}")
        page.driver.find_elements(By.CSS_SELECTOR, "#modules a")[1].click()
        page.wait("tolvane's view", lambda: "gauge 'tolvane'" in page.text("module"))
        page.type_into(86, "42.7")
        page.wait_for_text("042")
        page.wait("the address of tolvane's view",
                  lambda: page.driver.current_url == url + "tolvane/?86=42.7&scale=4")
        page.driver.get(url + "corvan/?73=150&2=12800&335=0")
        page.wait_for_text("00328")
        if not page.find("home").is_displayed():
            fail("a module's view has no way back to the index")
        page.driver.get("about:blank")
    finally:
        stop_server(server)


def check_missing_module(page, tool, folder, dist):
    """A module that is not there yet: its error in the page until it appears, and a scenario
    opened meanwhile played once it does."""
    module = os.path.join(folder, "later.gau")
    server, url = start_server(tool, module)
    try:
        page.driver.get(url + "?73=150&2=12800")
        page.wait("the module's error", lambda: page.error().startswith("cannot read"))
        scenario = os.path.join(folder, "later.csv")
        with open(scenario, "w") as out:
            out.write("frame,73\nhigh,150\nlow,50\n")
        page.find("scenario-file").send_keys(scenario)
        page.wait("the frames not played",
                  lambda: page.frame_rows() == [["1", "high", "150", "not played"],
                                                ["2", "low", "50", "not played"]])
        replace_file(os.path.join(dist, "corvan.gau"), module)
        page.wait_for_text("00328")
        page.wait("the frames played once the module loads",
                  lambda: page.frame_rows() == [["1", "high", "150", '"00328"', "328.084"],
                                                ["2", "low", "50", '"00000"', "0"]])
        page.driver.get("about:blank")  # before the server stops, so the page asks no more
    finally:
        stop_server(server)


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


def remove_folder(folder):
    """Removes the test's folder, waiting out a browser that still writes its profile as it ends."""
    for _ in range(100):
        shutil.rmtree(folder, ignore_errors=True)
        if not os.path.exists(folder):
            return
        time.sleep(0.1)
    print(f"browser_test: could not remove {folder}", flush=True)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    tool, dist, out_dir = sys.argv[1:]
    os.makedirs(out_dir, exist_ok=True)
    # The module, the browser's profile and downloads, the scenarios: all in a folder of this
    # run's own, gone when it ends, however it ends.
    folder = tempfile.mkdtemp(prefix="gaugehost-browser-")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # a timeout's kill cleans up too
    try:
        return check_page(tool, dist, out_dir, folder)
    finally:
        remove_folder(folder)


def check_page(tool, dist, out_dir, folder):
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
        check_view(page, url, tool, module, folder)
        check_rebuilds(page, module, dist)
        check_scenario(page, folder)
        check_sizes(page, url)
        check_layout(page, url, folder)
        check_controls(page, url)
        check_mouse_areas(page, url)
        check_missing_module(page, tool, folder, dist)
        check_scenarios_kept(page, tool, folder, dist)
        check_several_modules(page, tool, folder, dist)
        check_stale(page, tool, folder, dist)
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
        # The 400s of a field typed key by key through texts that are no number ("12a", "n")
        # and of the broken scenario are expected; nothing else may go wrong.
        severe = [entry["message"] for entry in driver.get_log("browser")
                  if entry["level"] == "SEVERE"
                  and not ("the server responded with a status of 400" in entry["message"]
                           and ("/api/frame?73=" in entry["message"]
                                or "/api/scenario?name=broken.csv" in entry["message"]))]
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
        status = stop_server(server)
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
