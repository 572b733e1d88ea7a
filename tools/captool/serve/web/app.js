'use strict';
// The review page: cameras and hours from /api/folder, one library at a time in the viewer.

const $ = (id) => document.getElementById(id);
const state = {
  libraries: [],
  lib: null,          // {name, generation, records, rate, segments, kind}
  pos: 0,             // record shown, 1-based
  stamps: new Map(),  // chunk number -> array of {n, stamp, seconds}
  playing: false,
  timer: 0,
  loading: false,     // a frame is on its way
  exportJob: 0,
  folderSeen: '',  // the listing last drawn
  folderNames: null,  // and the names in it
};
const CHUNK = 500;

function enc(s) { return encodeURIComponent(s); }
function libQuery() { return `name=${enc(state.lib.name)}&gen=${enc(state.lib.generation)}`; }
function frameUrl(n) { return `/api/frame?${libQuery()}&n=${n}`; }
function thumbUrl(n) { return `/api/thumb?${libQuery()}&n=${n}`; }

async function getJson(url, options) {
  const r = await fetch(url, options);
  let body = null;
  try { body = await r.json(); } catch (e) { body = null; }
  if (!r.ok) throw new Error((body && body.error) || `${r.status}`);
  return body;
}

function sizeText(bytes) {
  if (bytes >= 1 << 30) return (bytes / (1 << 30)).toFixed(2) + ' GB';
  if (bytes >= 1 << 20) return (bytes / (1 << 20)).toFixed(1) + ' MB';
  if (bytes >= 1 << 10) return (bytes / (1 << 10)).toFixed(0) + ' kB';
  return bytes + ' B';
}

function clockText(seconds) {
  if (seconds < 0) return '';
  const p = (v) => String(v).padStart(2, '0');
  return `${p(Math.floor(seconds / 3600))}:${p(Math.floor(seconds / 60) % 60)}:${p(seconds % 60)}`;
}

// ---- cameras and hours ----

function groupOf(lib) {
  return lib.camera >= 0 && lib.kind !== 'other' ? `Camera ${lib.camera}` : 'Other libraries';
}

function hourText(lib) {
  if (!lib.has_header) return lib.name;
  const kind = lib.kind === 'current' ? ' (current)' : '';
  return `${lib.created.slice(0, 13)}:00${kind}`;
}

function renderFolder(data) {
  $('folder').textContent = data.folder;
  state.libraries = data.libraries;
  // Drawn again only when something changed, so a click never lands on an item being replaced.
  const seen = JSON.stringify(data);
  if (seen === state.folderSeen) return;
  state.folderSeen = seen;
  // The same libraries as before (a live one grew, a verdict came): their items are updated in
  // place, so one being clicked stays where it is.
  const nameKey = data.libraries.map((l) => l.name).sort().join('/');
  if (nameKey === state.folderNames) {
    for (const lib of data.libraries) {
      const li = document.querySelector(`.lib[data-name="${CSS.escape(lib.name)}"]`);
      if (li) fillItem(li, lib);
    }
    return;
  }
  state.folderNames = nameKey;
  const groups = new Map();
  for (const lib of data.libraries) {
    const g = groupOf(lib);
    if (!groups.has(g)) groups.set(g, []);
    groups.get(g).push(lib);
  }
  const names = [...groups.keys()].sort((a, b) => {
    if (a === 'Other libraries') return 1;
    if (b === 'Other libraries') return -1;
    return Number(a.split(' ')[1]) - Number(b.split(' ')[1]);
  });
  const nav = $('cameras');
  nav.replaceChildren();
  if (names.length === 0) {
    const p = document.createElement('p');
    p.className = 'note';
    p.textContent = 'No capture libraries (.cap) in this folder.';
    nav.append(p);
  }
  for (const g of names) {
    const section = document.createElement('section');
    section.className = 'camera';
    const h = document.createElement('h3');
    h.textContent = g;
    const ul = document.createElement('ul');
    // Current library first, then the hours newest first.
    const libs = groups.get(g).sort((a, b) =>
      (a.kind === 'current' ? -1 : 0) - (b.kind === 'current' ? -1 : 0) || b.created.localeCompare(a.created) ||
      a.name.localeCompare(b.name));
    for (const lib of libs) ul.append(libItem(lib));
    section.append(h, ul);
    nav.append(section);
  }
}

