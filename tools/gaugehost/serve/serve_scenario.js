// The scenario player of `gaugehost serve`'s page: a CSV file as `play` takes (picked here, given
// to serve with --scenario, or an example found beside the module), read and played by the server
// with the page's other variables, shown as a table of its frames, a count of those that differ
// and a plot of the text's value and the result over them, and played in the page frame by frame
// or as an animation. The server keeps the scenario loaded, so that the page's next load shows
// it again.

const SVG = "http://www.w3.org/2000/svg";
let replayTimer = null;
const MAX_SCENARIO_BYTES = 1048576;

const scenario = {
  name: "",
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
  if (file.size > MAX_SCENARIO_BYTES) {
    clearScenario();
    showScenarioError(`${file.name}: ${file.size} bytes, over the limit of ${MAX_SCENARIO_BYTES}`);
    return;
  }
  const name = file.name.slice(0, 128) || "scenario";
  await loadScenario(`name=${encodeURIComponent(name)}`, await file.text());
}

// An example found beside the module, by its name.
function openExample(name) {
  return loadScenario(`example=${encodeURIComponent(name)}`, "");
}

// Has the server load a scenario into the view and play it: its first frame shown, or its error
// with nothing left of the scenario before it.
async function loadScenario(which, body) {
  stopPlaying();
  clearTimeout(replayTimer);  // the scenario loaded now is the one to play
  const loaded = await askScenario(fetch(api(`scenario?${[which, ...variableQuery()].join("&")}`),
    { method: "POST", headers: { "Content-Type": "text/csv" }, body }));
  if (loaded === null) return;
  if (loaded === undefined) {
    clearScenario();
    return;
  }
  for (const [id, why] of view.extras) {
    if (why.startsWith("named by ") && !scenario.variables.includes(id)) view.extras.delete(id);
  }
  showScenarioStatus(loaded);
  renderControls();
  await showScenarioFrame(0);
}

// The scenario the server keeps for this view, if any, shown as the page loads (or the server is
// back): at the frame the view's values are, else at its first frame when the address gave none
// of its columns.
async function reloadScenario() {
  clearTimeout(replayTimer);
  const loaded = await askScenario(fetch(api(`scenario?${variableQuery().join("&")}`)));
  if (!loaded) {
    if (loaded === undefined) clearScenario();
    return;
  }
  showScenarioStatus(loaded);
  const given = scenario.variables.filter((id) => !view.addressVariables || view.addressVariables.has(id));
  view.addressVariables = null;
  if (!given.length) {
    renderControls();
    await showScenarioFrame(0);
    return;
  }
  const at = scenario.frames.findIndex((frame) => scenario.variables.every((id, i) =>
    numberOf(view.values.get(id) ?? "0") === numberOf(frame.variables[i].bits) ||
    view.values.get(id) === frame.variables[i].text));
  scenario.index = Math.max(0, at);
  scenario.edited = at < 0;
  for (const id of scenario.variables) {
    if (!shownVariables().includes(id)) view.extras.set(id, `named by ${scenario.name}`);
  }
  renderControls();
  showFramePlace();
}

// Sends a request for a scenario's frames: the scenario shown, or null when a later request
// overtook it or there is none (204), or undefined when the server refused it (its reason shown).
async function askScenario(request) {
  const asked = ++scenario.asked;
  const response = await request;
  if (asked !== scenario.asked) return null;
  if (response.status === 204) return undefined;
  if (!response.ok) {
    showScenarioError((await response.text()).trim());
    return undefined;
  }
  const loaded = await response.json();
  if (asked !== scenario.asked) return null;
  Object.assign(scenario, { name: loaded.name, frames: loaded.frames,
                            variables: loaded.variables.map((column) => column.variable) });
  $("player").hidden = false;
  $("close-scenario").hidden = false;
  $("position").max = String(loaded.frames.length - 1);
  renderFrames();
  return loaded;
}

function showScenarioStatus(loaded) {
  const status = $("scenario-status");
  status.className = loaded.warning === undefined ? "dim" : "warn";
  status.textContent = `${loaded.name}: ${loaded.frames.length} frames of variables ` +
    loaded.variables.map((column) => column.label).join(", ") + (loaded.warning === undefined ? "" : `. ${loaded.warning}`);
}

function showScenarioError(message) {
  $("scenario-status").className = "bad";
  $("scenario-status").textContent = message;
}

