// The caller's side of a web call: asks for a name, opens the WebSocket
// (websocketd starts one door for it), sends the name as an RLogin
// hand-shake so that the call is met as a board's call is, and then joins
// the door's byte stream to an 80x25 xterm.js terminal. Says when the call
// has ended.
(function () {
  'use strict';
  const form = document.getElementById('call');
  const nameField = document.getElementById('name');
  const status = document.getElementById('status');
  const screen = document.getElementById('terminal');

  // The font must have the block and line-drawing glyphs of the door's art.
  const term = new Terminal({
    cols: 80,
    rows: 25,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", monospace',
    fontSize: 16,
    cursorBlink: false,
    convertEol: false,
    scrollback: 0,
    // The PC's own sixteen colours, as the door's art was drawn for them.
    theme: {
      background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa',
      black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
      blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
      brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
      brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
    },
  });
  window.ghoulrunTerminal = term;  // for the page's own tests

  // The RLogin hand-shake: an empty field, the user name twice (client and
  // server user), the terminal and its speed, each ended by NUL.
  function handshake(name) {
    const text = '\0' + name + '\0' + name + '\0' + 'xterm/38400' + '\0';
    return new TextEncoder().encode(text);
  }

  function say(text) {
    status.textContent = text;
    document.body.dataset.call = text;
  }

  form.addEventListener('submit', function (event) {
    event.preventDefault();
    const name = nameField.value.trim();
    if (name === '') return;
    form.hidden = true;
    screen.hidden = false;
    term.open(screen);
    term.focus();
    say('Connecting...');
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(scheme + '//' + location.host + '/door');
    socket.binaryType = 'arraybuffer';
    socket.addEventListener('open', function () {
      socket.send(handshake(name));
      // The door's bytes come through the attach addon; the keys go back
      // as binary frames (websocketd ends each text frame with a newline).
      term.loadAddon(new AttachAddon.AttachAddon(socket, { bidirectional: false }));
      const encoder = new TextEncoder();
      term.onData(function (data) {
        if (socket.readyState === WebSocket.OPEN) socket.send(encoder.encode(data));
      });
      term.onBinary(function (data) {
        if (socket.readyState !== WebSocket.OPEN) return;
        const bytes = new Uint8Array(data.length);
        for (let i = 0; i < data.length; i++) bytes[i] = data.charCodeAt(i) & 0xff;
        socket.send(bytes);
      });
      say('Connected. The cursor keys move you, the space bar fires.');
    });
    socket.addEventListener('close', function () {
      say('The call has ended. Reload the page to play again.');
      term.options.disableStdin = true;
    });
    socket.addEventListener('error', function () {
      say('The door cannot be reached.');
    });
  });
}());
