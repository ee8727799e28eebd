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
        [ "readIDCard", "readIDCard", [], "idcard" ],
        [ "readIDCardEX", "readIDCardEX", [], "idcard" ],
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

// The action that the service accepts but never answers.
const NO_REPLY_ACTIONS = new Set([ "mcardPowerOff" ]);
// Keys every request may carry whatever its action; the library sets them.
const RESERVED_KEYS = new Set([ "_act", "_tflag" ]);

const DEFAULTS = Object.freeze({
    // Per request, counted from the moment it is sent. Reader transfers take
    // up to a second each and a bank-card read runs a dozen of them.
    timeout : 20000,
    // scardRead waits up to outTime seconds for a swipe; this is added.
    swipeGrace : 5000,
    reconnect : false,
    reconnectDelay : 500,
    reconnectMaxDelay : 10000,
    WebSocket : undefined,
});

// Failures: `code` is the reply's `success` (a negative number) when the
// service refused, or one of the texts below when the library did.
class CardSocketError extends Error {
    constructor(code, message, {act, reply} = {}) {
        super(message);
        this.name = "CardSocketError";
        this.code = code;
        this.act = act;
        this.reply = reply;
    }
}

const ErrorCodes = Object.freeze({
    NOT_CONNECTED : "NOT_CONNECTED",     // request() while no connection is open
    CONNECTION_LOST : "CONNECTION_LOST", // the connection dropped before the reply
    CLOSED : "CLOSED",                   // close() was called before the reply
    TIMEOUT : "TIMEOUT",                 // no reply within the request's time limit
    UNKNOWN_ACTION : "UNKNOWN_ACTION",   // the service echoed the request back
    BAD_PARAMS : "BAD_PARAMS",           // a key the action does not read, or a missing one
    CONNECT_FAILED : "CONNECT_FAILED",   // connect() could not reach the service
});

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

class CardSocket extends EventTarget {
    // url: the service's address. options: {timeout, reconnect,
    // reconnectDelay, reconnectMaxDelay, WebSocket} (WebSocket: a constructor,
    // for Node where there is no global one, e.g. the `ws` package's).
    constructor(url = DEFAULT_URL, options = {}) {
        super();
        this.url = url;
        this.options = Object.assign({}, DEFAULTS, options);
        this._ws = null;
        this._seq = 0;
        this._queue = [];      // requests not yet sent, in order
        this._inFlight = null; // the one request the service is working on
        this._wanted = false;  // the page wants a connection (reconnect on drop)
        this._retryTimer = null;
        this._retryAttempt = 0;
        this._connecting = null;
    }

    get connected() { return this._ws !== null && this._ws.readyState === 1; }

