// Generated from cardsocket.js by tools/build-global.mjs; do not edit.
// Load with <script src="cardsocket.global.js"></script>; defines the global CardSocket.
(function () {
"use strict";
// cardsocket.js: a small, dependency-free client for the cardsocket service,
// which drives a USB card reader from a web page over a WebSocket.
//
//   const reader = new CardSocket();          // ws://127.0.0.1:17797
//   await reader.connect();
//   await reader.openReader();
//   const card = await reader.readIDCard();  // card.name, card.number, ...
//
// Every action of the service has a method here taking its request keys as
// one object. Each method returns a promise of the reply object; a reply
// whose `success` is not 0 rejects with a CardSocketError instead.
//
// This file is the ES module. cardsocket.global.js is generated from it
// (npm run build) for pages that load plain <script> tags, or that are opened
// from file://, where browsers refuse module scripts: it defines the one
// global `CardSocket`.

// Generated from requests/results.cpp by cardsocket-results; do not edit.
//
// Every failure a reply can carry with a fixed value, with a stable name and
// an English sentence beside the service's own Chinese message(s) (the
// README lists the results whose value varies as well). A value of
// `success` means different things for different actions and messages, so
// a result is found by (action, code, message) first, then (action, code),
// then ("*", code). "%ld" and "%s" in a message stand for what the
// service fills in; an empty list means the action's own failure message.
const RESULTS = [
  { "name": "CANCELLED", "code": -30, "actions": ["*"], "en": "The request was cancelled.", "zh": ["请求已取消"] },
  { "name": "TOO_MANY_REQUESTS", "code": -31, "actions": ["*"], "en": "The page has too many requests waiting; this one was not run. Wait for replies first.", "zh": ["请求过多"] },
  { "name": "READER_NOT_OPEN", "code": -1, "actions": ["*"], "en": "The reader is not open: open it first.", "zh": ["端口未打开"] },
  { "name": "READER_ALREADY_OPEN", "code": -1, "actions": ["open"], "en": "The reader is already open, for every page: it stays open and can be used.", "zh": ["端口未关闭"] },
  { "name": "OPEN_FAILED", "code": -1, "actions": ["open"], "en": "No reader could be opened: is it plugged in?", "zh": ["打开端口失败"] },
  { "name": "READER_ACCESS_DENIED", "code": -3, "actions": ["open"], "en": "The service may not use the reader's USB device (device permissions).", "zh": ["打开端口失败"] },
  { "name": "READER_IN_USE", "code": -6, "actions": ["open"], "en": "Another program holds the reader.", "zh": ["打开端口失败"] },
  { "name": "NOT_AVAILABLE", "code": -1, "actions": ["*"], "en": "This action is not available in this build of the service.", "zh": ["该功能尚未提供"] },
  { "name": "READER_GONE", "code": -12, "actions": ["*"], "en": "The reader's USB link was closed under the service: close and open it again.", "zh": [] },
  { "name": "READER_STATUS_FAILED", "code": -100, "actions": ["version"], "en": "The reader did not give its version.", "zh": [] },
  { "name": "BAD_PARAMETER", "code": -1, "actions": ["cardm1Auth"], "en": "keyType must be \"A\" or \"B\".", "zh": ["keyType入参不对"] },
  { "name": "BAD_PARAMETER", "code": -1, "actions": ["card44PowerOn", "card44PowerOff", "card44Read", "card44Write", "card44AuthPIN", "card44EditPIN", "card44AuthNum", "card44ReadePro", "card44WritePro"], "en": "type must be \"4442\" or \"4428\".", "zh": ["4442 4428 卡类型入参错误"] },
  { "name": "VALUE_REFUSED", "code": -14, "actions": ["cardm1NumDe", "cardm1NumRead"], "en": "The card refused the decrement, or the block holds no valid value (or a parameter was refused, as for every action).", "zh": [] },
  { "name": "BAD_PARAMETER", "code": -14, "actions": ["*"], "en": "A parameter was refused before anything reached the reader: a number that is not a decimal integer or lies outside its field (block 0-255, outTime 0-255, a range inside the card, ...), or hex text with a character that is no hex digit or an odd number of digits.", "zh": [] },
  { "name": "TRANSFER_FAILED", "code": -15, "actions": ["*"], "en": "The transfer to the reader failed, or its reply was malformed: was it unplugged? Then close and open it again.", "zh": [] },
  { "name": "TOO_LONG", "code": -16, "actions": ["*"], "en": "The request or the reader's reply was larger than its buffer.", "zh": [] },
  { "name": "READER_BUSY", "code": -18, "actions": ["*"], "en": "The reader stayed busy too long and was given up.", "zh": [] },
  { "name": "READER_STATUS_FAILED", "code": -20, "actions": ["*"], "en": "The reader reported a failure (no card, or the card refused the command).", "zh": [] },
  { "name": "READER_STATUS_FAILED", "code": -21, "actions": ["*"], "en": "The reader reported a failure (no card, or the card refused the command); mcardPowerOn and cardm1Find name the step in their message.", "zh": [] },
  { "name": "RESET_FAILED", "code": -4, "actions": ["cardClodPowerOn", "cardHotPowerOn"], "en": "The card in that slot could not be reset (no card, or a warm reset of a card that is not powered).", "zh": [] },
  { "name": "POWER_OFF_BAD_REPLY", "code": -1, "actions": ["cardPowerOff"], "en": "The reader's answer to the power-off was malformed.", "zh": [] },
  { "name": "READER_STATUS_FAILED", "code": -21, "actions": ["cardm1Find", "mcardPowerOn"], "en": "A card answered but a later step of finding or activating it failed: hold it still on the reader.", "zh": ["M1防碰撞失败", "选择M1卡失败", "设置TypeA卡失败", "TypeA 防碰撞失败", "TypeA 选卡失败", "TypeA 上电失败"] },
  { "name": "NO_CARD", "code": -21, "actions": ["cardm1Find", "mcardPowerOn"], "en": "No contactless card answered in the field.", "zh": ["请求M1卡失败", "请求TypeA卡失败"] },
  { "name": "NO_CARD", "code": -21, "actions": ["card15693Find"], "en": "No ISO 15693 tag answered in the field.", "zh": [] },
  { "name": "AUTH_FAILED", "code": -21, "actions": ["cardm1Auth"], "en": "The card refused the key for that sector (wrong key or key type), or no card was found first: cardm1Find, then authenticate.", "zh": [] },
  { "name": "SWIPE_FAILED", "code": -1, "actions": ["scardRead"], "en": "Reading the swiped card failed: the reader reported a failure, or could not be reached, while waiting.", "zh": [] },
  { "name": "SWIPE_TIMEOUT", "code": -2, "actions": ["scardRead"], "en": "No card was swiped within outTime seconds.", "zh": [] },
  { "name": "NO_SWIPE", "code": -4, "actions": ["scardRead"], "en": "No card has been swiped yet, and outTime 0 asked for no waiting.", "zh": [] },
  { "name": "NO_CARD", "code": -20, "actions": ["readIDCardUID"], "en": "No identity card in the field.", "zh": [] },
  { "name": "NO_CARD", "code": -23, "actions": ["readIDCard", "readIDCardEX"], "en": "No identity card in the field.", "zh": ["身份证寻卡失败，返回值 t_nRe = -2"] },
  { "name": "READER_GONE", "code": -23, "actions": ["readIDCard", "readIDCardEX"], "en": "The reader did not answer: was it unplugged? Then close and open it again.", "zh": ["身份证寻卡失败，返回值 t_nRe = -15", "身份证选卡失败，返回值 t_nRe = -15", "身份证读卡失败，返回值 t_nRe = -15"] },
  { "name": "CARD_READ_FAILED", "code": -23, "actions": ["readIDCard", "readIDCardEX"], "en": "The identity card could not be read whole: hold it still on the reader. The number is the reader's result, or the count of bytes that came.", "zh": ["身份证寻卡失败，返回值 t_nRe = %ld", "身份证选卡失败，返回值 t_nRe = %ld", "身份证读卡失败，返回值 t_nRe = %ld"] },
  { "name": "NO_CARD", "code": -100, "actions": ["readSci"], "en": "No social-security card answered, in the contact slot or the field.", "zh": ["未检测到社保卡", "未检测到有卡片上电成功"] },
  { "name": "CARD_READ_FAILED", "code": -200, "actions": ["readBankNO"], "en": "No chip bank card answered, or its account number could not be read.", "zh": [] },
];

const DEFAULT_URL = "ws://127.0.0.1:17797";

// Every action the service knows, in the order it matches them. `method` is
// the name of the CardSocket method, `keys` the request keys the action
// reads (a key ending in "?" may be left out). open and close get other
// method names because close() closes the connection itself.
const ACTIONS = Object.freeze(
    [
        [ "open", "openReader", [], "reader" ],
        [ "beep", "beep", [], "reader" ],
        [ "close", "closeReader", [], "reader" ],
        [ "version", "version", [], "reader" ],
        [ "cardClodPowerOn", "cardClodPowerOn", [ "slotNo" ], "cpu" ],
        [ "cardHotPowerOn", "cardHotPowerOn", [ "slotNo" ], "cpu" ],
        [ "cardPowerOff", "cardPowerOff", [ "slotNo" ], "cpu" ],
        [ "cardRun", "cardRun", [ "slotNo", "apdu" ], "cpu" ],
        [ "mcardPowerOn", "mcardPowerOn", [], "typeA" ],
        [ "mcardPowerOff", "mcardPowerOff", [], "typeA" ],
        [ "mcardRun", "mcardRun", [ "apdu" ], "typeA" ],
        [ "card15693Find", "card15693Find", [], "iso15693" ],
        [ "card15693Read", "card15693Read", [ "addr" ], "iso15693" ],
        [ "card15693Write", "card15693Write", [ "addr", "data" ], "iso15693" ],
        [ "card15693WriteAFI", "card15693WriteAFI", [ "afidsiddata" ], "iso15693" ],
        [ "card15693LockAFI", "card15693LockAFI", [], "iso15693" ],
        [ "card15693WriteDSFID", "card15693WriteDSFID", [ "afidsiddata" ], "iso15693" ],
        [ "card15693LockDSFID", "card15693LockDSFID", [], "iso15693" ],
        [ "card15693Lock", "card15693Lock", [ "addr" ], "iso15693" ],
        [ "card15693Info", "card15693Info", [], "iso15693" ],
        [ "closeAnt", "closeAnt", [], "typeA" ],
        [ "openAnt", "openAnt", [], "typeA" ],
        [ "readIDCardUID", "readIDCardUID", [], "idcard" ],
        [ "readIDCard", "readIDCard", [ "withAddress?", "withFaces?" ], "idcard" ],
        [ "readIDCardEX", "readIDCardEX", [ "withAddress?", "withFaces?" ], "idcard" ],
        [ "readBankNO", "readBankNO", [], "bank" ],
        [ "readSci", "readSci", [ "slotNo?" ], "social" ],
        [ "card44PowerOn", "card44PowerOn", [ "type" ], "sle44" ],
        [ "card44PowerOff", "card44PowerOff", [ "type" ], "sle44" ],
        [ "card44Read", "card44Read", [ "type", "offset", "size" ], "sle44" ],
        [ "card44Write", "card44Write", [ "type", "offset", "size", "data" ], "sle44" ],
        [ "card44AuthPIN", "card44AuthPIN", [ "type", "key" ], "sle44" ],
        [ "card44EditPIN", "card44EditPIN", [ "type", "key" ], "sle44" ],
        [ "card44AuthNum", "card44AuthNum", [ "type" ], "sle44" ],
        [ "card44ReadePro", "card44ReadePro", [ "type", "offset", "size" ], "sle44" ],
        [ "card44WritePro", "card44WritePro", [ "type", "offset", "size", "data" ], "sle44" ],
        [ "cardm1Find", "cardm1Find", [], "m1" ],
        [ "cardm1Auth", "cardm1Auth", [ "addr", "key", "keyType" ], "m1" ],
        [ "cardm1Read", "cardm1Read", [ "addr" ], "m1" ],
        [ "cardm1Write", "cardm1Write", [ "addr", "data" ], "m1" ],
        [ "cardm1NumInit", "cardm1NumInit", [ "addr", "numInit" ], "m1" ],
        [ "cardm1NumAdd", "cardm1NumAdd", [ "addr", "numValue" ], "m1" ],
        [ "cardm1NumDe", "cardm1NumDe", [ "addr", "numValue" ], "m1" ],
        [ "cardm1NumRead", "cardm1NumRead", [ "addr" ], "m1" ],
        [ "scardSet", "scardSet", [ "outType", "mgNum", "outInfo", "appendEnter" ], "magstripe" ],
        [ "scardGet", "scardGet", [], "magstripe" ],
        [ "scardRead", "scardRead", [ "outTime", "mgNum?" ], "magstripe" ],
    ]
        .map(
            ([ act, method, keys, family ]) =>
                Object.freeze({act, method, keys : Object.freeze(keys), family}),
            ),
);

// Actions beyond the 47 above. A service that knows them answers them at
// once, even while a card action of the same page is still running, so they
// are matched to their replies by tag, not by order.
const EXTENSION_ACTIONS =
    Object.freeze([ "serviceInfo", "cancel", "subscribe", "unsubscribe" ]);

// The events a subscribed page receives, and the subscription each needs.
// readerBusy and readerIdle come from a service that tells when another
// page holds the reader; an older one never sends them.
const EVENTS = Object.freeze({
    readerAttached : "reader",
    readerDetached : "reader",
    readerBusy : "reader",
    readerIdle : "reader",
    cardInserted : "card",
    cardRemoved : "card",
});

// The action that the service accepts but never answers.
const NO_REPLY_ACTIONS = new Set([ "mcardPowerOff" ]);
// Keys every request may carry whatever its action; the library sets them.
const RESERVED_KEYS = new Set([ "_act", "_tflag" ]);
// Extras of the identity-card reads: the service adds them for 1 only, and a
// request without the key gets the plain reply, so false leaves the key out.
const FLAG_KEYS = new Set([ "withAddress", "withFaces" ]);

const DEFAULTS = Object.freeze({
    // Per request, counted from the moment it is sent. Reader transfers take
    // up to a second each and a bank-card read runs a dozen of them.
    timeout : 20000,
    // scardRead waits up to outTime seconds for a swipe; this is added.
    swipeGrace : 5000,
    reconnect : false,
    reconnectDelay : 500,
    reconnectMaxDelay : 10000,
    autoReopen : false,
    WebSocket : undefined,
});

function escapeRegExp(text) { return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"); }

// A table message with "%ld" (or "%d", "%s") matches any text in its place.
function messageMatches(pattern, message) {
    if (!/%l?d|%s/.test(pattern))
        return pattern === message;
    const parts = pattern.split(/%l?d|%s/).map(escapeRegExp);
    return new RegExp("^" + parts.join("[\\s\\S]*?") + "$").test(message);
}

// The table row for a failure reply: {name, code, actions, en, zh}, or null.
// An exact message beats a message with a placeholder, a row naming the
// action beats a row for every action ("*"), and only when no message
// matches does the code alone decide, so that the gate's "端口未打开" (-1)
// is never taken for an action's own -1.
function describeResult(act, code, message) {
    const rows = RESULTS.filter((r) => r.code === code);
    const own = rows.filter((r) => r.actions.includes(act));
    const every = rows.filter((r) => r.actions.includes("*"));
    const exact = (r) => r.zh.includes(message);
    const patterned = (r) => r.zh.some((z) => messageMatches(z, message));
    return own.find(exact) || own.find(patterned) || every.find(exact) || every.find(patterned) ||
           own[0] || every[0] || null;
}

// Failures: `code` is the reply's `success` (a negative number) when the
// service refused, or one of ErrorCodes when the library did. `name` is the
// result's stable name (RESULTS, or the ErrorCodes text), `message` English;
// `serviceMessage` is the service's own text as received.
class CardSocketError extends Error {
    constructor(code, message, {act, reply, name, serviceMessage} = {}) {
        super(message);
        this.name = name || (typeof code === "string" ? code : "FAILED");
        this.code = code;
        this.act = act;
        this.reply = reply;
        this.serviceMessage = serviceMessage;
    }
}

const ErrorCodes = Object.freeze({
    NOT_CONNECTED : "NOT_CONNECTED",     // request() while no connection is open
    CONNECTION_LOST : "CONNECTION_LOST", // the connection dropped before the reply
    CLOSED : "CLOSED",                   // close() was called before the reply
    TIMEOUT : "TIMEOUT",                 // no reply within the request's time limit
    UNKNOWN_ACTION : "UNKNOWN_ACTION",   // the service echoed the request back
    BAD_PARAMETER : "BAD_PARAMETER",     // a key the action does not read, or a missing or empty one
    CONNECT_FAILED : "CONNECT_FAILED",   // connect() could not reach the service
    CANCELLED : "CANCELLED",             // aborted before it was sent
    BAD_REPLY : "BAD_REPLY",             // a reply the library cannot read
    REFUSED : "REFUSED",                 // the service does not let this page in (policy, denied)
});

// A close code the service gives a page its policy does not let in: an
// origin the person at the desktop denied, or a Host it does not answer to.
const CLOSE_POLICY = 1008;
// What Node's `ws` says when the handshake was answered 403 (an origin the
// policy does not list); browsers give no reason at all.
const HANDSHAKE_REFUSED = /Unexpected server response: 403/;
const REFUSED_TEXT = "the card service does not let this page use the reader: " +
                     "its administrator can allow it in the service's policy";

function replyFailure(act, reply) {
    const message = typeof reply.msg === "string" ? reply.msg : "";
    const row = describeResult(act, reply.success, message);
    return new CardSocketError(
        reply.success, row ? row.en : `${act} failed with ${reply.success}.`,
        {act, reply, name : row ? row.name : "FAILED", serviceMessage : message});
}

function cancelledHere(act) {
    return new CardSocketError(ErrorCodes.CANCELLED,
                               "The request was cancelled before it was sent.",
                               {act, name : "CANCELLED"});
}

// The data URL of the identity-card photo (a JPEG) for an <img> src, from a
// readIDCard reply or its photoBase64 text; "" when the card gave no photo.
function photoUrl(replyOrBase64) {
    const b64 = typeof replyOrBase64 === "string" ? replyOrBase64
                                                  : replyOrBase64 && replyOrBase64.photoBase64;
    return b64 ? "data:image/jpeg;base64," + b64 : "";
}

// The request text. The service turns every apostrophe of a request into a
// double quote before parsing it (so pages may send single-quoted JSON);
// a literal apostrophe in a value would then break the request, so it is
// sent as the JSON escape \u0027, which the service decodes to itself.
function encodeRequest(act, tflag, params) {
    const body = Object.assign({}, params, {_act : act, _tflag : tflag});
    return JSON.stringify(body).replace(/'/g, "\\u0027");
}

function scardReadTimeout(params, base, grace) {
    // The service waits outTime seconds, taken modulo 256.
    const seconds = Number.parseInt(String(params && params.outTime), 10);
    const wait = Number.isFinite(seconds) ? (((seconds % 256) + 256) % 256) * 1000 : 0;
    return wait + Math.max(base, grace);
}

function isEcho(reply) { return reply.functionName === undefined && reply._act !== undefined; }

function echoFailure(act, reply) {
    return new CardSocketError(
        ErrorCodes.UNKNOWN_ACTION,
        `the card service does not know the action "${act}" (it sent the request back)`,
        {act, reply});
}

// Settles once; later calls are ignored. Detaches the abort listener.
function settleOnce(rq, how, value) {
    if (rq.settled)
        return;
    rq.settled = true;
    clearTimeout(rq.timer);
    if (rq.signal && rq.onAbort)
        rq.signal.removeEventListener("abort", rq.onAbort);
    (how === "resolve" ? rq.resolve : rq.reject)(value);
}

class CardSocket extends EventTarget {
    // url: the service's address. options: {timeout, reconnect,
    // reconnectDelay, reconnectMaxDelay, autoReopen, WebSocket} (WebSocket: a
    // constructor, for Node where there is no global one, e.g. the `ws`
    // package's).
    constructor(url = DEFAULT_URL, options = {}) {
        super();
        this.url = url;
        this.options = Object.assign({}, DEFAULTS, options);
        this._ws = null;
        this._seq = 0;
        this._queue = [];       // requests not yet sent, in order
        this._inFlight = null;  // the one card action the service is working on
        this._side = new Map(); // tag -> extension request awaiting its reply
        this._wanted = false;   // the page wants a connection (reconnect on drop)
        this._retryTimer = null;
        this._retryAttempt = 0;
        this._connecting = null;
        this._listening = {}; // event name -> listeners added through this object
        this._subscribed = new Set();
        this._syncQueued = false;
        this._infoAsked = false;  // serviceInfo asked on this connection before subscribing
        this._readerOpen = false; // this page opened the reader (for autoReopen and reconnects)
        this._state = "closed";
        this._lastError = "";
        this.info = null;         // the last serviceInfo, null before one or on an older service
    }

    get connected() { return this._ws !== null && this._ws.readyState === 1; }

    // "closed", "connecting", "open", "reconnecting" (waiting to try again),
    // or "refused": the service turned this page away, and nothing is tried
    // again until the page calls connect().
    get state() { return this._state; }

    _setState(state) {
        if (this._state === state)
            return;
        this._state = state;
        this._emit("state", {state});
    }

    // Subscribes to "open", "close", "error", "reconnecting", "request",
    // "reply", "reopen", or to the service's events "cardInserted",
    // "cardRemoved", "readerAttached", "readerDetached"; the listener gets the
    // event's detail. Returns an unsubscribe function.
    on(type, listener) {
        const wrapped = (event) => listener(event.detail);
        this.addEventListener(type, wrapped);
        return () => this.removeEventListener(type, wrapped);
    }

    // The first listener of a service event subscribes this connection to
    // its group ("card" or "reader"); the last one removed unsubscribes.
    addEventListener(type, listener, options) {
        super.addEventListener(type, listener, options);
        if (listener && EVENTS[type]) {
            this._listening[type] = (this._listening[type] || 0) + 1;
            this._queueSync();
        }
    }

    removeEventListener(type, listener, options) {
        super.removeEventListener(type, listener, options);
        if (listener && EVENTS[type] && this._listening[type] > 0) {
            this._listening[type] -= 1;
            this._queueSync();
        }
    }

    _emit(type, detail) { this.dispatchEvent(Object.assign(new Event(type), {detail})); }

    // Opens the connection; resolves once it is open. One attempt: it rejects
    // with CONNECT_FAILED when the service cannot be reached. With the option
    // `reconnect`, a connection that drops later is re-opened with backoff
    // until close() is called.
    connect() {
        this._wanted = true;
        if (this.connected)
            return Promise.resolve();
        if (this._connecting)
            return this._connecting;
        if (this._retryTimer !== null) {
            clearTimeout(this._retryTimer);
            this._retryTimer = null;
        }
        return this._attempt();
    }

    // Every socket is opened through here, so that a connect() while an
    // attempt runs joins it instead of opening a second socket.
    _attempt() {
        this._setState("connecting");
        const attempt = this._open();
        this._connecting = attempt;
        const done = () => {
            if (this._connecting === attempt)
                this._connecting = null;
        };
        attempt.then(done, done);
        return attempt;
    }

    _open() {
        const WS = this.options.WebSocket || globalThis.WebSocket;
        if (typeof WS !== "function")
            return Promise.reject(
                new CardSocketError(
                    ErrorCodes.CONNECT_FAILED,
                    "no WebSocket implementation: pass one as options.WebSocket",
                    ),
            );
        return new Promise((resolve, reject) => {
            let opened = false;
            let ws;
            try {
                ws = new WS(this.url);
            } catch (e) {
                reject(new CardSocketError(ErrorCodes.CONNECT_FAILED,
                                           `cannot connect to ${this.url}: ${e.message}`));
                return;
            }
            this._ws = ws;
            // A socket that close() let go of, or that a newer one replaced,
            // may still deliver events; they must not touch the current one.
            const current = () => this._ws === ws;
            ws.onopen = () => {
                if (!current()) {
                    ws.close();
                    reject(new CardSocketError(ErrorCodes.CLOSED, "the connection was closed"));
                    return;
                }
                opened = true;
                const reconnected = this._retryAttempt > 0;
                this._retryAttempt = 0;
                this._lastError = "";
                this._setState("open");
                this._subscribed.clear();
                this._infoAsked = false;
                // A new connection holds no reader: the one this page had
                // opened is opened again ahead of anything the page sends.
                if (reconnected && this._readerOpen)
                    this._reopenFirst();
                this._emit("open", {url : this.url});
                this._queueSync();
                resolve();
            };
            ws.onerror = (event) => {
                if (!current())
                    return;
                // Browsers give no reason; the close event that follows
                // carries the code. Node's `ws` says what the server answered.
                this._lastError = (event && event.message) || "";
                this._emit("error", {url : this.url, message : this._lastError});
            };
            ws.onmessage = (event) => {
                if (current())
                    this._onMessage(event.data);
            };
            ws.onclose = (event) => {
                if (!current()) {
                    if (!opened)
                        reject(new CardSocketError(ErrorCodes.CLOSED, "the connection was closed"));
                    return;
                }
                this._ws = null;
                this._subscribed.clear();
                this.info = null;
                const refused =
                    event.code === CLOSE_POLICY || HANDSHAKE_REFUSED.test(this._lastError);
                const lost = opened ? ErrorCodes.CONNECTION_LOST : ErrorCodes.CONNECT_FAILED;
                this._failAll(
                    refused ? ErrorCodes.REFUSED : this._wanted ? lost : ErrorCodes.CLOSED,
                    refused        ? REFUSED_TEXT
                    : this._wanted ? "the connection to the card service was lost"
                                   : "the connection was closed",
                );
                // Asking again would only ask the person at the desktop
                // again, or be refused again: the page decides.
                const retry = !refused && this._wanted && this.options.reconnect &&
                              (opened || this._retryAttempt > 0);
                this._setState(refused ? "refused" : retry ? "reconnecting" : "closed");
                this._emit("close",
                           {code : event.code, reason : event.reason, wasOpen : opened, refused});
                if (!opened)
                    reject(new CardSocketError(
                        refused ? ErrorCodes.REFUSED : ErrorCodes.CONNECT_FAILED,
                        refused ? REFUSED_TEXT
                                : `cannot connect to ${this.url}: is the card service running?`,
                        ));
                if (retry)
                    this._scheduleReconnect();
            };
        });
    }

    _scheduleReconnect() {
        const o = this.options;
        const delay = Math.min(o.reconnectMaxDelay, o.reconnectDelay * 2 ** this._retryAttempt);
        this._retryAttempt += 1;
        this._emit("reconnecting", {attempt : this._retryAttempt, delay});
        this._retryTimer = setTimeout(() => {
            this._retryTimer = null;
            if (this._wanted && !this._ws && !this._connecting)
                this._attempt().catch(() => {}); // its close schedules the next try
        }, delay);
    }

    // Closes the connection and stops reconnecting; pending requests reject
    // with CLOSED.
    close() {
        this._wanted = false;
        this._setState("closed");
        if (this._retryTimer !== null) {
            clearTimeout(this._retryTimer);
            this._retryTimer = null;
        }
        this._connecting = null;
        this._failAll(ErrorCodes.CLOSED, "the connection was closed");
        this._subscribed.clear();
        this.info = null;
        if (this._ws) {
            const ws = this._ws;
            this._ws = null;
            ws.close();
        }
    }

    // Sends one request and resolves with the reply object. `params` holds
    // the action's request keys. Options: {timeout} in milliseconds,
    // {signal} an AbortSignal. Card actions are sent one at a time in call
    // order: the service handles them one after another anyway, and so a
    // request's time limit counts only its own work, not the wait behind a
    // long swipe read. The extension actions go out at once.
    request(act, params = {}, options = {}) {
        if (!this.connected)
            return Promise.reject(
                new CardSocketError(ErrorCodes.NOT_CONNECTED,
                                    "not connected to the card service: call connect() first", {
                                        act,
                                    }),
            );
        for (const key of Object.keys(params))
            if (RESERVED_KEYS.has(key))
                return Promise.reject(
                    new CardSocketError(ErrorCodes.BAD_PARAMETER, `${key} is set by the library`,
                                        {act}),
                );
        const signal = options.signal;
        if (signal && signal.aborted)
            return Promise.reject(cancelledHere(act));
        const o = this.options;
        const timeout = options.timeout !== undefined ? options.timeout
                        : act === "scardRead" ? scardReadTimeout(params, o.timeout, o.swipeGrace)
                                              : o.timeout;
        return new Promise((resolve, reject) => {
            this._seq += 1;
            const tflag = "cs" + this._seq;
            const rq = {
                act,
                tflag,
                text : encodeRequest(act, tflag, params),
                timeout,
                resolve,
                reject,
                signal,
                settled : false,
                side : EXTENSION_ACTIONS.includes(act),
            };
            if (signal) {
                rq.onAbort = () => this._abort(rq);
                signal.addEventListener("abort", rq.onAbort);
            }
            if (rq.side) {
                this._side.set(tflag, rq);
                this._send(rq);
                return;
            }
            this._queue.push(rq);
            this._pump();
        });
    }

    _send(rq) {
        this._ws.send(rq.text);
        this._emit("request", {act : rq.act, tflag : rq.tflag, text : rq.text});
        rq.timer = setTimeout(() => this._timedOut(rq), rq.timeout);
    }

    _timedOut(rq) {
        if (rq.side) {
            this._side.delete(rq.tflag);
        } else {
            if (this._inFlight !== rq)
                return;
            this._inFlight = null;
            // The service may still be working on it, holding the reader for
            // every page: it is told to give up. One that cannot cancel sends
            // the cancel back, which changes nothing.
            if (this.connected && !rq.cancelSent) {
                rq.cancelSent = true;
                this.request("cancel", {target : rq.tflag}).catch(() => {});
            }
        }
        settleOnce(rq, "reject",
                   new CardSocketError(ErrorCodes.TIMEOUT,
                                       `no reply to ${rq.act} within ${rq.timeout} ms`,
                                       {act : rq.act}));
        this._pump();
    }

    // Not yet sent: dropped here. Sent: the service is asked to cancel it and
    // its own reply tells the outcome (the -30 CANCELLED reply, or its result
    // if it had already finished), so that a write that did happen is never
    // reported as cancelled. A service without `cancel` echoes that request,
    // and the running one simply completes.
    _abort(rq) {
        if (rq.settled)
            return;
        const queued = this._queue.indexOf(rq);
        if (queued >= 0) {
            this._queue.splice(queued, 1);
            settleOnce(rq, "reject", cancelledHere(rq.act));
        } else if (rq.side) {
            this._side.delete(rq.tflag);
            settleOnce(rq, "reject", cancelledHere(rq.act));
        } else if (rq === this._inFlight && !rq.cancelSent && this.connected) {
            rq.cancelSent = true;
            this.request("cancel", {target : rq.tflag}).catch(() => {});
        }
    }

    _pump() {
        while (this._inFlight === null && this._queue.length > 0) {
            const rq = this._queue.shift();
            if (!this.connected) {
                settleOnce(rq, "reject",
                           new CardSocketError(ErrorCodes.CONNECTION_LOST,
                                               "the connection to the card service was lost",
                                               {act : rq.act}));
                continue;
            }
            if (NO_REPLY_ACTIONS.has(rq.act)) {
                this._ws.send(rq.text);
                this._emit("request", {act : rq.act, tflag : rq.tflag, text : rq.text});
                settleOnce(rq, "resolve", null);
                continue;
            }
            this._inFlight = rq;
            this._send(rq);
        }
    }

    _onMessage(data) {
        if (typeof data !== "string")
            return; // binary frames are only ever echoes
        let reply;
        try {
            reply = JSON.parse(data);
        } catch (e) {
            reply = null;
        }
        const isObject = reply !== null && typeof reply === "object" && !Array.isArray(reply);
        this._emit("reply", {text : data, reply : isObject ? reply : null});
        if (!isObject)
            return;
        if (reply.functionName === undefined && reply._act === undefined &&
            typeof reply.event === "string") {
            this._onEvent(reply);
            return;
        }
        const tag = String(reply._tflag);
        const side = this._side.get(tag);
        if (side) {
            this._side.delete(tag);
            this._settle(side, reply);
            return;
        }
        const rq = this._inFlight;
        // A late reply to a request that timed out carries an older tag.
        if (rq === null || tag !== rq.tflag)
            return;
        this._inFlight = null;
        this._settle(rq, reply);
        this._pump();
    }

    _settle(rq, reply) {
        if (isEcho(reply))
            settleOnce(rq, "reject", echoFailure(rq.act, reply));
        else if (reply.success !== 0)
            settleOnce(rq, "reject", replyFailure(rq.act, reply));
        else
            settleOnce(rq, "resolve", reply);
    }

    _onEvent(message) {
        if (!EVENTS[message.event])
            return;
        this._emit(message.event, message);
        if (message.event === "readerAttached" && this.options.autoReopen && this._readerOpen)
            this._reopen();
    }

    // Sent ahead of every queued request of a new connection; the outcome is
    // told as "reopen", like the reopening after the reader was put back.
    _reopenFirst() {
        this.openReader().then((reply) => this._emit("reopen", {ok : true, reply}),
                               (error) => this._emit("reopen", {ok : false, error}));
    }

    // The reader was pulled and put back: the service still holds the old
    // handle, so close and open again, as any page would by hand.
    _reopen() {
        this.closeReader()
            .catch(() => {})
            .then(() => this.openReader())
            .then((reply) => this._emit("reopen", {ok : true, reply}),
                  (error) => this._emit("reopen", {ok : false, error}));
    }

    _queueSync() {
        if (this._syncQueued)
            return;
        this._syncQueued = true;
        queueMicrotask(() => {
            this._syncQueued = false;
            this._syncSubscriptions();
        });
    }

    _syncSubscriptions() {
        if (!this.connected)
            return; // the next open subscribes
        const wanted = new Set();
        for (const [type, group] of Object.entries(EVENTS))
            if (this._listening[type] > 0)
                wanted.add(group);
        if (this.options.autoReopen)
            wanted.add("reader");
        // Only a service that says it has events is asked for them; an older
        // one would send the request back.
        if (wanted.size > 0 && this.info === null) {
            if (!this._infoAsked) {
                this._infoAsked = true;
                this.serviceInfo().then(() => this._queueSync(), () => {});
            }
            return;
        }
        if (this.info !== null && !this.info.extensions.includes("events"))
            return;
        const add = [...wanted ].filter((g) => !this._subscribed.has(g));
        const drop = [...this._subscribed ].filter((g) => !wanted.has(g));
        for (const g of add)
            this._subscribed.add(g);
        for (const g of drop)
            this._subscribed.delete(g);
        const report = (error) => this._emit("error", {url : this.url, message : error.message});
        if (add.length)
            this.request("subscribe", {events : add}).catch(report);
        if (drop.length)
            this.request("unsubscribe", {events : drop}).catch(report);
    }

    // What the service is and what it can do, without touching the reader:
    // {service, version, extensions, reader: "absent" | "present" | "open"}.
    // Rejects with UNKNOWN_ACTION on a service that predates it.
    async serviceInfo(options = {}) {
        const reply = await this.request("serviceInfo", {}, options);
        let info;
        try {
            info = JSON.parse(reply.data);
        } catch (e) {
            info = null;
        }
        if (!info || typeof info !== "object" || !Array.isArray(info.extensions))
            throw new CardSocketError(ErrorCodes.BAD_REPLY, "serviceInfo sent an unreadable reply",
                                      {act : "serviceInfo", reply});
        this.info = info;
        return info;
    }

    // Cancels every request of this page still waiting, here and in the
    // service; resolves with how many were cancelled.
    async cancel(options = {}) {
        let count = 0;
        for (const rq of this._queue.splice(0)) {
            settleOnce(rq, "reject", cancelledHere(rq.act));
            count += 1;
        }
        if (this._inFlight === null)
            return count;
        const reply = await this.request("cancel", {}, options);
        return count + (Number.parseInt(reply.data || "0", 10) || 0);
    }

    _failAll(code, message) {
        const all = this._inFlight ? [ this._inFlight, ...this._queue ] : this._queue.slice();
        all.push(...this._side.values());
        this._inFlight = null;
        this._queue = [];
        this._side.clear();
        for (const rq of all)
            settleOnce(rq, "reject", new CardSocketError(code, message, {act : rq.act}));
    }

    // Whether the service runs for this page, without keeping a connection:
    // {state: "running", version, extensions, reader} (version null for a
    // service without serviceInfo), {state: "refused"} when the service
    // turned the page away (closed with 1008, or refused the handshake where
    // the socket can tell), or {state: "not reachable"} (not installed, not
    // started, or blocked before reaching the service).
    static async probe(url = DEFAULT_URL, {timeout = 3000, WebSocket} = {}) {
        const found = await probeService(url, timeout, WebSocket);
        if (found.state === "running")
            return found;
        const permission = await loopbackPermission();
        return permission ? {...found, permission} : found;
    }
}

// The browser's loopback-network permission for this page ("granted",
// "prompt", "denied"), or "" where there is none to ask about. A page whose
// permission is "denied" cannot reach the service whether it runs or not.
async function loopbackPermission() {
    try {
        const permissions = globalThis.navigator && globalThis.navigator.permissions;
        if (!permissions)
            return "";
        return (await permissions.query({name : "loopback-network"})).state;
    } catch (e) {
        return ""; // a browser without that permission
    }
}

async function probeService(url, timeout, WebSocket) {
    const client = new CardSocket(url, {timeout, WebSocket});
    let closeCode = 0;
    let errorText = "";
    client.on("close", (d) => (closeCode = d.code));
    client.on("error", (d) => (errorText = d.message || errorText));
    let timer;
    const expired = new Promise((resolve) => (timer = setTimeout(resolve, timeout, "expired")));
    try {
        const opened =
            await Promise.race([ client.connect().then(() => "open", () => "failed"), expired ]);
        if (opened === "open") {
            const info = await Promise.race([
                client.serviceInfo().catch((e) => e),
                expired,
            ]);
            if (info === "expired")
                return {state : "not reachable"};
            if (!(info instanceof Error))
                return {state : "running", ...info};
            if (info.code === ErrorCodes.UNKNOWN_ACTION)
                return {state : "running", version : null, extensions : []};
            return {state : closeCode === CLOSE_POLICY ? "refused" : "not reachable"};
        }
        if (opened === "expired")
            return {state : "not reachable"};
        if (closeCode === CLOSE_POLICY || HANDSHAKE_REFUSED.test(errorText))
            return {state : "refused"};
        // Browsers report a handshake the service refused exactly as a
        // closed port (1006, no reason); only Node's socket tells them apart.
        return {state : "not reachable"};
    } finally {
        clearTimeout(timer);
        client.close();
    }
}

// One method per action, e.g. cardRun({slotNo, apdu}); see cardsocket.d.ts.
for (const {act, method, keys} of ACTIONS) {
    const required = keys.filter((k) => !k.endsWith("?"));
    const allowed = new Set(keys.map((k) => k.replace(/\?$/, "")));
    CardSocket.prototype[method] = function(params = {}, options = {}) {
        for (const key of Object.keys(params))
            if (!allowed.has(key))
                return Promise.reject(
                    new CardSocketError(
                        ErrorCodes.BAD_PARAMETER,
                        `${method}() takes ${
                            allowed.size ? [...allowed ].join(", ")
                                         : "no parameters"}, not "${key}"`,
                        {act},
                        ),
                );
        for (const key of required)
            if (params[key] === undefined || params[key] === null || params[key] === "")
                return Promise.reject(
                    new CardSocketError(ErrorCodes.BAD_PARAMETER, `${method}() needs "${key}"`,
                                        {act, name : ErrorCodes.BAD_PARAMETER}),
                );
        // An object or array would reach the service as JSON text of its own,
        // which no action reads as a value.
        for (const [key, value] of Object.entries(params))
            if (value !== null && typeof value === "object")
                return Promise.reject(new CardSocketError(
                    ErrorCodes.BAD_PARAMETER,
                    `${method}() takes "${key}" as a number or text, not ${
                        Array.isArray(value) ? "an array" : "an object"}`,
                    {act, name : ErrorCodes.BAD_PARAMETER}));
        const sent = {};
        for (const [key, value] of Object.entries(params)) {
            if (value === undefined || value === null)
                continue; // an optional key left out
            if (!FLAG_KEYS.has(key))
                sent[key] = value;
            else if (value === true || value === 1 || value === "1")
                sent[key] = 1;
        }
        return this.request(act, sent, options);
    };
}

// The reader's open state is shared by every page: a page that reloads
// finds it open. What a page wants is an open reader, so that is success.
const openAction = CardSocket.prototype.openReader;
CardSocket.prototype.openReader = async function(params = {}, options = {}) {
    try {
        const reply = await openAction.call(this, params, options);
        this._readerOpen = true;
        return Object.assign({}, reply, {alreadyOpen : false});
    } catch (e) {
        if (!(e instanceof CardSocketError) || e.name !== "READER_ALREADY_OPEN")
            throw e;
        this._readerOpen = true;
        return Object.assign({}, e.reply, {alreadyOpen : true});
    }
};

const closeAction = CardSocket.prototype.closeReader;
CardSocket.prototype.closeReader = async function(params = {}, options = {}) {
    const reply = await closeAction.call(this, params, options);
    this._readerOpen = false;
    return reply;
};

CardSocket.DEFAULT_URL = DEFAULT_URL;
CardSocket.ACTIONS = ACTIONS;
CardSocket.EXTENSION_ACTIONS = EXTENSION_ACTIONS;
CardSocket.EVENTS = EVENTS;
CardSocket.RESULTS = RESULTS;
CardSocket.ErrorCodes = ErrorCodes;
CardSocket.CardSocketError = CardSocketError;
CardSocket.describeResult = describeResult;
CardSocket.photoUrl = photoUrl;
CardSocket.encodeRequest = encodeRequest;

globalThis.CardSocket = CardSocket;
})();
