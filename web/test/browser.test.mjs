// The demo page in Debian's chromium against the real service with the
// simulated reader and its demo deck. Screenshots go to test/output/.
import assert from "node:assert/strict";
import {existsSync, mkdirSync, mkdtempSync, rmSync} from "node:fs";
import os from "node:os";
import path from "node:path";
import {after, before, test} from "node:test";
import {pathToFileURL} from "node:url";
import {chromium} from "playwright-core";
import {WebSocketServer} from "ws";

import {ACTIONS} from "../cardsocket.js";

import {startService, WEB_DIR} from "./support/service.mjs";
import {serveDirectory} from "./support/static.mjs";

const CHROMIUM = process.env.CARDSOCKET_CHROMIUM || "/usr/bin/chromium";
const OUTPUT = path.join(WEB_DIR, "test/output");

let service, site, context, profile;
const pageErrors = [];

before(async () => {
    if (!existsSync(CHROMIUM))
        throw new Error(`${CHROMIUM} is missing: apt-get install -y chromium (test/run.sh does)`);
    mkdirSync(OUTPUT, {recursive : true});
    service = await startService();
    site = await serveDirectory(WEB_DIR);
    profile = mkdtempSync(path.join(os.tmpdir(), "cardsocket-chromium-"));
    context = await chromium.launchPersistentContext(profile, {
        executablePath : CHROMIUM,
        headless : true,
        viewport : {width : 1360, height : 900},
        args : [
            "--no-sandbox",
            "--disable-gpu",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--no-first-run",
        ],
    });
});

after(async () => {
    await context?.close();
    await site?.close();
    await service?.stop();
    if (profile)
        rmSync(profile, {recursive : true, force : true});
});

async function openDemo(url) {
    const page = await context.newPage();
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    page.on("console", (m) => m.type() === "error" && pageErrors.push(m.text()));
    await page.goto(url);
    await page.locator("#conn-status", {hasText : "Connected"}).waitFor({timeout : 10000});
    return page;
}

// Waits until an action's result line shows its outcome and returns it.
async function outcome(page, act) {
    const node = page.locator(`#result-${act}`);
    await page.waitForFunction((id) => {
        const n = document.getElementById(id);
        return n && /^[✓✗]/.test(n.textContent);
    }, `result-${act}`);
    return {
        text : await node.textContent(),
        ok : (await node.getAttribute("class")).includes(" ok")
    };
}

test("demo page: open, version, identity card; screenshots", async (t) => {
    const page = await openDemo(`${site.url}/demo/index.html`);
    assert.equal(await page.locator("#reader-status").textContent(), "Reader closed");
    await page.screenshot({path : path.join(OUTPUT, "demo-before.png"), fullPage : true});

    // By keyboard: Tab from the top of the page reaches "Open reader", Enter runs it.
    await page.locator("body").focus();
    let reached = false;
    for (let i = 0; i < 15 && !reached; i++) {
        await page.keyboard.press("Tab");
        reached = await page.evaluate(() => document.activeElement?.dataset?.act === "open");
    }
    assert.ok(reached, "Open reader is reachable with Tab");
    await page.keyboard.press("Enter");
    const opened = await outcome(page, "open");
    assert.ok(opened.ok, opened.text);
    assert.equal(await page.locator("#reader-status").textContent(), "Reader open");

    await page.locator('button[data-act="version"]').click();
    const version = await outcome(page, "version");
    assert.ok(version.ok, version.text);
    assert.match(version.text, /cardsocket virtual reader 1\.0/);
    assert.ok(
        await page.locator("#log li.ok", {hasText : "← version: 0 获取版本信息成功"}).count());

    await page.locator('button[data-act="readIDCard"]').click();
    const id = await outcome(page, "readIDCard");
    await page.screenshot({path : path.join(OUTPUT, "demo-after.png"), fullPage : true});

    if (id.ok) {
        t.diagnostic("identity card: readIDCard answered success; checking fields and photo");
        console.log("# browser test path: FULL identity-card read (fields and photo checked)");
        const field = (name) => page.locator(`#idcard [data-field="${name}"]`).textContent();
        assert.notEqual(await field("name"), "—");
        assert.match(await field("number"), /^[0-9]{17}[0-9X]$/);
        assert.match(await field("birthday"), /^\d{8}$/);
        assert.match(await field("sex"), /^(男|女|其他)$/);
        const photo = await page.evaluate(() => {
            const img = document.getElementById("id-photo");
            return {
                hidden : img.hidden,
                complete : img.complete,
                w : img.naturalWidth,
                h : img.naturalHeight,
                src : img.src.slice(0, 23)
            };
        });
        assert.deepEqual(
            photo,
            {hidden : false, complete : true, w : 102, h : 126, src : "data:image/jpeg;base64,"});
        assert.equal(await page.locator("#idcard").getAttribute("data-state"), "read");
    } else {
        // Until the identity-card family answers with the demo deck, only the
        // failure display is checked; the field and photo checks did not run.
        console.log(`# browser test path: identity card NOT READ (${
            id.text}); fields and photo NOT checked`);
        t.diagnostic(`identity card not read: ${id.text}; field and photo checks skipped`);
        assert.match(id.text, /^✗ readIDCard: -?\d+ /);
        assert.ok(await page.locator("#log li.fail", {hasText : "← readIDCard:"}).count(),
                  "failure reply in the log");
        assert.equal(await page.locator("#idcard").getAttribute("data-state"), "empty");
        await t.test("identity-card fields and photo", {skip : `readIDCard failed: ${id.text}`},
                     () => {});
    }
    assert.deepEqual(pageErrors, []);
    await page.close();
});

