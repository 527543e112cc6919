// The scenario player of `gaugehost serve`'s page: a CSV file as `play` takes, read and played by
// the server with the page's other variables, shown as a table of its frames and a plot of the
// text's value and the result over them, and played in the page frame by frame or as an
// animation.

const SVG = "http://www.w3.org/2000/svg";
let replayTimer = null;
const MAX_SCENARIO_BYTES = 1048576;

const scenario = {
  name: "",
  text: "",            // the file, sent again when what it shows may have changed
  variables: [],       // the columns' variable numbers
  frames: [],          // as the server played them: label, variables, expected, text, result, verdict
  index: 0,
  edited: false,       // the controls were changed by hand since the frame was shown
  playing: false,
  asked: 0,            // counts the requests: an answer to an earlier one is let go
};

function svgElement(tag, attributes = {}) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  return node;
}

// The values of the variables no column sets, as the page holds them.
function restQuery() {
  return variableQuery().filter((pair) => !scenario.variables.includes(Number(pair.split("=")[0])));
}

async function openScenario(file) {
  stopPlaying();
  clearTimeout(replayTimer);  // the file open now is the one to play
  const status = $("scenario-status");
  if (file.size > MAX_SCENARIO_BYTES) {
    status.className = "bad";
    status.textContent = `${file.name}: ${file.size} bytes, over the limit of ${MAX_SCENARIO_BYTES}`;
    return;
  }
  const name = file.name.slice(0, 128) || "scenario";
  const loaded = await askScenario(name, await file.text(), variableQuery());
  if (!loaded) return;
  for (const [id, why] of view.extras) {
    if (why.startsWith("named by ")) view.extras.delete(id);
  }
  status.className = loaded.warning === undefined ? "dim" : "warn";
  status.textContent = `${loaded.name}: ${loaded.frames.length} frames of variables ` +
    loaded.variables.map((column) => column.label).join(", ") + (loaded.warning === undefined ? "" : `. ${loaded.warning}`);
  $("position").max = String(loaded.frames.length - 1);
  $("player").hidden = false;
  renderControls();
  await showScenarioFrame(0);
}

// Has the server read and play a scenario; its answer shown, or its error (null then).
async function askScenario(name, text, query) {
  const asked = ++scenario.asked;
  const response = await fetch(`/api/scenario?${[`name=${encodeURIComponent(name)}`, ...query].join("&")}`,
                               { method: "POST", headers: { "Content-Type": "text/csv" }, body: text });
  if (asked !== scenario.asked) return null;
  if (!response.ok) {
    $("scenario-status").className = "bad";
    $("scenario-status").textContent = (await response.text()).trim();
    if (!scenario.frames.length) $("player").hidden = true;
    return null;
  }
  const loaded = await response.json();
  if (asked !== scenario.asked) return null;
  Object.assign(scenario, { name: loaded.name, text, frames: loaded.frames,
                            variables: loaded.variables.map((column) => column.variable) });
  renderFrames();
  return loaded;
}

// What the frames show may have changed (another module, another value of a variable no column
// sets): the scenario is played again.
function replayScenario() {
  if (!scenario.frames.length) return;
  clearTimeout(replayTimer);
  replayTimer = setTimeout(() => askScenario(scenario.name, scenario.text, restQuery()), 200);
}

function moduleChanged() {
  replayScenario();
}

// The controls were changed by hand (`ids`, or all of them): the view is no longer the frame's
// when a column's value changed; the frames show something else when another's did.
function valuesEdited(ids) {
  $("status").textContent = "";
  if (!scenario.frames.length) return;
  if (ids === null || ids.some((id) => scenario.variables.includes(id))) {
    stopPlaying();
    scenario.edited = true;
    showFramePlace();
  }
  if (ids === null || ids.some((id) => !scenario.variables.includes(id))) replayScenario();
}

async function showScenarioFrame(index) {
  if (!scenario.frames.length) return;
  scenario.index = Math.max(0, Math.min(index, scenario.frames.length - 1));
  scenario.edited = false;
  const frame = scenario.frames[scenario.index];
  // Its columns have controls, those the gauge does not read too.
  const unshown = scenario.variables.filter((id) => !shownVariables().includes(id));
  for (const id of unshown) view.extras.set(id, `named by ${scenario.name}`);
  if (unshown.length) renderControls();
  // A NaN by its bits, which keep its payload; any other value as the reports print it.
  scenario.variables.forEach((id, i) => {
    const value = frame.variables[i];
    view.values.set(id, /nan/.test(value.text) ? value.bits : value.text);
  });
  showValues(scenario.variables);
  showFramePlace();
  writeAddress();
  await requestFrame();
}