// No scenario: its table, plot and player go, and the controls it alone gave.
function clearScenario() {
  stopPlaying();
  Object.assign(scenario, { name: "", variables: [], frames: [], index: 0, edited: false });
  $("player").hidden = true;
  $("frames").hidden = true;
  $("close-scenario").hidden = true;
  $("frame-table").tHead.replaceChildren();
  $("frame-table").tBodies[0].replaceChildren();
  $("plot").replaceChildren();
  $("example").value = "";
  let dropped = false;
  for (const [id, why] of view.extras) {
    if (why.startsWith("named by ")) { view.extras.delete(id); dropped = true; }
  }
  if (dropped) { renderControls(); writeAddress(); }
}

async function closeScenario() {
  ++scenario.asked;  // an answer on its way is not shown
  clearScenario();
  $("scenario-status").className = "dim";
  $("scenario-status").textContent = "";
  $("scenario-file").value = "";
  await fetch(api("scenario"), { method: "DELETE" });
}

// The examples found beside the module that this gauge can play, offered by name.
function showExamples(examples) {
  const list = examples || [];
  $("examples").hidden = !list.length;
  const chosen = $("example").value;
  $("example").replaceChildren(element("option", { value: "" }, "choose…"),
    ...list.map((example) => element("option", { value: example.name },
      `${example.name} (${example.frames} frames)`)));
  if (list.some((example) => example.name === chosen)) $("example").value = chosen;
}

// What the frames show may have changed (another module, another value of a variable no column
// sets): the scenario is played again.
function replayScenario() {
  if (!scenario.frames.length) return;
  clearTimeout(replayTimer);
  replayTimer = setTimeout(async () => {
    const replayed = await askScenario(fetch(api(`scenario?${restQuery().join("&")}`)));
    const refused = $("scenario-status").classList.contains("bad");
    // Gone from the server (closed in another window): gone here. Refused for a value no column
    // sets: kept, its reason shown until a replay is played again.
    if (replayed === undefined && !refused) clearScenario();
    if (replayed && refused) showScenarioStatus(replayed);
  }, 200);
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
  renderSummary();
  renderTable();
  renderPlot();
  showFramePlace();
}

// How the frames came out, in a line: "1 of 6 frames differ", "all 6 frames pass".
function renderSummary() {
  const frames = scenario.frames;
  const count = frames.length;
  const played = frames.filter((frame) => frame.verdict !== undefined);
  const failed = played.filter((frame) => !frame.verdict.passed);
  const differing = failed.filter((frame) => frame.verdict.codes.includes("text-mismatch"));
  const expecting = frames.filter((frame) => frame.expected !== undefined).length;
  const of = (n) => `${n} of ${count} frame${count === 1 ? "" : "s"}`;
  const parts = [];
  if (differing.length) parts.push(`${of(differing.length)} differ${differing.length === 1 && count === 1 ? "s" : ""}`);
  const other = failed.length - differing.length;
  if (other) parts.push(`${of(other)} fail${other === 1 && count === 1 ? "s" : ""} (${failed.find((f) => !f.verdict.codes.includes("text-mismatch")).verdict.message})`);
  if (played.length < count) parts.push(`${count - played.length} not played`);
  const summary = $("scenario-summary");
  if (parts.length) {
    summary.className = "bad";
    summary.textContent = parts.join("; ");
  } else {
    summary.className = expecting ? "good" : "dim";
    summary.textContent = !expecting ? `${count} frame${count === 1 ? "" : "s"} played, none expecting a text`
      : count === 1 ? "the frame passes" : `all ${count} frames pass`;
  }
}