test("demo page has a control for every action", async () => {
    const page = await openDemo(`${site.url}/demo/index.html`);
    const acts =
        await page.evaluate(() => [...new Set([...document.querySelectorAll("[data-act]") ].map(
                                (n) => n.dataset.act))]);
    assert.deepEqual(acts.sort(), ACTIONS.map((a) => a.act).sort());
    // An action with parameters sends what its inputs hold.
    await page.locator("#family-m1 summary").click();
    await page.locator("#p-cardm1Auth-addr").fill("8");
    await page.locator("#p-cardm1Auth-keyType").selectOption("B");
    await page.locator('button[data-act="cardm1Auth"]').click();
    await outcome(page, "cardm1Auth");
    await page.locator("#family-m1").screenshot({path : path.join(OUTPUT, "demo-m1-panel.png")});
    const sent = await page.locator("#log li.sent", {hasText : "→ cardm1Auth"})
                     .last()
                     .locator("pre")
                     .textContent();
    const request = JSON.parse(sent);
    assert.equal(request.addr, "8");
    assert.equal(request.keyType, "B");
    assert.equal(request.key, "FFFFFFFFFFFF");
    assert.deepEqual(pageErrors, []);
    await page.close();
});

test("demo page works when opened from file://", async () => {
    const page = await openDemo(pathToFileURL(path.join(WEB_DIR, "demo/index.html")).href);
    await page.locator('button[data-act="beep"]').click();
    const beep = await outcome(page, "beep");
    // The reader state belongs to the service: whatever the earlier tests
    // left, beep gets a reply shown on the page.
    assert.match(beep.text, /^(✓ beep: 蜂鸣器调用成功|✗ beep: -1 端口未打开)/);
    assert.deepEqual(pageErrors, []);
    await page.close();
});

// The card display itself, with a scripted service answering a made-up
// ordinary card, so that the page's success path is checked whatever the
// real service can read today.
test("demo page shows a read identity card with its photo (scripted service)", async () => {
    const page0 = await context.newPage();
    await page0.goto(`${site.url}/demo/index.html?autoconnect=0`);
    // A 102 x 126 JPEG drawn by the browser stands in for the card's photo.
    const photoBase64 = await page0.evaluate(() => {
        const c = document.createElement("canvas");
        c.width = 102;
        c.height = 126;
        const g = c.getContext("2d");
        g.fillStyle = "#cfd8e6";
        g.fillRect(0, 0, 102, 126);
        g.fillStyle = "#5b6678";
        g.beginPath();
        g.arc(51, 48, 24, 0, 7);
        g.fill();
        g.fillRect(16, 84, 70, 42);
        return c.toDataURL("image/jpeg").split(",")[1];
    });
    await page0.close();

    const card = {
        name : "张三",
        ENfullname : "",
        sex : "男",
        people : "汉",
        birthday : "19900307",
        signdate : "20150101",
        validterm : "20350101",
        number : "11010519900307123X",
        organs : "北京市公安局朝阳分局",
        certType : " ",
        certVersion : "",
        passNu : "",
        signCount : "",
        photoBase64,
    };
    const wss = new WebSocketServer({host : "127.0.0.1", port : 0});
    await new Promise((r) => wss.once("listening", r));
    wss.on(
        "connection",
        (ws) =>
            ws.on("message",
                  (text) => {
                      const rq = JSON.parse(String(text));
                      const base = {_tflag : rq._tflag, functionName : rq._act, success : 0};
                      if (rq._act === "readIDCard")
                          ws.send(JSON.stringify({...base, msg : "获取身份证信息成功", ...card}));
                      else
                          ws.send(JSON.stringify({...base, msg : "ok"}));
                  }),
    );
    try {
        const page =
            await openDemo(`${site.url}/demo/index.html?url=ws://127.0.0.1:${wss.address().port}`);
        await page.locator('button[data-act="readIDCard"]').click();
        const id = await outcome(page, "readIDCard");
        assert.ok(id.ok, id.text);
        const field = (name) => page.locator(`#idcard [data-field="${name}"]`).textContent();
        assert.equal(await field("name"), "张三");
        assert.equal(await field("number"), "11010519900307123X");
        assert.equal(await field("organs"), "北京市公安局朝阳分局");
        assert.equal(await field("certTypeText"), "resident ID card");
        assert.equal(await field("figText"), "none read");
        const photo = await page.evaluate(() => {
            const img = document.getElementById("id-photo");
            return {hidden : img.hidden, w : img.naturalWidth, h : img.naturalHeight};
        });
        assert.deepEqual(photo, {hidden : false, w : 102, h : 126});
        // The log shortens the Base64 photo instead of printing all of it.
        const logged = await page.locator("#log li.ok", {hasText : "← readIDCard"})
                           .locator("pre")
                           .textContent();
        assert.match(logged, /"photoBase64": ".{48}… \(\d+ characters\)"/);
        await page.locator("#idcard").screenshot(
            {path : path.join(OUTPUT, "demo-idcard-scripted.png")});
        assert.deepEqual(pageErrors, []);
        await page.close();
    } finally {
        for (const c of wss.clients)
            c.terminate();
        await new Promise((r) => wss.close(r));
    }
});