// Where the view is among the frames: in the label, the position slider, the table and the plot.
function showFramePlace() {
  const count = scenario.frames.length;
  const frame = scenario.frames[scenario.index];
  $("position").value = String(scenario.index);
  $("frame-label").textContent = scenario.edited
    ? `edited by hand since frame ${scenario.index + 1} of ${count}`
    : `frame ${scenario.index + 1} of ${count}: ${frame.label}`;
  for (const row of $("frame-table").tBodies[0].rows) {
    const current = row.sectionRowIndex === scenario.index;
    row.classList.toggle("current", current);
    row.classList.toggle("edited", current && scenario.edited);
  }
  const row = $("frame-table").tBodies[0].rows[scenario.index];
  if (row && scenario.playing) row.scrollIntoView({ block: "nearest" });
  const marker = $("plot").querySelector(".current");
  if (marker) {
    const x = plotX(scenario.index);
    marker.setAttribute("x1", x);
    marker.setAttribute("x2", x);
    marker.setAttribute("stroke-dasharray", scenario.edited ? "3 3" : "");
  }
}

// ---- the table and the plot ----

function renderFrames() {
  $("frames").hidden = !scenario.frames.length;
  if (!scenario.frames.length) return;
  scenario.index = Math.min(scenario.index, scenario.frames.length - 1);
  renderTable();
  renderPlot();
  showFramePlace();
}

function renderTable() {
  const expecting = scenario.frames.some((frame) => frame.expected !== undefined);
  // Play stops at a frame that faults: the frames after it have no verdict.
  const faulted = scenario.frames.findLast((frame) => frame.verdict !== undefined);
  const headings = ["#", "frame", ...scenario.variables.map(variableHeading),
                    ...(expecting ? ["expect"] : []), "text", "result"];
  $("frame-table").tHead.replaceChildren(element("tr", {}, ...headings.map((heading, i) =>
    element("th", { className: i === 1 ? "label" : "" }, heading))));
  const rows = scenario.frames.map((frame, index) => {
    const cells = [element("td", {}, String(index + 1)), element("td", { className: "label" }, frame.label),
                   ...frame.variables.map((value) => element("td", {}, value.text))];
    const verdict = frame.verdict;
    const differs = verdict !== undefined && verdict.codes.includes("text-mismatch");
    if (expecting) cells.push(element("td", { className: differs ? "bad" : "" }, frame.expectedQuoted ?? ""));
    if (frame.text !== undefined) {
      // A frame that failed though it showed a text (an overrun): its message on hover.
      cells.push(element("td", { className: differs ? "bad" : "", title: verdict.message || "" },
                         frame.textQuoted),
                 element("td", {}, frame.result.text));
    } else {
      const why = verdict ? verdict.message
        : faulted ? `not played: frame '${faulted.label}' faulted` : "not played";
      cells.push(element("td", { className: "bad label", colSpan: 2, title: why }, why));
    }
    const row = element("tr", {}, ...cells);
    row.addEventListener("click", () => { stopPlaying(); showScenarioFrame(index); });
    return row;
  });
  $("frame-table").tBodies[0].replaceChildren(...rows);
}

const PLOT = { width: 800, height: 220, left: 64, right: 12, top: 12, bottom: 28 };

function plotX(index) {
  const span = Math.max(1, scenario.frames.length - 1);
  return PLOT.left + (PLOT.width - PLOT.left - PLOT.right) * index / span;
}

// The number a text shows ("-00010" is -10); null when it shows none.
function textValue(text) {
  if (text === undefined) return null;
  const shown = text.trim();
  return /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(shown) ? Number(shown) : null;
}

// The result as a number; null for a NaN or an infinity, and where the frame showed nothing.
function resultValue(frame) {
  return frame.result === undefined ? null : frame.result.value;
}

