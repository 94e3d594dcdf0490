// Runs the real server binary on a free loopback port and talks plain HTTP to
// it. Every wait is bounded.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One request; `localAddress` picks the client address the server sees.
export function request(port, { method = 'GET', path: target = '/', headers = {}, body, localAddress } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port, method, path: target, headers, localAddress, timeout: 15000, agent: false },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () =>
          resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
        res.on('error', reject);
      },
    );
    req.on('timeout', () => req.destroy(new Error(`request ${target} timed out`)));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

export class Server {
  constructor(binary, musicDir, dataDir) {
    this.binary = binary;
    this.musicDir = musicDir;
    this.dataDir = dataDir;
    this.log = '';
    this.exit = null;
  }

  async start() {
    this.port = await freePort();
    const env = Object.fromEntries(
      Object.entries(process.env).filter(([k]) => !k.startsWith('ZEREZODIZE_')));
    env.ZEREZODIZE_LISTEN = `127.0.0.1:${this.port}`;
    env.ZEREZODIZE_MUSIC_DIR = this.musicDir;
    env.ZEREZODIZE_DATA_DIR = this.dataDir;
    this.proc = spawn(this.binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    this.exited = new Promise((resolve) => {
      this.proc.on('exit', (code, signal) => {
        this.exit = { code, signal };
        resolve(this.exit);
      });
    });
    this.proc.stderr.on('data', (d) => { this.log += d; });
    // A runner that ends early must not leave the server behind.
    process.once('exit', () => this.kill());

    const until = Date.now() + 15000;
    while (Date.now() < until) {
      if (this.exit) throw new Error(`server ended at start-up: ${JSON.stringify(this.exit)}\n${this.log}`);
      try {
        const r = await request(this.port, { path: '/healthz' });
        if (r.status === 200) return JSON.parse(r.body.toString());
      } catch {
        // not listening yet
      }
      await sleep(50);
    }
    throw new Error(`server did not answer within 15 s\n${this.log}`);
  }

  get url() {
    return `http://127.0.0.1:${this.port}`;
  }

  // Creates the one account with the code the server wrote at first start.
  async setup(username, password) {
    const code = fs.readFileSync(path.join(this.dataDir, 'setup-code'), 'utf8').trim();
    const r = await request(this.port, {
      method: 'POST',
      path: '/api/v1/setup',
      headers: { 'Content-Type': 'application/json', 'X-ZerezOdize-Request': '1' },
      body: JSON.stringify({ code, username, password }),
    });
    if (r.status !== 200) throw new Error(`setup answered ${r.status}: ${r.body}`);
    this.cookie = String(r.headers['set-cookie']?.[0] ?? '').split(';')[0];
    return JSON.parse(r.body.toString());
  }

  // SIGTERM, then the exit status; SIGKILL and null when it hangs.
  async stop(limitMs = 20000) {
    if (this.exit) return this.exit;
    this.proc.kill('SIGTERM');
    let timer;
    const timeout = new Promise((resolve) => {
      timer = setTimeout(() => resolve(null), limitMs);
    });
    const result = await Promise.race([this.exited, timeout]);
    clearTimeout(timer);
    if (!result) {
      this.proc.kill('SIGKILL');
      await this.exited;
      return null;
    }
    return result;
  }

  kill() {
    if (this.proc && !this.exit) this.proc.kill('SIGKILL');
  }
}

// Polls `probe` until it gives a truthy value, at most `limitMs`.
export async function waitFor(what, probe, limitMs = 30000) {
  const until = Date.now() + limitMs;
  let last;
  while (Date.now() < until) {
    last = await probe();
    if (last) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}
