// The demo page in Debian's chromium against the real service with the
// simulated reader and its demo deck, and against a scripted service for what
// the simulator cannot be made to do on demand. Screenshots go to
// test/output/.
import assert from "node:assert/strict";
import {existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from "node:fs";
import os from "node:os";
import path from "node:path";
import {after, before, test} from "node:test";
import {pathToFileURL} from "node:url";
import {chromium} from "playwright-core";
import {WebSocketServer} from "ws";
import WebSocket from "ws";

import {ACTIONS, CardSocket} from "../cardsocket.js";

import {REPO_DIR, requireExtensions, startService, URL_WS, WEB_DIR} from "./support/service.mjs";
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
            "--disable-quic",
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

test("demo console: open, version, identity card; screenshots", async (t) => {
    const page = await openDemo(`${site.url}/demo/index.html?view=console`);
    // The counter opens the reader by itself, whoever had opened it.
    await page.locator("#reader-status", {hasText : "Reader open"}).waitFor();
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

test("demo console has a control for every action; lasting changes ask first", async () => {
    const page = await openDemo(`${site.url}/demo/index.html?view=console`);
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

    // Locking a tag block is for good: declining the question sends nothing.
    const questions = [];
    page.on("dialog", (d) => {
        questions.push(d.message());
        d.dismiss();
    });
    const sentBefore = await page.locator("#log li.sent").count();
    await page.locator("#family-iso15693 summary").click();
    await page.locator('button[data-act="card15693Lock"]').click();
    await page.locator("#result-card15693Lock", {hasText : "Not sent."}).waitFor();
    assert.match(questions[0], /for good/);
    assert.equal(await page.locator("#log li.sent").count(), sentBefore);
    assert.deepEqual(pageErrors, []);
    await page.close();
});

test("demo page works when opened from file://", async () => {
    const page =
        await openDemo(pathToFileURL(path.join(WEB_DIR, "demo/index.html")).href + "?view=console");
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
                      if (CardSocket.EXTENSION_ACTIONS.includes(rq._act))
                          ws.send(String(text)); // a service without them sends them back
                      else if (rq._act === "readIDCard")
                          ws.send(JSON.stringify({...base, msg : "获取身份证信息成功", ...card}));
                      else
                          ws.send(JSON.stringify({...base, msg : "ok"}));
                  }),
    );
    try {
        const page = await openDemo(
            `${site.url}/demo/index.html?view=console&url=ws://127.0.0.1:${wss.address().port}`);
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

// A WebSocket service played by the test: `answer(rq, ws)` returns the reply
// object (or null for none); `push(obj)` sends to every page connected.
async function scriptedService(answer) {
    const wss = new WebSocketServer({host : "127.0.0.1", port : 0});
    await new Promise((r) => wss.once("listening", r));
    const received = [];
    wss.on("connection", (ws) => ws.on("message", (text) => {
        const rq = JSON.parse(String(text));
        received.push(rq);
        const reply = answer(rq, ws);
        if (reply)
            ws.send(JSON.stringify(
                {_tflag : rq._tflag, functionName : rq._act, success : 0, msg : "ok", ...reply}));
    }));
    return {
        url : `ws://127.0.0.1:${wss.address().port}`,
        received,
        push : (obj) => {
            for (const c of wss.clients)
                c.send(JSON.stringify(obj));
        },
        close : async () => {
            for (const c of wss.clients)
                c.terminate();
            await new Promise((r) => wss.close(r));
        },
    };
}

const HOLDER = {
    name : "张三",
    ENfullname : "",
    sex : "男",
    people : "汉",
    birthday : "19900307",
    signdate : "20150101",
    validterm : "长期",
    number : "11010519900307123X",
    organs : "北京市公安局朝阳分局",
    certType : " ",
    certVersion : "",
    passNu : "",
    signCount : "",
    photoBase64 : "",
};

test("counter: a placed card is read by itself and leaves with the card; failures clear the form",
     async () => {
         let idCardReads = 0;
         let heldSwipe = null;
         const service = await scriptedService((rq, ws) => {
             switch (rq._act) {
             case "serviceInfo":
                 return {
                     data : JSON.stringify({
                         service : "cardsocket",
                         version : "9.8.7",
                         extensions : [ "serviceInfo", "cancel", "events" ],
                         reader : "present",
                     }),
                 };
             case "readIDCard":
                 idCardReads += 1;
                 if (idCardReads === 1)
                     return {
                         msg : "获取身份证信息成功",
                         ...HOLDER,
                         ...(rq.withAddress === 1 ? {address : "北京市朝阳区示例路1号"} : {})
                     };
                 return {success : -23, msg : "身份证寻卡失败，返回值 t_nRe = -2"};
             case "readBankNO":
                 return {data : "6200001234567890123"};
             case "scardGet":
                 return {data : "主动输出;磁道2;全部输出;换行输出"};
             case "scardRead":
                 if (heldSwipe)
                     return {data : "3B363231373030313233343536373839303D343931323F0D0A"};
                 heldSwipe = rq; // waits until cancelled
                 return null;
             case "cancel":
                 ws.send(JSON.stringify({
                     _tflag : heldSwipe._tflag,
                     functionName : "scardRead",
                     success : -30,
                     msg : "请求已取消"
                 }));
                 return {data : "1"};
             default:
                 return {};
             }
         });
         try {
             const page = await openDemo(`${site.url}/demo/index.html?url=${service.url}`);
             const status = page.locator("#counter-status");
             await status.filter({hasText : "read by itself"}).waitFor();
             assert.deepEqual(
                 service.received.find((r) => r._act === "subscribe").events.sort(),
                 [ "card", "reader" ],
             );
             const out = (name) => page.locator(`#person output[data-out="${name}"]`).textContent();

             service.push({event : "cardInserted", field : "contactless", kind : "idcard"});
             await status.filter({hasText : "Card read."}).waitFor();
             assert.equal(await out("name"), "张三");
             assert.equal(await out("sex"), "Male · 男");
             assert.equal(await out("birth"), "7 March 1990 · 1990年3月7日");
             assert.equal(await out("valid"), "1 Jan 2015 – long-term · 2015年1月1日 – 长期");
             assert.equal(await out("address"), "北京市朝阳区示例路1号");
             assert.match(await page.locator("#events").textContent(),
                          /Card placed \(contactless, identity card\)/);
             await page.screenshot({path : path.join(OUTPUT, "counter-scripted-read.png")});

             // The card leaves: the holder's data leaves with it.
             service.push({event : "cardRemoved", field : "contactless"});
             await status.filter({hasText : "Card removed"}).waitFor();
             assert.equal(await out("name"), "");
             assert.equal(await page.locator("#person").getAttribute("data-state"), "empty");

             // A failed read says why, in English and Chinese, and shows nothing old.
             service.push({event : "cardInserted", field : "contactless", kind : "idcard"});
             await status.filter({hasText : "No card found"}).waitFor();
             assert.match(await status.textContent(), /未检测到卡片/);
             assert.equal(await out("number"), "");

             await page.locator('input[name="kind"][value="bank"]').check();
             await page.locator("#counter-read").click();
             await status.filter({hasText : "Card read."}).waitFor();
             assert.equal(await out("account"), "6200 0012 3456 7890 123");

             // A swipe wait stopped by the clerk; the next swipe is decoded text.
             await page.locator('input[name="kind"][value="swipe"]').check();
             await page.locator("#counter-read").click();
             await status.filter({hasText : "Swipe the card now"}).waitFor();
             await page.locator("#counter-stop").click();
             await status.filter({hasText : "Cancelled"}).waitFor();
             assert.equal(service.received.find((r) => r._act === "cancel").target,
                          heldSwipe._tflag);
             await page.locator("#counter-read").click();
             await status.filter({hasText : "Card read."}).waitFor();
             assert.equal(await out("tracks"), ";6217001234567890=4912?");
             // The tracks the reader is set to read are the ones asked for.
             assert.deepEqual(service.received.filter((r) => r._act === "scardRead")
                                  .map((r) => r.mgNum),
                              [ "2", "2" ]);
             assert.deepEqual(pageErrors, []);
             await page.close();
         } finally {
             await service.close();
         }
     });

// A scripted service whose identity-card reads answer the holder the test
// puts in `holder.current`, after `holder.delayMs`.
function counterService(holder, extra = () => undefined) {
    return scriptedService((rq, ws) => {
        const special = extra(rq, ws);
        if (special !== undefined)
            return special;
        switch (rq._act) {
        case "serviceInfo":
            return {
                data : JSON.stringify({
                    service : "cardsocket",
                    version : "9.8.7",
                    extensions : [ "serviceInfo", "cancel", "events" ],
                    reader : "open",
                    busy : null,
                    queued : 0,
                }),
            };
        case "readIDCard": {
            const reply = {msg : "获取身份证信息成功", ...HOLDER, ...holder.current};
            if (!holder.delayMs)
                return reply;
            setTimeout(() => ws.send(JSON.stringify({
                _tflag : rq._tflag,
                functionName : rq._act,
                success : 0,
                ...reply
            })),
                       holder.delayMs);
            return null;
        }
        case "readBankNO":
            return {data : "6200001234567890123"};
        default:
            return {};
        }
    });
}

test("counter: a quick swap and a card changed during its read never show the last person",
     async () => {
         const holder = {current : {name : "甲某", number : "110105199003071111"}, delayMs : 0};
         const service = await counterService(holder);
         try {
             const page = await openDemo(`${site.url}/demo/index.html?url=${service.url}`);
             const status = page.locator("#counter-status");
             const name = page.locator('#person output[data-out="name"]');
             await status.filter({hasText : "read by itself"}).waitFor();

             service.push({event : "cardInserted", field : "contactless", kind : "idcard", seq : 1});
             await name.filter({hasText : "甲某"}).waitFor();
             // Removed and another placed at once: the first card's data go
             // with the removal, the second card's come with its own read.
             holder.current = {name : "乙某", number : "110105199003072222"};
             holder.delayMs = 400;
             service.push({event : "cardRemoved", field : "contactless", kind : "idcard", seq : 2});
             service.push({event : "cardInserted", field : "contactless", kind : "idcard", seq : 3});
             await page.waitForFunction(
                 () => document.querySelector('#person output[data-out="name"]').textContent === "");
             await name.filter({hasText : "乙某"}).waitFor();
             await page.screenshot({path : path.join(OUTPUT, "counter-swap.png")});

             // A removal whose event this page missed: the next event's larger
             // seq is enough to take the data off the screen.
             service.push({event : "readerIdle", seq : 5});
             await page.waitForFunction(
                 () => document.querySelector('#person').dataset.state === "empty");
             assert.equal(await name.textContent(), "");

             // The card changes while it is read: what comes back is not shown.
             await page.evaluate(() => {
                 const out = document.querySelector('#person output[data-out="name"]');
                 window.namesShown = [];
                 new MutationObserver(() => window.namesShown.push(out.textContent))
                     .observe(out, {childList : true, characterData : true, subtree : true});
             });
             holder.current = {name : "丙某", number : "110105199003073333"};
             holder.delayMs = 600;
             service.push({event : "cardInserted", field : "contactless", kind : "idcard", seq : 6});
             await page.waitForTimeout(150);
             holder.current = {name : "丁某", number : "110105199003074444"};
             holder.delayMs = 0;
             service.push({event : "cardRemoved", field : "contactless", kind : "idcard", seq : 7});
             service.push({event : "cardInserted", field : "contactless", kind : "idcard", seq : 8});
             await name.filter({hasText : "丁某"}).waitFor();
             assert.equal(await name.textContent(), "丁某");
             const shown = await page.evaluate(() => window.namesShown);
             assert.ok(!shown.includes("丙某"), `names shown: ${shown.join(", ")}`);
             assert.deepEqual(pageErrors, []);
             await page.close();
         } finally {
             await service.close();
         }
     });

test("counter: another window holding the reader is shown; a Type A card is read as a bank card",
     async () => {
         const service = await counterService({current : {}, delayMs : 0});
         try {
             const page = await openDemo(`${site.url}/demo/index.html?url=${service.url}`);
             const status = page.locator("#counter-status");
             const busy = page.locator("#busy-note");
             await status.filter({hasText : "read by itself"}).waitFor();
             assert.equal(await busy.isVisible(), false);
             service.push({event : "readerBusy", action : "scardRead", ownPage : false, seq : 0});
             await busy.filter({hasText : "Reader busy in another window"}).waitFor();
             await page.screenshot({path : path.join(OUTPUT, "counter-busy.png")});
             service.push({event : "readerIdle", seq : 0});
             await busy.waitFor({state : "hidden"});
             // This page's own long read is no other window.
             service.push({event : "readerBusy", action : "readIDCard", ownPage : true, seq : 0});
             await page.waitForTimeout(100);
             assert.equal(await busy.isVisible(), false);

             // The identity-card view is chosen, but the card placed is a Type A card.
             service.push({event : "cardInserted", field : "contactless", kind : "typeA", seq : 1});
             await page.locator('#person output[data-out="account"]',
                                {hasText : "6200 0012 3456 7890 123"})
                 .waitFor();
             assert.equal(service.received.filter((r) => r._act === "readIDCard").length, 0);
             assert.equal(await page.locator('input[name="kind"]:checked').getAttribute("value"),
                          "bank");
             assert.deepEqual(pageErrors, []);
             await page.close();
         } finally {
             await service.close();
         }
     });

test("a page the service turns away is told who can allow it, and is not connected again",
     async () => {
         let connections = 0;
         const wss = new WebSocketServer({host : "127.0.0.1", port : 0});
         await new Promise((r) => wss.once("listening", r));
         // As a denied origin or a foreign Host is answered: closed with 1008.
         wss.on("connection", (ws) => {
             connections += 1;
             ws.close(1008, "origin not allowed");
         });
         try {
             const page = await context.newPage();
             page.on("pageerror", (e) => pageErrors.push(String(e)));
             await page.goto(`${site.url}/demo/index.html?url=ws://127.0.0.1:${wss.address().port}`);
             const status = page.locator("#counter-status");
             await status.filter({hasText : "not allowed to use the card reader"}).waitFor();
             assert.match(await page.locator("#install-hint").textContent(),
                          /administrator can allow it.*policy/);
             assert.equal(await page.locator("#conn-status").textContent(), "Not allowed");
             await page.waitForTimeout(1500);
             assert.equal(connections, 1, "no reconnection after a refusal");
             await page.screenshot({path : path.join(OUTPUT, "counter-refused.png")});
             assert.deepEqual(pageErrors, []);
             await page.close();
         } finally {
             for (const c of wss.clients)
                 c.terminate();
             await new Promise((r) => wss.close(r));
         }
     });

// Elements reaching past the window's right edge (the skip link waits off
// screen on the left until it has the focus).
function overflowing(page) {
    return page.evaluate(() => {
        const width = document.documentElement.clientWidth;
        const wide = [];
        for (const node of document.querySelectorAll("body *")) {
            if (node.closest("[hidden]") || node.getClientRects().length === 0)
                continue;
            const box = node.getBoundingClientRect();
            if (box.right > width + 0.5 && !node.matches(".skip"))
                wide.push(`${node.tagName.toLowerCase()}#${node.id}.${node.className} ${
                    Math.round(box.left)}..${Math.round(box.right)}`);
        }
        const scroll = document.scrollingElement.scrollWidth;
        return scroll > width ? [ `page scrolls sideways: ${scroll} > ${width}`, ...wide ] : wide;
    });
}

for (const [width, height] of [[ 1280, 800 ], [ 390, 844 ]]) {
    test(`both views at ${width}×${height}: nothing wider than the window; screenshots`,
         async () => {
             const page = await context.newPage();
             await page.setViewportSize({width, height});
             page.on("pageerror", (e) => pageErrors.push(String(e)));
             await page.goto(`${site.url}/demo/index.html`);
             await page.locator("#counter-status", {hasText : "Place the card"}).waitFor();
             await page.locator("#counter-read").click();
             await page.locator("#counter-status", {hasText : /Card read\.|could not|No identity/})
                 .waitFor();
             assert.deepEqual(await overflowing(page), [], "counter view");
             // No date is broken over two lines.
             const broken = await page.evaluate(
                 () => [...document.querySelectorAll("#person .nowrap") ]
                           .filter((n) => n.getClientRects().length > 1 ||
                                          n.getBoundingClientRect().height >
                                              1.6 * parseFloat(getComputedStyle(n).lineHeight || 20))
                           .map((n) => n.textContent));
             assert.deepEqual(broken, []);
             // The header keeps its layout whatever the connection and reader say.
             const layouts = await page.evaluate(() => {
                 const seen = new Set();
                 const conn = document.getElementById("conn-status");
                 const reader = document.getElementById("reader-status");
                 const button = document.getElementById("connect");
                 const saved = [ conn.textContent, reader.textContent, button.textContent ];
                 for (const c of [ "Connecting…", "Connected", "Connection lost", "Reconnecting…",
                                   "Not connected", "Not allowed" ])
                     for (const r of [ "Reader open", "Reader closed", "No reader" ])
                         for (const b of [ "Connect", "Disconnect" ]) {
                             [conn.textContent, reader.textContent, button.textContent] = [ c, r, b ];
                             const box = (n) => {
                                 const x = n.getBoundingClientRect();
                                 return [ x.left, x.top, x.width, x.height ].map(Math.round).join(",");
                             };
                             seen.add([ box(document.querySelector(".top")), box(conn), box(reader),
                                        box(document.getElementById("tab-counter")) ].join(" "));
                         }
                 [conn.textContent, reader.textContent, button.textContent] = saved;
                 return [...seen ];
             });
             assert.equal(layouts.length, 1, layouts.join("\n"));
             await page.screenshot(
                 {path : path.join(OUTPUT, `counter-${width}.png`), fullPage : true});

             await page.locator("#tab-console").click();
             for (const details of await page.locator("#family-panels details").all())
                 await details.locator("summary").click();
             await page.locator('button[data-act="version"]').click();
             await outcome(page, "version");
             assert.deepEqual(await overflowing(page), [], "console view, every panel open");
             const snippet = page.locator(".usage pre");
             assert.ok(await snippet.evaluate((n) => n.scrollWidth <= n.clientWidth),
                       "the snippet fits without scrolling");
             await page.screenshot(
                 {path : path.join(OUTPUT, `console-${width}.png`), fullPage : true});
             await snippet.screenshot({path : path.join(OUTPUT, `snippet-${width}.png`)});
             assert.deepEqual(pageErrors, []);
             await page.close();
         });
}

test("the snippet under \"Use it in your page\" works as shown", async () => {
    const probePage = await context.newPage();
    await probePage.goto(`${site.url}/demo/index.html?autoconnect=0`);
    const snippet = await probePage.locator(".usage pre").textContent();
    await probePage.close();
    assert.match(snippet, /<script type="module">/);
    // Served beside cardsocket.js, as the text says to copy it.
    const copy = await serveDirectory(WEB_DIR, {extra : {"/snippet.html" : snippet}});
    try {
        const page = await context.newPage();
        const errors = [];
        const logged = [];
        page.on("pageerror", (e) => errors.push(String(e)));
        page.on("console", (m) => {
            if (!/favicon\.ico$/.test(m.location().url))
                (m.type() === "error" ? errors : logged).push(m.text());
        });
        await page.goto(`${copy.url}/snippet.html`);
        await page.waitForFunction(() => document.getElementById("photo").hasAttribute("src"));
        assert.deepEqual(errors, []);
        assert.ok(logged.some((l) => /^测试样例 000000199003070017$/.test(l)),
                  logged.join("\n"));
        await page.close();
    } finally {
        await copy.close();
    }
});

// With a service that has events: the demo reacts to the simulated reader.
test("events: a virtual card placed is read and shown; pulling the reader shows it", async (t) => {
    const probe = new CardSocket(URL_WS, {WebSocket});
    await probe.connect();
    const info = await requireExtensions(t, probe, [ "events", "cancel" ]);
    probe.close();
    if (!info)
        return;
    // A deck whose identity card comes a while after the start and goes again.
    const deck = JSON.parse(readFileSync(path.join(REPO_DIR, "sim/decks/demo.json"), "utf8"));
    const idcard = deck.cards.find((c) => c.kind === "idcard");
    Object.assign(idcard, {arrivesAfterMs : 4000, leavesAfterMs : 4000});
    const dir = mkdtempSync(path.join(os.tmpdir(), "cardsocket-deck-"));
    writeFileSync(path.join(dir, "deck.json"), JSON.stringify(deck));
    await service.stop();
    service = await startService({deck : path.join(dir, "deck.json")});
    try {
        const page = await openDemo(`${site.url}/demo/index.html`);
        const status = page.locator("#counter-status");
        // The bank card of the deck is in the field from the start and is read
        // as a bank card (at once, with a service that reports cards without
        // delay); the identity card comes later and is read as one.
        await page.locator('#person output[data-out="name"]', {hasText : "测试样例"})
            .waitFor({timeout : 15000});
        await status.filter({hasText : "Card read."}).waitFor();
        await page.screenshot({path : path.join(OUTPUT, "events-card-read.png"), fullPage : true});
        await status.filter({hasText : "Card removed"}).waitFor({timeout : 15000});
        assert.equal(await page.locator('#person output[data-out="name"]').textContent(), "");

        service.signal("SIGUSR1");
        await status.filter({hasText : "The reader was unplugged"}).waitFor({timeout : 5000});
        assert.equal(await page.locator("#reader-status").textContent(), "No reader");
        service.signal("SIGUSR2");
        await page.locator("#reader-status", {hasText : "Reader open"}).waitFor({timeout : 5000});

        // A swipe wait stopped from the page frees the reader at once.
        await page.locator('input[name="kind"][value="swipe"]').check();
        await page.locator("#counter-read").click();
        await status.filter({hasText : "Swipe the card now"}).waitFor();
        const stopped = Date.now();
        await page.locator("#counter-stop").click();
        await status.filter({hasText : "cancelled"}).waitFor({timeout : 2500});
        await page.locator('input[name="kind"][value="bank"]').check();
        await page.locator("#counter-read").click();
        await status.filter({hasText : "Card read."}).waitFor({timeout : 5000});
        assert.ok(Date.now() - stopped < 5000);
        assert.deepEqual(pageErrors, []);
        await page.close();
    } finally {
        await service.stop();
        service = await startService();
        rmSync(dir, {recursive : true, force : true});
    }
});

// What the service must offer for the shared-reader tests: events, and
// serviceInfo's `busy`. Skipped with the reason on a service without them,
// failed under CARDSOCKET_EXPECT_EVENTS=1.
async function requireSharedReader(t) {
    const probe = new CardSocket(URL_WS, {WebSocket});
    await probe.connect();
    try {
        const info = await requireExtensions(t, probe, [ "events", "cancel" ]);
        if (!info)
            return false;
        if (Object.hasOwn(info, "busy"))
            return true;
        const why = "the service's serviceInfo has no \"busy\" (readerBusy events)";
        if (process.env.CARDSOCKET_EXPECT_EVENTS === "1")
            throw new Error(`CARDSOCKET_EXPECT_EVENTS=1 but ${why}`);
        console.log(`# SKIPPED (no service support): ${t.name}: ${why}`);
        t.skip(why);
        return false;
    } finally {
        probe.close();
    }
}

test("shared reader, end to end: a quick swap clears the first holder; another window's " +
         "swipe wait shows the reader busy",
     async (t) => {
         if (!(await requireSharedReader(t)))
             return;
         // Two identity cards that take turns, and a stripe nobody swipes.
         const deck = JSON.parse(readFileSync(path.join(REPO_DIR, "sim/decks/demo.json"), "utf8"));
         const first = deck.cards.find((c) => c.kind === "idcard");
         const second = {...first, id : "second", name : "样例乙", number : "000000199003070025"};
         const stripe = {...deck.cards.find((c) => c.kind === "magstripe"), swipeDelayMs : 600000};
         deck.cards = [ {...first, id : "first"}, second, stripe ];
         const dir = mkdtempSync(path.join(os.tmpdir(), "cardsocket-swap-"));
         const control = path.join(dir, "cards");
         writeFileSync(path.join(dir, "deck.json"), JSON.stringify(deck));
         writeFileSync(control, "place first\nremove second\n");
         await service.stop();
         service = await startService(
             {deck : path.join(dir, "deck.json"), env : {CARDSOCKET_SIM_CONTROL : control}});
         const other = new CardSocket(URL_WS, {WebSocket});
         try {
             const page = await openDemo(`${site.url}/demo/index.html`);
             const status = page.locator("#counter-status");
             const name = page.locator('#person output[data-out="name"]');
             await name.filter({hasText : "测试样例"}).waitFor({timeout : 15000});

             // Taken away and the next person's card placed half a second later.
             await page.evaluate(() => {
                 const out = document.querySelector('#person output[data-out="name"]');
                 window.namesShown = [];
                 window.namesAt = [];
                 new MutationObserver(() => {
                     window.namesShown.push(out.textContent);
                     window.namesAt.push(Date.now());
                 }).observe(out, {childList : true, characterData : true, subtree : true});
             });
             const removed = Date.now();
             writeFileSync(control, "remove first\nremove second\n");
             await new Promise((r) => setTimeout(r, 500));
             const placed = Date.now();
             writeFileSync(control, "remove first\nplace second\n");
             await name.filter({hasText : "样例乙"}).waitFor({timeout : 15000});
             const times = await page.evaluate(() => window.namesAt);
             console.log(`# quick swap: first holder cleared ${times[0] - removed} ms after the ` +
                         `removal, the next one shown ${times.at(-1) - placed} ms after the placing`);
             const shown = await page.evaluate(() => window.namesShown);
             assert.equal(shown[0], "", `the first holder left the screen first: ${shown}`);
             assert.ok(!shown.slice(1).includes("测试样例"), shown.join(", "));
             await page.screenshot({path : path.join(OUTPUT, "e2e-swap.png"), fullPage : true});

             // Another window waits for a swipe: this one says the reader is busy.
             await other.connect();
             await other.openReader();
             const controller = new AbortController();
             const swipe = other.scardRead({outTime : 30}, {signal : controller.signal});
             swipe.catch(() => {}); // judged below; a failure before must not hide its cause
             const busy = page.locator("#busy-note");
             await busy.filter({hasText : "Reader busy in another window"})
                 .waitFor({timeout : 5000});
             await page.screenshot({path : path.join(OUTPUT, "e2e-busy.png"), fullPage : true});
             controller.abort();
             await assert.rejects(swipe, (e) => e.name === "CANCELLED");
             await busy.waitFor({state : "hidden", timeout : 5000});
             assert.match(await status.textContent(), /./);
             assert.deepEqual(pageErrors, []);
             await page.close();
         } finally {
             other.close();
             await service.stop();
             service = await startService();
             rmSync(dir, {recursive : true, force : true});
         }
     });
