#!/usr/bin/env node
// A recording's replay in a terminal emulator: what comes on standard input
// (a call's output as `asciinema cat` prints it, UTF-8) is written into an
// @xterm/headless emulator of 80x24, and its 24 rows are printed as the
// caller's terminal prints them ("ROW n: text"), then "END".
'use strict';

const { Terminal } = require('@xterm/headless');

const term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
const chunks = [];
process.stdin.on('data', (d) => chunks.push(d));
process.stdin.on('end', () => {
  const text = new TextDecoder('utf-8').decode(Buffer.concat(chunks));
  term.write(text, () => {
    const buffer = term.buffer.active;
    for (let y = 0; y < 24; y++) {
      const line = buffer.getLine(buffer.baseY + y);
      process.stdout.write('ROW ' + (y + 1) + ': ' + (line ? line.translateToString(true) : '') + '\n');
    }
    process.stdout.write('END\n');
  });
});
