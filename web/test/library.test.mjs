// The library against a scripted socket: what the service cannot be made to
// do on demand (late, stale and missing replies, drops) is played here.
import assert from "node:assert/strict";
import {test} from "node:test";

import {ACTIONS, CardSocket, CardSocketError, encodeRequest, photoUrl} from "../cardsocket.js";

// A WebSocket stand-in the test drives by hand.
class FakeSocket {
    static instances = [];
    static refuse = false;
    constructor(url) {
        this.url = url;
        this.readyState = 0;
        this.sent = [];
        FakeSocket.instances.push(this);
        setTimeout(() => {
            if (FakeSocket.refuse) {
                this.readyState = 3;
                this.onerror?.({});
                this.onclose?.({code : 1006, reason : ""});
            } else {
                this.readyState = 1;
                this.onopen?.({});
            }
        }, 0);
    }
    send(text) { this.sent.push(JSON.parse(text)); }
    close() { this.drop(1000); }
    drop(code = 1006) {
        if (this.readyState === 3)
            return;
        this.readyState = 3;
        this.onclose?.({code, reason : ""});
    }
    reply(obj) { this.onmessage?.({data : typeof obj === "string" ? obj : JSON.stringify(obj)}); }
    // Answers the last request sent with the given members.
    answer(members = {}) {
        const rq = this.sent.at(-1);
        this.reply(
            {functionName : rq._act, success : 0, msg : "ok", _tflag : rq._tflag, ...members});
    }
}

const tick = () => new Promise((r) => setTimeout(r, 0));

async function connected(options = {}) {
    FakeSocket.instances = [];
    FakeSocket.refuse = false;
    const client = new CardSocket("ws://fake", {WebSocket : FakeSocket, ...options});
    await client.connect();
    return {client, ws : FakeSocket.instances.at(-1)};
}

test("replies are matched by tag; a late reply to a timed-out request is not taken for the next",
     async () => {
         const {client, ws} = await connected({timeout : 30});
         const first = client.version();
         await tick();
         const firstTag = ws.sent[0]._tflag;
         await assert.rejects(first, (e) => e.code === "TIMEOUT" && e.act === "version");
         const second = client.beep();
         await tick();
         assert.notEqual(ws.sent[1]._tflag, firstTag, "every request gets its own tag");
         // The service answers the old request only now.
         ws.reply({
             functionName : "version",
             success : 0,
             msg : "old",
             _tflag : firstTag,
             data : "stale"
         });
         ws.answer({msg : "beeped"});
         const reply = await second;
         assert.equal(reply.functionName, "beep");
         assert.equal(reply.msg, "beeped");
     });

test("requests go out one at a time in call order, each after the previous reply", async () => {
    const {client, ws} = await connected();
    const a = client.cardRun({slotNo : 1, apdu : "0084000008"});
    const b = client.cardm1Auth({addr : 7, key : "FFFFFFFFFFFF", keyType : "A"});
    await tick();
    assert.equal(ws.sent.length, 1);
    assert.deepEqual(
        ws.sent[0],
        {slotNo : 1, apdu : "0084000008", _act : "cardRun", _tflag : ws.sent[0]._tflag});
    ws.answer({data : "11223344556677889000"});
    assert.equal((await a).data, "11223344556677889000");
    assert.equal(ws.sent.length, 2);
    assert.equal(ws.sent[1]._act, "cardm1Auth");
    assert.equal(ws.sent[1].keyType, "A");
    ws.answer();
    await b;
});

test("failure replies reject with code, message and the whole reply", async () => {
    const {client, ws} = await connected();
    const p = client.readIDCard();
    await tick();
    const failure = {
        functionName : "readIDCard",
        success : -23,
        msg : "身份证寻卡失败，返回值 t_nRe = -2",
        _tflag : ws.sent[0]._tflag,
    };
    ws.reply(failure);
    await assert.rejects(p, (e) => {
        assert.ok(e instanceof CardSocketError);
        assert.ok(e instanceof Error);
        assert.equal(e.code, -23);
        assert.equal(e.message, failure.msg);
        assert.deepEqual(e.reply, failure);
        assert.equal(e.act, "readIDCard");
        return true;
    });
});

test("an echoed request (unknown action) rejects as such", async () => {
    const {client, ws} = await connected();
    const p = client.request("Beep", {x : 1});
    await tick();
    // The service sends unknown requests back unchanged.
    ws.reply(JSON.stringify(ws.sent[0]));
    await assert.rejects(p, (e) => e.code === "UNKNOWN_ACTION" && /Beep/.test(e.message) &&
                                   e.reply._act === "Beep");
});

test("mcardPowerOff resolves at once with null and does not hold up the next request", async () => {
    const {client, ws} = await connected({timeout : 50});
    assert.equal(await client.mcardPowerOff(), null);
    const v = client.version();
    await tick();
    assert.deepEqual(
        ws.sent.map((r) => r._act),
        [ "mcardPowerOff", "version" ],
    );
    ws.answer({data : "1.0"});
    assert.equal((await v).data, "1.0");
});

