// Both protocol eras spoken to `derevu mcp` line by line, as written in the revisions' texts: the
// `initialize` handshake for each 2025 revision, and the stateless 2026-07-28 exchange (discovery,
// the tool list, a call of every tool, an unsupported version, both eras in one process,
// cancellation). Every stateless answer is checked against the revision's schema, pinned in
// fixtures/, and every structured result against its tool's output schema.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';
import { FakeBackend, LineClient, TOOLS, here, until } from './support.mjs';

const MODERN = '2026-07-28';
const ajv = new (Ajv2020.default ?? Ajv2020)({ strict: false, allErrors: true });
(addFormats.default ?? addFormats)(ajv);
ajv.addSchema(JSON.parse(fs.readFileSync(path.join(here, 'fixtures', 'schema-2026-07-28.json'), 'utf8')), 'mcp');

// The message fits the definition `name` of the pinned schema.
function fits(name, message) {
  const validate = ajv.getSchema(`mcp#/$defs/${name}`);
  assert.ok(validate, `no definition ${name}`);
  assert.ok(validate(message), `${name}: ${ajv.errorsText(validate.errors)}\n${JSON.stringify(message).slice(0, 2000)}`);
}

const meta = (version = MODERN) => ({
  'io.modelcontextprotocol/protocolVersion': version,
  'io.modelcontextprotocol/clientInfo': { name: 'derevu-tests', version: '1.0.0' },
  'io.modelcontextprotocol/clientCapabilities': {},
});
let nextId = 1;
const modern = (method, params = {}, version = MODERN) =>
  ({ jsonrpc: '2.0', id: nextId++, method, params: { ...params, _meta: meta(version) } });
const legacy = (method, params = {}) => ({ jsonrpc: '2.0', id: nextId++, method, params });
const initialize = (revision) =>
  legacy('initialize', { protocolVersion: revision, capabilities: {}, clientInfo: { name: 'derevu-tests', version: '1.0.0' } });

const CALLS = {
  search: { keyword: '100nF 0402 >=25V', basicOnly: true, quantity: 500, sort: 'price' },
  category_search: { keyword: '10k', category: 'Resistors' },
  list: { category: 'Resistors', subcategory: 'Chip Resistor - Surface Mount', limit: 2 },
  categories: {},
  part: { partNumber: 'C2004182' },
  alternatives: { partNumber: 'C25744', basicOnly: true },
  bom_check: { lines: [{ designators: 'R1,R2', value: '10k', footprint: 'R_0603_1608Metric' }, { designators: ['U1'], lcsc: 'C2004182' }] },
};

