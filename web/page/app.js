// The controllers page: draws what the server's event stream says, and
// switches outputs with a POST that carries the session's CSRF token. A
// toggle shows "pending" until the controller has answered; a refusal or
// failure is shown with its reason beside the controller. Under each
// temperature a small plot of the range chosen (the last hour to a year),
// fetched when a controller's card is built, once a minute and when the
// range changes, not at every event.
'use strict';

let csrf = '';
const pending = new Set(); // "key/line" of the switches waiting for their controller
const SVG = 'http://www.w3.org/2000/svg';
const PLOT_REFRESH_MS = 60000;
const PLOT_W = 240; // the plot's own units; it is stretched to the card's width
const PLOT_H = 48;

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function celsius(sensor) {
  if (sensor.kind === 'temperature') return sensor.text;
  return sensor.kind === 'crc_error' ? 'CRC error' : 'no reading';
}

// What decides the controller's controls; a change rebuilds them.
function shapeOf(c) {
  return JSON.stringify([c.name, c.outputs.map((l) => [l.line, l.name]), c.inputs.map((l) => [l.line, l.name]),
    c.sensors.map((s) => [s.rom, s.name])]);
}

function showProblem(section, text) {
  const p = section.querySelector('.problem.switching');
  p.textContent = text;
  p.hidden = !text;
}

async function toggle(section, button) {
  const key = section.dataset.key;
  const line = button.dataset.line;
  const id = `${key}/${line}`;
  if (pending.has(id)) return;
  const on = button.getAttribute('aria-checked') !== 'true';
  pending.add(id);
  setSwitch(button, button.dataset.state);
  showProblem(section, '');
  let answer = null;
  let why = '';
  try {
    const response = await fetch(`/api/controllers/${encodeURIComponent(key)}/outputs/${line}`, {
      method: 'POST',
      headers: {'Content-Type': 'application/json', 'X-CSRF-Token': csrf},
      body: JSON.stringify({on}),
      credentials: 'same-origin',
    });
    answer = await response.json().catch(() => ({}));
    if (!response.ok) why = answer.error || `the server answered ${response.status}`;
    if (response.status === 401) window.location.assign('/login');
  } catch (e) {
    why = 'the server cannot be reached';
  }
  pending.delete(id);
  if (answer && answer.state) button.dataset.state = answer.state;
  setSwitch(button, button.dataset.state);
  if (why) showProblem(section, `${button.dataset.name}: not switched ${on ? 'on' : 'off'}: ${why}`);
}

function setSwitch(button, state) {
  const section = button.closest('.controller');
  const waiting = pending.has(`${section.dataset.key}/${button.dataset.line}`);
  button.dataset.state = state;
  button.setAttribute('aria-checked', state === 'on' ? 'true' : state === 'off' ? 'false' : 'mixed');
  button.classList.toggle('pending', waiting);
  button.setAttribute('aria-busy', waiting ? 'true' : 'false');
  button.querySelector('.state').textContent = waiting ? 'pending' : state;
}

// A heading and the list of one kind of line or sensor, when there is any.
function appendList(section, heading, className, entries, makeItem) {
  if (!entries.length) return;
  section.append(element('h3', '', heading));
  const list = element('ul', className);
  for (const entry of entries) list.append(makeItem(entry));
  section.append(list);
}