function libItem(lib) {
  const li = document.createElement('li');
  li.className = 'lib';
  li.dataset.name = lib.name;
  for (const part of ['hour', 'facts', 'verdict']) {
    const div = document.createElement('div');
    div.className = part;
    li.append(div);
  }
  fillItem(li, lib);
  li.addEventListener('click', () => openLibrary(lib.name));
  return li;
}

function fillItem(li, lib) {
  li.dataset.records = lib.records;
  li.classList.toggle('damaged', lib.verdict.damaged || !lib.has_header);
  li.classList.toggle('open', !!state.lib && state.lib.name === lib.name);
  li.querySelector('.hour').textContent = hourText(lib);
  const span = lib.first_stamp ? `${lib.first_stamp} – ${lib.last_stamp || '?'}` : 'no records';
  li.querySelector('.facts').textContent = `${lib.name} · ${lib.records} records · ${sizeText(lib.size)} · ${span}`;
  li.querySelector('.verdict').textContent = lib.verdict.known
      ? lib.verdict.text + (lib.verdict.finding ? ` (${lib.verdict.finding})` : '')
      : (lib.verdict.text ? lib.verdict.text + ' (checking again…)' : 'checking…');
}

async function loadFolder() {
  try {
    renderFolder(await getJson('/api/folder'));
    $('status').textContent = '';
  } catch (e) {
    $('status').textContent = `folder: ${e.message}`;
  }
}

// ---- one library ----

async function openLibrary(name) {
  stop();
  const info = await getJson(`/api/library?name=${enc(name)}`);
  const lib = state.libraries.find((l) => l.name === name);
  state.lib = { ...info, kind: lib ? lib.kind : 'other' };
  state.stamps.clear();
  for (const li of document.querySelectorAll('.lib')) li.classList.toggle('open', li.dataset.name === name);
  $('viewer').hidden = false;
  $('libtitle').textContent = name;
  let note = info.records < info.counted ? `Damaged: browsed as far as it reads (${info.records} of ${info.counted} counted records).` : '';
  if (lib && lib.verdict.damaged && lib.verdict.finding) note += ` Checker: ${lib.verdict.finding}`;
  if (state.lib.kind === 'current') note += ' Live: new records appear as the camera stores them.';
  $('libnote').textContent = note.trim();
  $('count').textContent = info.records;
  $('exp-from').value = 1;
  $('exp-to').value = Math.max(1, info.records);
  drawTimeline();
  if (info.records > 0) await show(1);
  else { $('recno').textContent = '-'; $('stamp').textContent = ''; $('frame').removeAttribute('src'); }
}

async function stampOf(n) {
  const chunk = Math.floor((n - 1) / CHUNK);
  if (!state.stamps.has(chunk)) {
    const from = chunk * CHUNK + 1;
    const r = await getJson(`/api/records?${libQuery()}&from=${from}&count=${CHUNK}`);
    // A chunk the library has not filled yet is fetched again once it grows.
    if (r.records.length === CHUNK) state.stamps.set(chunk, r.records);
    else return (r.records[n - from] || {});
  }
  return state.stamps.get(chunk)[(n - 1) % CHUNK] || {};
}

function loadImage(img, url) {
  return new Promise((resolve) => {
    img.onload = () => resolve(true);
    img.onerror = () => resolve(false);
    img.src = url;
  });
}

async function show(n) {
  if (!state.lib || state.lib.records === 0) return;
  n = Math.max(1, Math.min(state.lib.records, n));
  state.pos = n;
  state.loading = true;
  const lib = state.lib;
  const [loaded, rec] = await Promise.all([loadImage($('frame'), frameUrl(n)), stampOf(n).catch(() => ({}))]);
  state.loading = false;
  if (lib !== state.lib || n !== state.pos) return;
  $('frame').dataset.record = n;
  $('recno').textContent = n;
  $('stamp').textContent = rec.stamp || '';
  $('stamp').dataset.seconds = rec.seconds ?? -1;
  if (!loaded) $('status').textContent = `record ${n} could not be shown`;
  drawTimeline();
  if (!state.playing) renderStrip();
}

