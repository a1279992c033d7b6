// Test harness for the page: a fake backend, the real `derevu app` in front of it, an optional
// path-prefix proxy, and one headless Chromium shared by the whole suite.
import { execFile, spawn } from 'node:child_process';
import { test } from 'node:test';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

// Relative paths in the environment are taken from the repository root, as ctest and people both
// run the suite from different folders.
const fromRoot = (p) => (path.isAbsolute(p) ? p : path.join(repoRoot, p));
export const derevuBin = fromRoot(process.env.DEREVU_BIN || 'build/derevu');
export const buildDir = fromRoot(process.env.DEREVU_BUILD_DIR || 'build');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

// A 2x2 teal PNG, the smallest image that a browser decodes for real.
export const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAD0lEQVR4nGNg2LEBhCAUACSuBaHALJsLAAAAAElFTkSuQmCC',
  'base64');
// A product photo stand-in: a black chip with silver legs on white, as catalogue photos are.
export const CHIP_SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="120" height="120" viewBox="0 0 120 120">
<rect width="120" height="120" fill="#fff"/>
<g stroke="#9aa0a8" stroke-width="6">${[34, 50, 66, 82].map((y) => `<line x1="18" y1="${y}" x2="102" y2="${y}"/>`).join('')}</g>
<rect x="30" y="24" width="60" height="72" rx="5" fill="#1d1f22"/><circle cx="41" cy="35" r="4" fill="#44484e"/></svg>`;

// The backend that `derevu app` talks to. Searches (POST /) are answered by `onAction`, health
// checks (GET /health) by `health`; every request is recorded. It also serves product images
// under /img/ for the cards.
export class FakeBackend {
  constructor() {
    this.requests = [];
    this.actions = [];
    this.onAction = () => ({ json: { components: [], count: 0 } });
    this.health = { status: 200, json: { ok: true, api_reachable: true, version: '1.0.0' } };
  }

  async start() {
    this.server = http.createServer(async (req, res) => {
      const body = await readBody(req);
      this.requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      try {
        await this.#answer(req, body, res);
      } catch (err) {
        res.writeHead(500, { 'Content-Type': 'text/plain' });
        res.end(String(err && err.stack));
      }
    });
    this.port = await listen(this.server);
    this.url = `http://127.0.0.1:${this.port}`;
    return this;
  }

  async #answer(req, body, res) {
    const send = (status, type, data) => {
      res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(data) });
      res.end(data);
    };
    if (req.method === 'GET' && req.url === '/health') {
      const h = this.health;
      return send(h.status ?? 200, 'application/json', h.raw ?? JSON.stringify(h.json));
    }
    if (req.method === 'GET' && req.url.startsWith('/img/')) {
      if (req.url.endsWith('.png')) return send(200, 'image/png', PNG);
      if (req.url.endsWith('.svg')) return send(200, 'image/svg+xml', CHIP_SVG);
      return send(404, 'text/plain', 'no such image');
    }
    if (req.method === 'POST' && req.url === '/') {
      const action = JSON.parse(body);
      this.actions.push(action);
      const a = (await this.onAction(action)) || {};
      if (a.delay) await sleep(a.delay);
      return send(a.status ?? 200, 'application/json', a.raw ?? JSON.stringify(a.json));
    }
    return send(404, 'application/json', JSON.stringify({ error: 'not found' }));
  }

  searches() { return this.actions.filter((a) => a.action === 'search'); }

  imageUrl(name) { return `${this.url}/img/${name}`; }

  stop() {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}

// The real `derevu app` against a backend URL; `dev` adds --dev.
export class App {
  constructor({ api, dev = false }) {
    this.api = api;
    this.dev = dev;
    this.output = '';
  }