describe('derevu mcp in both eras', () => {
  const backend = new FakeBackend();
  let client;
  before(async () => {
    await backend.start();
    client = new LineClient(backend.url);
  });
  after(async () => {
    await client?.close();
    await backend.stop();
  });

  test('initialize agrees to each 2025 revision, and to the newest for any other', async () => {
    for (const [asked, agreed] of [
      ['2025-11-25', '2025-11-25'], ['2025-06-18', '2025-06-18'], ['2025-03-26', '2025-03-26'],
      ['2024-11-05', '2025-11-25'], ['2026-07-28', '2025-11-25'],
    ]) {
      const answer = await client.request(initialize(asked));
      assert.equal(answer.result.protocolVersion, agreed, asked);
      assert.equal(answer.result.serverInfo.name, 'derevu');
    }
  });

  test('the 2025-03-26 handshake gets the tool list of its revision', async () => {
    await client.request(initialize('2025-03-26'));
    const { result } = await client.request(legacy('tools/list'));
    assert.deepEqual(result.tools.map((t) => t.name), TOOLS);
    assert.ok(result.tools.every((t) => !('outputSchema' in t) && !('title' in t) && t.annotations.title));
    const call = await client.request(legacy('tools/call', { name: 'part', arguments: { partNumber: 'C2004182' } }));
    assert.equal('structuredContent' in call.result, false);
    assert.deepEqual(JSON.parse(call.result.content[0].text).components[0].mpn, 'LM317DCYR');
  });

  test('discovery, as the stdio probe asks it', async () => {
    const answer = await client.request(modern('server/discover'));
    fits('DiscoverResultResponse', answer);
    const { result } = answer;
    assert.equal(result.resultType, 'complete');
    assert.deepEqual(result.supportedVersions, [MODERN, '2025-11-25', '2025-06-18', '2025-03-26']);
    assert.ok(result.capabilities.tools);
    assert.ok(result.ttlMs > 0);
    assert.equal(result.cacheScope, 'public');
    assert.equal(result._meta['io.modelcontextprotocol/serverInfo'].name, 'derevu');
    assert.match(result.instructions, /JLCPCB/);
  });

  let tools;
  test('the tool list, with caching hints', async () => {
    const answer = await client.request(modern('tools/list'));
    fits('ListToolsResultResponse', answer);
    tools = answer.result.tools;
    assert.deepEqual(tools.map((t) => t.name), TOOLS);
    assert.equal(answer.result.resultType, 'complete');
    assert.ok(answer.result.ttlMs > 0);
    assert.equal(answer.result.cacheScope, 'public');
    for (const tool of tools) {
      // Each schema is one the validator takes as 2020-12 JSON Schema.
      ajv.compile(tool.inputSchema);
      ajv.compile(tool.outputSchema);
    }
  });

  test('a call of every tool, each answer fitting its output schema', async () => {
    for (const tool of tools) {
      const before = backend.bodies.length;
      const answer = await client.request(modern('tools/call', { name: tool.name, arguments: CALLS[tool.name] }));
      fits('CallToolResultResponse', answer);
      const { result } = answer;
      assert.equal(result.resultType, 'complete', tool.name);
      assert.equal(result.isError, false, `${tool.name}: ${JSON.stringify(result.content)}`);
      assert.ok(ajv.validate(tool.outputSchema, result.structuredContent), `${tool.name}: ${ajv.errorsText()}`);
      assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
      assert.ok(backend.bodies.length > before, tool.name);
    }
  });

  test('tool errors in the stateless era', async () => {
    const cases = [
      [{ name: 'search', arguments: {} }, 'Invalid arguments for tool search: keyword: required'],
      [{ name: 'search', arguments: { keyword: '' } }, 'Invalid arguments for tool search: keyword: required'],
      [{ name: 'list', arguments: { category: 'Resistrs' } },
        'Unknown category "Resistrs". The closest: "Resistors", "Power Management ICs" (the categories tool lists them all).'],
      [{ name: 'part', arguments: { partNumber: 'C1' } }, 'no part C1 at the fake'],
    ];
    for (const [params, text] of cases) {
      const answer = await client.request(modern('tools/call', params));
      fits('CallToolResultResponse', answer);
      assert.equal(answer.result.isError, true);
      assert.deepEqual(answer.result.content, [{ type: 'text', text }]);
    }
  });

  test('an unsupported version, and requests that cannot be served', async () => {
    for (const version of ['1900-01-01', '2025-06-18']) {
      const answer = await client.request(modern('tools/list', {}, version));
      fits('UnsupportedProtocolVersionError', answer);
      assert.equal(answer.error.code, -32022);
      assert.equal(answer.error.data.requested, version);
      assert.deepEqual(answer.error.data.supported, [MODERN, '2025-11-25', '2025-06-18', '2025-03-26']);
    }
    const malformed = [
      [{ jsonrpc: '2.0', id: nextId++, method: 'server/discover', params: { _meta: { 'io.modelcontextprotocol/protocolVersion': MODERN } } }, -32602],
      [modern('tools/call', { name: 'nope', arguments: {} }), -32602],
      [modern('ping'), -32601],
    ];
    for (const [message, code] of malformed) {
      const answer = await client.request(message);
      fits('JSONRPCErrorResponse', answer);
      assert.equal(answer.error.code, code, JSON.stringify(message));
    }
  });

  test('both eras in one process', async () => {
    const handshake = await client.request(initialize('2025-06-18'));
    assert.equal(handshake.result.protocolVersion, '2025-06-18');
    const stateless = await client.request(modern('tools/call', { name: 'part', arguments: { partNumber: 'C2004182' } }));
    fits('CallToolResultResponse', stateless);
    const handshaken = await client.request(legacy('tools/call', { name: 'part', arguments: { partNumber: 'C2004182' } }));
    assert.equal('resultType' in handshaken.result, false);
    assert.deepEqual(handshaken.result.structuredContent, stateless.result.structuredContent);
    assert.deepEqual(await client.request({ ...legacy('ping') }).then((a) => a.result), {});
    fits('ListToolsResultResponse', await client.request(modern('tools/list')));
  });

  test('a cancelled request gets no answer, and a cancelled BOM check stops asking the backend', async (t) => {
    // A request still queued behind a running one is dropped.
    backend.hold = true;
    const running = modern('tools/call', { name: 'part', arguments: { partNumber: 'C2004182' } });
    const queued = modern('tools/list');
    const runningAnswer = client.request(running);
    await until(() => backend.held.length === 1, 'the running call to reach the backend');
    await client.send(queued);
    await client.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: queued.id, reason: 'test' } });
    backend.release();
    fits('CallToolResultResponse', await runningAnswer);
    const after = await client.request(modern('server/discover'));
    assert.equal(after.result.resultType, 'complete');
    assert.equal(client.answered(queued.id), false);

    // A running BOM check learns of its cancellation at its next request to the backend.
    const lines = Array.from({ length: 40 }, (_, i) => ({ designators: `R${i + 1}`, lcsc: 'C25804' }));
    const asked = backend.bodies.length;
    backend.hold = true;
    const bom = modern('tools/call', { name: 'bom_check', arguments: { lines } });
    client.send(bom);
    await until(() => backend.held.length > 0, 'the BOM check to reach the backend');
    await client.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: bom.id } });
    backend.release();
    const ping = await client.request(legacy('ping'));
    assert.deepEqual(ping.result, {});
    assert.equal(client.answered(bom.id), false);
    const sent = backend.bodies.length - asked;
    t.diagnostic(`the cancelled BOM check sent ${sent} requests for ${lines.length} lines`);
    assert.ok(sent < lines.length, `${sent} requests for ${lines.length} lines`);
  });

  test('nothing but protocol on standard output', () => {
    for (const m of client.messages) assert.equal(m.jsonrpc, '2.0');
  });
});