function step(delta) { if (state.lib) show(state.pos + delta); }

// ---- thumbnails ----

function renderStrip() {
  const strip = $('strip');
  const lib = state.lib;
  const half = 4;
  let from = Math.max(1, state.pos - half);
  const to = Math.min(lib.records, from + 2 * half);
  from = Math.max(1, to - 2 * half);
  const imgs = [];
  for (let k = from; k <= to; k++) {
    const img = document.createElement('img');
    img.src = thumbUrl(k);
    img.alt = `record ${k}`;
    img.title = `record ${k}`;
    img.dataset.record = k;
    if (k === state.pos) img.className = 'here';
    img.addEventListener('click', () => show(k));
    imgs.push(img);
  }
  strip.replaceChildren(...imgs);
}

// ---- timeline ----

function timeSpan() {
  const segs = state.lib.segments;
  if (!segs.length) return null;
  let t0 = Math.min(...segs.map((s) => s[1])), t1 = Math.max(...segs.map((s) => s[3]));
  // An hour's library is drawn over its whole clock hour, so its gaps show where they fall.
  const h = Math.floor(t0 / 3600);
  if (t1 < (h + 1) * 3600) { t0 = h * 3600; t1 = (h + 1) * 3600; }
  if (t1 <= t0) t1 = t0 + 1;
  return [t0, t1];
}

function drawTimeline() {
  const c = $('timeline');
  const w = c.clientWidth || c.width;
  if (c.width !== w) c.width = w;
  const g = c.getContext('2d');
  g.clearRect(0, 0, c.width, c.height);
  if (!state.lib) return;
  const span = timeSpan();
  if (!span) return;
  const [t0, t1] = span;
  const x = (t) => ((t - t0) / (t1 - t0)) * c.width;
  g.fillStyle = '#3b6ea8';
  for (const s of state.lib.segments) g.fillRect(x(s[1]), 8, Math.max(1, x(s[3] + 1) - x(s[1])), c.height - 16);
  const secs = Number($('stamp').dataset.seconds);
  if (secs >= 0) {
    g.fillStyle = '#ffd24f';
    g.fillRect(x(secs) - 1, 0, 3, c.height);
  }
  $('axis-from').textContent = clockText(t0);
  $('axis-to').textContent = clockText(t1);
}

async function seekTo(text) {
  $('goto-msg').textContent = '';
  try {
    const r = await getJson(`/api/seek?${libQuery()}&t=${enc(text)}`);
    await show(r.n);
  } catch (e) {
    $('goto-msg').textContent = e.message;
  }
}

$('timeline').addEventListener('click', (ev) => {
  if (!state.lib) return;
  const span = timeSpan();
  if (!span) return;
  const rect = ev.target.getBoundingClientRect();
  const t = Math.floor(span[0] + ((ev.clientX - rect.left) / rect.width) * (span[1] - span[0]));
  seekTo(clockText(Math.min(86399, Math.max(0, t))));
});

// ---- playback ----

function stop() {
  state.playing = false;
  clearTimeout(state.timer);
  $('play').textContent = 'Play';
  if (state.lib) renderStrip();
}

function play() {
  if (!state.lib || state.lib.records === 0) return;
  state.playing = true;
  $('play').textContent = 'Pause';
  tick();
}

// Frames are shown at the stored rate times the speed; above what the page can show (about 25 a
// second) whole records are skipped so that time still runs at that speed.
function tick() {
  if (!state.playing) return;
  const rate = (state.lib.rate || 25) * Number($('speed').value);
  const interval = Math.max(40, 1000 / rate);
  const stride = Math.max(1, Math.round((rate * interval) / 1000));
  const started = performance.now();
  const next = state.pos + stride;
  const after = () => {
    if (!state.playing) return;
    state.timer = setTimeout(tick, Math.max(0, interval - (performance.now() - started)));
  };
  if (next <= state.lib.records) {
    show(next).then(after);
  } else if (state.lib.kind === 'current') {
    after();  // at the live end: wait for the camera's next records
  } else {
    if (state.pos < state.lib.records) show(state.lib.records);
    stop();
  }
}

