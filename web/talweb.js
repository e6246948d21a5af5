// SPDX-License-Identifier: MIT
// The page: xterm.js at 80 x 25 on a WebSocket to /apply, binary frames both
// ways, and a status line outside the terminal.  Line by line (?mode=line)
// asks the server for talapply's line mode and turns on xterm.js's screen
// reader mode.
(function () {
  "use strict";

  const status = document.getElementById("status");
  const lineMode = new URLSearchParams(location.search).get("mode") === "line";

  // The sixteen colours of a VGA text screen.
  const VGA = {
    background: "#000000", foreground: "#aaaaaa", cursor: "#aaaaaa",
    black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
    blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
    brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55", brightYellow: "#ffff55",
    brightBlue: "#5555ff", brightMagenta: "#ff55ff", brightCyan: "#55ffff", brightWhite: "#ffffff",
  };

  // Why a WebSocket was refused, by the HTTP status the server gives.
  const REFUSALS = {
    403: "closed: the server does not accept a form opened from this page's address.",
    429: "closed: too many forms are open from your address. Close one, or try again in a few minutes.",
    503: "closed: all places are taken. Please try again in a few minutes.",
  };

  // How the form ended, by talapply's exit status.
  const ENDINGS = {
    0: "closed: the form has ended. Thank you!",
    1: "closed: the form could not save your application. Please tell the sysop.",
    3: "closed: the time ran out (no key for a long time). What was saved is kept.",
    129: "closed: the form was hung up.",
  };

  function show(text, state) {
    status.textContent = text;
    status.dataset.state = state;
  }

  async function explainRefusal() {
    try {
      const r = await fetch("/apply?origin=" + encodeURIComponent(location.origin), { cache: "no-store" });
      show(REFUSALS[r.status] || "closed: the connection failed (" + r.status + "). Reload the page to try again.",
           "closed");
    } catch (e) {
      show("closed: the server cannot be reached. Reload the page to try again.", "closed");
    }
  }

  function ended(event) {
    const m = /^status (\d+)$/.exec(event.reason || "");
    if (event.code === 1000 && m) {
      return ENDINGS[m[1]] || "closed: the form ended with status " + m[1] + ".";
    }
    if (event.code === 1009) return "closed: the browser sent more at once than the form takes.";
    return "closed: the connection was lost. Reload the page to start again.";
  }

  function connect(term) {
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    const ws = new WebSocket(scheme + location.host + "/apply" + (lineMode ? "?mode=line" : ""));
    ws.binaryType = "arraybuffer";
    let opened = false;
    const encoder = new TextEncoder();
    const send = (bytes) => { if (ws.readyState === WebSocket.OPEN) ws.send(bytes); };

    ws.onopen = () => {
      opened = true;
      show("the form is open", "open");
      term.focus();
    };
    ws.onmessage = (event) => {
      term.write(typeof event.data === "string" ? event.data : new Uint8Array(event.data));
    };
    ws.onclose = (event) => {
      if (!opened) {
        explainRefusal();
      } else {
        show(ended(event), "closed");
      }
      window.talweb.closed = { code: event.code, reason: event.reason };
    };
    // Typed text as UTF-8; the few binary reports as their bytes.
    term.onData((text) => send(encoder.encode(text)));
    term.onBinary((text) => send(Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff)));
  }

  async function start() {
    try {
      await document.fonts.load('16px "Terminus"');
    } catch (e) {
      // the fallback monospace font serves
    }
    const term = new Terminal({
      cols: 80,
      rows: 25,
      fontFamily: '"Terminus", monospace',
      fontSize: 16,
      scrollback: 50,  // the last screen scrolls up a row as talapply ends
      theme: VGA,
      screenReaderMode: lineMode,
      customGlyphs: true,
    });
    term.open(document.getElementById("terminal"));
    let renderer = "dom";
    if (!lineMode) {
      try {
        const webgl = new WebglAddon.WebglAddon();
        webgl.onContextLoss(() => webgl.dispose());
        term.loadAddon(webgl);
        renderer = "webgl";
      } catch (e) {
        // the DOM renderer draws instead
      }
    }
    // What the page's own tests read.
    window.talweb = { term: term, renderer: renderer, closed: null };
    connect(term);
  }

  start();
}());