function build(section, c) {
  section.replaceChildren();
  const title = element('h2', '', c.name);
  title.id = `title-${c.key}`;
  section.setAttribute('aria-labelledby', title.id);
  section.append(title, element('p', 'where'));
  appendList(section, 'Outputs', 'outputs', c.outputs, (l) => {
    const button = element('button', 'switch');
    button.type = 'button';
    button.setAttribute('role', 'switch');
    button.dataset.line = l.line;
    button.dataset.name = l.name;
    button.setAttribute('aria-label', l.name);
    button.append(element('span', 'name', l.name), element('span', 'state'));
    button.addEventListener('click', () => toggle(section, button));
    const item = element('li');
    item.append(button);
    return item;
  });
  appendList(section, 'Inputs', 'inputs', c.inputs, (l) => {
    const item = element('li', 'input');
    item.dataset.line = l.line;
    const lamp = element('span', 'lamp');
    lamp.setAttribute('role', 'img');
    item.append(lamp, element('span', 'name', l.name), element('span', 'count'));
    return item;
  });
  appendList(section, 'Temperatures', 'sensors', c.sensors, (s) => {
    const item = element('li', 'sensor');
    item.dataset.rom = s.rom;
    item.dataset.name = s.name;
    const reading = element('div', 'reading');
    reading.append(element('span', 'name', s.name), element('span', 'value'));
    item.append(reading, element('div', 'plot'));
    return item;
  });
  section.append(element('p', 'problem state-problem'), element('p', 'problem switching'));
  section.querySelectorAll('.problem').forEach((p) => { p.hidden = true; });
  section.querySelector('.problem.switching').setAttribute('role', 'alert');
  section.dataset.shape = shapeOf(c);
  if (c.sensors.length) refreshPlots(section);
}

function svg(tag, attributes) {
  const e = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) e.setAttribute(name, String(value));
  return e;
}

// The span the plots show, as the range selector names it ("the last hour").
function rangeText() {
  const select = document.getElementById('range');
  return select ? select.options[select.selectedIndex].text : 'the last hour';
}

function rangeName() {
  const select = document.getElementById('range');
  return select ? select.value : '1h';
}

// One sensor's range: a line broken where the readings are, min and
// max beside it; a short text while there is nothing to draw.
function drawPlot(box, name, points, from, to) {
  const values = points.filter((p) => p[1] !== null).map((p) => p[1]);
  if (!values.length) {
    box.replaceChildren(element('p', 'plot-empty', `No readings in ${rangeText()}`));
    return;
  }
  const min = Math.min(...values);
  const max = Math.max(...values);
  // A steady temperature sits in the middle of at least one degree.
  const middle = (min + max) / 2;
  const half = Math.max((max - min) / 2, 0.5);
  const low = middle - half;
  const span = Math.max(to - from, 1);
  const pad = 3; // room for the line's width at the edges
  const x = (t) => (((t - from) / span) * PLOT_W).toFixed(1);
  const y = (v) => (pad + (1 - (v - low) / (2 * half)) * (PLOT_H - 2 * pad)).toFixed(1);
  let d = '';
  let joined = false;
  for (const [t, v] of points) {
    if (v === null) {
      joined = false;
      continue;
    }
    // A lone reading between breaks is a dot (a zero-length round-capped line).
    d += joined ? ` L${x(t)} ${y(v)}` : ` M${x(t)} ${y(v)} h0`;
    joined = true;
  }
  const range = min === max ? `${min.toFixed(1)} °C` : `${min.toFixed(1)} to ${max.toFixed(1)} °C`;
  const picture = svg('svg', {viewBox: `0 0 ${PLOT_W} ${PLOT_H}`, preserveAspectRatio: 'none', role: 'img',
    'aria-label': `${name}, ${rangeText()}: ${range}`});
  picture.append(svg('rect', {class: 'frame', x: 0, y: 0, width: PLOT_W, height: PLOT_H}),
    svg('path', {class: 'line', d: d.trim(), 'vector-effect': 'non-scaling-stroke'}));
  const maxLabel = element('span', 'max', `${max.toFixed(1)} °C`);
  const minLabel = element('span', 'min', `${min.toFixed(1)} °C`);
  maxLabel.setAttribute('aria-hidden', 'true');
  minLabel.setAttribute('aria-hidden', 'true');
  box.replaceChildren(picture, maxLabel, minLabel);
}

// Fetches a controller's range and draws each of its sensors'; a
// failed fetch keeps what is drawn (the event stream reports the link).
async function refreshPlots(section) {
  const id = section.dataset.id;
  if (!id) return;
  let history = null;
  try {
    const response = await fetch(`/api/history?id=${encodeURIComponent(id)}&range=${rangeName()}`,
      {credentials: 'same-origin'});
    if (!response.ok) return;
    history = await response.json();
  } catch (e) {
    return;
  }
  for (const s of history.sensors) {
    const item = section.querySelector(`.sensor[data-rom="${CSS.escape(s.rom)}"]`);
    if (item) drawPlot(item.querySelector('.plot'), item.dataset.name, s.points, history.from, history.to);
  }
}

