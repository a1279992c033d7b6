// What the MCP tests share: the derevu binary, a fake backend that records what it is asked,
// `derevu serve` on its sample, and a client that speaks raw JSON-RPC lines to `derevu mcp`.
import { spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

export const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..', '..');
const fromRoot = (p) => (path.isAbsolute(p) ? p : path.join(repoRoot, p));
export const derevuBin = fromRoot(process.env.DEREVU_BIN || 'build/derevu');
export const childEnv = {
  ASAN_OPTIONS: process.env.ASAN_OPTIONS || 'detect_leaks=0',
  UBSAN_OPTIONS: process.env.UBSAN_OPTIONS || '',
};

export const TOOLS = ['search', 'category_search', 'list', 'categories', 'part', 'alternatives', 'bom_check'];

export const lm317 = {
  mouser_pn: 'C2004182', mpn: 'LM317DCYR', manufacturer: 'Texas Instruments', package: 'SOT-223-4',
  category: 'Power Management ICs', library_type: 'Extended', stock: 42000, unit_price: '0.55',
  price_tiers: [{ qty: 1, price: 0.55 }, { qty: 100, price: 0.41 }], min_order: 1,
};
export const r10k = {
  mouser_pn: 'C25804', mpn: '0603WAF1002T5E', package: '0603', category: 'Resistors', library_type: 'Basic',
  stock: 2500000, price_tiers: [{ qty_from: 1, price_usd: 0.0011 }, { qty_from: 100, price_usd: 0.00086 }],
};
const categories = [
  { name: 'Resistors', count: 1, in_stock: 1, subcategories: [{ name: 'Chip Resistor - Surface Mount', count: 1, in_stock: 1 }] },
  { name: 'Power Management ICs', count: 1, in_stock: 1, subcategories: [{ name: 'Linear Voltage Regulators (LDO)', count: 1, in_stock: 1 }] },
];
const known = (name, sub) => categories.some((c) => name && c.name.toLowerCase() === name.toLowerCase()
  && (!sub || c.subcategories.some((s) => s.name.toLowerCase() === sub.toLowerCase())));
// A search within categories takes every category whose name holds the text, as `derevu serve` does
// ("resistor" is within "Resistors").
const within = (text) => categories.some((c) => text && c.name.toLowerCase().includes(text.toLowerCase()));

// A backend that answers each action from a small table and records every body it is sent. While
// `hold` is set, requests wait (and are counted in `held`) until `release()`.
export class FakeBackend {
  constructor() {
    this.bodies = [];
    this.hold = false;
    this.held = [];
  }

  answer(body) {
    switch (body.action) {
      case 'search':
        if (body.keyword === '10k 0603') return { components: [r10k], count: 1, query: body.keyword };
        if (body.keyword === 'C25804') return { components: [r10k], count: 1, query: body.keyword };
        return { components: [lm317], count: 120, query: body.keyword };
      case 'category_search':
        if (!within(body.category)) return { components: [], count: 0, query: body.keyword, category: body.category };
        return { components: [r10k], total: 7, query: body.keyword, category: body.category };
      case 'list':
        if (!known(body.category, body.subcategory)) return { components: [], count: 0, category: body.category };
        return { components: [r10k, lm317], count: 2, category: body.category };
      case 'categories':
        return { categories, count: categories.length };
      case 'part':
        if (body.partNumber === 'C1') return { error: 'no part C1 at the fake' };
        return { components: [lm317], count: 1, query: body.partNumber };
      case 'alternatives':
        return {
          components: [{ ...r10k, differences: { tolerance: { original: 5, this: 1 } }, parameters: { resistance: 10000, tolerance: 1 } }],
          count: 1, query: body.partNumber, part: { mouser_pn: 'C25744', parameters: { resistance: 10000, tolerance: 5 } },
          compared: ['resistance', 'tolerance'],
        };
      default:
        return { error: `unknown action ${body.action}` };
    }
  }

  release() {
    this.hold = false;
    for (const go of this.held.splice(0)) go();
  }

  async start() {
    this.server = http.createServer((req, res) => {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        const body = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}');
        this.bodies.push(body);
        const reply = () => {
          const answer = this.answer(body);
          res.writeHead(answer.error ? 404 : 200, { 'Content-Type': 'application/json' });
          res.end(JSON.stringify(answer));
        };
        if (this.hold) this.held.push(reply);
        else reply();
      });
    });
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.url = `http://127.0.0.1:${this.server.address().port}`;
  }

  stop() {
    this.release();
    return new Promise((resolve) => this.server.close(resolve));
  }
}

// `derevu serve` on a port the system picks, on its built-in sample catalogue.
export async function startServe() {
  const child = spawn(derevuBin, ['serve', '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...childEnv } });
  let out = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`derevu serve did not start: ${out}`)), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+/);
      if (m && out.includes('(Ctrl-C to stop)')) {
        clearTimeout(timer);
        resolve(m[0]);
      }
    });
    child.on('exit', (code) => reject(new Error(`derevu serve ended with ${code}: ${out}`)));
  });
  return { url, stop: () => child.kill('SIGTERM') };
}

// Until `predicate()` holds (checked every 20 ms), or a failure after `ms`.
export async function until(predicate, what, ms = 20000) {
  const end = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// `derevu mcp --api api` spoken to line by line: every line it writes must be one JSON-RPC message.
export class LineClient {
  constructor(api) {
    this.child = spawn(derevuBin, ['mcp', '--api', api], { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...childEnv } });
    this.messages = [];
    this.stderr = '';
    this.waiting = new Map();
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      const message = JSON.parse(line);
      this.messages.push(message);
      const done = this.waiting.get(JSON.stringify(message.id));
      if (done) done(message);
    });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
  }

  // Writes one message; resolves once it is handed to the pipe.
  send(message) {
    return new Promise((resolve, reject) => this.child.stdin.write(`${JSON.stringify(message)}\n`, (e) => (e ? reject(e) : resolve())));
  }

  // Sends a request and resolves with the response of the same id.
  request(message) {
    const answered = new Promise((resolve) => this.waiting.set(JSON.stringify(message.id), resolve));
    this.send(message);
    return answered;
  }

  answered(id) {
    return this.messages.some((m) => JSON.stringify(m.id) === JSON.stringify(id));
  }

  async close() {
    this.child.stdin.end();
    return this.exited;
  }
}
