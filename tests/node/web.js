// The web page's caller: Debian's Chromium, headless, driven by
// puppeteer-core. Opens the page, gives a name, plays to the menu and a
// game with the cursor keys and the space bar, quits, and reads every
// screen from xterm.js's own buffer. Saves a screenshot at the intro.
//   node web.js URL SCREENSHOT NAME
//   node web.js URL - silent|flood   (a WebSocket of the page's own origin
//     that sends nothing, or a hand-shake and then a flood of bytes: what
//     came back, and whether and why the door closed it)
// Prints one JSON line: the steps reached, the intro's text, the cells
// that were not blank at the intro, the page's last word on the call.
'use strict';
const puppeteer = require('puppeteer-core');

const [url, screenshot, name] = process.argv.slice(2);
const rawMode = screenshot === '-' ? name : '';
const result = { steps: [], intro: '', nonBlankCells: 0, ended: '', error: '' };

(async () => {
  // Root needs --no-sandbox; nothing is downloaded: Debian's own browser.
  const args = ['--disable-gpu', '--no-first-run'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 840, height: 600 });
    await page.goto(url, { waitUntil: 'load' });
    if (rawMode) {
      // The browser's WebSocket, without the page's terminal.
      const raw = await page.evaluate((mode) => new Promise((resolve) => {
        const socket = new WebSocket(location.href.replace(/^http/, 'ws') + 'door');
        socket.binaryType = 'arraybuffer';
        let got = '';
        let sent = 0;
        socket.onmessage = (m) => { got += String.fromCharCode(...new Uint8Array(m.data)); };
        socket.onclose = () => resolve({ got, sent, closed: true });
        socket.onopen = () => {
          if (mode !== 'flood') return;
          socket.send(new TextEncoder().encode('\0flood\0flood\0ansi\0'));
          const junk = new Uint8Array(65536);
          for (let i = 0; i < junk.length; i++) junk[i] = (i * 7) & 0xff;
          for (let i = 0; i < 64; i++) { socket.send(junk); sent += junk.length; }
          // Then the caller goes away, as a closed tab does.
          setTimeout(() => socket.close(), 2000);
        };
        setTimeout(() => resolve({ got, sent, closed: false }), 30000);
      }), rawMode);
      result.raw = raw;
      result.steps.push(rawMode);
      return;
    }
    const screen = () => page.evaluate(() => {
      const buffer = window.ghoulrunTerminal.buffer.active;
      const rows = [];
      for (let y = 0; y < window.ghoulrunTerminal.rows; y++) {
        const line = buffer.getLine(buffer.viewportY + y);
        rows.push(line ? line.translateToString(true) : '');
      }
      return rows.join('\n');
    });
    const waitFor = async (text, step) => {
      const until = Date.now() + 20000;
      while (Date.now() < until) {
        if ((await screen()).includes(text)) {
          result.steps.push(step);
          return true;
        }
        await new Promise((r) => setTimeout(r, 50));
      }
      throw new Error('no "' + text + '" for ' + step + ':\n' + (await screen()));
    };
    // A key that comes while a screen is still being sent is taken by the
    // screen: a screen must be whole, and still for a moment, first.
    const settle = async () => {
      const until = Date.now() + 20000;
      for (let last = '', still = 0; still < 6 && Date.now() < until; await new Promise((r) => setTimeout(r, 50))) {
        const now = await screen();
        still = now === last ? still + 1 : 0;
        last = now;
      }
    };
    await page.type('#name', name);
    await page.click('button[type=submit]');
    await waitFor('press any key', 'intro');
    result.intro = await screen();
    result.nonBlankCells = await page.evaluate(() => {
      const buffer = window.ghoulrunTerminal.buffer.active;
      let count = 0;
      for (let y = 0; y < 25; y++) {
        const line = buffer.getLine(buffer.viewportY + y);
        for (let x = 0; line && x < 80; x++) {
          const cell = line.getCell(x);
          if (cell && cell.getChars() !== '' && cell.getChars() !== ' ') count++;
        }
      }
      return count;
    });
    await page.screenshot({ path: screenshot });
    await page.keyboard.press('Space');
    await waitFor('Choose your fate', 'menu');
    await page.keyboard.type('p');
    await waitFor('\u2580\u2580\u2580\u2580', 'game');
    await new Promise((r) => setTimeout(r, 800));
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Space');
    await page.keyboard.type('q');
    await waitFor('Ranking you...', 'ranked');
    await page.keyboard.press('Enter');
    // The menu's last row stood on the screen all through the game.
    const until = Date.now() + 20000;
    while ((await screen()).includes('Ranking you...') && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
    await waitFor('Choose your fate', 'menu again');
    await settle();
    await page.keyboard.type('h');
    await waitFor('[Any Key]', 'list');
    result.list = await screen();
    await settle();
    await page.keyboard.press('Enter');  // any key: back to the menu
    await settle();
    await waitFor('Choose your fate', 'menu at last');
    await page.keyboard.type('q');
    await page.waitForFunction(() => (document.body.dataset.call || '').includes('ended'), { timeout: 20000 });
    result.steps.push('ended');
    result.ended = await page.evaluate(() => document.getElementById('status').textContent);
  } catch (e) {
    result.error = String(e && e.message ? e.message : e);
  } finally {
    await browser.close();
    process.stdout.write(JSON.stringify(result) + '\n');
  }
})();