  async start() {
    if (!fs.existsSync(derevuBin)) throw new Error(`derevu binary not found at ${derevuBin} (set DEREVU_BIN)`);
    this.port = await freePort();
    this.url = `http://127.0.0.1:${this.port}/`;
    const args = ['app', '--no-tab', '--port', String(this.port), '--api', this.api];
    if (this.dev) args.push('--dev');
    const env = { ...process.env, HOME: fs.mkdtempSync(path.join(os.tmpdir(), 'derevu-home-')) };
    delete env.DEREVU_DEV;
    delete env.JLCPCB_API;
    delete env.VSCODE_PROXY_URI;
    this.proc = spawn(derevuBin, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.proc.stdout.on('data', (d) => { this.output += d; });
    this.proc.stderr.on('data', (d) => { this.output += d; });
    this.exited = new Promise((resolve) => this.proc.on('exit', resolve));
    const deadline = Date.now() + 10000;
    for (;;) {
      if (this.proc.exitCode !== null) throw new Error(`derevu app exited early:\n${this.output}`);
      try {
        const res = await fetch(this.url + 'state');
        if (res.ok) return this;
      } catch (_) { /* not listening yet */ }
      if (Date.now() > deadline) throw new Error(`derevu app did not answer on ${this.url}:\n${this.output}`);
      await sleep(30);
    }
  }

  async get(route) {
    const res = await fetch(this.url + route);
    return { status: res.status, json: await res.json() };
  }

  async post(route, body) {
    const res = await fetch(this.url + route, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    return { status: res.status, json: await res.json() };
  }

  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.kill('SIGKILL');
      await this.exited;
    }
  }
}

// `derevu serve` with a fresh HOME: over the sample catalogue built into the program, or, given
// `dump`, over the catalogue that `derevu import` builds from that dump file in that HOME.
export async function startServe({ dump } = {}) {
  if (!fs.existsSync(derevuBin)) throw new Error(`derevu binary not found at ${derevuBin} (set DEREVU_BIN)`);
  const port = await freePort();
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'derevu-serve-home-'));
  const env = { ...process.env, HOME: home };
  for (const name of ['XDG_DATA_HOME', 'JLCPCB_PORT', 'JLCPCB_API']) delete env[name];
  if (dump) await promisify(execFile)(derevuBin, ['import', dump], { env });
  const proc = spawn(derevuBin, ['serve', '--port', String(port)], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  proc.stdout.on('data', (d) => { output += d; });
  proc.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  const url = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 20000;
  for (;;) {
    if (proc.exitCode !== null) throw new Error(`derevu serve exited early:\n${output}`);
    try {
      if ((await fetch(`${url}/health`)).ok) break;
    } catch (_) { /* not listening yet */ }
    if (Date.now() > deadline) throw new Error(`derevu serve did not answer:\n${output}`);
    await sleep(50);
  }
  return {
    url,
    // A search action straight to the backend; `more` adds members (libraryTypes, quantity, sort).
    async search(keyword, more = {}) {
      const res = await fetch(`${url}/`, {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ action: 'search', keyword, limit: 10, inStockOnly: false, ...more }),
      });
      return res.json();
    },
    async stop() {
      if (proc.exitCode === null) {
        proc.kill('SIGTERM');
        await exited;
      }
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

// A reverse proxy that serves the app under /prefix/, as a workspace proxy does. Requests outside
// the prefix are answered 404 and recorded in `strays`.
export class PrefixProxy {
  constructor(target, prefix = '/prefix/') {
    this.target = new URL(target);
    this.prefix = prefix;
    this.strays = [];
    this.forwarded = [];
  }

  async start() {
    this.server = http.createServer((req, res) => {
      if (!req.url.startsWith(this.prefix)) {
        this.strays.push(`${req.method} ${req.url}`);
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        return res.end('outside the prefix');
      }
      const upstreamPath = '/' + req.url.slice(this.prefix.length);
      this.forwarded.push(`${req.method} ${upstreamPath}`);
      const upstream = http.request({
        host: this.target.hostname, port: this.target.port, method: req.method, path: upstreamPath,
        headers: req.headers,
      }, (up) => {
        res.writeHead(up.statusCode, up.headers);
        up.pipe(res);
      });
      upstream.on('error', () => { res.writeHead(502); res.end(); });
      req.pipe(upstream);
    });
    this.port = await listen(this.server);
    this.url = `http://127.0.0.1:${this.port}${this.prefix}`;
    return this;
  }

  stop() {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}

const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// One browser for the whole suite. Everything but loopback is refused at the context, so the page
// meets the offline world it has to cope with (the font host, remote product images).
export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'derevu-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 800 },
  });
  await context.route(/^(?!https?:\/\/127\.0\.0\.1[:/])/, (route) => route.abort('internetdisconnected'));
  for (const p of context.pages()) await p.close();
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Everything one test needs: fake backend, app, a fresh page, and the page's own record of
// requests and console lines. `stop()` tears it all down.
export async function setup(browser, { dev = false, backend: configure, proxy = false } = {}) {
  const backend = await new FakeBackend().start();
  if (configure) configure(backend);
  const app = await new App({ api: backend.url, dev }).start();
  const prefixProxy = proxy ? await new PrefixProxy(app.url).start() : null;
  const page = await browser.context.newPage();
  const requests = [];
  const consoleLines = [];
  const pageErrors = [];
  page.on('request', (r) => requests.push({ method: r.method(), url: r.url() }));
  page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  const t = {
    backend, app, page, requests, consoleLines, pageErrors, proxy: prefixProxy,
    base: prefixProxy ? prefixProxy.url : app.url,
    // Opens the page and waits until its start-up requests have been answered.
    async open() {
      await page.goto(t.base);
      await page.waitForFunction(() => document.querySelector('#backend-status .txt').textContent !== 'checking…');
    },
    async stop() {
      await page.close();
      if (prefixProxy) await prefixProxy.stop();
      await app.stop();
      await backend.stop();
    },
  };
  return t;
}

