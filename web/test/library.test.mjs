// The library against a scripted socket: what the service cannot be made to
// do on demand (late, stale and missing replies, drops) is played here.
import assert from "node:assert/strict";
import {test} from "node:test";

import {
    ACTIONS,
    CardSocket,
    CardSocketError,
    describeResult,
    encodeRequest,
    photoUrl,
    RESULTS
} from "../cardsocket.js";

// A WebSocket stand-in the test drives by hand. Like a real socket it
// reports its close only later, in an event of its own.
class FakeSocket {
    static instances = [];
    static refuse = false;
    static openDelay = 0;
    constructor(url) {
        this.url = url;
        this.readyState = 0;
        this.sent = [];
        FakeSocket.instances.push(this);
        setTimeout(() => {
            if (this.readyState !== 0)
                return;
            if (FakeSocket.refuse) {
                this.readyState = 3;
                this.onerror?.({});
                this.onclose?.({code : 1006, reason : ""});
            } else {
                this.readyState = 1;
                this.onopen?.({});
            }
        }, FakeSocket.openDelay);
    }
    send(text) { this.sent.push(JSON.parse(text)); }
    close() {
        this.readyState = 2;
        setTimeout(() => this.drop(1000), 0);
    }
    drop(code = 1006) {
        if (this.readyState === 3)
            return;
        this.readyState = 3;
        this.onclose?.({code, reason : ""});
    }
    reply(obj) { this.onmessage?.({data : typeof obj === "string" ? obj : JSON.stringify(obj)}); }
    // Answers a request sent (by default the last) with the given members.
    answer(members = {}, rq = this.sent.at(-1)) {
        this.reply(
            {functionName : rq._act, success : 0, msg : "ok", _tflag : rq._tflag, ...members});
    }
    find(act) { return this.sent.findLast((r) => r._act === act); }
}

const tick = () => new Promise((r) => setTimeout(r, 0));