    // Subscribes to "open", "close", "error", "reconnecting", "request" or
    // "reply"; the listener gets the event's detail. Returns an unsubscribe
    // function.
    on(type, listener) {
        const wrapped = (event) => listener(event.detail);
        this.addEventListener(type, wrapped);
        return () => this.removeEventListener(type, wrapped);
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
            ws.onopen = () => {
                opened = true;
                this._retryAttempt = 0;
                this._emit("open", {url : this.url});
                resolve();
            };
            ws.onerror = () => {
                // Browsers give no reason; the close event that follows
                // carries the code.
                this._emit("error", {url : this.url});
            };
            ws.onmessage = (event) => this._onMessage(event.data);
            ws.onclose = (event) => {
                if (this._ws === ws)
                    this._ws = null;
                const lost = opened ? ErrorCodes.CONNECTION_LOST : ErrorCodes.CONNECT_FAILED;
                this._failAll(
                    this._wanted ? lost : ErrorCodes.CLOSED,
                    this._wanted ? "the connection to the card service was lost"
                                 : "the connection was closed",
                );
                this._emit("close", {code : event.code, reason : event.reason, wasOpen : opened});
                if (!opened)
                    reject(
                        new CardSocketError(
                            ErrorCodes.CONNECT_FAILED,
                            `cannot connect to ${this.url}: is the card service running?`,
                            ),
                    );
                if (this._wanted && this.options.reconnect && (opened || this._retryAttempt > 0))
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
            if (this._wanted && !this._ws)
                this._open().catch(() => {}); // its close schedules the next try
        }, delay);
    }

    // Closes the connection and stops reconnecting; pending requests reject
    // with CLOSED.
    close() {
        this._wanted = false;
        if (this._retryTimer !== null) {
            clearTimeout(this._retryTimer);
            this._retryTimer = null;
        }
        this._failAll(ErrorCodes.CLOSED, "the connection was closed");
        if (this._ws) {
            const ws = this._ws;
            this._ws = null;
            ws.close();
        }
    }

    // Sends one request and resolves with the reply object. `params` holds
    // the action's request keys. Options: {timeout} in milliseconds.
    // Requests are sent one at a time in call order: the service handles
    // them one after another anyway, and so a request's time limit counts
    // only its own work, not the wait behind a long swipe read.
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
                    new CardSocketError(ErrorCodes.BAD_PARAMS, `${key} is set by the library`,
                                        {act}),
                );
        const o = this.options;
        const timeout = options.timeout !== undefined ? options.timeout
                        : act === "scardRead" ? scardReadTimeout(params, o.timeout, o.swipeGrace)
                                              : o.timeout;
        return new Promise((resolve, reject) => {
            this._seq += 1;
            const tflag = "cs" + this._seq;
            this._queue.push(
                {act, tflag, text : encodeRequest(act, tflag, params), timeout, resolve, reject});
            this._pump();
        });
    }

    _pump() {
        while (this._inFlight === null && this._queue.length > 0) {
            const rq = this._queue.shift();
            if (!this.connected) {
                rq.reject(new CardSocketError(ErrorCodes.CONNECTION_LOST,
                                              "the connection to the card service was lost",
                                              {act : rq.act}));
                continue;
            }
            this._ws.send(rq.text);
            this._emit("request", {act : rq.act, tflag : rq.tflag, text : rq.text});
            if (NO_REPLY_ACTIONS.has(rq.act)) {
                rq.resolve(null);
                continue;
            }
            rq.timer = setTimeout(() => {
                if (this._inFlight !== rq)
                    return;
                this._inFlight = null;
                rq.reject(
                    new CardSocketError(ErrorCodes.TIMEOUT,
                                        `no reply to ${rq.act} within ${rq.timeout} ms`, {
                                            act : rq.act,
                                        }),
                );
                this._pump();
            }, rq.timeout);
            this._inFlight = rq;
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
        const rq = this._inFlight;
        // A late reply to a request that timed out carries an older tag.
        if (rq === null || String(reply._tflag) !== rq.tflag)
            return;
        clearTimeout(rq.timer);
        this._inFlight = null;
        if (reply.functionName === undefined && reply._act !== undefined) {
            rq.reject(
                new CardSocketError(
                    ErrorCodes.UNKNOWN_ACTION,
                    `the card service does not know the action "${
                        rq.act}" (it sent the request back)`,
                    {act : rq.act, reply},
                    ),
            );
        } else if (reply.success !== 0) {
            rq.reject(
                new CardSocketError(reply.success,
                                    reply.msg || `${rq.act} failed with ${reply.success}`, {
                                        act : rq.act,
                                        reply,
                                    }),
            );
        } else {
            rq.resolve(reply);
        }
        this._pump();
    }

    _failAll(code, message) {
        const all = this._inFlight ? [ this._inFlight, ...this._queue ] : this._queue.slice();
        this._inFlight = null;
        this._queue = [];
        for (const rq of all) {
            clearTimeout(rq.timer);
            rq.reject(new CardSocketError(code, message, {act : rq.act}));
        }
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
                        ErrorCodes.BAD_PARAMS,
                        `${method}() takes ${
                            allowed.size ? [...allowed ].join(", ")
                                         : "no parameters"}, not "${key}"`,
                        {act},
                        ),
                );
        for (const key of required)
            if (params[key] === undefined || params[key] === null)
                return Promise.reject(
                    new CardSocketError(ErrorCodes.BAD_PARAMS, `${method}() needs "${key}"`, {act}),
                );
        return this.request(act, params, options);
    };
}

CardSocket.DEFAULT_URL = DEFAULT_URL;
CardSocket.ACTIONS = ACTIONS;
CardSocket.ErrorCodes = ErrorCodes;
CardSocket.CardSocketError = CardSocketError;
CardSocket.photoUrl = photoUrl;
CardSocket.encodeRequest = encodeRequest;

globalThis.CardSocket = CardSocket;
})();
