// `derevu mcp` driven the way an agent host drives it: the official MCP TypeScript SDK client starts
// the server over stdio, lists its tools and calls each one, against a fake backend that records
// what it is asked and against `derevu serve` on its built-in sample catalogue. The client checks
// every structured result against the tool's output schema by itself.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const fromRoot = (p) => (path.isAbsolute(p) ? p : path.join(repoRoot, p));
const derevuBin = fromRoot(process.env.DEREVU_BIN || 'build/derevu');

const TOOLS = ['search', 'category_search', 'list', 'categories', 'part', 'bom_check'];

// A backend that answers each action from a small table and records every body it is sent.
class FakeBackend {
  constructor() {
    this.bodies = [];
  }

  answer(body) {
    const lm317 = {
      mouser_pn: 'C2004182', mpn: 'LM317DCYR', manufacturer: 'Texas Instruments', package: 'SOT-223-4',
      category: 'Power Management ICs', library_type: 'Extended', stock: 42000, unit_price: '0.55',
      price_tiers: [{ qty: 1, price: 0.55 }, { qty: 100, price: 0.41 }], min_order: 1,
    };
    const r10k = {
      mouser_pn: 'C25804', mpn: '0603WAF1002T5E', package: '0603', category: 'Resistors', library_type: 'Basic',
      stock: 2500000, price_tiers: [{ qty_from: 1, price_usd: 0.0011 }, { qty_from: 100, price_usd: 0.00086 }],
    };
    switch (body.action) {
      case 'search':
        if (body.keyword === '10k 0603') return { components: [r10k], count: 1, query: body.keyword };
        return { components: [lm317], count: 120, query: body.keyword };
      case 'category_search':
        return { components: [r10k], total: 7, query: body.keyword, category: body.category };
      case 'list':
        return { components: [r10k, lm317], count: 2, category: body.category };
      case 'categories':
        return { categories: [{ name: 'Resistors', count: 1, subcategories: [] }], count: 1 };
      case 'part':
        if (body.partNumber === 'C1') return { error: 'no part C1 at the fake' };
        return { components: [lm317], count: 1, query: body.partNumber };
      default:
        return { error: `unknown action ${body.action}` };
    }
  }

  async start() {
    this.server = http.createServer((req, res) => {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        const body = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}');
        this.bodies.push(body);
        const reply = this.answer(body);
        res.writeHead(reply.error ? 404 : 200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(reply));
      });
    });
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.url = `http://127.0.0.1:${this.server.address().port}`;
  }

  stop() {
    return new Promise((resolve) => this.server.close(resolve));
  }
}

// `derevu serve` on a port the system picks, on its built-in sample catalogue.
async function startServe() {
  const child = spawn(derevuBin, ['serve', '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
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

// An SDK client connected to `derevu mcp --api url`; remembers the negotiated protocol revision,
// transport errors (anything on standard output that is not protocol) and the server's stderr.
async function connect(api) {
  const transport = new StdioClientTransport({
    command: derevuBin,
    args: ['mcp', '--api', api],
    env: { ASAN_OPTIONS: process.env.ASAN_OPTIONS || 'detect_leaks=0', UBSAN_OPTIONS: process.env.UBSAN_OPTIONS || '' },
    stderr: 'pipe',
  });
  const session = { transport, revision: null, errors: [], stderr: '' };
  transport.setProtocolVersion = (v) => { session.revision = v; };
  transport.stderr.on('data', (d) => { session.stderr += d; });
  const client = new Client({ name: 'derevu-tests', version: '1.0.0' });
  client.onerror = (e) => session.errors.push(e);
  await client.connect(transport);
  session.client = client;
  return session;
}

// The result's text item holds the same JSON as its structured content.
function structured(result) {
  assert.equal(result.isError, false, JSON.stringify(result));
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result.structuredContent;
}

async function listsEveryTool(client) {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), TOOLS);
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, 'object', tool.name);
    assert.equal(tool.outputSchema.type, 'object', tool.name);
    assert.ok(tool.description.length > 20, tool.name);
  }
}

