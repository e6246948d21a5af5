// SPDX-License-Identifier: MIT
// The page: xterm.js at 80 x 25 on a WebSocket to /apply, binary frames both
// ways, and a status line outside the terminal.  Line by line (?mode=line)
// asks the server for talapply's line mode and turns on xterm.js's screen
// reader mode; its help replaces the full screen's, and the terminal's
// input is labelled with the question asked.  Tab and Shift+Tab are the
// page's, never the form's, so focus always leaves the terminal.
//
// A dropped link comes back: the server's one text message, "token T", is
// kept in sessionStorage (never in the URL); a page that has one opens its
// WebSocket with ?resume=1 and sends "resume T" first, and gets its form
// back while the server holds it.  A form that ended forgets its token.
(function () {
  "use strict";

  const status = document.getElementById("status");
  const lineMode = new URLSearchParams(location.search).get("mode") === "line";
  const TOKEN_KEY = "talweb.token";
  const RETRY_FOR_MS = 120000;  // how long a lost link is tried again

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

  function token() {
    try {
      return sessionStorage.getItem(TOKEN_KEY);
    } catch (e) {
      return null;  // storage refused: the form cannot come back
    }
  }

  function keepToken(value) {
    try {
      if (value) sessionStorage.setItem(TOKEN_KEY, value);
      else sessionStorage.removeItem(TOKEN_KEY);
    } catch (e) {
      // as above
    }
  }

  // In line mode the terminal's input is named by the question on the
  // cursor's line.
  function labelInput(term) {
    const buffer = term.buffer.active;
    const line = buffer.getLine(buffer.baseY + buffer.cursorY);
    const question = line ? line.translateToString(true).trim() : "";
    if (term.textarea && question) term.textarea.setAttribute("aria-label", question);
  }

  // Whether the terminal holds a whole screen: text on at least 20 of its
  // 25 rows (every screen of the form has it; a probe or a clear has not).
  function fullFrame(term) {
    const buffer = term.buffer.active;
    let rows = 0;
    for (let y = 0; y < term.rows; y++) {
      const line = buffer.getLine(buffer.viewportY + y);
      if (line && line.translateToString(true).trim()) rows++;
    }
    return rows >= 20;
  }

  function useWebgl(term) {
    try {
      const webgl = new WebglAddon.WebglAddon();
      webgl.onContextLoss(() => {
        webgl.dispose();
        window.talweb.renderer = "dom";
      });
      term.loadAddon(webgl);
      window.talweb.renderer = "webgl";
    } catch (e) {
      // the DOM renderer goes on drawing
    }
    performance.mark("talweb-webgl");
  }

  // The terminal, once made, and whether its first whole screen is drawn.
  const screen = { term: null, drawn: false };

  function draw(bytes) {
    const term = screen.term;
    term.write(bytes, () => {
      if (!screen.drawn && !lineMode && fullFrame(term)) {
        screen.drawn = true;
        // Marked once the frame is drawn (the renderer draws in the
        // animation frame asked for with this write).  The WebGL renderer
        // takes over after it: making its context is the slowest step of
        // the page's start.
        requestAnimationFrame(() => {
          performance.mark("talweb-first-frame");
          setTimeout(() => useWebgl(term), 0);
        });
      }
      if (lineMode) labelInput(term);
    });
  }

  function connect(lostSince) {
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    const resume = token();
    const query = [lineMode ? "mode=line" : "", resume ? "resume=1" : ""].filter((q) => q).join("&");
    const ws = new WebSocket(scheme + location.host + "/apply" + (query ? "?" + query : ""));
    ws.binaryType = "arraybuffer";
    let opened = false;

    ws.onopen = () => {
      opened = true;
      performance.mark("talweb-open");
      if (resume) ws.send("resume " + resume);
      show("the form is open", "open");
      if (screen.term) screen.term.focus();
    };
    ws.onmessage = (event) => {
      if (typeof event.data === "string") {
        const m = /^token ([0-9a-f]+)$/.exec(event.data);
        if (m) keepToken(m[1]);
        return;
      }
      draw(new Uint8Array(event.data));
    };
    ws.onclose = (event) => {
      window.talweb.closed = { code: event.code, reason: event.reason };
      window.talweb.send = null;
      const lost = opened && event.code !== 1000 && event.code !== 1009;
      const since = lostSince || Date.now();
      if (lost && token() && Date.now() - since < RETRY_FOR_MS) {
        show("the connection was lost; reconnecting…", "connecting");
        setTimeout(() => {
          if (screen.term) screen.term.reset();
          connect(since);
        }, 1000);
        return;
      }
      if (opened && !lost) keepToken(null);
      if (!opened) {
        explainRefusal();
      } else {
        show(ended(event), "closed");
      }
    };
    window.talweb.send = (bytes) => { if (ws.readyState === WebSocket.OPEN) ws.send(bytes); };
  }

  async function start() {
    // What the page's own tests read.
    window.talweb = { term: null, renderer: null, closed: null, send: null };
    try {
      await document.fonts.load('16px "Terminus"');
    } catch (e) {
      // the fallback monospace font serves
    }
    performance.mark("talweb-font");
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
    // Tab and Shift+Tab move the page's focus; the form takes neither.
    term.attachCustomKeyEventHandler((e) => e.key !== "Tab");
    if (lineMode) {
      document.getElementById("help-screen").hidden = true;
      document.getElementById("help-line").hidden = false;
    }
    performance.mark("talweb-terminal");
    // Typed text as UTF-8; the few binary reports as their bytes.
    const encoder = new TextEncoder();
    const send = (bytes) => { if (window.talweb.send) window.talweb.send(bytes); };
    term.onData((text) => send(encoder.encode(text)));
    term.onBinary((text) => send(Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff)));
    window.talweb.renderer = "dom";
    screen.term = term;
    window.talweb.term = term;
    connect(0);
  }

  start();
}());
