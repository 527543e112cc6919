// The page of `gaugehost serve`: the gauge, its controls and readout, kept in step with the
// address and with the module file as it is rebuilt. The scenario player is serve_scenario.js.
// Every text that comes from the module or a file goes into the page as textContent, never as
// markup.

const $ = (id) => document.getElementById(id);
function element(tag, properties = {}, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, properties);
  node.append(...children);
  return node;
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The view's folder: / when the server serves one module, /NAME/ for each of several. Every
// address of the view is taken relative to it.
const BASE = location.pathname.replace(/[^/]*$/, "");
const api = (request) => `${BASE}api/${request}`;

// The forms a value may take, as gaugehost's --var takes them (the server checks them again).
const VALUE_FORM = /^(?:[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?|[+-]?(?:nan|inf|infinity)|0x[0-9a-f]{1,16})$/i;
const VALUE_HELP = "a number (150, -0.5, 1e3), nan, inf, -inf, or 0x and 1 to 16 hex digits (the raw bits)";
const DEFAULT_RANGE = { min: -1000, max: 1000, step: 0.1 };
const DEFAULT_SCALE = 4;

const view = {
  values: new Map(),    // variable number -> value text as given, for every variable set so far
  extras: new Map(),    // variable number -> why it has a control though the gauge does not read it
  gaugeVariables: new Map(),  // variable number -> { variable, from, min, max, step, kind, name, unit, note, label } for those the gauge reads
  knownVariables: new Map(),  // variable number -> the same but `from`, for those with names
  scale: DEFAULT_SCALE,
  generation: null,
  module: "",           // the module as the server was given it
  loaded: false,        // the module loads: its gauge is described
  drawn: false,         // the picture shown is the view's
  size: null,           // the gauge's size in pixels at scale 1
  framesDrawn: 0,
  // The variables the page's address gave as it opened; null once a scenario has been placed by
  // them (after that, every value shown is the view's own).
  addressVariables: new Set(),
};

// The variables with a control, in order: those the gauge reads, then the others set.
function shownVariables() {
  const ids = [...view.gaugeVariables.keys()];
  for (const id of view.extras.keys()) if (!ids.includes(id)) ids.push(id);
  return ids;
}

// The value a text stands for, as the server reads it; null when it is no value.
function numberOf(text) {
  if (!VALUE_FORM.test(text)) return null;
  if (/^0x/i.test(text)) {
    const bits = new DataView(new ArrayBuffer(8));
    bits.setBigUint64(0, BigInt(text));
    return bits.getFloat64(0);
  }
  return Number(text.replace(/infinity|inf/i, "Infinity").replace(/nan/i, "NaN"));
}

// ---- the address ----

function readAddress() {
  const problems = [];
  for (const [key, value] of new URLSearchParams(location.search)) {
    if (key === "scale") {
      const scale = Number(value);
      if (/^\d+$/.test(value) && scale >= 1 && scale <= 16) view.scale = scale;
      else problems.push(`scale '${value}' is not from 1 to 16: shown at ${view.scale}`);
      continue;
    }
    if (!/^(var)?\d+$/i.test(key) || Number(key.replace(/^var/i, "")) > 0xFFFFFFFF) {
      problems.push(`'${key}' is not a variable number (73 or var73) nor scale: left out`);
      continue;
    }
    const id = Number(key.replace(/^var/i, ""));
    view.values.set(id, value);
    view.extras.set(id, "set in the address");
    view.addressVariables.add(id);
  }
  $("status").textContent = problems.length ? `the address: ${problems.join("; ")}` : "";
}

function variableQuery() {
  return shownVariables().filter((id) => view.values.has(id))
    .map((id) => `${id}=${encodeURIComponent(view.values.get(id))}`);
}

// The address, the command line and the download follow the view.
function writeAddress() {
  const query = [...variableQuery(), `scale=${view.scale}`].join("&");
  history.replaceState(null, "", `${BASE}?${query}`);
  $("command").textContent = runCommand();
  $("download").href = api(`picture?${query}`);
}

// ---- the gauge and its frames ----

let frameInFlight = false;
let frameWaiters = [];

// Resolves once a frame requested after this call has been drawn.
function requestFrame() {
  return new Promise((resolve) => {
    frameWaiters.push(resolve);
    if (!frameInFlight) sendFrame();
  });
}

async function sendFrame() {
  const served = frameWaiters;
  frameWaiters = [];
  frameInFlight = true;
  const started = performance.now();
  try {
    const response = await fetch(api(`frame?${variableQuery().join("&")}`));
    if (!response.ok) {
      // A view the server cannot take (a field that holds no number): its reason in place of
      // the gauge, which is not this view's.
      showError((await response.text()).trim());
    } else {
      const frame = await response.json();
      await showFrame(frame);
      if (view.drawn) {
        const ms = performance.now() - started;
        $("timing").textContent = `drawn in ${ms.toFixed(1)} ms`;
        $("timing").dataset.ms = ms.toFixed(2);
      }
      if (frame.generation !== view.generation) {
        // The module was loaded again since the page last asked: the variables may differ.
        await loadGauge();
        requestFrame();
      }
    }
    if (!setLive(true)) reconnected();
  } catch (error) {
    setLive(false, `the server is not answering (${error.message})`);
  } finally {
    frameInFlight = false;
    view.framesDrawn += 1;
    document.body.dataset.framesDrawn = String(view.framesDrawn);
    for (const resolve of served) resolve();
    if (frameWaiters.length) sendFrame();
  }
}

// The calls of an update as `gaugehost run --trace` prints them: each call, then the services it
// called, indented.
function hexWord(word) {
  return `0x${word.toString(16).padStart(8, "0")}`;
}

function callLines(made, frame) {
  const call = made.call;
  let line;
  if (call.routine === "entryRoutine") {
    const reason = { 0: "process detach", 1: "process attach" }[call.arguments[1]];
    line = `entry routine(${reason || call.arguments[1]})`;
  } else if (call.routine === "textRoutine") {
    line = `text routine(${call.argument ? `${call.argument.text} ${call.argument.bits}` : ""})`;
  } else {
    line = `${call.routine}(${call.arguments.map(hexWord).join(", ")})`;
  }
  if (made.outcome === "faulted") {
    line += ` -> fault: ${made.fault}`;
  } else {
    if (made.text !== undefined) {
      line += ` -> ${made.result.text} (st(0) ${made.st0}), text ${frame.textQuoted}`;
    } else {
      line += made.eax !== undefined ? ` -> eax ${hexWord(made.eax)}` : " -> (no result)";
    }
    if (made.instructions !== undefined) {
      line += `, ${made.instructions} instruction${made.instructions === 1 ? "" : "s"}`;
    }
  }
  return [line, ...made.services.map((service) =>
    `    ${service.name}(${service.arguments.map(hexWord).join(", ")}) -> ${hexWord(service.returned)}` +
    (service.fetched ? `, variable ${service.fetched.label}` : ""))];
}

async function showFrame(frame) {
  $("calls").textContent = (frame.calls || []).flatMap((call) => callLines(call, frame)).join("\n");
  if (frame.png === undefined) {
    // The module does not load, or a routine faulted: no picture, only the verdict's message.
    showError(frame.verdict.message);
    return;
  }
  const image = $("gauge");
  image.src = `data:image/png;base64,${frame.png}`;
  try { await image.decode(); } catch { /* shown as it comes */ }
  view.size = { width: frame.width, height: frame.height };
  sizeImage();
  image.hidden = false;
  $("error").hidden = true;
  view.drawn = true;
  placeMouseAreas();
  $("download").classList.remove("disabled");
  $("text").textContent = frame.textQuoted;
  $("result").textContent = `${frame.result.text} (${frame.result.bits})`;
  $("argument").textContent = frame.argument.text +
    (frame.argument.from ? ` (variable ${frame.argument.from.label})` : "");
  // Drawn, yet failed: the text call broke the host's buffer.
  $("check").hidden = frame.verdict.passed;
  $("check").textContent = frame.verdict.message || "";
  $("unread").hidden = frame.warning === undefined;
  $("unread").textContent = frame.warning || "";
}

// An error in place of the gauge; nothing of an earlier view is left beside it.
function showError(message) {
  view.drawn = false;
  $("gauge").hidden = true;
  $("error").hidden = false;
  $("error").textContent = message;
  placeMouseAreas();
  for (const id of ["text", "result", "argument", "timing"]) $(id).textContent = "";
  for (const id of ["check", "unread"]) $(id).hidden = true;
  $("download").classList.add("disabled");
}

function sizeImage() {
  if (!view.size) return;
  const image = $("gauge");
  image.style.width = `${view.size.width * view.scale}px`;
  image.style.height = `${view.size.height * view.scale}px`;
  placeMouseAreas();
  fitPicture();
}

// A picture wider than its column takes the row above both columns, where there is room.
function fitPicture() {
  const layout = $("layout");
  const oneColumn = getComputedStyle(layout).display !== "grid";
  const stagePadding = 32, sectionPadding = 34;
  const room = $("left-column").getBoundingClientRect().width - sectionPadding - stagePadding;
  const width = view.size ? view.size.width * view.scale : 0;
  layout.classList.toggle("wide-picture", !oneColumn && width > room);
}

// ---- the mouse areas the gauge installed ----

function hexId(id) {
  return `0x${id.toString(16).toUpperCase()}`;
}

function describeArea(area) {
  return `(${area.x}, ${area.y}) ${area.width} × ${area.height} px, help id ${hexId(area.helpId)}, cursor ${area.cursor}`;
}

// An outline over the picture for each area with a box, named by its help id; the list beneath
// says what the others are.
function showMouseAreas(areas) {
  view.mouseAreas = areas || [];
  const boxed = view.mouseAreas.filter((area) => area.width > 0 && area.height > 0);
  $("mouse-areas-shown").hidden = !boxed.length;
  $("mouse-areas").replaceChildren(...boxed.map((area) => {
    const outline = element("div", { className: "mouse-area", title: `mouse area: ${describeArea(area)}` },
                            element("span", {}, `help ${hexId(area.helpId)}`));
    outline.dataset.helpId = hexId(area.helpId);
    return outline;
  }));
  const list = $("mouse-area-list");
  list.hidden = !view.mouseAreas.length;
  const empty = view.mouseAreas.length - boxed.length;
  list.textContent = `mouse areas: ${boxed.map(describeArea).join("; ") || "none with a box"}` +
    (empty ? ` (and ${empty} without a box)` : "");
  placeMouseAreas();
}

function placeMouseAreas() {
  const outlines = $("mouse-areas").children;
  const boxed = (view.mouseAreas || []).filter((area) => area.width > 0 && area.height > 0);
  boxed.forEach((area, i) => {
    Object.assign(outlines[i].style, {
      left: `${area.x * view.scale}px`, top: `${area.y * view.scale}px`,
      width: `${area.width * view.scale}px`, height: `${area.height * view.scale}px` });
  });
  $("mouse-areas").hidden = !$("show-mouse-areas").checked || !view.drawn;
}

// Whether the server answers; while it does not, the picture and readout are marked as what it
// last drew. Gives whether it was answering before.
function setLive(ok, message) {
  const was = !document.body.classList.contains("stale");
  const live = $("live");
  live.className = ok ? "ok" : "bad";
  live.textContent = ok ? "live" : message;
  document.body.classList.toggle("stale", !ok);
  $("stale-note").hidden = ok;
  return was;
}

// ---- the module: its gauge, variables and findings; reloaded when the file changes ----

async function loadGauge() {
  const response = await fetch(api("gauge"));
  if (!response.ok) throw new Error((await response.text()).trim());
  applyGauge(await response.json());
}

// Shows a description of the module; the caller asks for a frame.
function applyGauge(gauge) {
  view.generation = gauge.generation;
  view.module = gauge.module;
  view.loaded = gauge.verdict.passed;
  renderFindings(gauge.findings);
  showExamples(gauge.examples);
  showMouseAreas(gauge.mouseAreas);
  moduleChanged();
  if (!view.loaded) {
    // The controls stay as they were, their values kept for when the file loads again.
    $("module").textContent = `${gauge.module} (does not load)`;
    document.title = `${gauge.module} (does not load) · gaugehost serve`;
    showError(gauge.verdict.message);
    $("calls").textContent = "";
    renderControls();
    writeAddress();
    return;
  }
  $("module").textContent = `${gauge.module} · gauge '${gauge.gauge}' · ${gauge.width} × ${gauge.height} px · ${gauge.engine}`;
  document.title = `${gauge.gauge} · gaugehost serve`;
  view.size = { width: gauge.width, height: gauge.height };
  view.gaugeVariables = new Map(gauge.variables.map((v) => [v.variable, v]));
  view.knownVariables = new Map(gauge.knownVariables.map((v) => [v.variable, v]));
  for (const id of view.gaugeVariables.keys()) if (!view.values.has(id)) view.values.set(id, "0");
  renderControls();
  sizeImage();
  writeAddress();
}

function renderFindings(findings) {
  const list = $("findings");
  if (findings === undefined) {
    list.replaceChildren(element("li", { className: "dim" }, "not inspected: the file is no module that can be read"));
  } else if (!findings.length) {
    list.replaceChildren(element("li", { className: "dim" }, "none"));
  } else {
    list.replaceChildren(...findings.map((f) =>
      element("li", { className: "warn" }, `${f.where}: ${f.message} [${f.code}]`)));
  }
}

// ---- the controls ----

const controls = new Map();  // variable number -> { field, slider, toggle, range }

// What the server knows of a variable: its name, unit and note, and its label in the reports.
function knownVariable(id) {
  return view.gaugeVariables.get(id) || view.knownVariables.get(id);
}

function variableLabel(id) {
  const known = knownVariable(id);
  return known ? known.label : String(id);
}

function renderControls() {
  controls.clear();
  const rows = shownVariables().map((id) => {
    const read = view.gaugeVariables.get(id);
    const known = knownVariable(id);
    const why = view.extras.get(id);
    const from = read ? read.from : (view.loaded ? `${why}, not read by the gauge` : why);
    const about = [known && known.unit, known && known.note, from].filter(Boolean).join(" · ");
    const field = element("input", { type: "text", id: `value-${id}`, spellcheck: false,
                                     value: view.values.get(id) ?? "0" });
    field.setAttribute("inputmode", "decimal");
    field.setAttribute("aria-label", `variable ${variableLabel(id)}`);
    const control = { field };
    const setter = known && known.kind === "selector" ? selectorToggle(id, control) : valueSlider(id, known || DEFAULT_RANGE, control);
    field.addEventListener("input", () => {
      const text = field.value.trim();
      markField(field, VALUE_FORM.test(text));
      showValue(control, text);
      // Sent as it is: a text that is no number is the server's to refuse, in place of the gauge.
      setValue(id, text);
    });
    controls.set(id, control);
    markField(field, VALUE_FORM.test(field.value));
    showValue(control, field.value);
    return element("div", { className: "control" },
      element("label", { htmlFor: `value-${id}` }, `var ${id}${known && known.name ? ` ${known.name}` : ""}`,
              element("small", {}, about)),
      field, setter);
  });
  if (!rows.length) rows.push(element("p", { className: "dim" }, "The gauge reads no variable."));
  $("controls").replaceChildren(...rows);
}

function markField(field, valid) {
  field.classList.toggle("invalid", !valid);
  field.title = valid ? "" : VALUE_HELP;
}

// A slider's positions, each a value of its range.
const SLIDER_POSITIONS = 10000;

// A slider's scale over [low, high]: even within a hundredth of the range around zero, and
// logarithmic beyond it, so that a small value on a huge range (a ground elevation of 12800 in
// 0 to 2560000) can still be moved a little with the mouse.
function sliderScale(low, high) {
  const knee = (high - low) / 100 || 1;
  const curve = (value) => Math.asinh(value / knee);
  const from = curve(low), to = curve(high);
  return {
    low, high,
    position: (value) => Math.round((curve(Math.min(high, Math.max(low, value))) - from) / (to - from) * SLIDER_POSITIONS),
    value: (position) => position <= 0 ? low : position >= SLIDER_POSITIONS ? high
      : knee * Math.sinh(from + (to - from) * position / SLIDER_POSITIONS),
  };
}

// A value rounded to the variable's step, as a field shows it: 0.1 gives "1234.5".
function stepped(value, step) {
  const decimals = Math.max(0, Math.min(12, -Math.floor(Math.log10(step) + 1e-9)));
  return String(Number((Math.round(value / step) * step).toFixed(decimals)));
}

// A slider over the variable's ordinary range, the range shown beneath it. A value typed outside
// the range stretches it to that value, and one typed back inside gives the ordinary range back.
function valueSlider(id, range, control) {
  const slider = element("input", { type: "range", id: `slider-${id}`,
                                    min: 0, max: SLIDER_POSITIONS, step: 1 });
  slider.setAttribute("aria-label", `variable ${variableLabel(id)}, slider`);
  const low = element("span", { className: "range-min" });
  const high = element("span", { className: "range-max" });
  slider.addEventListener("input", () => {
    const text = stepped(control.scale.value(Number(slider.value)), range.step || 1);
    control.field.value = text;
    markField(control.field, true);
    setValue(id, text);
  });
  Object.assign(control, { slider, low, high, range, scale: sliderScale(range.min, range.max) });
  return element("div", { className: "slider" }, slider, element("div", { className: "range" }, low, high));
}

// A selector (zero or not) as a toggle: on sets 1, off 0.
function selectorToggle(id, control) {
  const toggle = element("input", { type: "checkbox", id: `toggle-${id}` });
  toggle.setAttribute("aria-label", `variable ${variableLabel(id)}, toggle`);
  const state = element("span", { className: "dim" });
  toggle.addEventListener("change", () => {
    control.field.value = toggle.checked ? "1" : "0";
    markField(control.field, true);
    showValue(control, control.field.value);
    setValue(id, control.field.value);
  });
  Object.assign(control, { toggle, state });
  return element("label", { className: "toggle slider" }, toggle, state);
}

// Shows a value in the control's slider or toggle, widening a slider's range to take it.
function showValue(control, text) {
  const value = numberOf(text);
  if (control.slider) {
    if (value !== null && Number.isFinite(value)) {
      const low = Math.min(control.range.min, value), high = Math.max(control.range.max, value);
      if (low !== control.scale.low || high !== control.scale.high) control.scale = sliderScale(low, high);
      control.slider.value = String(control.scale.position(value));
    }
    control.low.textContent = String(control.scale.low);
    control.high.textContent = String(control.scale.high);
  } else if (control.toggle) {
    control.toggle.indeterminate = value === null || Number.isNaN(value);
    control.toggle.checked = value !== null && value !== 0 && !Number.isNaN(value);
    control.state.textContent = control.toggle.indeterminate ? text : (control.toggle.checked ? "on (not zero)" : "off (zero)");
  }
}

function setValue(id, text) {
  view.values.set(id, text);
  writeAddress();
  valuesEdited([id]);
  return requestFrame();
}

// Shows values set from elsewhere (a scenario frame, a reset) in the controls.
function showValues(ids) {
  for (const id of ids) {
    const control = controls.get(id);
    if (!control) continue;
    control.field.value = view.values.get(id);
    markField(control.field, VALUE_FORM.test(control.field.value));
    showValue(control, control.field.value);
  }
}

// Every variable the gauge reads back to 0, as the host starts a gauge; the others let go.
function resetView() {
  stopPlaying();
  view.extras.clear();
  view.values.clear();
  for (const id of view.gaugeVariables.keys()) view.values.set(id, "0");
  renderControls();
  writeAddress();
  valuesEdited(null);
  return requestFrame();
}

// ---- the command line ----

// A word as a POSIX shell reads it back unchanged.
function shellWord(text) {
  return /^[A-Za-z0-9_@%+=:,.\/-]+$/.test(text) ? text : `'${text.replace(/'/g, "'\\''")}'`;
}

// `gaugehost run` with the view's variables: the text and result shown here, in a terminal.
function runCommand() {
  const words = ["gaugehost", "run", shellWord(view.module || "MODULE.gau")];
  for (const id of shownVariables()) {
    if (view.values.has(id)) words.push("--var", shellWord(`${id}=${view.values.get(id)}`));
  }
  return words.join(" ");
}

async function copyCommand() {
  const text = $("command").textContent;
  let copied = false;
  try {
    // The clipboard is there on a secure origin, as 127.0.0.1 and localhost are.
    await navigator.clipboard.writeText(text);
    copied = true;
  } catch {
    const range = document.createRange();
    range.selectNodeContents($("command"));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    copied = document.execCommand("copy");
  }
  $("copied").textContent = copied ? "copied" : "selected: copy it with Ctrl-C";
  setTimeout(() => { $("copied").textContent = ""; }, 2000);
}

// ---- keys for the player ----

function onKey(event) {
  if (event.ctrlKey || event.metaKey || event.altKey || !scenario.frames.length) return;
  const target = event.target;
  // Fields, sliders and lists take their own keys; a focused button takes space itself.
  if (target.closest("input, select, textarea, [contenteditable]")) return;
  if (event.key === " " && target.closest("button, a")) return;
  const actions = {
    " ": playFrames,
    ArrowLeft: () => { stopPlaying(); showScenarioFrame(scenario.index - 1); },
    ArrowRight: () => { stopPlaying(); showScenarioFrame(scenario.index + 1); },
    Home: () => { stopPlaying(); showScenarioFrame(0); },
    End: () => { stopPlaying(); showScenarioFrame(scenario.frames.length - 1); },
  };
  const action = actions[event.key];
  if (!action) return;
  event.preventDefault();
  action();
}

// ---- start ----

function setUp() {
  for (let scale = 1; scale <= 16; ++scale) $("scale").append(element("option", { value: scale }, `${scale}×`));
  $("scale").value = String(view.scale);
  $("scale").addEventListener("change", () => {
    view.scale = Number($("scale").value);
    sizeImage();
    writeAddress();
  });
  $("reset").addEventListener("click", resetView);
  $("show-mouse-areas").addEventListener("change", placeMouseAreas);
  $("home").hidden = BASE === "/";
  addEventListener("resize", fitPicture);
  $("copy").addEventListener("click", copyCommand);
  document.addEventListener("keydown", onKey);
  setUpScenario();
}

// The server answers again after it stopped (perhaps another run of it): all that is shown is
// asked for again.
async function reconnected() {
  await loadGauge();
  await reloadScenario();
  if (view.loaded) await requestFrame();
}

// The file may be rebuilt at any time: the gauge is asked for again twice a second.
async function watchModule() {
  while (true) {
    await sleep(500);
    try {
      const response = await fetch(api("gauge"));
      if (!response.ok) continue;
      const gauge = await response.json();
      if (!setLive(true)) {
        await reconnected();
      } else if (gauge.generation !== view.generation) {
        applyGauge(gauge);
        if (gauge.verdict.passed) await requestFrame();
      }
    } catch (error) {
      setLive(false, "the server is not answering");
    }
  }
}

async function start() {
  readAddress();
  setUp();
  writeAddress();
  try {
    await loadGauge();
    if (view.loaded) await requestFrame();
    await reloadScenario();
  } catch (error) {
    setLive(false, `the server is not answering (${error.message})`);
  }
  watchModule();
}
