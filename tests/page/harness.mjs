// What every browser test needs: the local program started on a copy of a test workbook,
// Debian's chromium with a fresh profile, and a record of every request the page makes.
import { test } from 'node:test';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { AxeBuilder } from '@axe-core/playwright';

const here = path.dirname(fileURLToPath(import.meta.url));
const run = promisify(execFile);

export const LOCAL = process.env.GLIMRO_LOCAL;
export const FIXTURES = process.env.GLIMRO_FIXTURES;
const PYTHON = process.env.GLIMRO_PYTHON || '/usr/bin/python3';
// Screenshots, for a person to look at.
export const ARTIFACTS = process.env.GLIMRO_ARTIFACTS || path.join(here, 'artifacts');

// How long the program may take to write its session file, and to end when told to.
const START_LIMIT_MS = 10000;
const STOP_LIMIT_MS = 5000;

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// A tall picture, served in place of every outside picture the tests let through.
const PICTURE = '<svg xmlns="http://www.w3.org/2000/svg" width="240" height="720">' +
  '<rect width="240" height="720" fill="#7c9a8e"/><circle cx="120" cy="240" r="90" fill="#f6f1e1"/>' +
  '</svg>';

export function checkEnvironment() {
  assert.ok(LOCAL, 'GLIMRO_LOCAL must name the local program');
  assert.ok(FIXTURES, 'GLIMRO_FIXTURES must name the folder of the test workbooks');
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, limitMs, probe) {
  const until = Date.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// Replaces the workbook file in one step, as a new download would.
export async function replaceWorkbook(app, bytes) {
  const next = `${app.workbook}.next`;
  await fs.writeFile(next, bytes);
  await fs.rename(next, app.workbook);
}

// Writes a variant of the sample workbook (see workbook_variant.py) and returns its bytes.
export async function sampleVariant(app, ...changes) {
  const out = path.join(app.dir, `variant-${Date.now()}.xlsx`);
  await run(PYTHON, [path.join(here, 'workbook_variant.py'), path.join(FIXTURES, 'sample.xlsx'),
    out, ...changes]);
  return fs.readFile(out);
}

// Starts the local program on a copy of a fixture workbook, in a home of its own: a new one,
// or the home of an earlier run (home, the dir of the app it started) to start it again.
export async function startApp(workbook = 'sample.xlsx', { home = null } = {}) {
  const dir = home ?? await fs.mkdtemp(path.join(os.tmpdir(), 'glimro-page-'));
  const env = { ...process.env };
  for (const name of ['HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME',
    'XDG_STATE_HOME', 'XDG_RUNTIME_DIR']) {
    env[name] = path.join(dir, name.toLowerCase());
    await fs.mkdir(env[name], { mode: 0o700, recursive: true });
  }
  const book = path.join(dir, 'workbook.xlsx');
  await fs.copyFile(path.join(FIXTURES, workbook), book);
  const sessionFile = path.join(dir, 'session.json');
  const child = spawn(LOCAL, ['--workbook', book, '-no-browser', '-no-single-instance',
    '-session-file', sessionFile], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
  });
  let ended = null;
  exited.then((result) => { ended = result; });

  const session = await waitFor('the session file', START_LIMIT_MS, async () => {
    if (ended) throw new Error(`the program ended at start: ${JSON.stringify(ended)} ${stderr}`);
    try {
      return JSON.parse(await fs.readFile(sessionFile, 'utf8'));
    } catch {
      return null;
    }
  });
  assert.match(session.url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\/$/);

  return {
    dir, workbook: book, url: session.url, origin: new URL(session.url).origin, child, exited,
    running: () => ended === null,
    // Waits at most limitMs for the program to end by itself.
    async waitForExit(limitMs) {
      return Promise.race([exited, sleep(limitMs).then(() => null)]);
    },
    async stop() {
      if (ended) return;
      child.kill('SIGINT');
      if (await this.waitForExit(STOP_LIMIT_MS)) return;
      child.kill('SIGKILL');
      await exited;
    },
    async remove() {
      await this.stop();
      await fs.rm(dir, { recursive: true, force: true });
    },
  };
}

