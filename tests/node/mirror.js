#!/usr/bin/env node
// The caller's terminal for the mirror tests: an @xterm/headless emulator of
// 80x24 that listens for the door (a `tcp:` binding), is fed every byte the
// door sends (CP437 bytes shown as their Unicode glyphs) and, on command,
// prints each cell as the PC would hold it: the CP437 byte, the foreground
// colour 0-15 and background colour 0-7 in the PC's colour order, and blink.
//
// Two emulators read the same bytes: "vt" is the terminal as it stands, a
// VT-style one on which ESC[2J clears without moving the cursor; "bbs" also
// puts the cursor home after every ESC[2J, as ANSI.SYS and the ANSI-BBS
// terminals that callers dial in with do.
//
// Arguments: --listen PORT   (0 picks a free port, told as "PORT n")
//
// Commands, one per line on standard input (strings in JSON):
//   send "text"          type the bytes at the caller's keyboard: "SENT"
//   wait "text" MS       until the screen shows text: "OK" or "TIMEOUT"
//   waitraw "text" MS    the same over the raw bytes received
//   waitclosed MS        until the door has closed the line and every byte
//                        received has reached the screen: "OK" or "TIMEOUT"
//   cells vt|bbs         24 lines "ROW n " + 80 cells of 5 hex digits each
//                        (character byte 2, foreground 1, background 1,
//                        blink 1), then "END"
//   hangup               close the line and end
// Events: "CONNECTED" once the door is on the line, "CLOSED" at its EOF.
'use strict';

const net = require('net');
const readline = require('readline');
const { Terminal } = require('@xterm/headless');
const { UNICODE_TO_CP437, cp437ToString } = require('./cp437');

// A glyph back to its CP437 byte; an untouched cell is a blank, and a glyph
// outside the code page shows as 00h so that the comparison fails on it.
function glyphToCp437(chars) {
  if (chars === '') return 0x20;
  if (chars.length === 1 && chars.charCodeAt(0) >= 0x20 && chars.charCodeAt(0) < 0x7f) {
    return chars.charCodeAt(0);
  }
  const b = UNICODE_TO_CP437.get(chars);
  return b === undefined ? 0x00 : b;
}

// ANSI colour order (black red green yellow blue magenta cyan white) to the
// PC's (black blue green cyan red magenta brown light grey).
const ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7];

function pcColour(isDefault, isPalette, colour, defaultPc) {
  if (isDefault || !isPalette) return defaultPc;
  if (colour < 8) return ANSI_TO_PC[colour];
  if (colour < 16) return 8 + ANSI_TO_PC[colour - 8];
  return defaultPc;
}

function cellOf(cell) {
  const ch = glyphToCp437(cell.getChars());
  let fg = pcColour(cell.isFgDefault(), cell.isFgPalette(), cell.getFgColor(), 7);
  let bg = pcColour(cell.isBgDefault(), cell.isBgPalette(), cell.getBgColor(), 0);
  // Bold on one of the eight base colours is how the terminal holds the
  // bright colours that the door asks for with SGR 1.
  if (cell.isBold() && fg < 8) fg += 8;
  if (cell.isInverse()) [fg, bg] = [bg, fg];
  const blink = cell.isBlink() ? 1 : 0;
  return ch.toString(16).padStart(2, '0') + fg.toString(16) + (bg & 15).toString(16) + blink;
}

const args = process.argv.slice(2);
const listenAt = args.indexOf('--listen') >= 0 ? Number(args[args.indexOf('--listen') + 1]) : 0;

const term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
const bbsTerm = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
const ClearScreen = [0x1b, 0x5b, 0x32, 0x4a];  // ESC [ 2 J
let clearMatched = 0;
const received = [];
const pendingWrites = [];
let writeLine = null;
let closed = false;
let hangup = () => {};

function say(line) { process.stdout.write(line + '\n'); }

// The bytes for the "bbs" emulator: ESC[H after each ESC[2J. The match
// runs across chunks, since the line may cut a sequence anywhere.
function withHomeAfterClear(chunk) {
  const out = [];
  for (const b of chunk) {
    out.push(b);
    if (b === ClearScreen[clearMatched]) clearMatched++;
    else clearMatched = b === ClearScreen[0] ? 1 : 0;
    if (clearMatched === ClearScreen.length) {
      out.push(0x1b, 0x5b, 0x48);
      clearMatched = 0;
    }
  }
  return out;
}

function onBytes(chunk) {
  for (const b of chunk) received.push(b);
  pendingWrites.push(new Promise((resolve) => term.write(cp437ToString(chunk), resolve)));
  const bbsBytes = withHomeAfterClear(chunk);
  pendingWrites.push(new Promise((resolve) => bbsTerm.write(cp437ToString(bbsBytes), resolve)));
}

term.onData((d) => { if (writeLine) writeLine(Buffer.from(d, 'latin1')); });

const server = net.createServer((sock) => {
  server.close();
  sock.setNoDelay(true);
  writeLine = (b) => { if (!sock.destroyed) sock.write(b); };
  sock.on('data', onBytes);
  sock.on('end', () => { closed = true; say('CLOSED'); });
  sock.on('close', () => { if (!closed) { closed = true; say('CLOSED'); } });
  sock.on('error', () => {});
  hangup = () => sock.destroy();
  say('CONNECTED');
});
server.listen(listenAt, '127.0.0.1', () => say('PORT ' + server.address().port));

function screenText() {
  const buf = term.buffer.active;
  const rows = [];
  for (let y = 0; y < 24; y++) {
    const line = buf.getLine(buf.baseY + y);
    rows.push(line ? line.translateToString(true) : '');
  }
  return rows.join('\n');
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

function printCells(which) {
  const buf = (which === 'bbs' ? bbsTerm : term).buffer.active;
  const cell = buf.getNullCell();
  for (let y = 0; y < 24; y++) {
    const line = buf.getLine(buf.baseY + y);
    let row = '';
    for (let x = 0; x < 80; x++) {
      row += line && line.getCell(x, cell) ? cellOf(cell) : '20700';
    }
    say('ROW ' + (y + 1) + ' ' + row);
  }
  say('END');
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
      if (writeLine) writeLine(Buffer.from(JSON.parse(rest), 'latin1'));
      say('SENT');
    } else if (cmd === 'wait' || cmd === 'waitraw') {
      const m = rest.match(/^(".*")\s+(\d+)$/);
      const text = JSON.parse(m[1]);
      const ok = await waitFor(() => cmd === 'wait'
        ? screenText().includes(text)
        : Buffer.from(received).toString('latin1').includes(text), Number(m[2]));
      say(ok ? 'OK' : 'TIMEOUT');
    } else if (cmd === 'waitclosed') {
      say(await waitFor(() => closed, Number(rest)) ? 'OK' : 'TIMEOUT');
    } else if (cmd === 'cells') {
      await settled();
      printCells(rest);
    } else if (cmd === 'hangup') {
      hangup();
      setTimeout(() => process.exit(0), 50);
      return;
    }
  }
  busy = false;
}
