// `derevu mcp` driven the way an agent host drives it: the official MCP TypeScript SDK client starts
// the server over stdio, agrees on a protocol revision with it, lists its tools and calls each one,
// against a fake backend that records what it is asked and against `derevu serve` on its built-in
// sample catalogue. The client checks every structured result against the tool's output schema by
// itself.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { LATEST_PROTOCOL_VERSION } from '@modelcontextprotocol/sdk/types.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { FakeBackend, TOOLS, childEnv, derevuBin, startServe } from './support.mjs';

// An SDK client connected to `derevu mcp --api url`; remembers the negotiated protocol revision,
// transport errors (anything on standard output that is not protocol) and the server's stderr.
async function connect(api) {
  const transport = new StdioClientTransport({
    command: derevuBin,
    args: ['mcp', '--api', api],
    env: childEnv,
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

  test('initialize agrees to the revision the SDK leads with, and names the server', () => {
    assert.equal(LATEST_PROTOCOL_VERSION, '2025-11-25');
    assert.equal(session.revision, LATEST_PROTOCOL_VERSION);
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
      ['search', { keyword: '100nF >=25V', basicOnly: true, quantity: 500, sort: 'price' },
        { action: 'search', keyword: '100nF >=25V', limit: 10, inStockOnly: false, libraryTypes: ['Basic', 'Preferred'], quantity: 500, sort: 'price' }],
      ['alternatives', { partNumber: 'C25744', quantity: 100 },
        { action: 'alternatives', partNumber: 'C25744', limit: 10, inStockOnly: false, quantity: 100 }],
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

  test('arguments that do not fit are a tool error; an unknown tool is a JSON-RPC error', async () => {
    const before = backend.bodies.length;
    for (const args of [{ limit: 3 }, { keyword: '' }, { keyword: '  ' }]) {
      const result = await session.client.callTool({ name: 'search', arguments: args });
      assert.equal(result.isError, true, JSON.stringify(args));
      assert.deepEqual(result.content, [{ type: 'text', text: 'Invalid arguments for tool search: keyword: required' }]);
    }
    assert.equal(backend.bodies.length, before);
    await assert.rejects(session.client.callTool({ name: 'nope', arguments: {} }), (e) => e.code === -32602);
  });

  test('an unknown category is a tool error naming the closest', async () => {
    const result = await session.client.callTool({ name: 'list', arguments: { category: 'Resistrs' } });
    assert.equal(result.isError, true);
    assert.equal(result.content[0].text,
      'Unknown category "Resistrs". The closest: "Resistors", "Power Management ICs" (the categories tool lists them all).');
    const empty = await session.client.callTool({ name: 'list', arguments: { category: 'Resistors', subcategory: 'Chip Resistr' } });
    assert.match(empty.content[0].text, /^Unknown subcategory "Chip Resistr" of "Resistors". The closest: "Chip Resistor - Surface Mount"/);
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

    const alternatives = structured(await session.client.callTool({
      name: 'alternatives', arguments: { partNumber: 'C25804', quantity: 100 },
    }));
    assert.equal(alternatives.part.mouser_pn, 'C25804');
    assert.ok(Array.isArray(alternatives.components));
    assert.ok(alternatives.components.every((c) => c.package === alternatives.part.package && c.order));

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
    assert.deepEqual(bom.lines.map((l) => [l.state, l.part?.mouser_pn ?? null]), [['ok', 'C14663'], ['ok', 'C6186']]);
    assert.deepEqual(bom.skipped.map((s) => [s.designators, s.reason]), [[['H1'], 'a mounting hole']]);
    assert.equal(bom.totals.not_found, 0);

    // The BOM file's text, and the JLCPCB BOM back.
    const text = structured(await session.client.callTool({
      name: 'bom_check',
      arguments: { bom: 'Reference,Value,Footprint\n"C1-C2",100n,C_0603_1608Metric\n', format: 'jlcpcb' },
    }));
    assert.deepEqual(text.lines[0].designators, ['C1', 'C2']);
    assert.equal(text.jlcpcb_bom, 'Comment,Designator,Footprint,LCSC Part #\n"100n","C1,C2","C_0603_1608Metric","C14663"\n');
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