// Types a keyword and presses Enter, then waits until the search has ended.
export async function searchFor(page, keyword) {
  await page.fill('#q', keyword);
  await page.press('#q', 'Enter');
  await waitSearchDone(page);
}

export async function waitSearchDone(page) {
  await page.waitForFunction(() => !document.getElementById('go').disabled &&
    !document.querySelector('#status .loading'));
}

// Component records used across the suite.
export function fullRecord(backend, over = {}) {
  return {
    mouser_pn: 'C8734',
    mpn: 'STM32F103C8T6',
    manufacturer: 'STMicroelectronics',
    description: 'ARM Cortex-M3 MCU, 64KB Flash, 20KB RAM, 72MHz, LQFP-48',
    category: 'Microcontrollers (MCU/MPU/SOC)',
    image_url: backend.imageUrl('stm32.png'),
    stock: 12345,
    stock_text: 'Unknown',
    popularity: 'high',
    unit_price: '$2.8557',
    lead_time: '6 weeks',
    price_tiers: [
      { qty: 1, price: '2.8557' },
      { qty_from: 10, price_usd: '2.4212' },
      { qty: 30, price: '2.1234' },
    ],
    min_order: 5,
    mult: 5,
    rohs: 'Compliant',
    lifecycle: 'Active',
    datasheet_url: 'https://datasheets.example.com/stm32f103c8.pdf',
    product_url: 'https://parts.example.com/product/C8734',
    attributes: [
      { name: 'Package', value: 'LQFP-48' },
      { name: 'Core', value: 'ARM Cortex-M3' },
    ],
    ...over,
  };
}

// test() with a fresh backend, app and page that are torn down whatever happens.
export function scenarioFor(browser) {
  return (name, opts, fn) => test(name, { timeout: 30000 }, async () => {
    const t = await setup(browser, opts);
    try {
      await fn(t);
    } catch (err) {
      err.message += `\n--- derevu app output ---\n${t.app.output}\n--- page console ---\n${t.consoleLines.join('\n')}`;
      throw err;
    } finally {
      await t.stop();
    }
  });
}

// Polls fn until it returns a truthy value; fails with `what` after the deadline.
export async function eventually(fn, what, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

// The console messages that the app server has received from the page.
export async function appConsole(app) {
  return (await app.get('console')).json.messages;
}