let shared = null;

// One chromium for the whole run, on a fresh profile of its own; every test gets new tabs.
async function browserContext() {
  if (!shared) {
    const profile = await fs.mkdtemp(path.join(os.tmpdir(), 'glimro-page-profile-'));
    shared = {
      profile,
      context: await chromium.launchPersistentContext(profile, {
        executablePath: '/usr/bin/chromium',
        headless: true,
        args: CHROMIUM_ARGS,
        locale: 'ja-JP',
        timezoneId: 'Asia/Tokyo',
      }),
    };
  }
  return shared.context;
}

export async function closeBrowser() {
  if (!shared) return;
  const { context, profile } = shared;
  shared = null;
  await context.close();
  await fs.rm(profile, { recursive: true, force: true });
}

// Runs in the page before anything else: keeps what the page hands to the beacon sender,
// which the browser sends on its own, out of sight of request events. Kept in the tab's
// session storage so that it survives reloads.
function beaconSpy() {
  const PlainBlob = window.Blob;
  const texts = new WeakMap();
  window.Blob = function Blob(parts, options) {
    const blob = new PlainBlob(parts, options);
    texts.set(blob, (parts ?? []).map(String).join(''));
    return blob;
  };
  const send = navigator.sendBeacon.bind(navigator);
  navigator.sendBeacon = (url, data) => {
    const queued = send(url, data);
    const sent = JSON.parse(sessionStorage.getItem('beacons') ?? '[]');
    sent.push({ url: new URL(url, location.href).href, type: data?.type ?? null, body: texts.get(data) ?? null, queued });
    sessionStorage.setItem('beacons', JSON.stringify(sent));
    return queued;
  };
}

// Opens a tab. Every request is recorded; a request that leaves 127.0.0.1 is refused, and
// it is a fault unless it is a picture from an https address. Pictures from Google hosts
// get a stand-in picture, all others fail to load.
export async function openBrowser(app, { width = 1280, height = 900 } = {}) {
  const context = await browserContext();
  const page = await context.newPage();
  await page.setViewportSize({ width, height });
  await page.addInitScript(beaconSpy);
  const requests = [];
  const outside = [];
  const errors = [];
  page.on('request', (request) => requests.push(request));
  page.on('pageerror', (error) => errors.push(error.message));
  await page.route((url) => url.hostname !== '127.0.0.1', async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    const picture = request.resourceType() === 'image' && url.protocol === 'https:';
    outside.push({ url: request.url(), type: request.resourceType(), picture,
      referer: await request.headerValue('referer') });
    if (picture && /(^|\.)google(usercontent)?\.com$/.test(url.hostname)) {
      await route.fulfill({ status: 200, contentType: 'image/svg+xml', body: PICTURE });
    } else {
      await route.abort('blockedbyclient');
    }
  });
  return {
    page, requests, outside, errors,
    // The requests the page made to one API method, as parsed bodies.
    apiCalls(method) {
      return requests.filter((r) => r.method() === 'POST' && r.url() === `${app.url}api/${method}`)
        .map((r) => JSON.parse(r.postData() ?? 'null'));
    },
    // What the page gave the beacon sender, in this tab.
    async beacons() {
      return page.evaluate(() => JSON.parse(sessionStorage.getItem('beacons') ?? '[]'));
    },
    // Nothing but pictures left the machine, and no picture carried a referrer.
    checkRequests() {
      const faults = outside.filter((r) => !r.picture);
      assert.deepEqual(faults, [], 'requests that left 127.0.0.1');
      for (const r of outside) assert.equal(r.referer, null, `referrer sent with ${r.url}`);
      assert.deepEqual(errors, [], 'script errors in the page');
    },
    async close() {
      if (!page.isClosed()) await page.close();
    },
  };
}