function renderPlot() {
  const plot = $("plot");
  // The result under the text's value, which is mostly the result cut to a whole number.
  const series = [
    { className: "series-result", width: 4, opacity: 0.55, values: scenario.frames.map(resultValue) },
    { className: "series-text", width: 1.5, opacity: 1, values: scenario.frames.map((frame) => textValue(frame.text)) },
  ];
  const all = series.flatMap((s) => s.values).filter((v) => v !== null);
  let low = all.length ? Math.min(...all) : 0;
  let high = all.length ? Math.max(...all) : 1;
  if (low === high) { low -= 1; high += 1; }
  const y = (value) => PLOT.top + (PLOT.height - PLOT.top - PLOT.bottom) * (high - value) / (high - low);
  const parts = [];
  for (const value of [low, high, ...(low < 0 && high > 0 ? [0] : [])]) {
    parts.push(svgElement("line", { x1: PLOT.left, x2: PLOT.width - PLOT.right, y1: y(value), y2: y(value),
                                    stroke: "#343842" }));
    const label = svgElement("text", { x: PLOT.left - 6, y: y(value) + 4, "text-anchor": "end" });
    label.textContent = String(Number(value.toPrecision(6)));
    parts.push(label);
  }
  const first = svgElement("text", { x: PLOT.left, y: PLOT.height - 8 });
  first.textContent = scenario.frames[0].label;
  const last = svgElement("text", { x: PLOT.width - PLOT.right, y: PLOT.height - 8, "text-anchor": "end" });
  last.textContent = scenario.frames.length > 1 ? scenario.frames[scenario.frames.length - 1].label : "";
  parts.push(first, last);
  for (const { className, width, opacity, values } of series) {
    // A line through the frames that show a number, broken where one does not.
    let path = "";
    values.forEach((value, i) => {
      if (value === null) return;
      path += `${i > 0 && values[i - 1] !== null ? "L" : "M"}${plotX(i).toFixed(1)},${y(value).toFixed(1)}`;
    });
    parts.push(svgElement("path", { d: path || "M0,0", fill: "none", stroke: "currentColor",
                                    "stroke-width": width, opacity, class: className }));
    if (values.length <= 200) {
      values.forEach((value, i) => {
        if (value !== null) {
          parts.push(svgElement("circle", { cx: plotX(i), cy: y(value), r: width / 2 + 1.5, opacity,
                                            fill: "currentColor", class: className }));
        }
      });
    }
  }
  parts.push(svgElement("line", { class: "current", y1: PLOT.top, y2: PLOT.height - PLOT.bottom, stroke: "#dde1e8" }));
  plot.replaceChildren(...parts);
}

// A click on the plot shows the frame nearest it.
function onPlotClick(event) {
  const box = $("plot").getBoundingClientRect();
  const x = (event.clientX - box.left) * PLOT.width / box.width;
  const span = Math.max(1, scenario.frames.length - 1);
  const index = Math.round((x - PLOT.left) / (PLOT.width - PLOT.left - PLOT.right) * span);
  stopPlaying();
  showScenarioFrame(index);
}

// ---- playing ----

function stopPlaying() {
  scenario.playing = false;
  $("play").textContent = "play";
}

async function playFrames() {
  if (scenario.playing) { stopPlaying(); return; }
  scenario.playing = true;
  $("play").textContent = "pause";
  if (scenario.index >= scenario.frames.length - 1) await showScenarioFrame(0);
  while (scenario.playing) {
    const started = performance.now();
    await sleep(Math.max(0, 1000 / Number($("rate").value) - (performance.now() - started)));
    if (!scenario.playing) break;
    if (scenario.index >= scenario.frames.length - 1) {
      if (!$("loop").checked) break;
      await showScenarioFrame(0);
    } else {
      await showScenarioFrame(scenario.index + 1);
    }
  }
  stopPlaying();
}

function setUpScenario() {
  for (const rate of [1, 2, 4, 8, 15, 30]) $("rate").append(element("option", { value: rate }, String(rate)));
  $("rate").value = "4";
  $("scenario-file").addEventListener("change", (event) => {
    const [file] = event.target.files;
    if (file) openScenario(file).catch((error) => { $("scenario-status").textContent = error.message; });
  });
  $("first").addEventListener("click", () => { stopPlaying(); showScenarioFrame(0); });
  $("previous").addEventListener("click", () => { stopPlaying(); showScenarioFrame(scenario.index - 1); });
  $("next").addEventListener("click", () => { stopPlaying(); showScenarioFrame(scenario.index + 1); });
  $("last").addEventListener("click", () => { stopPlaying(); showScenarioFrame(scenario.frames.length - 1); });
  $("play").addEventListener("click", playFrames);
  $("position").addEventListener("input", () => { stopPlaying(); showScenarioFrame(Number($("position").value)); });
  $("plot").addEventListener("click", onPlotClick);
}
