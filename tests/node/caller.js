#!/usr/bin/env node
// The caller's terminal for the line tests: an @xterm/headless emulator of
// 80x24 fed with what the door sends (CP437 bytes shown as their glyphs, or
// UTF-8 decoded),
// answering the door's cursor-position request with the emulator's own
// report, and typing keys when the test says so.
//
// The line, one of:
//   --connect HOST:PORT   connect to the door (a `listen:` binding)
//   --listen PORT         wait for the door to connect (a `tcp:` binding);
//                         PORT 0 picks a free one, told as "PORT n"
//   --fd N                an inherited descriptor (a pty master)
//   --telnet              the line speaks telnet: IAC sequences are removed
//   --utf8                the terminal speaks UTF-8: what arrives is decoded
//                         as UTF-8 (not CP437), what is typed is sent so
//
// Commands, one per line on standard input (strings in JSON):
//   send "text"            type the bytes (\r for Enter)
//   wait "text" MS         until the screen shows text: "OK" or "TIMEOUT"
//   waitraw "text" MS      the same over the raw bytes received
//   screen                 "ROW n: text" for the 24 rows, then "END"
//   raw                    "RAW " + every byte received so far, base64
//   hangup                 close the line and end
// Events: "CONNECTED" once the line is up, "CLOSED" when the door hangs up.
'use strict';

const net = require('net');
const fs = require('fs');
const readline = require('readline');
const { Terminal } = require('@xterm/headless');
const { cp437ToString } = require('./cp437');

const args = process.argv.slice(2);
function option(name) {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
}
const telnet = args.includes('--telnet');
const utf8 = args.includes('--utf8');
const utf8Decoder = new TextDecoder('utf-8');

const term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
const received = [];
let writeLine = null;  // (Buffer) => void
let closed = false;
let telnetState = 0;   // 0 data, 1 after IAC, 2 option byte, 3 in SB, 4 IAC in SB
const pendingWrites = [];

function say(line) { process.stdout.write(line + '\n'); }

function stripTelnet(chunk) {
  if (!telnet) return chunk;
  const out = [];
  for (const b of chunk) {
    switch (telnetState) {
      case 0: if (b === 0xff) telnetState = 1; else out.push(b); break;
      case 1:
        if (b === 0xff) { out.push(0xff); telnetState = 0; }
        else if (b >= 0xfb && b <= 0xfe) telnetState = 2;
        else if (b === 0xfa) telnetState = 3;
        else telnetState = 0;
        break;
      case 2: telnetState = 0; break;
      case 3: if (b === 0xff) telnetState = 4; break;
      case 4: telnetState = b === 0xf0 ? 0 : 3; break;
    }
  }
  return Buffer.from(out);
}

function onBytes(chunk) {
  const data = stripTelnet(chunk);
  for (const b of data) received.push(b);
  const text = utf8 ? utf8Decoder.decode(data, { stream: true }) : cp437ToString(data);
  pendingWrites.push(new Promise((resolve) => term.write(text, resolve)));
}

// The emulator's own answers (the cursor-position report) go to the door.
term.onData((d) => { if (writeLine) writeLine(Buffer.from(d, 'latin1')); });

function screenText() {
  const buf = term.buffer.active;
  const rows = [];
  for (let y = 0; y < 24; y++) {
    const line = buf.getLine(buf.baseY + y);
    rows.push(line ? line.translateToString(true) : '');
  }
  return rows;
}

function lineClosed() {
  if (closed) return;
  closed = true;
  say('CLOSED');
}

function attachSocket(sock) {
  sock.setNoDelay(true);
  writeLine = (b) => { if (!sock.destroyed) sock.write(b); };
  sock.on('data', onBytes);
  sock.on('close', lineClosed);
  sock.on('error', () => {});
  hangup = () => sock.destroy();
  say('CONNECTED');
}

let hangup = () => {};

if (option('--connect')) {
  const [host, port] = option('--connect').split(':');
  const tryConnect = (attempt) => {
    const sock = net.connect(Number(port), host);
    sock.once('connect', () => attachSocket(sock));
    sock.once('error', () => {
      if (attempt < 100) setTimeout(() => tryConnect(attempt + 1), 50);
      else { say('CONNECT FAILED'); process.exit(2); }
    });
  };
  tryConnect(0);
} else if (option('--listen') !== undefined) {
  const server = net.createServer((sock) => { server.close(); attachSocket(sock); });
  server.listen(Number(option('--listen')), '127.0.0.1', () => say('PORT ' + server.address().port));
} else if (option('--fd') !== undefined) {
  const fd = Number(option('--fd'));
  writeLine = (b) => { try { fs.writeSync(fd, b); } catch (e) { lineClosed(); } };
  const readLoop = () => {
    fs.read(fd, Buffer.alloc(65536), 0, 65536, null, (err, n, buf) => {
      if (err || n === 0) { lineClosed(); return; }
      onBytes(buf.subarray(0, n));
      readLoop();
    });
  };
  readLoop();
  hangup = () => { try { fs.closeSync(fd); } catch (e) { /* already closed */ } };
  say('CONNECTED');
}

async function settled() {
  while (pendingWrites.length) await pendingWrites.shift();
}

async function waitFor(test, ms) {
  const end = Date.now() + ms;
  for (;;) {
    await settled();
    if (test()) return true;
    if (Date.now() >= end) return false;
    await new Promise((r) => setTimeout(r, 10));
  }
}

const rl = readline.createInterface({ input: process.stdin });
const queue = [];
let busy = false;
rl.on('line', (line) => { queue.push(line); run(); });
rl.on('close', () => { queue.push('hangup'); run(); });

async function run() {
  if (busy) return;
  busy = true;
  while (queue.length) {
    const line = queue.shift().trim();
    const space = line.indexOf(' ');
    const cmd = space < 0 ? line : line.slice(0, space);
    const rest = space < 0 ? '' : line.slice(space + 1);
    if (cmd === 'send') {
      if (writeLine) writeLine(Buffer.from(JSON.parse(rest), utf8 ? 'utf8' : 'latin1'));
      say('SENT');
    } else if (cmd === 'wait' || cmd === 'waitraw') {
      const m = rest.match(/^(".*")\s+(\d+)$/);
      const text = JSON.parse(m[1]);
      const ok = await waitFor(() => cmd === 'wait'
        ? screenText().join('\n').includes(text)
        : Buffer.from(received).toString('latin1').includes(text), Number(m[2]));
      say(ok ? 'OK' : 'TIMEOUT');
    } else if (cmd === 'screen') {
      await settled();
      screenText().forEach((r, i) => say('ROW ' + (i + 1) + ': ' + r));
      say('END');
    } else if (cmd === 'raw') {
      await settled();
      say('RAW ' + Buffer.from(received).toString('base64'));
    } else if (cmd === 'hangup') {
      hangup();
      setTimeout(() => process.exit(0), 50);
      return;
    }
  }
  busy = false;
}