// The page is idle: the results area is no longer marked busy.
export async function idle(page) {
  await page.waitForFunction(() => document.getElementById('results').getAttribute('aria-busy') === 'false');
}

// Opens the instance in a fresh browser and waits until the first metadata is in.
export async function openPage(app, size) {
  const browser = await openBrowser(app, size);
  await browser.page.goto(app.url);
  await idle(browser.page);
  return browser;
}

// The whole page, or with fullPage false what the window shows (where a fixed status sits).
export async function screenshot(page, name, { fullPage = true } = {}) {
  await fs.mkdir(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`), fullPage });
}

// axe-core finds nothing serious or critical in the page as it stands (contrast included).
export async function checkAccessibility(page, state) {
  const { violations } = await new AxeBuilder({ page }).analyze();
  const faults = violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => ({ rule: v.id, impact: v.impact,
      nodes: v.nodes.map((node) => `${node.target.join(' ')}: ${node.failureSummary}`) }));
  assert.deepEqual(faults, [], `accessibility faults in the state "${state}"`);
}

// A page that stands for a workbook that has been broken, and what the program says of it.
export const NOT_A_WORKBOOK = Buffer.from('<!DOCTYPE html><html>これはワークブックではありません</html>');
export function notAWorkbook(app) {
  return `ワークブックのファイル「${app.workbook}」はXLSX形式として読み込めません。ファイルが壊れていないか確認してください。`;
}

// One test: a program of its own and a fresh browser, cleaned up whatever happens; at the
// end nothing may have left the machine but pictures.
export function pageTest(name, body, { workbook, size } = {}) {
  test(name, async () => {
    const app = await startApp(workbook);
    let browser = null;
    try {
      browser = await openBrowser(app, size);
      await body({ app, browser, page: browser.page });
      browser.checkRequests();
    } finally {
      if (browser) await browser.close();
      await app.remove();
    }
  });
}

export async function open(app, page) {
  await page.goto(app.url);
  await idle(page);
}


export async function statusOf(page) {
  return page.$eval('#status', (el) => ({
    text: el.textContent, className: el.className, hidden: el.hidden,
    spinner: el.querySelector('.spinner') !== null,
  }));
}


export async function slotValues(page) {
  return page.$$eval('#number-list input', (inputs) => inputs.map((input) => input.value));
}

export async function fillSlots(page, values) {
  for (const [index, value] of Object.entries(values)) await page.fill(`#number-${index}`, value);
}

// Clicks and returns the parsed answer of the API call that the click makes.
export async function clickForAnswer(page, selector, method) {
  const answer = page.waitForResponse((r) => r.url().endsWith(`/api/${method}`));
  await page.click(selector);
  const response = await answer;
  await idle(page);
  return response.json();
}

export async function choose(page, selector, value) {
  await page.selectOption(selector, value);
  await idle(page);
}

// The contrast ratio of two opaque colours written as rgb(r, g, b).
export function contrast(...colours) {
  const [light, dark] = colours.map((colour) => {
    const [r, g, b] = colour.match(/\d+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  }).sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

// Texts that axe-core leaves aside (a slot's placeholder, a card's lone dash) are as legible
// as the rest: at least 4.5:1 against what they stand on. Needs a result with a blank field.
export async function checkQuietTexts(page) {
  const colours = await page.evaluate(() => {
    const slot = document.getElementById('number-5');
    const blank = document.querySelector('.field dd.blank');
    return [[getComputedStyle(slot, '::placeholder').color, getComputedStyle(slot).backgroundColor],
      [getComputedStyle(blank).color, getComputedStyle(blank.closest('.character-card')).backgroundColor]];
  });
  for (const [text, ground] of colours) assert.ok(contrast(text, ground) >= 4.5, `${text} on ${ground}`);
}


export const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? null);