$('play').addEventListener('click', () => (state.playing ? stop() : play()));
$('first').addEventListener('click', () => show(1));
$('back10').addEventListener('click', () => step(-10));
$('back').addEventListener('click', () => step(-1));
$('fwd').addEventListener('click', () => step(1));
$('fwd10').addEventListener('click', () => step(10));
$('last').addEventListener('click', () => state.lib && show(state.lib.records));
$('goto-go').addEventListener('click', () => seekTo($('goto').value.trim()));
$('goto').addEventListener('keydown', (ev) => { if (ev.key === 'Enter') seekTo($('goto').value.trim()); });

document.addEventListener('keydown', (ev) => {
  if (!state.lib || ev.target.closest('input, select, textarea')) return;
  const keys = { ArrowLeft: -1, ArrowRight: 1, PageUp: -10, PageDown: 10 };
  if (ev.key in keys) step(keys[ev.key]);
  else if (ev.key === 'Home') show(1);
  else if (ev.key === 'End') show(state.lib.records);
  else if (ev.key === ' ') (state.playing ? stop() : play());
  else return;
  ev.preventDefault();
});

// ---- export ----

async function startExport() {
  if (!state.lib) return;
  const body = {
    name: state.lib.name, gen: state.lib.generation,
    from: Number($('exp-from').value), to: Number($('exp-to').value),
    size: Number($('exp-size').value), stamps: $('exp-stamp').checked, format: $('exp-format').value,
  };
  $('exp-msg').textContent = '';
  $('exp-link').hidden = true;
  $('exp-video').hidden = true;
  $('exp-video').removeAttribute('src');
  $('exp-progress').hidden = false;
  $('exp-progress').value = 0;
  try {
    const r = await getJson('/api/export', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    state.exportJob = r.id;
    pollExport(r.id);
  } catch (e) {
    $('exp-progress').hidden = true;
    $('exp-msg').textContent = `export refused: ${e.message}`;
  }
}

async function pollExport(id) {
  if (id !== state.exportJob) return;
  let s;
  try { s = await getJson(`/api/export/status?id=${id}`); } catch (e) { $('exp-msg').textContent = e.message; return; }
  $('exp-progress').value = s.progress;
  if (s.state === 'failed') { $('exp-msg').textContent = `export failed: ${s.error}`; return; }
  if (s.state !== 'done') { $('exp-msg').textContent = `${s.state} ${Math.round(s.progress * 100)}%`; setTimeout(() => pollExport(id), 250); return; }
  $('exp-msg').textContent = `${s.frames} frames, ${sizeText(s.size)}`;
  const a = $('exp-link');
  a.href = `${s.url}&download=1`;
  a.textContent = `Download ${s.format.toUpperCase()}`;
  a.dataset.url = s.url;
  a.dataset.format = s.format;
  a.hidden = false;
  if (s.format === 'mp4') {
    const v = $('exp-video');
    v.hidden = false;
    v.src = s.url;
    v.play().catch(() => {});
  }
}

$('exp-go').addEventListener('click', startExport);

// ---- live folder ----

async function refreshLive() {
  await loadFolder();
  const lib = state.lib;
  if (!lib) return;
  const listed = state.libraries.find((l) => l.name === lib.name);
  if (!listed || (listed.generation === lib.generation && listed.records === lib.counted)) return;
  try {
    const info = await getJson(`/api/library?name=${enc(lib.name)}`);
    if (state.lib !== lib) return;
    if (info.generation !== lib.generation) {
      // The camera set its library aside and began a new one under the same name.
      $('libnote').textContent = 'The camera began a new hour; this is its new current library.';
      state.lib = { ...info, kind: lib.kind };
      state.stamps.clear();
      $('count').textContent = info.records;
      if (info.records > 0) show(1);
      return;
    }
    Object.assign(lib, info);
    $('count').textContent = info.records;
    drawTimeline();
  } catch (e) { /* gone for the moment: the next round tries again */ }
}

window.addEventListener('resize', drawTimeline);
loadFolder();
setInterval(refreshLive, 1000);
