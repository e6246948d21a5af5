// SPDX-License-Identifier: MIT
// Drives the page in Debian's headless chromium through puppeteer-core, as
// a person would: keys typed into the page, the terminal's rows read from
// xterm.js.  Reads a plan (JSON) from the file named by its first
// argument and writes what it saw (JSON) on standard output:
//
//   {"url": ..., "chromium": "/usr/bin/chromium", "modules": NODE_MODULES_DIR,
//    "profile": DIR, "timeout": SECONDS, "steps": [STEP, ...]}
//
// STEP is one of (every wait is bounded by the plan's "timeout" seconds):
//   {"waitText": "musician"}          the terminal shows the text somewhere
//   {"waitCursor": [col, row]}        the cursor stands there (1-based)
//   {"waitSpan": [row, col, text]}    the text stands there
//   {"waitBg": [row, col, colour]}    the cell's background is that palette colour
//   {"waitState": "open"}             the status line's state (connecting, open, closed)
//   {"rows": NAME}                    keeps the rows, scrolled-off ones first, right-trimmed, as NAME
//   {"type": TEXT} / {"press": KEY}   keys, as puppeteer names them
//   {"chord": [KEY, ...]}             the keys held down in turn, then let go ("Shift", "Tab")
//   {"eval": NAME, "js": EXPR}        keeps the value of the expression, evaluated in the page, as evals.NAME
//   {"waitEval": EXPR}                the expression, evaluated in the page, is true
//   {"paste": TEXT}                   a paste into the terminal
//   {"screenshot": PATH}              a PNG of the page
//   {"reload": true}                  loads the page again, in the same browser
//   {"closeTab": true}                closes the tab (the page goes away; "tabClosedAt": ms since 1970)
//
// Output: {"rows": {NAME: [...]}, "evals": {NAME: value}, "status": TEXT, "state": ..., "renderer":
// ..., "screenReaderMode": ..., "closed": {code, reason} or null, "error":
// TEXT or null}.
import fs from "node:fs";
import { createRequire } from "node:module";

const plan = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
// puppeteer-core from the folder the plan names (its npm packages).
const puppeteer = createRequire(plan.modules + "/")("puppeteer-core");
const timeoutMs = (plan.timeout || 20) * 1000;
const out = { evals: {}, rows: {}, status: null, state: null, renderer: null, closed: null, error: null, console: [] };

const args = ["--headless=new", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--no-first-run",
  "--no-default-browser-check", "--disable-gpu-sandbox"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
args.push(...(plan.args || []));

const browser = await puppeteer.launch({
  executablePath: plan.chromium || "/usr/bin/chromium",
  args,
  userDataDir: plan.profile,
  defaultViewport: { width: 900, height: 700 },
});

async function until(page, fn, arg, what) {
  try {
    await page.waitForFunction(fn, { timeout: timeoutMs, polling: 20 }, arg);
  } catch (e) {
    throw new Error(`timed out waiting for ${what}`);
  }
}

async function rows(page) {
  return page.evaluate(() => {
    const b = window.talweb.term.buffer.active;
    const r = [];
    for (let y = 0; y < b.length; y++) r.push(b.getLine(y).translateToString(true));
    return r;
  });
}

let page;
try {
  page = await browser.newPage();
  page.on("console", (m) => out.console.push(m.text()));
  page.on("pageerror", (e) => out.console.push("page error: " + e.message));
  await page.goto(plan.url, { waitUntil: "load", timeout: timeoutMs });
  await until(page, () => window.talweb && window.talweb.term, null, "the terminal");
  for (const step of plan.steps) {
    if ("waitText" in step) {
      await until(page, (t) => {
        const b = window.talweb.term.buffer.active;
        for (let y = 0; y < 25; y++) if (b.getLine(b.viewportY + y).translateToString(true).includes(t)) return true;
        return false;
      }, step.waitText, `the text ${JSON.stringify(step.waitText)}`);
    } else if ("waitCursor" in step) {
      await until(page, ([c, r]) => {
        const b = window.talweb.term.buffer.active;
        return b.cursorX === c - 1 && b.cursorY === r - 1;
      }, step.waitCursor, `the cursor at ${step.waitCursor}`);
    } else if ("waitSpan" in step) {
      await until(page, ([r, c, t]) => {
        const b = window.talweb.term.buffer.active;
        return b.getLine(b.viewportY + r - 1).translateToString(false).substr(c - 1, t.length) === t;
      }, step.waitSpan, `the text ${JSON.stringify(step.waitSpan)}`);
    } else if ("waitBg" in step) {
      await until(page, ([r, c, colour]) => {
        const b = window.talweb.term.buffer.active;
        const cell = b.getLine(b.viewportY + r - 1).getCell(c - 1);
        return cell.isBgPalette() && cell.getBgColor() === colour;
      }, step.waitBg, `the background ${step.waitBg}`);
    } else if ("waitState" in step) {
      await until(page, (s) => document.getElementById("status").dataset.state === s, step.waitState,
        `the status ${step.waitState}`);
    } else if ("rows" in step) {
      out.rows[step.rows] = await rows(page);
    } else if ("type" in step) {
      await page.keyboard.type(step.type);
    } else if ("press" in step) {
      await page.keyboard.press(step.press);
    } else if ("chord" in step) {
      for (const k of step.chord) await page.keyboard.down(k);
      for (const k of [...step.chord].reverse()) await page.keyboard.up(k);
    } else if ("waitEval" in step) {
      // Polled from here: the page's policy allows no eval inside it.
      const deadline = Date.now() + timeoutMs;
      while (!(await page.evaluate(step.waitEval))) {
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${step.waitEval}`);
        await new Promise((r) => setTimeout(r, 20));
      }
    } else if ("eval" in step) {
      out.evals[step.eval] = await page.evaluate(step.js);
    } else if ("paste" in step) {
      await page.evaluate((t) => window.talweb.term.paste(t), step.paste);
    } else if ("reload" in step) {
      await page.reload({ waitUntil: "load", timeout: timeoutMs });
      await until(page, () => window.talweb && window.talweb.term, null, "the terminal");
    } else if ("screenshot" in step) {
      await page.screenshot({ path: step.screenshot });
    } else if ("closeTab" in step) {
      out.tabClosedAt = Date.now();
      await page.close();
      page = null;
      break;
    }
  }
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
}
if (page) {
  try {
    out.status = await page.$eval("#status", (e) => e.textContent);
    out.state = await page.$eval("#status", (e) => e.dataset.state);
    out.renderer = await page.evaluate(() => window.talweb && window.talweb.renderer);
    out.closed = await page.evaluate(() => window.talweb && window.talweb.closed);
    out.screenReaderMode = await page.evaluate(() => window.talweb && window.talweb.term.options.screenReaderMode);
    if (!out.rows.last) out.rows.last = await rows(page);
  } catch (e) {
    out.error = out.error || String(e);
  }
}
await browser.close();
process.stdout.write(JSON.stringify(out) + "\n");
