// The server's page in the system's Chromium: types a text, presses the
// button with the keyboard, and checks the marked entities against the
// API's answer, the legend's counts and the JSON shown; saves a screenshot.
//
// usage: node page-test.mjs SERVER_BINARY MODEL_DIR SCREENSHOT.png
// The browser is $ORVEL_CHROMIUM, else chromium or chromium-browser on PATH;
// none is ever downloaded.
import { spawn, execFileSync } from "node:child_process";
import { createInterface } from "node:readline";
// Loaded at run time, so that a missing `npm ci` is told plainly.
let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch (error) {
  console.error("playwright-core is not installed: run `npm ci` in tests/browser (tools/run-tests does)");
  process.exit(1);
}

const [serverBinary, modelDir, screenshot] = process.argv.slice(2);
if (!screenshot) {
  console.error("usage: node page-test.mjs SERVER_BINARY MODEL_DIR SCREENSHOT.png");
  process.exit(2);
}

function findChromium() {
  if (process.env.ORVEL_CHROMIUM) return process.env.ORVEL_CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`]).toString().trim();
    } catch (e) { /* the next name */ }
  }
  throw new Error("no chromium on PATH (tools/install-deps installs it; ORVEL_CHROMIUM names another)");
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function startServer() {
  const server = spawn(serverBinary, ["--port", "0", "--threads", "2", "--models", modelDir],
                       { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: server.stdout });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("mivolo-server did not start")), 300000);
    server.on("exit", code => reject(new Error("mivolo-server exited with " + code)));
    lines.on("line", line => {
      const m = /^Listening on (http:\/\/\S+)$/.exec(line);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
  });
  return { server, url };
}

const TEXT = "王小明在北京大学读书，去年夏天他去了上海。😀 新华社北京电，中国人民银行行长周小川今天在香港说。";

const { server, url } = await startServer();
let browser;
let failed = false;
try {
  browser = await chromium.launch({ executablePath: findChromium(), args: ["--no-sandbox"] });
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  // Offline: any request to another origin fails the test.
  const foreign = [];
  page.on("request", r => { if (!r.url().startsWith(url)) foreign.push(r.url()); });
  await page.goto(url);

  // The API's own answer is what the page must show.
  const expected = await (await fetch(url + "v1/recognize", {
    method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ text: TEXT, standard: "msra" }) })).json();
  check(expected.entities.length > 0, "the models find no entity in the test text");

  await page.getByLabel("Text", { exact: true }).fill("");
  await page.getByLabel("Text", { exact: true }).type(TEXT);
  await page.getByLabel("Standard", { exact: true }).selectOption("msra");
  // The keyboard reaches the button: Tab from the selector, Enter presses it.
  await page.getByLabel("Standard", { exact: true }).focus();
  await page.keyboard.press("Tab");
  check(await page.evaluate(() => document.activeElement.id) === "recognise",
        "Tab from the standard does not reach the button");
  await page.keyboard.press("Enter");
  // Locators wait without evaluating strings, which the page's policy forbids.
  await page.locator("#status", { hasText: /entit(y|ies) found/ }).waitFor();

  const marks = await page.$$eval("#marked mark", ms => ms.map(m => ({
    type: m.dataset.type, text: m.firstChild.textContent,
    colour: getComputedStyle(m).backgroundColor })));
  check(JSON.stringify(marks.map(m => [m.type, m.text])) ===
        JSON.stringify(expected.entities.map(e => [e.type, e.text])),
        "marked spans " + JSON.stringify(marks) + " differ from " + JSON.stringify(expected.entities));
  const colours = {};
  for (const m of marks) {
    check(!colours[m.type] || colours[m.type] === m.colour, "two colours for " + m.type);
    colours[m.type] = m.colour;
  }
  check(new Set(Object.values(colours)).size === Object.keys(colours).length,
        "two types share a colour");
  // The whole text is shown, entities in place.
  const shown = await page.$eval("#marked", d => Array.from(d.childNodes).map(
    n => n.nodeType === 3 ? n.textContent : n.firstChild.textContent).join(""));
  check(shown === TEXT, "the marked text differs from the text typed: " + shown);
  for (const type of ["PER", "ORG", "LOC"]) {
    const count = Number(await page.textContent("#count-" + type));
    check(count === expected.entities.filter(e => e.type === type).length, "count of " + type);
  }
  const json = JSON.parse(await page.textContent("#json"));
  check(JSON.stringify(json) === JSON.stringify(expected), "the JSON shown differs from the API's");

  // An error is told in the page.
  await page.getByLabel("Text", { exact: true }).fill("x");
  await page.evaluate(() => { document.getElementById("standard").innerHTML = '<option value="pku">pku</option>'; });
  await page.getByRole("button", { name: "Recognise" }).click();
  await page.locator("#status.error").waitFor();
  check(/unknown standard/.test(await page.textContent("#status")), "the error is not shown");

  // A phone-sized screen: nothing wider than the screen.
  await page.reload();
  await page.getByLabel("Text", { exact: true }).fill(TEXT);
  await page.getByRole("button", { name: "Recognise" }).click();
  await page.locator("#status", { hasText: /found/ }).waitFor();
  await page.screenshot({ path: screenshot, fullPage: true });
  await page.setViewportSize({ width: 360, height: 740 });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  check(overflow <= 0, "the page is " + overflow + " px wider than a phone's screen");
  check(foreign.length === 0, "the page fetched from elsewhere: " + foreign.join(" "));
  console.log("page test passed: " + marks.length + " entities marked; screenshot " + screenshot);
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  if (browser) await browser.close();
  server.kill("SIGTERM");
  const code = server.exitCode !== null ? server.exitCode
    : await new Promise(resolve => server.on("exit", c => resolve(c)));
  if (code !== 0) { console.error("mivolo-server exited with " + code); failed = true; }
}
process.exit(failed ? 1 : 0);