describe('derevu mcp against a fake backend', () => {
  const backend = new FakeBackend();
  let session;
  before(async () => {
    await backend.start();
    session = await connect(backend.url);
  });
  after(async () => {
    await session?.client.close();
    await backend.stop();
  });

  test('initialize negotiates 2025-06-18 and names the server', () => {
    assert.equal(session.revision, '2025-06-18');
    assert.equal(session.client.getServerVersion().name, 'derevu');
    assert.ok(session.client.getServerCapabilities().tools);
    assert.match(session.client.getInstructions(), /JLCPCB/);
  });

  test('lists every tool with input and output schemas', () => listsEveryTool(session.client));

  test('ping', async () => {
    assert.deepEqual(await session.client.ping(), {});
  });

  test('each query tool sends its action and returns the answer', async () => {
    const calls = [
      ['search', { keyword: 'LM317', limit: 5, inStockOnly: true },
        { action: 'search', keyword: 'LM317', limit: 5, inStockOnly: true }],
      ['category_search', { keyword: '10k', category: 'Resistors' },
        { action: 'category_search', keyword: '10k', category: 'Resistors', limit: 10, inStockOnly: false }],
      ['list', { category: 'Resistors', subcategory: 'Chip Resistor - Surface Mount' },
        { action: 'list', category: 'Resistors', subcategory: 'Chip Resistor - Surface Mount', limit: 10, inStockOnly: false }],
      ['categories', {}, { action: 'categories' }],
      ['part', { partNumber: 'C2004182' }, { action: 'part', partNumber: 'C2004182' }],
    ];
    for (const [name, args, body] of calls) {
      const before = backend.bodies.length;
      const result = await session.client.callTool({ name, arguments: args });
      const content = structured(result);
      assert.deepEqual(backend.bodies.slice(before), [body], name);
      assert.deepEqual(content, backend.answer(body), name);
    }
  });

  test('bom_check resolves lines given as JSON', async () => {
    const result = await session.client.callTool({
      name: 'bom_check',
      arguments: {
        boards: 10,
        lines: [
          { designators: 'R1,R2', value: '10k', footprint: 'Resistor_SMD:R_0603_1608Metric' },
          { designators: ['U1'], lcsc: 'C2004182' },
        ],
      },
    });
    const report = structured(result);
    assert.deepEqual(report.lines.map((l) => [l.line, l.state, l.match, l.certain, l.part.mouser_pn, l.quantity]), [
      [1, 'ok', 'value_package', false, 'C25804', 20],
      [2, 'ok', 'lcsc', true, 'C2004182', 10],
    ]);
    assert.equal(report.lines[0].unit_price, 0.0011);
    assert.equal(report.lines[1].unit_price, 0.55);
    assert.equal(report.totals.extended_parts, 1);
    assert.equal(report.totals.loading_fees, 3);
  });

  test('a backend refusal is a tool error with its text', async () => {
    const result = await session.client.callTool({ name: 'part', arguments: { partNumber: 'C1' } });
    assert.equal(result.isError, true);
    assert.deepEqual(result.content, [{ type: 'text', text: 'no part C1 at the fake' }]);
  });

  test('bad arguments are a JSON-RPC error', async () => {
    await assert.rejects(session.client.callTool({ name: 'search', arguments: { limit: 3 } }), (e) => e.code === -32602);
    await assert.rejects(session.client.callTool({ name: 'nope', arguments: {} }), (e) => e.code === -32602);
  });

  test('nothing but protocol on standard output', () => {
    assert.deepEqual(session.errors, []);
  });
});

describe('derevu mcp against derevu serve on its sample', () => {
  let serve;
  let session;
  before(async () => {
    serve = await startServe();
    session = await connect(serve.url);
  });
  after(async () => {
    await session?.client.close();
    serve?.stop();
  });

  test('lists every tool', () => listsEveryTool(session.client));

  test('calls each tool', async () => {
    const search = structured(await session.client.callTool({ name: 'search', arguments: { keyword: 'C25804' } }));
    assert.equal(search.components[0].mouser_pn, 'C25804');

    const scoped = structured(await session.client.callTool({
      name: 'category_search', arguments: { keyword: '0603', category: 'Resistors', limit: 3 },
    }));
    assert.equal(scoped.components.length, 3);
    assert.ok(scoped.components.every((c) => c.category === 'Resistors'));

    const listed = structured(await session.client.callTool({ name: 'list', arguments: { category: 'Capacitors', limit: 2 } }));
    assert.equal(listed.components.length, 2);

    const categories = structured(await session.client.callTool({ name: 'categories', arguments: {} }));
    assert.ok(categories.categories.some((c) => c.name === 'Resistors'));

    const part = structured(await session.client.callTool({ name: 'part', arguments: { partNumber: 'C8734' } }));
    assert.equal(part.components[0].mpn, 'STM32F103C8T6');

    const bom = structured(await session.client.callTool({
      name: 'bom_check',
      arguments: {
        lines: [
          { designators: 'C1,C2', value: '100n', footprint: 'Capacitor_SMD:C_0603_1608Metric' },
          { designators: 'U1', value: 'AMS1117-3.3', footprint: 'Package_TO_SOT_SMD:SOT-223-3_TabPin2' },
          { designators: 'H1', value: 'MountingHole', footprint: 'MountingHole:MountingHole_3.2mm_M3' },
        ],
      },
    }));
    assert.deepEqual(bom.lines.map((l) => [l.state, l.part?.mouser_pn ?? null]), [
      ['ok', 'C14663'], ['ok', 'C6186'], ['not_found', null],
    ]);
    assert.equal(bom.totals.not_found, 1);
  });

  test('an unknown part is a tool error with the text the command line prints', async () => {
    const result = await session.client.callTool({ name: 'part', arguments: { partNumber: 'C1' } });
    assert.equal(result.isError, true);
    assert.equal(result.content[0].text, 'no part C1 in the catalogue');
  });

  test('nothing but protocol on standard output', () => {
    assert.deepEqual(session.errors, []);
  });
});