async function connected(options = {}) {
    FakeSocket.instances = [];
    FakeSocket.refuse = false;
    FakeSocket.openDelay = 0;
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

test("failure replies reject with the result's name, English message and the service's text",
     async () => {
         const {client, ws} = await connected();
         // [action, success, msg as the service sends it, expected name]
         const cases = [
             [ "readIDCard", -23, "身份证寻卡失败，返回值 t_nRe = -2", "NO_CARD" ],
             [ "readIDCard", -23, "身份证寻卡失败，返回值 t_nRe = -15", "READER_GONE" ],
             [ "readIDCardEX", -23, "身份证读卡失败，返回值 t_nRe = -20", "CARD_READ_FAILED" ],
             // The gate's -1 is not the swipe's -1.
             [ "scardRead", -1, "端口未打开", "READER_NOT_OPEN" ],
             [ "scardRead", -1, "磁条卡刷卡失败", "SWIPE_FAILED" ],
             [ "scardRead", -2, "磁条卡刷卡失败", "SWIPE_TIMEOUT" ],
             [ "cardm1Auth", -1, "keyType入参不对", "BAD_PARAMETER" ],
             [ "cardRun", -15, "CPU卡执行APDU命令失败", "TRANSFER_FAILED" ],
             [ "beep", -30, "请求已取消", "CANCELLED" ],
             [ "beep", -999, "蜂鸣器调用失败", "FAILED" ],
         ];
         for (const [act, success, msg, name] of cases) {
             const p = client.request(act, act === "scardRead" ? {outTime : 0} : {});
             await tick();
             const failure = {functionName : act, success, msg, _tflag : ws.sent.at(-1)._tflag};
             ws.reply(failure);
             await assert.rejects(p, (e) => {
                 assert.ok(e instanceof CardSocketError && e instanceof Error);
                 assert.equal(e.name, name, msg);
                 assert.equal(e.code, success);
                 assert.equal(e.serviceMessage, msg);
                 assert.match(e.message, /^[ -~]+$/, "the message is English");
                 assert.deepEqual(e.reply, failure);
                 assert.equal(e.act, act);
                 return true;
             });
         }
     });

test("the table of results is well formed", () => {
    const acts = new Set(ACTIONS.map((a) => a.act));
    for (const r of RESULTS) {
        assert.match(r.name, /^[A-Z][A-Z_]*$/);
        assert.ok(Number.isInteger(r.code) && r.code < 0, r.name);
        assert.ok(r.actions.length > 0, r.name);
        for (const a of r.actions)
            assert.ok(a === "*" || acts.has(a), `${r.name}: unknown action ${a}`);
        assert.ok(r.en.length > 0 && Array.isArray(r.zh), r.name);
    }
    assert.deepEqual(describeResult("beep", -30, "请求已取消")?.name, "CANCELLED");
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
        // An emptied form field would write at a default position.
        [
            () => client.card44Write({type : "4442", offset : "", size : 4, data : "11223344"}),
            /card44Write\(\) needs "offset"/
        ],
        [ () => client.card15693Write({addr : null, data : "11223344"}), /needs "addr"/],
        [ () => client.cardm1Read({addr : {block : 4}}), /"addr" as a number or text, not an object/],
        [ () => client.cardRun({slotNo : [ 1 ], apdu : "00"}), /not an array/],
        [ () => client.scardRead({outTime : 5, mgNum : {}}), /"mgNum" .* not an object/],
    ];
    // The same name as the service gives a parameter it refuses.
    assert.ok(RESULTS.some((r) => r.name === "BAD_PARAMETER"));
    for (const [call, message] of cases)
        await assert.rejects(call(), (e) => e.code === "BAD_PARAMETER" &&
                                            e.name === "BAD_PARAMETER" && message.test(e.message));
    assert.equal(ws.sent.length, 0, "nothing refused reaches the service");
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

test("events of a socket that close() let go of change nothing on the next connection",
     async () => {
         const {client} = await connected({reconnect : true, reconnectDelay : 1});
         const old = FakeSocket.instances[0];
         const closes = [];
         client.on("close", (d) => closes.push(d));
         client.close();
         await client.connect(); // before the old socket's close event arrived
         const ws = FakeSocket.instances.at(-1);
         assert.notEqual(ws, old);
         const p = client.version();
         await tick(); // the old socket's late close event fires here
         await new Promise((r) => setTimeout(r, 20));
         old.reply({functionName : "version", success : 0, msg : "x", _tflag : ws.sent[0]._tflag});
         assert.equal(client.connected, true);
         assert.deepEqual(closes, []);
         assert.equal(FakeSocket.instances.length, 2, "no reconnect was scheduled");
         ws.answer({data : "1.0"});
         assert.equal((await p).data, "1.0");
         client.close();
     });

test("close() during a connection attempt, then connect(): one new socket, the old attempt fails",
     async () => {
         FakeSocket.instances = [];
         FakeSocket.refuse = false;
         FakeSocket.openDelay = 10;
         const client = new CardSocket("ws://fake", {WebSocket : FakeSocket});
         const first = client.connect();
         client.close();
         const second = client.connect();
         assert.notEqual(first, second);
         await assert.rejects(first, (e) => e.code === "CLOSED");
         await second;
         assert.equal(client.connected, true);
         assert.equal(FakeSocket.instances.length, 2);
         client.close();
     });

test("a reconnection attempt in progress is joined by connect(), not doubled", async () => {
    const {client, ws} = await connected({reconnect : true, reconnectDelay : 5});
    FakeSocket.openDelay = 30;
    ws.drop();
    await new Promise((r) => setTimeout(r, 15)); // the timer has opened its socket
    assert.equal(FakeSocket.instances.length, 2);
    await client.connect();
    assert.equal(FakeSocket.instances.length, 2, "no second socket");
    assert.equal(client._ws, FakeSocket.instances[1]);
    // connect() while the next try is only scheduled opens at once, once.
    FakeSocket.openDelay = 0;
    FakeSocket.instances[1].drop();
    await client.connect();
    await new Promise((r) => setTimeout(r, 20));
    assert.equal(FakeSocket.instances.length, 3);
    client.close();
});

test("openReader resolves when the reader is already open, and says so", async () => {
    const {client, ws} = await connected();
    const cases = [
        [ {success : 0, msg : "打开端口成功"}, {alreadyOpen : false} ],
        [ {success : -1, msg : "端口未关闭"}, {alreadyOpen : true} ],
        [ {success : -1, msg : "打开端口失败"}, {name : "OPEN_FAILED"} ],
    ];
    for (const [members, expected] of cases) {
        const p = client.openReader();
        await tick();
        ws.answer(members);
        if (expected.name)
            await assert.rejects(p, (e) => e.name === expected.name);
        else
            assert.equal((await p).alreadyOpen, expected.alreadyOpen, members.msg);
    }
});

test("extension actions go out while a card action runs and are matched by tag", async () => {
    const {client, ws} = await connected();
    const swipe = client.scardRead({outTime : 30});
    const info = client.serviceInfo();
    await tick();
    assert.deepEqual(
        ws.sent.map((r) => r._act),
        [ "scardRead", "serviceInfo" ],
    );
    ws.answer({
        data : JSON.stringify({
            service : "cardsocket",
            version : "1.2.3",
            extensions : [ "serviceInfo", "cancel", "events" ],
            reader : "open",
        }),
    },
              ws.find("serviceInfo"));
    assert.equal((await info).version, "1.2.3");
    assert.equal(client.info.reader, "open");
    ws.answer({data : "3B31"}, ws.find("scardRead"));
    assert.equal((await swipe).data, "3B31");
    // A service that predates serviceInfo sends it back.
    const old = client.serviceInfo();
    await tick();
    ws.reply(JSON.stringify(ws.find("serviceInfo")));
    await assert.rejects(old, (e) => e.code === "UNKNOWN_ACTION");
});

test("aborting: a queued request is dropped, a running one is cancelled by the service",
     async () => {
         const {client, ws} = await connected();
         const running = new AbortController();
         const queued = new AbortController();
         const swipe = client.scardRead({outTime : 30}, {signal : running.signal});
         const beep = client.beep({}, {signal : queued.signal});
         const version = client.version();
         await tick();
         queued.abort();
         await assert.rejects(beep, (e) => e.name === "CANCELLED" && e.code === "CANCELLED");
         running.abort();
         await tick();
         const cancel = ws.find("cancel");
         assert.equal(cancel.target, ws.find("scardRead")._tflag);
         ws.answer({data : "1"}, cancel);
         ws.answer({success : -30, msg : "请求已取消"}, ws.find("scardRead"));
         await assert.rejects(swipe, (e) => e.name === "CANCELLED" && e.code === -30);
         // The next request goes out only now; the aborted beep never did.
         await tick();
         assert.deepEqual(
             ws.sent.map((r) => r._act),
             [ "scardRead", "cancel", "version" ],
         );
         ws.answer({data : "1.0"});
         assert.equal((await version).data, "1.0");
         await assert.rejects(client.beep({}, {signal : AbortSignal.abort()}),
                              (e) => e.name === "CANCELLED");
     });

test("an abort that comes too late keeps the real result", async () => {
    const {client, ws} = await connected();
    const controller = new AbortController();
    const write =
        client.cardm1Write({addr : 4, data : "00".repeat(16)}, {signal : controller.signal});
    await tick();
    controller.abort();
    await tick();
    ws.answer({msg : "M1卡写卡成功"}, ws.find("cardm1Write"));
    assert.equal((await write).msg, "M1卡写卡成功");
    ws.answer({data : "0"}, ws.find("cancel"));
});

function answerInfo(ws, extensions) {
    const info = {service : "cardsocket", version : "1.0.0", extensions, reader : "present"};
    ws.answer({data : JSON.stringify(info)}, ws.find("serviceInfo"));
}

test("service events: the first listener subscribes, the last one unsubscribes", async () => {
    const {client, ws} = await connected();
    const seen = [];
    const offA = client.on("cardInserted", (d) => seen.push(d));
    const offB = client.on("cardRemoved", (d) => seen.push(d));
    client.on("readerDetached", (d) => seen.push(d));
    await tick();
    answerInfo(ws, [ "serviceInfo", "events" ]);
    await tick();
    const subs = ws.sent.filter((r) => r._act === "subscribe");
    assert.deepEqual(subs.map((r) => r.events.sort()), [ [ "card", "reader" ] ]);
    ws.answer({}, subs[0]);
    // An event is no reply: the request in flight stays pending.
    const version = client.version();
    await tick();
    ws.reply({event : "cardInserted", field : "contactless", kind : "idcard"});
    ws.reply({event : "readerDetached"});
    ws.reply({event : "close"}); // not an event the service has: ignored
    assert.deepEqual(seen, [
        {event : "cardInserted", field : "contactless", kind : "idcard"},
        {event : "readerDetached"},
    ]);
    // Another page holding the reader, and its end, with the presence count.
    const busy = [];
    client.on("readerBusy", (d) => busy.push(d));
    client.on("readerIdle", (d) => busy.push(d));
    ws.reply({event : "readerBusy", action : "scardRead", ownPage : false, seq : 7});
    ws.reply({event : "readerIdle", seq : 7});
    assert.deepEqual(busy, [
        {event : "readerBusy", action : "scardRead", ownPage : false, seq : 7},
        {event : "readerIdle", seq : 7},
    ]);
    ws.answer({data : "1.0"}, ws.find("version"));
    await version;
    offA();
    await tick();
    assert.equal(ws.find("unsubscribe"), undefined, "cardRemoved still listens");
    offB();
    await tick();
    assert.deepEqual(ws.find("unsubscribe").events, [ "card" ]);
    // A new connection subscribes again; an older service is not asked at all.
    for (const [extensions, expected] of [[ [ "events" ], [ "reader" ] ], [ [], undefined ]]) {
        client.close();
        await client.connect();
        await tick();
        const next = FakeSocket.instances.at(-1);
        answerInfo(next, extensions);
        await tick();
        assert.deepEqual(next.find("subscribe")?.events, expected);
    }
    client.close();
});

test("autoReopen closes and opens the reader after it is put back, if this page had opened it",
     async () => {
         const {client, ws} = await connected({autoReopen : true});
         await tick();
         answerInfo(ws, [ "events" ]);
         await tick();
         assert.deepEqual(ws.find("subscribe").events, [ "reader" ]);
         ws.reply({event : "readerAttached"}); // not opened yet: nothing to do
         await tick();
         assert.equal(ws.find("close"), undefined);
         const opened = client.openReader();
         await tick();
         ws.answer({msg : "打开端口成功"}, ws.find("open"));
         await opened;
         const reopen = new Promise((resolve) => client.on("reopen", resolve));
         ws.reply({event : "readerDetached"});
         ws.reply({event : "readerAttached"});
         await tick();
         ws.answer({msg : "端口关闭成功"}, ws.find("close"));
         await tick();
         ws.answer({msg : "打开端口成功"}, ws.sent.at(-1));
         const result = await reopen;
         assert.equal(result.ok, true);
         assert.deepEqual(
             ws.sent.map((r) => r._act),
             [ "serviceInfo", "subscribe", "open", "close", "open" ],
         );
         client.close();
     });

test("identity-card extras are sent as 1 when wanted and left out otherwise", async () => {
    const {client, ws} = await connected();
    const cases = [
        [ {withAddress : true, withFaces : true}, {withAddress : 1, withFaces : 1} ],
        [ {withAddress : 1}, {withAddress : 1} ],
        [ {withAddress : false, withFaces : 0}, {} ],
    ];
    for (const [params, expected] of cases) {
        const p = client.readIDCardEX(params);
        await tick();
        const {_act, _tflag, ...sent} = ws.sent.at(-1);
        assert.deepEqual(sent, expected);
        ws.answer({address : "北京市"});
        await p;
    }
    await assert.rejects(client.readIDCard({withAdress : 1}), (e) => e.code === "BAD_PARAMETER");
});

// A socket that plays one of the ways a probe can end.
function probeSocket(script) {
    return class extends FakeSocket {
        constructor(url) {
            super(url);
            this.readyState = 3; // keeps FakeSocket's own opening out
            setTimeout(() => script(this), 0);
        }
        send(text) {
            super.send(text);
            const rq = JSON.parse(text);
            if (this.onSend)
                this.onSend(rq);
        }
    };
}
const openSocket = (ws) => {
    ws.readyState = 1;
    ws.onopen({});
};

test("probe tells a running service, an older one, a refusal and nothing listening apart",
     async () => {
         const info =
             {service : "cardsocket", version : "1.4.0", extensions : [], reader : "absent"};
         const cases = [
             [
                 "running",
                 (ws) => {
                     ws.onSend = (rq) => ws.answer({data : JSON.stringify(info)}, rq);
                     openSocket(ws);
                 },
                 {state : "running", ...info}
             ],
             [
                 "older service",
                 (ws) => {
                     ws.onSend = (rq) => ws.reply(JSON.stringify(rq));
                     openSocket(ws);
                 },
                 {state : "running", version : null, extensions : []}
             ],
             [
                 "closed by policy",
                 (ws) => {
                     ws.onSend = () => ws.drop(1008);
                     openSocket(ws);
                 },
                 {state : "refused"}
             ],
             [
                 "handshake refused",
                 (ws) => {
                     ws.onerror({message : "Unexpected server response: 403"});
                     ws.onclose({code : 1006, reason : ""});
                 },
                 {state : "refused"}
             ],
             [
                 "nothing listening",
                 (ws) => {
                     ws.onerror({message : "connect ECONNREFUSED"});
                     ws.onclose({code : 1006, reason : ""});
                 },
                 {state : "not reachable"}
             ],
             [ "no answer", () => {}, {state : "not reachable"} ],
         ];
         for (const [what, script, expected] of cases) {
             // Port 9 of loopback: inside the test's namespace nothing answers there.
             const result = await CardSocket.probe(
                 "ws://127.0.0.1:9", {timeout : 200, WebSocket : probeSocket(script)});
             assert.deepEqual(result, expected, what);
         }
     });

test("a request that timed out is cancelled in the service, so the next one is not held up",
     async () => {
       // Whether or not the page asked serviceInfo first: the cancel goes out.
       for (const askedInfo of [ true, false ]) {
         const {client, ws} = await connected({timeout : 30});
         if (askedInfo) {
             const info = client.serviceInfo();
             await tick();
             answerInfo(ws, [ "serviceInfo", "cancel" ]);
             await info;
         }
         const slow = client.readBankNO();
         await tick();
         const tag = ws.find("readBankNO")._tflag;
         await assert.rejects(slow, (e) => e.name === "TIMEOUT");
         assert.equal(ws.find("cancel").target, tag);
         // Its late -30 reply is not taken for the next request's.
         const next = client.beep();
         await tick();
         ws.reply({functionName : "readBankNO", success : -30, msg : "请求已取消", _tflag : tag});
         ws.answer({}, ws.find("beep"));
         assert.equal((await next).functionName, "beep");
         client.close();
       }
     });

// A socket the service turns away: closed with 1008 once open (an origin the
// person denied, a Host it does not answer to), or a handshake answered 403
// (only Node's socket can tell that one).
function refusingSocket(how) {
    return class extends FakeSocket {
        constructor(url) {
            super(url);
            this.readyState = 3; // keeps FakeSocket's own opening out
            setTimeout(() => {
                if (how === "403") {
                    this.onerror({message : "Unexpected server response: 403"});
                    this.onclose({code : 1006, reason : ""});
                    return;
                }
                this.readyState = 1;
                this.onopen({});
                setTimeout(() => this.drop(1008), 1);
            }, 0);
        }
    };
}

test("a page the service refuses is told so and is not connected again by itself", async () => {
    for (const how of [ "1008", "403" ]) {
        FakeSocket.instances = [];
        const client = new CardSocket("ws://fake", {
            WebSocket : refusingSocket(how),
            reconnect : true,
            reconnectDelay : 1,
        });
        const states = [];
        client.on("state", (d) => states.push(d.state));
        const closed = new Promise((resolve) => client.on("close", resolve));
        const connecting = client.connect();
        if (how === "403")
            await assert.rejects(connecting, (e) => e.name === "REFUSED" && /administrator/.test(e.message));
        else
            await connecting;
        const pending = how === "1008" ? client.version() : null;
        assert.equal((await closed).refused, true, how);
        if (pending)
            await assert.rejects(pending, (e) => e.name === "REFUSED");
        await new Promise((r) => setTimeout(r, 30));
        assert.equal(FakeSocket.instances.length, 1, `${how}: asked once, not again`);
        assert.equal(client.state, "refused", how);
        assert.deepEqual(states.slice(-1), [ "refused" ], how);
        client.close();
    }
});

test("after a reconnection the reader this page had opened is opened again before what waits",
     async () => {
         const {client, ws} = await connected({reconnect : true, reconnectDelay : 1});
         const opened = client.openReader();
         await tick();
         ws.answer({msg : "打开端口成功"}, ws.find("open"));
         await opened;
         // The page asks for a card read as soon as the connection is back.
         let read = null;
         const off = client.on("open", () => {
             off();
             read = client.readIDCard();
         });
         const reopen = new Promise((resolve) => client.on("reopen", resolve));
         ws.drop();
         await new Promise((r) => setTimeout(r, 20));
         const next = FakeSocket.instances.at(-1);
         assert.notEqual(next, ws);
         assert.deepEqual(next.sent.map((r) => r._act).filter((a) => a !== "serviceInfo"),
                          [ "open" ], "the read waits for the reader");
         // Open already (another page holds it): that is what this page wanted.
         next.reply({functionName : "open", success : -1, msg : "端口未关闭",
                     _tflag : next.find("open")._tflag});
         assert.equal((await reopen).ok, true);
         await tick();
         assert.equal(next.sent.at(-1)._act, "readIDCard");
         next.answer({msg : "获取身份证信息成功"});
         await read;
         // A page that closed the reader itself does not get it opened again.
         const closing = client.closeReader();
         await tick();
         next.answer({msg : "端口关闭成功"}, next.find("close"));
         await closing;
         next.drop();
         await new Promise((r) => setTimeout(r, 20));
         assert.equal(FakeSocket.instances.at(-1).find("open"), undefined);
         client.close();
     });
