// The controllers page: draws what the server's event stream says, and
// switches outputs with a POST that carries the session's CSRF token. A
// toggle shows "pending" until the controller has answered; a refusal or
// failure is shown with its reason beside the controller.
'use strict';

let csrf = '';
const pending = new Set(); // "key/line" of the switches waiting for their controller

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function celsius(sensor) {
  if (sensor.kind === 'temperature') return `${sensor.celsius.toFixed(1)} °C`;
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
    item.append(element('span', 'name', s.name), element('span', 'value'));
    return item;
  });
  section.append(element('p', 'problem state-problem'), element('p', 'problem switching'));
  section.querySelectorAll('.problem').forEach((p) => { p.hidden = true; });
  section.querySelector('.problem.switching').setAttribute('role', 'alert');
  section.dataset.shape = shapeOf(c);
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
      main.append(section);
    }
    update(section, c);
  }
  main.querySelectorAll('.controller').forEach((s) => { if (!seen.has(s.dataset.key)) s.remove(); });
  document.getElementById('empty').hidden = data.controllers.length > 0;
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
