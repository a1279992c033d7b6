// The backend is resolved for each tool call, as the query commands resolve it: `derevu mcp` started
// with no --api and no local backend answers with a tool error, and finds `derevu serve` on the
// local default port once it runs. Holds the fixed port 8774 (a `slow` test, run alone).
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const fromRoot = (p) => (path.isAbsolute(p) ? p : path.join(repoRoot, p));
const derevuBin = fromRoot(process.env.DEREVU_BIN || 'build/derevu');

function portIsFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

let serve;
let client;
after(async () => {
  await client?.close();
  serve?.kill('SIGTERM');
});

test('a backend that starts later is found by the next call', async () => {
  assert.ok(await portIsFree(8774), 'port 8774 is busy (another test run?); rerun when it is free');
  const transport = new StdioClientTransport({
    command: derevuBin,
    args: ['mcp'],
    env: { ASAN_OPTIONS: process.env.ASAN_OPTIONS || 'detect_leaks=0' },
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (d) => { stderr += d; });
  client = new Client({ name: 'derevu-tests', version: '1.0.0' });
  await client.connect(transport);

  const before = await client.callTool({ name: 'part', arguments: { partNumber: 'C8734' } });
  assert.equal(before.isError, true);
  assert.match(before.content[0].text, /^JLCPCB backend unreachable\./);
  assert.match(stderr, /WARN: No backend at http:\/\/127\.0\.0\.1:8774/);

  serve = spawn(derevuBin, ['serve'], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    let out = '';
    serve.stdout.on('data', (d) => {
      out += d;
      if (out.includes('(Ctrl-C to stop)')) resolve();
    });
    serve.on('exit', (code) => reject(new Error(`derevu serve ended with ${code}: ${out}`)));
  });

  const later = await client.callTool({ name: 'part', arguments: { partNumber: 'C8734' } });
  assert.equal(later.isError, false);
  assert.equal(later.structuredContent.components[0].mpn, 'STM32F103C8T6');
});
