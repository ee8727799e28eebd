// The library against the real service with the simulated reader.
import assert from "node:assert/strict";
import {after, before, test} from "node:test";
import WebSocket from "ws";

import {ACTIONS, CardSocket} from "../cardsocket.js";

import {startService, URL_WS} from "./support/service.mjs";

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
        const v = await c.version();
        assert.equal(v.data, "cardsocket virtual reader 1.0");
        await c.beep();
        await assert.rejects(c.openReader(), (e) => e.code === -1 && e.message === "端口未关闭");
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
                     (e) => e.code === -1 && e.message === "端口未打开" &&
                            e.reply.functionName === act,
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