function update(section, c) {
  if (section.dataset.shape !== shapeOf(c)) build(section, c);
  const online = c.connected;
  section.classList.toggle('offline', !online);
  section.querySelector('.where').textContent = online ? `Connected at ${c.path}` : 'Not connected';
  for (const l of c.outputs) {
    const button = section.querySelector(`.switch[data-line="${l.line}"]`);
    button.disabled = !online;
    setSwitch(button, l.state);
  }
  for (const l of c.inputs) {
    const item = section.querySelector(`.input[data-line="${l.line}"]`);
    const lamp = item.querySelector('.lamp');
    lamp.classList.toggle('on', l.state === 'on');
    lamp.setAttribute('aria-label', l.state);
    item.dataset.state = l.state;
    item.querySelector('.count').textContent = String(l.counter);
    item.querySelector('.count').setAttribute('aria-label', `counter ${l.counter}`);
  }
  for (const s of c.sensors) {
    section.querySelector(`.sensor[data-rom="${s.rom}"] .value`).textContent = celsius(s);
  }
  const problems = [];
  if (online && c.failure) problems.push(`Last poll: ${c.failure}`);
  if (online && c.sensorError) problems.push(`Temperatures: ${c.sensorError}`);
  const p = section.querySelector('.state-problem');
  p.textContent = problems.join(' · ');
  p.hidden = problems.length === 0;
}

function render(data) {
  const main = document.getElementById('controllers');
  const seen = new Set();
  for (const c of data.controllers) {
    seen.add(c.key);
    let section = main.querySelector(`.controller[data-key="${CSS.escape(c.key)}"]`);
    if (!section) {
      section = element('section', 'controller');
      section.dataset.key = c.key;
      section.dataset.id = c.id.toString(16).padStart(4, '0');
      main.append(section);
    }
    update(section, c);
  }
  main.querySelectorAll('.controller').forEach((s) => { if (!seen.has(s.dataset.key)) s.remove(); });
  const unopenable = data.unopenable || [];
  const list = document.getElementById('unopenable');
  list.replaceChildren(...unopenable.map((u) => {
    const item = element('li', 'unopenable');
    item.dataset.node = u.node;
    item.textContent = u.message;
    return item;
  }));
  list.hidden = unopenable.length === 0;
  // Controllers that are plugged in but cannot be opened are not "none".
  document.getElementById('empty').hidden = data.controllers.length > 0 || unopenable.length > 0;
}

function setLink(text) {
  document.getElementById('link').textContent = text;
}

async function start() {
  const response = await fetch('/api/session', {credentials: 'same-origin'});
  if (response.status === 401) {
    window.location.assign('/login');
    return;
  }
  const session = await response.json();
  csrf = session.csrf;
  const logout = document.getElementById('logout');
  logout.hidden = !session.login;
  logout.addEventListener('click', async () => {
    await fetch('/logout', {method: 'POST', headers: {'X-CSRF-Token': csrf}, credentials: 'same-origin'});
    window.location.assign('/login');
  });
  const refreshAll = () => {
    document.querySelectorAll('.controller').forEach((section) => {
      if (section.querySelector('.sensor')) refreshPlots(section);
    });
  };
  window.setInterval(refreshAll, PLOT_REFRESH_MS);
  document.getElementById('range').addEventListener('change', refreshAll);
  const events = new EventSource('/api/events');
  events.addEventListener('state', (e) => {
    setLink('Live');
    render(JSON.parse(e.data));
  });
  events.addEventListener('error', async () => {
    setLink('Reconnecting…');
    const check = await fetch('/api/session', {credentials: 'same-origin'}).catch(() => null);
    if (check && check.status === 401) window.location.assign('/login');
  });
}

document.addEventListener('DOMContentLoaded', () => {
  start().catch(() => setLink('The server cannot be reached'));
});
