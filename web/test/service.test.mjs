// The library against the real service with the simulated reader.
import assert from "node:assert/strict";
import {mkdtempSync, rmSync, writeFileSync} from "node:fs";
import os from "node:os";
import path from "node:path";
import {after, before, test} from "node:test";
import WebSocket from "ws";

import {ACTIONS, CardSocket} from "../cardsocket.js";

import {requireExtensions, startService, URL_WS} from "./support/service.mjs";

let service;
before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });

async function client(options = {}) {
    const c = new CardSocket(URL_WS, {WebSocket, timeout : 5000, ...options});
    await c.connect();
    return c;
}

// A value for every request key, good enough to reach the open-port gate.
const SAMPLE = {
    slotNo : 1,
    apdu : "0084000008",
    addr : 4,
    data : "00",
    key : "FFFFFFFFFFFF",
    keyType : "A",
    numInit : 100,
    numValue : 1,
    afidsiddata : 16,
    type : "4442",
    offset : 0,
    size : 4,
    outType : 0,
    mgNum : 2,
    outInfo : 0,
    appendEnter : 1,
    outTime : 0,
};

test("open, version, beep and close through the library", async () => {
    const c = await client();
    try {
        const opened = await c.openReader();
        assert.equal(opened.functionName, "open");
        assert.equal(opened.msg, "打开端口成功");
        assert.equal(opened.alreadyOpen, false);
        const v = await c.version();
        assert.equal(v.data, "cardsocket virtual reader 1.0");
        await c.beep();
        // A second open finds the reader open, which is what the page wants.
        const again = await c.openReader();
        assert.deepEqual([ again.alreadyOpen, again.success, again.msg ],
                         [ true, -1, "端口未关闭" ]);
        assert.equal((await c.closeReader()).msg, "端口关闭成功");
    } finally {
        c.close();
    }
});

test("every action is one the service knows: with the reader closed each gets the gate reply",
     async () => {
         const c = await client();
         try {
             for (const {act, method, keys} of ACTIONS) {
                 if (act === "open" || act === "mcardPowerOff")
                     continue;
                 const params = Object.fromEntries(
                     keys.map((k) => k.replace("?", "")).map((k) => [k, SAMPLE[k]]));
                 await assert.rejects(
                     c[method](params),
                     (e) => e.code === -1 && e.name === "READER_NOT_OPEN" &&
                            e.serviceMessage === "端口未打开" && e.reply.functionName === act,
                     act,
                 );
             }
         } finally {
             c.close();
         }
     });

test("replies to concurrent calls reach their own callers", async () => {
    const c = await client();
    try {
        await c.openReader();
        const [v, b, unknown, v2] = await Promise.allSettled([
            c.version(),
            c.beep(),
            c.request("Version"),
            c.version(),
        ]);
        assert.equal(v.value.functionName, "version");
        assert.equal(b.value.functionName, "beep");
        assert.equal(unknown.reason.code, "UNKNOWN_ACTION");
        assert.equal(v2.value.data, v.value.data);
        await c.closeReader();
    } finally {
        c.close();
    }
});

test("mcardPowerOff gets no reply; the next request is answered normally", async () => {
    const c = await client();
    try {
        assert.equal(await c.mcardPowerOff(), null);
        await assert.rejects(c.beep(), (e) => e.code === -1 && e.reply.functionName === "beep");
    } finally {
        c.close();
    }
});

test("a value holding an apostrophe still reaches the service as JSON", async () => {
    const c = await client();
    try {
        // Without the escape the service would see broken JSON and echo it back.
        await assert.rejects(
            c.cardm1Write({addr : 1, data : "it's"}),
            (e) => e.code === -1 && e.reply.functionName === "cardm1Write",
        );
    } finally {
        c.close();
    }
});

test("a service that goes away fails the pending request, and reconnection finds it again",
     async () => {
         const c = await client({reconnect : true, reconnectDelay : 100, reconnectMaxDelay : 400});
         try {
             const closed = new Promise((resolve) => c.on("close", resolve));
             await service.stop();
             await closed;
             await assert.rejects(c.version(), (e) => e.code === "NOT_CONNECTED");
             const reopened = new Promise((resolve) => c.on("open", resolve));
             service = await startService();
             await reopened;
             await assert.rejects(c.beep(), (e) => e.code === -1); // a fresh service: reader closed
         } finally {
             c.close();
         }
     });

