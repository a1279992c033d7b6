// `derevu mcp` under the MCP Inspector's command-line client (from npm, pinned), in each protocol
// era the Inspector speaks: `legacy` (initialize), `auto` (server/discover first, initialize on a
// non-modern answer) and `modern` (2026-07-28 only). `--strict` reports every tool schema that is
// not portable to the strictest hosts; there must be none.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { FakeBackend, TOOLS, childEnv, derevuBin, here } from './support.mjs';

const inspectorBin = path.join(here, 'node_modules', '.bin', 'mcp-inspector');

// One run of the Inspector CLI on the server `derevu` of `config`; never throws on a non-zero exit.
function inspect(config, home, args) {
  return new Promise((resolve) => {
    execFile(inspectorBin, ['--cli', '--config', config, '--server', 'derevu', ...args], {
      timeout: 120000,
      maxBuffer: 16 * 1024 * 1024,
      env: { ...process.env, HOME: home, MCP_INSPECTOR_SECRET_STORE: 'memory', MCP_AUTO_OPEN_ENABLED: 'false' },
    }, (error, stdout, stderr) => resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr }));
  });
}

// The Inspector's portability findings in its stderr: "Warning: tool ..." and "Error: tool ..."
// lines, and the one-line count it prints without --strict.
const findings = (stderr) => stderr.split('\n').filter((l) => /^(Warning|Error): tool |^Schema portability:/.test(l));

describe('derevu mcp under the MCP Inspector CLI', () => {
  const backend = new FakeBackend();
  let home;
  const configs = {};
  before(async () => {
    await backend.start();
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'derevu-inspector-'));
    for (const era of ['legacy', 'auto', 'modern']) {
      configs[era] = path.join(home, `${era}.json`);
      fs.writeFileSync(configs[era], JSON.stringify({
        mcpServers: {
          derevu: { command: derevuBin, args: ['mcp', '--api', backend.url], env: childEnv, protocolEra: era },
        },
      }));
    }
  });
  after(async () => {
    await backend.stop();
    fs.rmSync(home, { recursive: true, force: true });
  });

  for (const era of ['legacy', 'auto', 'modern']) {
    test(`${era}: tools/list --strict finds nothing to report`, async () => {
      const run = await inspect(configs[era], home, ['--method', 'tools/list', '--strict', '--format', 'json']);
      assert.equal(run.code, 0, run.stderr);
      assert.deepEqual(findings(run.stderr), []);
      const out = JSON.parse(run.stdout);
      assert.equal(out.schemaFindings, undefined);
      assert.deepEqual(out.result.tools.map((t) => t.name), TOOLS);
    });

    test(`${era}: tools/call answers with structured content`, async () => {
      const calls = [
        ['search', { keyword: '100nF 0402 >=25V', basicOnly: true, quantity: 500, sort: 'price' }],
        ['bom_check', { lines: [{ designators: 'R1,R2', value: '10k', footprint: 'R_0603_1608Metric' }] }],
      ];
      for (const [name, args] of calls) {
        const run = await inspect(configs[era], home,
          ['--method', 'tools/call', '--tool-name', name, '--tool-args-json', JSON.stringify(args), '--format', 'json']);
        assert.equal(run.code, 0, `${name}: ${run.stderr}`);
        const { result } = JSON.parse(run.stdout);
        assert.equal(result.isError, false, name);
        assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent, name);
        // Only a stateless answer names the server in its _meta.
        assert.equal(result._meta?.['io.modelcontextprotocol/serverInfo']?.name, era === 'legacy' ? undefined : 'derevu', name);
      }
    });
  }

  test('an unknown category is a tool error the Inspector reports as one', async () => {
    const run = await inspect(configs.modern, home,
      ['--method', 'tools/call', '--tool-name', 'list', '--tool-args-json', '{"category":"Resistrs"}', '--format', 'json']);
    assert.equal(run.code, 5, run.stderr);
    const { result } = JSON.parse(run.stdout);
    assert.equal(result.isError, true);
    assert.match(result.content[0].text, /^Unknown category "Resistrs". The closest: "Resistors"/);
  });
});
