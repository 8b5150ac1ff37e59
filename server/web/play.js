// The web caller's terminal: xterm.js at 80 by 25 on a WebSocket to the
// server that served this page (the same host and path, ws: or wss: as the
// page came), subprotocol "binary". The stream inside is telnet, as web BBS
// terminals speak it: 0xFF doubled both ways, and the door's few options
// answered (echo and go-ahead suppression taken, the terminal type "ansi",
// the window size 80x25, everything else refused). The door's bytes are
// UTF-8 once the door's charset probe has found that this terminal draws
// UTF-8 (the door converts code page 437 art for it); the keys go as a BBS
// terminal sends them.
(function () {
  "use strict";
  var IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
  var ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31, BINARY = 0;

  var term = new Terminal({
    cols: 80, rows: 25, scrollback: 0, cursorBlink: true, allowProposedApi: false,
    fontFamily: "'DejaVu Sans Mono', 'Liberation Mono', monospace", fontSize: 16,
    theme: {
      background: "#000000", foreground: "#aaaaaa",
      black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
      blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
      brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55",
      brightYellow: "#ffff55", brightBlue: "#5555ff", brightMagenta: "#ff55ff",
      brightCyan: "#55ffff", brightWhite: "#ffffff"
    }
  });
  term.open(document.getElementById("screen"));
  window.quenderbyTerminal = term;  // for tests and the sysop's own scripts
  var state = document.getElementById("state");

  var url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host +
            location.pathname + location.search;
  var socket = new WebSocket(url, ["binary"]);
  socket.binaryType = "arraybuffer";
  var decoder = new TextDecoder("utf-8");

  function send(bytes) {
    if (socket.readyState === WebSocket.OPEN) socket.send(new Uint8Array(bytes));
  }

  // Keys: text as UTF-8 with 0xFF doubled; the BBS keys as ANSI-BBS
  // terminals send them.
  var keys = {
    ArrowUp: "\x1b[A", ArrowDown: "\x1b[B", ArrowRight: "\x1b[C", ArrowLeft: "\x1b[D",
    Home: "\x1b[H", End: "\x1b[K", Delete: "\x7f", Insert: "\x1b[@",
    PageUp: "\x1b[V", PageDown: "\x1b[U", Backspace: "\x08",
    F1: "\x1bOP", F2: "\x1bOQ", F3: "\x1bOR", F4: "\x1bOS"
  };
  term.attachCustomKeyEventHandler(function (event) {
    if (event.type !== "keydown" || event.ctrlKey || event.altKey || event.metaKey) return true;
    var sequence = keys[event.key];
    if (sequence === undefined) return true;
    sendText(sequence);
    event.preventDefault();
    return false;
  });
  var encoder = new TextEncoder();
  function sendText(text) {
    var bytes = encoder.encode(text), out = [];
    for (var i = 0; i < bytes.length; i++) {
      out.push(bytes[i]);
      if (bytes[i] === IAC) out.push(IAC);
    }
    send(out);
  }
  term.onData(sendText);

  // Telnet from the door: commands answered, data drawn.
  var mode = 0, verb = 0, sub = [];
  var agreed = {};
  function answer(v, option) {
    var key = v + ":" + option;
    if (agreed[key]) return;  // said once already: no loops
    agreed[key] = true;
    send([IAC, v, option]);
  }
  function command(v, option) {
    if (v === WILL) answer(option === ECHO || option === SGA || option === BINARY ? DO : DONT, option);
    else if (v === DO) {
      if (option === NAWS) {
        answer(WILL, NAWS);
        send([IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE]);
      } else {
        answer(option === TTYPE || option === SGA || option === BINARY ? WILL : WONT, option);
      }
    }
  }
  function subnegotiation() {
    if (sub[0] === TTYPE && sub[1] === 1) {
      var out = [IAC, SB, TTYPE, 0];
      "ansi".split("").forEach(function (c) { out.push(c.charCodeAt(0)); });
      out.push(IAC, SE);
      send(out);
    }
  }
  socket.onmessage = function (event) {
    var bytes = new Uint8Array(event.data), data = [];
    for (var i = 0; i < bytes.length; i++) {
      var b = bytes[i];
      switch (mode) {
        case 0: if (b === IAC) mode = 1; else data.push(b); break;
        case 1:
          if (b === IAC) { data.push(b); mode = 0; }
          else if (b >= WILL && b <= DONT) { verb = b; mode = 2; }
          else if (b === SB) { sub = []; mode = 3; }
          else mode = 0;
          break;
        case 2: command(verb, b); mode = 0; break;
        case 3: if (b === IAC) mode = 4; else if (sub.length < 64) sub.push(b); break;
        case 4:
          if (b === SE) { subnegotiation(); mode = 0; }
          else { if (sub.length < 64) sub.push(b); mode = 3; }
          break;
      }
    }
    if (data.length) term.write(decoder.decode(new Uint8Array(data), { stream: true }));
  };
  socket.onopen = function () { state.textContent = "connected"; term.focus(); };
  socket.onclose = function (event) {
    state.textContent = "call ended (" + event.code + (event.reason ? ": " + event.reason : "") + ")";
    window.quenderbyClosed = { code: event.code, reason: event.reason };
  };
})();