test("a page that had opened the reader has it open again after the service restarts", async () => {
    const c = await client({reconnect : true, reconnectDelay : 100, reconnectMaxDelay : 400});
    try {
        await c.openReader();
        const closed = new Promise((resolve) => c.on("close", resolve));
        await service.stop();
        await closed;
        const reopened = new Promise((resolve) => c.on("open", resolve));
        const readerBack = new Promise((resolve) => c.on("reopen", resolve));
        service = await startService();
        await reopened;
        // The first call after the reconnection runs behind the reopening.
        assert.equal((await c.version()).success, 0);
        assert.equal((await readerBack).ok, true);
    } finally {
        c.close();
    }
});

test("probe: running, nothing listening, and a page the policy refuses", async (t) => {
    const running = await CardSocket.probe(URL_WS, {WebSocket});
    assert.equal(running.state, "running");
    assert.ok(running.version === null || /^\d+\.\d+\.\d+$/.test(running.version), running.version);
    assert.deepEqual(await CardSocket.probe("ws://127.0.0.1:17798", {WebSocket}),
                     {state : "not reachable"});

    const dir = mkdtempSync(path.join(os.tmpdir(), "cardsocket-policy-"));
    const policy = path.join(dir, "policy.json");
    writeFileSync(policy, JSON.stringify({origins : [ "https://counter.example.org" ]}),
                  {mode : 0o600});
    await service.stop();
    service = await startService({env : {CARDSOCKET_POLICY : policy}});
    try {
        const from = (origin) => class extends WebSocket {
            constructor(url) { super(url, {origin}); }
        };
        assert.deepEqual(
            await CardSocket.probe(URL_WS, {WebSocket : from("https://elsewhere.example.net")}),
            {state : "refused"});
        // A client turned away says so and does not knock again by itself.
        const refused = new CardSocket(URL_WS, {
            WebSocket : from("https://elsewhere.example.net"),
            reconnect : true,
            reconnectDelay : 10,
        });
        let attempts = 0;
        refused.on("state", (d) => (attempts += d.state === "connecting" ? 1 : 0));
        await assert.rejects(refused.connect(), (e) => e.name === "REFUSED");
        await new Promise((r) => setTimeout(r, 200));
        assert.equal(refused.state, "refused");
        assert.equal(attempts, 1);
        refused.close();
        assert.equal((await CardSocket.probe(URL_WS, {
                         WebSocket : from("https://counter.example.org")
                     })).state,
                     "running");
    } finally {
        await service.stop();
        service = await startService();
        rmSync(dir, {recursive : true, force : true});
    }
});

test("serviceInfo tells the reader's state without touching it", async (t) => {
    const c = await client();
    try {
        const info = await requireExtensions(t, c, [ "serviceInfo" ]);
        if (!info)
            return;
        assert.equal(info.service, "cardsocket");
        assert.match(info.version, /^\d+\.\d+\.\d+$/);
        assert.equal(info.reader, "present");
        await c.openReader();
        assert.equal((await c.serviceInfo()).reader, "open");
        await c.closeReader();
    } finally {
        c.close();
    }
});

test("aborting a swipe wait frees the reader for the next request", async (t) => {
    const c = await client();
    try {
        if (!(await requireExtensions(t, c, [ "cancel" ])))
            return;
        await c.openReader();
        const controller = new AbortController();
        const started = Date.now();
        // The demo deck swipes 3 s into a wait: the abort must come first.
        const swipe = c.scardRead({outTime : 30}, {signal : controller.signal});
        setTimeout(() => controller.abort(), 300);
        await assert.rejects(swipe, (e) => e.name === "CANCELLED" && e.code === -30);
        const version = await c.version();
        assert.equal(version.data, "cardsocket virtual reader 1.0");
        assert.ok(Date.now() - started < 2500, `took ${Date.now() - started} ms`);
        await c.closeReader();
    } finally {
        c.close();
    }
});

test("pulling the reader out and putting it back: events, and autoReopen opens it again",
     async (t) => {
         const c = await client({autoReopen : true});
         try {
             if (!(await requireExtensions(t, c, [ "events" ])))
                 return;
             const seen = [];
             const next = (name) => new Promise((resolve) => c.on(name, resolve));
             c.on("readerDetached", () => seen.push("readerDetached"));
             c.on("readerAttached", () => seen.push("readerAttached"));
             await c.openReader();
             const detached = next("readerDetached");
             service.signal("SIGUSR1");
             await detached;
             const reopened = next("reopen");
             service.signal("SIGUSR2");
             const result = await reopened;
             assert.equal(result.ok, true, result.error && result.error.message);
             assert.deepEqual(seen, [ "readerDetached", "readerAttached" ]);
             assert.equal((await c.version()).data, "cardsocket virtual reader 1.0");
             await c.closeReader();
         } finally {
             c.close();
         }
     });