function renderTable() {
  const expecting = scenario.frames.some((frame) => frame.expected !== undefined);
  // Play stops at a frame that faults: the frames after it have no verdict.
  const faulted = scenario.frames.findLast((frame) => frame.verdict !== undefined);
  const headings = ["#", "frame", ...scenario.variables.map((id) => {
    const known = knownVariable(id);
    const name = [known && known.name, known && known.unit && `(${known.unit})`].filter(Boolean).join(" ");
    return [`var ${id}`, element("small", {}, name)];
  }), ...(expecting ? ["expect"] : []), "text", "result"];
  $("frame-table").tHead.replaceChildren(element("tr", {}, ...headings.map((heading, i) =>
    element("th", { className: i === 1 ? "label" : "" }, ...[heading].flat()))));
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

// The plot's size and margins, in CSS pixels: it is drawn at the width it is shown, so that its
// labels keep their size in any window.
const PLOT = { width: 800, height: 220, left: 64, right: 12, top: 12, bottom: 28 };
const LABEL_FONT = { height: 11, width: 6.7 };  // 11px monospace

// Round steps (1, 2, 2.5 or 5 times a power of ten) from `low` to `high`, about `count` of them;
// the range widened to whole steps.
function niceTicks(low, high, count) {
  const rough = (high - low) / Math.max(1, count);
  const power = 10 ** Math.floor(Math.log10(rough));
  const step = [1, 2, 2.5, 5, 10].map((m) => m * power).find((s) => s >= rough * (1 - 1e-9));
  const first = Math.floor(low / step + 1e-9), last = Math.ceil(high / step - 1e-9);
  const ticks = [];
  for (let i = first; i <= last; ++i) ticks.push(Number((i * step).toPrecision(12)));
  return ticks;
}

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
  PLOT.width = Math.max(240, Math.round(plot.getBoundingClientRect().width) || 800);
  PLOT.height = PLOT.width < 560 ? 180 : 220;
  plot.setAttribute("viewBox", `0 0 ${PLOT.width} ${PLOT.height}`);
  // The result under the text's value, which is mostly the result cut to a whole number.
  const series = [
    { className: "series-result", width: 4, opacity: 0.55, values: scenario.frames.map(resultValue) },
    { className: "series-text", width: 1.5, opacity: 1, values: scenario.frames.map((frame) => textValue(frame.text)) },
  ];
  const all = series.flatMap((s) => s.values).filter((v) => v !== null);
  let low = all.length ? Math.min(...all) : 0;
  let high = all.length ? Math.max(...all) : 1;
  if (low === high) { low -= 1; high += 1; }
  // A tick for about every 30 pixels of height, its label at its line.
  const ticks = niceTicks(low, high, Math.max(2, Math.floor((PLOT.height - PLOT.top - 28) / 30)));
  [low, high] = [ticks[0], ticks[ticks.length - 1]];
  const tickLabels = ticks.map((value) => String(Number(value.toPrecision(6))));
  // The frames' labels, as many as fit side by side, evenly spaced.
  const labels = scenario.frames.map((frame) => frame.label);
  const labelWidth = Math.max(...labels.map((label) => label.length)) * LABEL_FONT.width + 10;
  PLOT.left = Math.max(Math.max(...tickLabels.map((label) => label.length)) * LABEL_FONT.width + 12, labelWidth / 2);
  PLOT.right = Math.max(12, labelWidth / 2);
  const y = (value) => PLOT.top + (PLOT.height - PLOT.top - PLOT.bottom) * (high - value) / (high - low);
  const parts = [];
  ticks.forEach((value, i) => {
    parts.push(svgElement("line", { class: "grid", x1: PLOT.left, x2: PLOT.width - PLOT.right, y1: y(value), y2: y(value) }));
    const label = svgElement("text", { class: "y-label", x: PLOT.left - 6, y: y(value) + 4, "text-anchor": "end" });
    label.textContent = tickLabels[i];
    parts.push(label);
  });
  const spacing = (PLOT.width - PLOT.left - PLOT.right) / Math.max(1, labels.length - 1);
  const every = Math.max(1, Math.ceil(labelWidth / spacing));
  // Every `every`-th frame's and the last's, the one before the last left out if it is too near.
  const lastIndex = labels.length - 1;
  const shown = [];
  for (let i = 0; i <= lastIndex; i += every) shown.push(i);
  if (shown[shown.length - 1] !== lastIndex) {
    if (shown.length > 1 && (lastIndex - shown[shown.length - 1]) * spacing < labelWidth) shown.pop();
    if ((lastIndex - shown[shown.length - 1]) * spacing >= labelWidth) shown.push(lastIndex);
  }
  for (const i of shown) {
    const text = labels[i];
    const x = plotX(i);
    parts.push(svgElement("line", { class: "grid", x1: x, x2: x, y1: PLOT.height - PLOT.bottom, y2: PLOT.height - PLOT.bottom + 4 }));
    const label = svgElement("text", { class: "x-label", x, y: PLOT.height - 8, "text-anchor": "middle" });
    label.textContent = text;
    parts.push(label);
  }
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
  $("example").addEventListener("change", () => {
    if ($("example").value) openExample($("example").value).catch((error) => showScenarioError(error.message));
  });
  $("close-scenario").addEventListener("click", closeScenario);
  new ResizeObserver(() => { if (scenario.frames.length) { renderPlot(); showFramePlace(); } }).observe($("plot"));
  $("first").addEventListener("click", () => { stopPlaying(); showScenarioFrame(0); });
  $("previous").addEventListener("click", () => { stopPlaying(); showScenarioFrame(scenario.index - 1); });
  $("next").addEventListener("click", () => { stopPlaying(); showScenarioFrame(scenario.index + 1); });
  $("last").addEventListener("click", () => { stopPlaying(); showScenarioFrame(scenario.frames.length - 1); });
  $("play").addEventListener("click", playFrames);
  $("position").addEventListener("input", () => { stopPlaying(); showScenarioFrame(Number($("position").value)); });
  $("plot").addEventListener("click", onPlotClick);
}