test("a dropped connection rejects the request in flight and those queued behind it", async () => {
    const {client, ws} = await connected();
    const closes = [];
    client.on("close", (d) => closes.push(d));
    const all = [ client.version(), client.beep(), client.readSci() ];
    await tick();
    ws.drop();
    for (const p of all)
        await assert.rejects(p, (e) => e.code === "CONNECTION_LOST");
    assert.equal(closes.length, 1);
    assert.equal(closes[0].wasOpen, true);
    assert.equal(client.connected, false);
    await assert.rejects(client.beep(), (e) => e.code === "NOT_CONNECTED");
});

test("close() rejects pending requests with CLOSED and does not reconnect", async () => {
    const {client} = await connected({reconnect : true, reconnectDelay : 5});
    const p = client.version();
    await tick();
    client.close();
    await assert.rejects(p, (e) => e.code === "CLOSED");
    await new Promise((r) => setTimeout(r, 30));
    assert.equal(FakeSocket.instances.length, 1);
});

test("reconnects after a drop with growing delays until the service is back", async () => {
    const {client, ws} =
        await connected({reconnect : true, reconnectDelay : 5, reconnectMaxDelay : 12});
    const delays = [];
    client.on("reconnecting", (d) => delays.push(d.delay));
    const reopened = new Promise((resolve) => client.on("open", resolve));
    FakeSocket.refuse = true;
    ws.drop();
    await new Promise((r) => setTimeout(r, 60));
    FakeSocket.refuse = false;
    await reopened;
    assert.ok(delays.length >= 3, `tried ${delays.length} times`);
    assert.deepEqual(delays.slice(0, 3), [ 5, 10, 12 ]);
    assert.equal(client.connected, true);
    client.close();
});

test("connect() rejects when the service cannot be reached, and tries only once", async () => {
    FakeSocket.instances = [];
    FakeSocket.refuse = true;
    const client =
        new CardSocket("ws://fake", {WebSocket : FakeSocket, reconnect : true, reconnectDelay : 1});
    await assert.rejects(client.connect(), (e) => e.code === "CONNECT_FAILED");
    await new Promise((r) => setTimeout(r, 20));
    assert.equal(FakeSocket.instances.length, 1);
    FakeSocket.refuse = false;
});

test("parameters are checked against the action's keys before anything is sent", async () => {
    const {client, ws} = await connected();
    const cases = [
        [
            () => client.cardm1Auth({address : 4, key : "FFFFFFFFFFFF", keyType : "A"}),
            /cardm1Auth\(\) takes addr, key, keyType, not "address"/
        ],
        [ () => client.cardRun({slotNo : 1}), /cardRun\(\) needs "apdu"/],
        [ () => client.version({slotNo : 1}), /takes no parameters/],
        [ () => client.request("beep", {_tflag : "mine"}), /_tflag is set by the library/],
    ];
    for (const [call, message] of cases)
        await assert.rejects(call(), (e) => e.code === "BAD_PARAMS" && message.test(e.message));
    // Optional keys may be left out.
    const pending = [ client.readSci(), client.scardRead({outTime : 0}) ];
    await tick();
    assert.deepEqual(
        ws.sent.map((r) => r._act),
        [ "readSci" ],
    );
    client.close();
    await Promise.allSettled(pending);
});

test("scardRead's time limit grows with outTime (taken modulo 256)", async () => {
    const {client, ws} = await connected({timeout : 20, swipeGrace : 20});
    const started = Date.now();
    const p = client.scardRead({outTime : 256 + 0}); // 256 is 0 seconds for the service
    await assert.rejects(p, (e) => e.code === "TIMEOUT");
    assert.ok(Date.now() - started < 900);
    const q = client.scardRead({outTime : "1"});
    await new Promise((r) => setTimeout(r, 300));
    ws.answer({data : "3B3132333F"}); // still waiting after 300 ms: the limit is 1 s + grace
    assert.equal((await q).data, "3B3132333F");
});

test("apostrophes in values survive the service's quote replacement", () => {
    const text = encodeRequest("cardm1Write", "t1", {addr : 1, data : "it's"});
    assert.ok(!text.includes("'"));
    // What the service does to every request before parsing it.
    const seen = JSON.parse(text.replace(/'/g, '"'));
    assert.equal(seen.data, "it's");
    assert.equal(seen._act, "cardm1Write");
});

test("photoUrl builds a JPEG data URL, empty without a photo", () => {
    assert.equal(photoUrl({photoBase64 : "/9j/4AAQ"}), "data:image/jpeg;base64,/9j/4AAQ");
    assert.equal(photoUrl("/9j/"), "data:image/jpeg;base64,/9j/");
    assert.equal(photoUrl({photoBase64 : ""}), "");
    assert.equal(photoUrl(null), "");
});

test("the action table holds the 47 actions once each, every one with a method", () => {
    assert.equal(ACTIONS.length, 47);
    assert.equal(new Set(ACTIONS.map((a) => a.act)).size, 47);
    for (const a of ACTIONS)
        assert.equal(typeof CardSocket.prototype[a.method], "function", a.method);
    assert.equal(ACTIONS.find((a) => a.act === "close").method, "closeReader");
});
