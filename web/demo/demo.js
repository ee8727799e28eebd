// The demo page. First a counter view, as a page at a service counter would
// use the reader: the card is read when it is placed, the holder's data fills
// a form and leaves it the moment the card does. Then a developer console:
// every action of the service as a button with its parameters, and a log of
// the requests and replies. Uses only the global CardSocket from
// cardsocket.global.js, so that it works from file:// too.
(function() {
"use strict";

const $ = (id) => document.getElementById(id);
const el = (tag, props = {}, ...children) => {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(props)) {
        if (k === "class")
            node.className = v;
        else if (k === "dataset")
            Object.assign(node.dataset, v);
        else if (k in node)
            node[k] = v;
        else
            node.setAttribute(k, v);
    }
    for (const c of children)
        if (c !== null && c !== undefined)
            node.append(c);
    return node;
};

// What to do about the results a newcomer meets first.
const HINTS = {
    READER_NOT_OPEN : "click Open reader first",
    OPEN_FAILED : "is the reader plugged in (or the simulated reader preloaded)?",
    NOT_AVAILABLE : "this build of the service does not offer it",
};

// Actions that change a card for good ask first.
const CONFIRM = {
    card15693Lock : "Lock this block of the tag for good? It can never be written again.",
    card15693LockAFI : "Lock the tag's AFI for good?",
    card15693LockDSFID : "Lock the tag's DSFID for good?",
    card15693Write : "Write this block of the tag?",
    card15693WriteAFI : "Write the tag's AFI?",
    card15693WriteDSFID : "Write the tag's DSFID?",
    card44WritePro : "Write-protect these bytes of the memory card for good?",
    card44EditPIN : "Change the memory card's PIN? Forgetting it locks the card.",
    card44Write : "Write to the memory card?",
    cardm1Write : "Write this block of the Mifare card?",
    cardm1NumInit : "Format this block as a value block? Its data is overwritten.",
    cardm1NumAdd : "Add to the value on the card?",
    cardm1NumDe : "Subtract from the value on the card?",
};

// Parameter kinds: text (hex or free text), num (decimal), choice.
const slotChoices = [
    [ "1", "1 · card slot" ],
    [ "11", "11 · SAM 1" ],
    [ "12", "12 · SAM 2" ],
    [ "13", "13 · SAM 3" ],
    [ "14", "14 · SAM 4" ],
    [ "33", "33" ],
    [ "34", "34" ],
    [ "35", "35" ],
    [ "36", "36" ],
];
const P = {
    slotNo : {label : "slot", kind : "choice", choices : slotChoices, value : "1"},
    apdu : {label : "APDU (hex)", kind : "text", value : "0084000008", size : 26},
    addr : {label : "block", kind : "num", value : "4"},
    key6 : {key : "key", label : "key (12 hex)", kind : "text", value : "FFFFFFFFFFFF", size : 14},
    keyType : {
        label : "key type",
        kind : "choice",
        choices : [ [ "A", "A" ], [ "B", "B" ] ],
        value : "A"
    },
    m1data : {
        key : "data",
        label : "data (32 hex)",
        kind : "text",
        value : "00112233445566778899AABBCCDDEEFF",
        size : 36
    },
    numInit : {label : "value", kind : "num", value : "100"},
    numValue : {label : "amount", kind : "num", value : "1"},
    tagData : {key : "data", label : "data (8 hex)", kind : "text", value : "11223344", size : 10},
    afi : {key : "afidsiddata", label : "AFI (0–255)", kind : "num", value : "0"},
    dsfid : {key : "afidsiddata", label : "DSFID (0–255)", kind : "num", value : "0"},
    type : {
        label : "card type",
        kind : "choice",
        value : "4442",
        choices : [ [ "4442", "SLE4442 (256 bytes)" ], [ "4428", "SLE4428 (1024 bytes)" ] ],
    },
    offset : {label : "offset", kind : "num", value : "0"},
    size : {label : "size", kind : "num", value : "16"},
    memData : {key : "data", label : "data (hex)", kind : "text", value : "11223344", size : 18},
    pin : {
        key : "key",
        label : "PIN (hex: 6 for 4442, 4 for 4428)",
        kind : "text",
        value : "FFFFFF",
        size : 8
    },
    newPin : {key : "key", label : "new PIN (hex)", kind : "text", value : "FFFFFF", size : 8},
    outType : {
        label : "output",
        kind : "choice",
        value : "0",
        choices : [ [ "0", "0 · active" ], [ "1", "1 · passive" ] ]
    },
    mgNum : {
        label : "tracks",
        kind : "choice",
        value : "2",
        choices : [ [ "1", "1" ], [ "2", "2" ], [ "3", "3" ], [ "4", "2 and 3" ] ],
    },
    outInfo : {
        label : "content",
        kind : "choice",
        value : "0",
        choices : [
            [ "0", "0 · everything" ], [ "1", "1 · no start/end marks" ], [ "2", "2 · data only" ]
        ],
    },
    appendEnter : {
        label : "line end",
        kind : "choice",
        value : "1",
        choices : [ [ "0", "0 · none" ], [ "1", "1 · append" ] ]
    },
    outTime : {label : "wait (s, 0–255)", kind : "num", value : "10"},
};

// Each entry sends the request key of its name unless it names another
// (key6 sends "key"); copies such as {...P.addr, value: "5"} keep it.
for (const [name, def] of Object.entries(P))
    if (!def.key)
        def.key = name;

// The card families: `shared` parameters apply to every action of the panel.
const FAMILIES = [
    {
        id : "cpu",
        title : "Contact CPU card",
        blurb : "resets and APDUs in a contact slot or SAM socket",
        shared : [ P.slotNo ],
        actions : [
            {act : "cardClodPowerOn", label : "Cold reset"},
            {act : "cardHotPowerOn", label : "Warm reset"},
            {act : "cardRun", label : "Send APDU", params : [ P.apdu ]},
            {act : "cardPowerOff", label : "Power off"},
        ],
    },
    {
        id : "typeA",
        title : "Contactless CPU card (Type A)",
        blurb : "RF field, activation, APDUs",
        actions : [
            {act : "openAnt", label : "RF field on"},
            {act : "closeAnt", label : "RF field off"},
            {act : "mcardPowerOn", label : "Activate card"},
            {act : "mcardRun", label : "Send APDU", params : [ P.apdu ]},
            {
                act : "mcardPowerOff",
                label : "Power off",
                note : "the service sends no reply to this one"
            },
        ],
    },
    {
        id : "m1",
        title : "Mifare Classic (M1)",
        blurb : "find → authenticate sector → read/write blocks and values",
        actions : [
            {act : "cardm1Find", label : "Find card"},
            {
                act : "cardm1Auth",
                label : "Authenticate",
                params : [ P.addr, P.key6, P.keyType ],
                note : "sector = block ÷ 4"
            },
            {act : "cardm1Read", label : "Read block", params : [ P.addr ]},
            {act : "cardm1Write", label : "Write block", params : [ P.addr, P.m1data ]},
            {
                act : "cardm1NumInit",
                label : "Init value block",
                params : [ {...P.addr, value : "5"}, P.numInit ]
            },
            {
                act : "cardm1NumAdd",
                label : "Add to value",
                params : [ {...P.addr, value : "5"}, P.numValue ]
            },
            {
                act : "cardm1NumDe",
                label : "Subtract from value",
                params : [ {...P.addr, value : "5"}, P.numValue ]
            },
            {act : "cardm1NumRead", label : "Read value", params : [ {...P.addr, value : "5"} ]},
        ],
    },
    {
        id : "iso15693",
        title : "ISO 15693 tag",
        blurb : "UID, 4-byte blocks, AFI and DSFID",
        actions : [
            {act : "card15693Find", label : "Find tag"},
            {act : "card15693Info", label : "System info"},
            {act : "card15693Read", label : "Read block", params : [ {...P.addr, value : "0"} ]},
            {
                act : "card15693Write",
                label : "Write block",
                params : [ {...P.addr, value : "0"}, P.tagData ]
            },
            {
                act : "card15693Lock",
                label : "Lock block",
                params : [ {...P.addr, value : "0"} ],
                warn : "permanent"
            },
            {act : "card15693WriteAFI", label : "Write AFI", params : [ P.afi ]},
            {act : "card15693LockAFI", label : "Lock AFI", warn : "permanent"},
            {act : "card15693WriteDSFID", label : "Write DSFID", params : [ P.dsfid ]},
            {act : "card15693LockDSFID", label : "Lock DSFID", warn : "permanent"},
        ],
    },
    {
        id : "sle44",
        title : "SLE4442 / SLE4428 memory card",
        blurb : "power on → present PIN → read/write",
        shared : [ P.type ],
        actions : [
            {act : "card44PowerOn", label : "Power on"},
            {act : "card44Read", label : "Read", params : [ P.offset, P.size ]},
            {act : "card44AuthNum", label : "PIN tries left"},
            {
                act : "card44AuthPIN",
                label : "Present PIN",
                params : [ P.pin ],
                warn : "wrong PINs use up tries"
            },
            {
                act : "card44Write",
                label : "Write",
                params : [ {...P.offset, value : "32"}, {...P.size, value : "4"}, P.memData ]
            },
            {act : "card44EditPIN", label : "Change PIN", params : [ P.newPin ]},
            {
                act : "card44ReadePro",
                label : "Read protection",
                params : [ P.offset, {...P.size, value : "32"} ],
                note : "01 = protected"
            },
            {
                act : "card44WritePro",
                label : "Write protection",
                params : [ P.offset, {...P.size, value : "4"}, P.memData ],
                warn : "permanent"
            },
            {act : "card44PowerOff", label : "Power off"},
        ],
    },
    {
        id : "magstripe",
        title : "Magnetic stripe",
        blurb : "output settings and swipe reading",
        actions : [
            {
                act : "scardSet",
                label : "Apply settings",
                params : [ P.outType, P.mgNum, P.outInfo, P.appendEnter ]
            },
            {act : "scardGet", label : "Read settings"},
            {
                act : "scardRead",
                label : "Wait for swipe",
                params : [ P.outTime, P.mgNum ],
                note : "the service answers nothing else while it waits"
            },
        ],
    },
];

const actionInfo = new Map(CardSocket.ACTIONS.map((a) => [a.act, a]));
let client = null;
const lockable = []; // fieldsets usable only while connected

// ---- log -------------------------------------------------------------

const logList = $("log");
function showEmptyLog() {
    logList.replaceChildren(el("li", {class : "empty"}, "Requests and replies will appear here."));
}
// Long Base64 and hex members would bury the rest of a reply.
function pretty(obj) {
    return JSON.stringify(
        obj,
        (k, v) =>
            (typeof v === "string" && v.length > 120 ? `${v.slice(0, 48)}… (${v.length} characters)`
                                                     : v),
        2,
    );
}
function log(kind, title, body) {
    const first = logList.querySelector(".empty");
    if (first)
        first.remove();
    const time = new Date().toLocaleTimeString([], {hour12 : false});
    const item = el("li", {class : kind}, el("div", {class : "head"}, el("time", {}, time), title));
    if (body !== undefined)
        item.append(el("pre", {}, body));
    logList.append(item);
    logList.scrollTop = logList.scrollHeight;
}
$("clear-log").addEventListener("click", showEmptyLog);
showEmptyLog();

// ---- connection ------------------------------------------------------

function setPill(node, cls, text) {
    node.className = "pill " + cls;
    node.textContent = text;
}
function setConnected(on) {
    for (const f of lockable)
        f.disabled = !on;
    $("connect").textContent = on ? "Disconnect" : "Connect";
    $("connect-hint").hidden = on;
    $("counter-read").disabled = !on;
    if (!on)
        setReaderState("unknown");
}
// The reader belongs to the service and is shared by every page.
const READER_PILLS = {
    absent : [ "pill-bad", "No reader" ],
    present : [ "pill-off", "Reader closed" ],
    open : [ "pill-on", "Reader open" ],
    unknown : [ "pill-off", "Reader closed" ],
};
function setReaderState(state) {
    const [cls, text] = READER_PILLS[state] || READER_PILLS.unknown;
    setPill($("reader-status"), cls, text);
    $("reader-status").dataset.state = state;
}
function setReaderOpen(open) { setReaderState(open ? "open" : "present"); }

function makeClient(url) {
    const c = new CardSocket(url, {reconnect : true, autoReopen : true});
    c.on("open", () => {
        setPill($("conn-status"), "pill-on", "Connected");
        setConnected(true);
        $("install-hint").hidden = true;
        log("info", `Connected to ${url}`);
        counterStart(c);
    });
    c.on("close", (d) => {
        if (client !== c)
            return;
        setPill($("conn-status"), d.wasOpen ? "pill-bad" : "pill-off",
                d.wasOpen ? "Connection lost" : "Not connected");
        setConnected(false);
        showBusy(false);
        if (d.refused) {
            clearPerson();
            log("fail", "The card service turned this page away; not reconnecting.");
            showRefused();
        } else if (d.wasOpen) {
            log("fail", "Connection lost; trying to reconnect…");
            clearPerson();
            status("bad", "The connection to the card service was lost; reconnecting…",
                   "与读卡服务的连接已断开，正在重新连接…");
        }
    });
    c.on("reconnecting", (d) => {
        setPill($("conn-status"), "pill-wait", "Reconnecting…");
        $("conn-status").title = `try ${d.attempt}`;
    });
    c.on("request", (d) => log("sent", `→ ${d.act}`, pretty(JSON.parse(d.text))));
    c.on("reply", (d) => {
        const r = d.reply;
        if (!r) {
            log("info", "← (not JSON)", d.text);
        } else if (r.event !== undefined && r.functionName === undefined) {
            log("info", `← event ${r.event}`, pretty(r));
        } else if (r.functionName === undefined) {
            log("fail", `← request sent back: the service does not know "${r._act}"`, pretty(r));
        } else {
            const ok = r.success === 0;
            const row = ok ? null : CardSocket.describeResult(r.functionName, r.success, r.msg);
            const hint =
                row ? `  (${row.name}: ${row.en}${HINTS[row.name] ? " " + HINTS[row.name] : ""})`
                    : "";
            log(ok ? "ok" : "fail", `← ${r.functionName}: ${r.success} ${r.msg}${hint}`, pretty(r));
        }
    });
    for (const type of Object.keys(CardSocket.EVENTS))
        c.on(type, (d) => onServiceEvent(c, d));
    c.on("reopen", (d) => {
        if (client !== c)
            return;
        if (d.ok) {
            setReaderState("open");
            counterReady();
        } else {
            status("bad", `The reader could not be opened again: ${d.error.message}`,
                   "读卡器无法重新打开。");
        }
    });
    return c;
}

async function connect() {
    const url = $("url").value.trim();
    client = makeClient(url);
    setPill($("conn-status"), "pill-wait", "Connecting…");
    status("wait", "Connecting to the card service…", "正在连接读卡服务…");
    try {
        await client.connect();
    } catch (e) {
        if (client !== null && client.state === "refused") {
            showRefused();
            return;
        }
        setPill($("conn-status"), "pill-bad", "Not connected");
        const hint = $("connect-hint");
        hint.hidden = false;
        hint.textContent = `Cannot reach the card service at ${
            url}. Start it (see the README), then click Connect.`;
        log("fail", `Cannot connect to ${url}`, e.message);
        const found = await CardSocket.probe(url);
        const install = $("install-hint");
        install.hidden = false;
        if (found.permission === "denied") {
            status("bad", "The browser does not let this page reach the card service.",
                   "浏览器禁止本页面访问读卡服务。");
            install.textContent =
                "Allow this site to use apps and services on this device " +
                "(local network access) in the browser's site settings, " +
                "then click Connect. Pages not served over https cannot be allowed.";
        } else if (found.state === "refused") {
            showRefused();
        } else {
            // A browser cannot tell a stopped service from one whose policy
            // refused the handshake: both are said.
            status("bad",
                   "The card service cannot be reached: it is not running on this computer, " +
                       "or this page is not allowed to use it.",
                   "无法连接读卡服务：本机未运行读卡服务，或本页面无权使用。");
            install.textContent =
                "Install and start cardsocket (see its README), or allow this page to reach " +
                "the local network if the browser asked. If the service runs, its " +
                "administrator can allow this page in the service's policy. Then click Connect.";
        }
    }
}

// The service runs but its policy keeps this page out (an origin it does not
// list, or one the person at the desktop denied): trying again would not help.
function showRefused() {
    setPill($("conn-status"), "pill-bad", "Not allowed");
    setConnected(false);
    status("bad", "This page is not allowed to use the card reader.", "本页面无权使用读卡器。");
    const origin = location.origin && location.origin !== "null" ? location.origin : "this page";
    const install = $("install-hint");
    install.hidden = false;
    install.textContent =
        "The card service on this computer does not let this page in. Its administrator can " +
        `allow it: add ${origin} to "origins" in the service's policy ` +
        "(/etc/cardsocket/policy.json), or, where the service asks, choose Allow. " +
        "Then click Connect.";
}

$("connect-form").addEventListener("submit", (event) => {
    event.preventDefault();
    if (client && client.connected) {
        const c = client;
        client = null;
        c.close();
        setPill($("conn-status"), "pill-off", "Not connected");
        setConnected(false);
        clearPerson();
        status("idle", "Disconnected.", "已断开连接。");
        log("info", "Disconnected");
    } else {
        if (client)
            client.close();
        connect();
    }
});

// ---- counter view ----------------------------------------------------

// Short Chinese statuses for the results a counter meets; the service's own
// texts carry driver details a clerk has no use for.
const STATUS_ZH = {
    NO_CARD : "未检测到卡片，请放好卡片。",
    READER_GONE : "读卡器无响应，请检查连接。",
    CARD_READ_FAILED : "读卡失败，请将卡片放稳后重试。",
    READER_NOT_OPEN : "读卡器未打开。",
    CANCELLED : "已取消。",
    SWIPE_TIMEOUT : "等待刷卡超时。",
    SWIPE_FAILED : "刷卡失败。",
    TIMEOUT : "读卡服务无响应。",
    CONNECTION_LOST : "与读卡服务的连接已断开。",
};

// The same in English, for the clerk: the library's messages name
// parameters and are written for developers.
const STATUS_EN = {
    NO_CARD : "No card found: place the card on the reader.",
    READER_GONE : "The reader does not answer: check its cable.",
    TRANSFER_FAILED : "The reader does not answer: check its cable.",
    CARD_READ_FAILED : "The card could not be read: hold it still on the reader and try again.",
    READER_NOT_OPEN : "The reader is not open.",
    CANCELLED : "Cancelled: the read was stopped.",
    SWIPE_TIMEOUT : "No card was swiped in time.",
    SWIPE_FAILED : "The swipe could not be read: swipe the card again.",
    NO_SWIPE : "No card was swiped.",
    TIMEOUT : "The card service did not answer in time.",
    CONNECTION_LOST : "The connection to the card service was lost.",
    READER_BUSY : "The reader is busy: try again.",
    TOO_MANY_REQUESTS : "The reader is busy: try again.",
};
STATUS_ZH.TRANSFER_FAILED = STATUS_ZH.READER_GONE;
STATUS_ZH.NO_SWIPE = "未刷卡。";
STATUS_ZH.READER_BUSY = STATUS_ZH.TOO_MANY_REQUESTS = "读卡器忙，请重试。";

let eventsOn = false;
let reading = null; // {kind, controller, generation} while a read runs
// Grows with every change of the cards in the reader this page hears of (a
// card placed or taken away, or a larger "seq" from the service, which counts
// the changes it saw, also those whose events this page missed). Data read
// under an older value belong to a card that has gone.
let generation = 0;
let lastSeq = -1;
let shownGeneration = -1; // the generation of the data on screen
let cardPresent = false;

function showBusy(on) { $("busy-note").hidden = !on; }

function status(kind, en, zh) {
    const node = $("counter-status");
    node.className = "status status-" + kind;
    node.replaceChildren(el("span", {class : "en"}, en),
                         el("span", {class : "zh", lang : "zh-CN"}, zh));
}

function selectedKind() { return document.querySelector('input[name="kind"]:checked').value; }

function counterReady() {
    if (reading)
        return;
    const kind = selectedKind();
    if (kind === "swipe")
        status("idle", "Click Read card, then swipe the card.", "请点击“读卡”，然后刷卡。");
    else if (eventsOn && $("auto-read").checked)
        status("idle", "Place the card on the reader: it is read by itself.",
               "请将卡片放在读卡器上，将自动读取。");
    else
        status("idle", "Place the card on the reader, then click Read card.",
               "请将卡片放在读卡器上，然后点击“读卡”。");
}

// On load and after every reconnection: the true state first, then the
// reader opened (whoever opened it before).
async function counterStart(c) {
    let info = null;
    try {
        info = await c.serviceInfo();
    } catch (e) {
        info = null; // a service that predates serviceInfo
    }
    if (client !== c || !c.connected)
        return;
    eventsOn = !!(info && info.extensions.includes("events"));
    $("events-note").textContent =
        info ? `Service ${info.version}; events ${eventsOn ? "on" : "not offered"}.`
             : "This service does not say what it offers: no events, read by hand.";
    if (info)
        setReaderState(info.reader);
    showBusy(!!(info && info.busy && !info.busy.ownPage));
    if (info && info.reader === "absent") {
        status("bad", "No reader: plug it in.", "未连接读卡器，请插入读卡器。");
        return;
    }
    try {
        const opened = await c.openReader();
        setReaderState("open");
        log("info", opened.alreadyOpen ? "The reader was open already." : "Reader opened.");
        counterReady();
    } catch (e) {
        if (client !== c || !c.connected)
            return; // the connection's end tells the page what happened
        if (e.name === "OPEN_FAILED")
            setReaderState("absent");
        status("bad", `The reader could not be opened: ${e.message}`, "读卡器无法打开。");
    }
}

function onServiceEvent(c, d) {
    if (client !== c)
        return;
    const words = {
        cardInserted : "Card placed",
        cardRemoved : "Card removed",
        readerAttached : "Reader plugged in",
        readerDetached : "Reader unplugged",
    };
    const kinds = {idcard : "identity card", typeA : "Type A card", iso15693 : "ISO 15693 tag"};
    if (d.event === "readerBusy" || d.event === "readerIdle") {
        showBusy(d.event === "readerBusy" && !d.ownPage);
    } else {
        const where = [ d.field, kinds[d.kind] || d.kind ].filter(Boolean).join(", ");
        const time = new Date().toLocaleTimeString([], {hour12 : false});
        const list = $("events");
        list.prepend(el("li", {dataset : {event : d.event}}, el("time", {}, time), " ",
                        words[d.event] + (where ? ` (${where})` : "")));
        while (list.children.length > 8)
            list.lastChild.remove();
    }
    const presence = d.event === "cardInserted" || d.event === "cardRemoved" ||
                     d.event === "readerDetached";
    const seqGrew = typeof d.seq === "number" && d.seq > lastSeq;
    if (typeof d.seq === "number")
        lastSeq = Math.max(lastSeq, d.seq);
    if (presence || seqGrew)
        generation += 1;
    if (d.event === "cardInserted" || d.event === "cardRemoved")
        cardPresent = d.event === "cardInserted";
    // The last person's data never stays on screen once their card has gone;
    // a swipe's data belong to no card in the field.
    if (shownGeneration >= 0 && shownGeneration !== generation &&
        $("person").dataset.kind !== "swipe") {
        clearPerson();
        if (!reading && d.event !== "cardInserted")
            status("idle", "Card removed. Place the next card.", "卡片已移开，请放下一张卡片。");
    }
    if (d.event === "cardInserted") {
        const kind = counterKindOf(d.kind);
        if (kind === null) {
            if (!reading)
                status("idle", "This card is not one the counter reads.", "此卡片不在本柜台读取范围内。");
        } else if ($("auto-read").checked && selectedKind() !== "swipe") {
            if (kind !== selectedKind())
                document.querySelector(`input[name="kind"][value="${kind}"]`).checked = true;
            readCounter();
        }
    } else if (d.event === "cardRemoved") {
        if (!reading || reading.kind !== "swipe")
            status("idle", "Card removed. Place the next card.", "卡片已移开，请放下一张卡片。");
    } else if (d.event === "readerDetached") {
        clearPerson();
        setReaderState("absent");
        status("bad", "The reader was unplugged: plug it in again.", "读卡器已拔出，请重新插入。");
    } else if (d.event === "readerAttached") {
        setReaderState("present");
        status("wait", "Reader plugged in; opening it…", "读卡器已插入，正在打开…");
    }
}

const SEX = {
    "男" : "Male",
    "女" : "Female",
    "其他" : "Other"
};

// "19900307" as [English, Chinese]; words such as "长期" (long-term) as they are.
function datePair(text, month = "long") {
    const m = /^(\d{4})(\d{2})(\d{2})$/.exec(text || "");
    if (!m)
        return text === "长期" ? [ "long-term", "长期" ] : [ text || "", "" ];
    const date = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3]));
    const en = date.toLocaleDateString(
        "en-GB", {day : "numeric", month, year : "numeric", timeZone : "UTC"});
    return [ en, `${+ m[1]}年${+ m[2]}月${+ m[3]}日` ];
}
function readableDate(text) { return datePair(text).filter(Boolean); }
function readableRange(from, to) {
    const [a, b] = [ datePair(from, "short"), datePair(to, "short") ];
    return [ `${a[0]} – ${b[0]}`, a[1] || b[1] ? `${a[1]} – ${b[1]}` : "" ];
}

// The stripe's track bytes as text; bytes that are no printable ASCII stay
// visible as their hex value.
function trackText(hex) {
    if (!hex || !/^([0-9A-Fa-f]{2})+$/.test(hex))
        return hex || "";
    let out = "";
    for (let i = 0; i < hex.length; i += 2) {
        const b = parseInt(hex.slice(i, i + 2), 16);
        if (b === 0x0d || b === 0x0a)
            out += b === 0x0a && out.endsWith("\n") ? "" : "\n";
        else if (b >= 0x20 && b < 0x7f)
            out += String.fromCharCode(b);
        else
            out += `<${hex.slice(i, i + 2)}>`;
    }
    return out.trim();
}

// Which read of the counter fits a card placed in the field, by the kind the
// service told: an identity card is read as one, a Type A card is a bank
// card (or a social-security card, when that is what the clerk chose); a
// tag is none of them. Without a kind the clerk's choice stands.
function counterKindOf(kind) {
    const chosen = selectedKind();
    if (kind === "idcard")
        return "idcard";
    if (kind === "typeA")
        return chosen === "sci" ? "sci" : "bank";
    if (kind === "iso15693")
        return null;
    return chosen;
}

function showKind(kind) {
    const form = $("person");
    form.dataset.kind = kind;
    for (const node of form.querySelectorAll("[data-for]"))
        node.hidden = !node.dataset.for.split(" ").includes(kind);
}

function clearPerson() {
    const form = $("person");
    for (const out of form.querySelectorAll("output"))
        out.textContent = "";
    $("person-photo").hidden = true;
    $("person-photo").removeAttribute("src");
    $("person-photo-none").hidden = false;
    $("person-photo-none").replaceChildren("Photo", el("br"), el("span", {lang : "zh-CN"}, "照片"));
    form.dataset.state = "empty";
    shownGeneration = -1;
}

// A value given as a list is shown in parts that each stay on one line
// (a date is never broken), separated by " · ".
function fillPerson(values) {
    const form = $("person");
    for (const out of form.querySelectorAll("output")) {
        const value = values[out.dataset.out];
        if (Array.isArray(value)) {
            const parts = value.filter(Boolean);
            out.replaceChildren(...parts.flatMap(
                (part, i) => [ i ? " · " : "", el("span", {class : "nowrap"}, part) ]));
        } else {
            out.textContent = value || "";
        }
    }
    form.dataset.state = "read";
    shownGeneration = generation;
}

// The tracks the reader is set to read ("磁道2/3" in its settings), as the
// swipe read takes them; tracks 2 and 3 when the settings do not say.
const TRACKS_BOTH = "4";
async function configuredTracks() {
    try {
        const settings = (await client.scardGet()).data || "";
        const m = /磁道(2\/3|[123])/.exec(settings);
        return m ? (m[1] === "2/3" ? TRACKS_BOTH : m[1]) : TRACKS_BOTH;
    } catch (e) {
        return TRACKS_BOTH;
    }
}

async function readCounter() {
    if (!client || !client.connected || reading)
        return;
    const kind = selectedKind();
    const controller = new AbortController();
    const started = generation;
    reading = {kind, controller};
    showKind(kind);
    clearPerson();
    $("counter-read").setAttribute("aria-busy", "true");
    if (kind === "swipe") {
        $("counter-stop").hidden = false;
        status("wait", "Swipe the card now (30 s)…", "请刷卡（30 秒）…");
    } else {
        status("wait", "Reading the card…", "正在读卡…");
    }
    try {
        if (kind === "idcard") {
            const r = await client.readIDCard({withAddress : true});
            fillPerson({
                name : r.name,
                sex : SEX[r.sex] ? `${SEX[r.sex]} · ${r.sex}` : r.sex,
                nation : r.people,
                birth : readableDate(r.birthday),
                valid : readableRange(r.signdate, r.validterm),
                address : r.address === undefined ? "(this service does not give the address)"
                                                  : r.address,
                number : r.number,
                organs : r.organs,
            });
            const url = CardSocket.photoUrl(r);
            if (url) {
                $("person-photo").src = url;
                $("person-photo").hidden = false;
                $("person-photo-none").hidden = true;
            } else {
                $("person-photo-none")
                    .replaceChildren("No photo could be decoded", el("br"),
                                     el("span", {lang : "zh-CN"}, "照片无法解码"));
            }
        } else if (kind === "bank") {
            const r = await client.readBankNO();
            fillPerson({account : (r.data || "").replace(/(\d{4})(?=\d)/g, "$1 ")});
        } else if (kind === "sci") {
            const r = await client.readSci();
            fillPerson({
                name : r.name,
                sex : SEX[r.sex] ? `${SEX[r.sex]} · ${r.sex}` : r.sex,
                nation : r.nation,
                birth : readableDate(r.birthday),
                valid : readableRange(r.signdate, r.validterm),
                number : r.idnumber,
                cardnumber : r.cardnumber,
                city : r.city,
            });
        } else {
            const mgNum = await configuredTracks();
            const r =
                await client.scardRead({outTime : 30, mgNum}, {signal : controller.signal});
            fillPerson({tracks : trackText(r.data) || "(the swipe gave no track data)"});
        }
        if (kind !== "swipe" && generation !== started) {
            // The card changed while it was read: what came may be the
            // last person's, so it is not shown.
            clearPerson();
            status("idle", "The card changed while it was read. Place the card again.",
                   "读卡时卡片已更换，请重新放卡。");
        } else {
            status("ok", "Card read.", "读卡成功。");
        }
    } catch (e) {
        clearPerson();
        status(e.name === "CANCELLED" ? "idle" : "bad",
               STATUS_EN[e.name] || "The card could not be read.",
               STATUS_ZH[e.name] || "读卡失败。");
    } finally {
        reading = null;
        $("counter-read").removeAttribute("aria-busy");
        $("counter-stop").hidden = true;
    }
    // A card placed while the last one was read gets its own read.
    if (kind !== "swipe" && generation !== started && cardPresent && eventsOn &&
        $("auto-read").checked)
        readCounter();
}

$("counter-read").addEventListener("click", readCounter);
$("counter-stop").addEventListener("click", () => reading && reading.controller.abort());
$("counter-clear").addEventListener("click", () => {
    clearPerson();
    counterReady();
});
for (const radio of document.querySelectorAll('input[name="kind"]'))
    radio.addEventListener("change", () => {
        clearPerson();
        showKind(selectedKind());
        counterReady();
    });
$("auto-read").addEventListener("change", counterReady);
showKind("idcard");

// ---- views -----------------------------------------------------------

function showView(name) {
    for (const view of ["counter", "console"]) {
        $(`view-${view}`).hidden = view !== name;
        $(`tab-${view}`).setAttribute("aria-selected", String(view === name));
    }
}
$("tab-counter").addEventListener("click", () => showView("counter"));
$("tab-console").addEventListener("click", () => showView("console"));

// ---- running an action -----------------------------------------------

// Runs one action, shows its outcome next to its button and returns the
// reply (null on failure).
async function run(act, params, button, resultNode) {
    const {method} = actionInfo.get(act);
    if (!client || !client.connected) {
        resultNode.className = "result fail";
        resultNode.textContent = "Not connected: click Connect at the top.";
        return null;
    }
    button.setAttribute("aria-busy", "true");
    resultNode.className = "result";
    resultNode.textContent = "…";
    try {
        const reply = await client[method](params);
        resultNode.className = "result ok";
        if (reply === null) {
            resultNode.textContent = "✓ sent (no reply is expected)";
            log("info", `${act}: no reply is expected`);
        } else {
            resultNode.replaceChildren(
                `✓ ${act}: ${reply.msg}`,
                reply.data !== undefined
                    ? el("span", {}, " · data: ", el("span", {class : "mono"}, reply.data))
                    : "",
            );
        }
        if (act === "open") {
            setReaderOpen(true);
            if (reply.alreadyOpen)
                resultNode.textContent = `✓ open: the reader was open already (${reply.msg})`;
        }
        if (act === "close")
            setReaderOpen(false);
        return reply;
    } catch (e) {
        resultNode.className = "result fail";
        // The reader is shared with every other page: learn its state here too.
        if (e.name === "READER_NOT_OPEN")
            setReaderOpen(false);
        const hint = HINTS[e.name] ? ` ${HINTS[e.name]}` : "";
        const said = e.serviceMessage ? ` ${e.serviceMessage}` : "";
        resultNode.textContent = `✗ ${act}: ${e.code}${said} · ${e.name}: ${e.message}${hint}`;
        if (typeof e.code === "string") // the library's own failures never reach the reply log
            log("fail", `${act}: ${e.code}`, e.message);
        return null;
    } finally {
        button.removeAttribute("aria-busy");
    }
}

function paramInput(def, idPrefix) {
    const key = def.key;
    const id = `${idPrefix}-${key}`;
    let input;
    if (def.kind === "choice") {
        input = el("select", {id, name : key});
        for (const [value, text] of def.choices)
            input.append(el("option", {value}, text));
        input.value = def.value;
    } else {
        input = el("input", {
            id,
            name : key,
            type : "text",
            value : def.value,
            size : def.size || 5,
            spellcheck : false,
            inputMode : def.kind === "num" ? "numeric" : "text",
            autocomplete : "off",
        });
    }
    return {
        key,
        node : el("label", {class : "param", htmlFor : id}, el("span", {class : "key"}, def.label),
                  input),
        input
    };
}

// One row per action: its name, its parameter inputs, its button, its result.
function actionRow(spec, sharedInputs) {
    const info = actionInfo.get(spec.act);
    const idPrefix = `p-${spec.act}`;
    const inputs = (spec.params || []).map((d) => paramInput(d, idPrefix));
    const button = el(
        "button", {type : "submit", dataset : {act : spec.act}, "aria-label" : `Run ${spec.label}`},
        "Run");
    const result = el("div", {class : "result", id : `result-${spec.act}`, role : "status"});
    const form = el(
        "form",
        {class : "action", dataset : {act : spec.act}},
        el("div", {class : "act-name"}, spec.label, el("code", {}, spec.act)),
        el(
            "div",
            {class : "act-body"},
            ...inputs.map((i) => i.node),
            button,
            spec.warn ? el("span", {class : "warn"}, "⚠ " + spec.warn) : null,
            spec.note ? el("span", {class : "note"}, spec.note) : null,
            ),
        result,
    );
    form.addEventListener("submit", async (event) => {
        event.preventDefault();
        const params = {};
        for (const i of [...sharedInputs, ...inputs])
            params[i.key] = i.input.value.trim();
        if (CONFIRM[spec.act] && !window.confirm(CONFIRM[spec.act])) {
            result.className = "result";
            result.textContent = "Not sent.";
            return;
        }
        // Keys the action does not read (none today) would be refused.
        const allowed = info.keys.map((k) => k.replace("?", ""));
        for (const k of Object.keys(params))
            if (!allowed.includes(k))
                delete params[k];
        await run(spec.act, params, button, result);
    });
    return form;
}

// Buttons without parameters, for the reader and card-reading panels.
function buttonAction(act, label, onReply, {secondary = false} = {}) {
    const result = el("div", {class : "result", id : `result-${act}`, role : "status"});
    const button = el(
        "button", {type : "button", class : secondary ? "secondary" : "", dataset : {act}}, label);
    button.addEventListener("click", async () => {
        const reply = await run(act, {}, button, result);
        if (reply && onReply)
            onReply(reply);
    });
    return [ button, result ];
}

// ---- card displays ---------------------------------------------------

const CERT_TYPES = {
    I : "foreign permanent residence",
    J : "HK/Macao/Taiwan residence permit"
};
function showIdCard(reply) {
    const card = $("idcard");
    const values = {
        ...reply,
        certTypeText : CERT_TYPES[reply.certType] || "resident ID card",
        figText : reply.figData ? `${reply.figData.length / 2} bytes read` : "none read",
    };
    for (const dd of card.querySelectorAll("[data-field]"))
        dd.textContent = values[dd.dataset.field] || "—";
    const url = CardSocket.photoUrl(reply);
    $("id-photo").hidden = !url;
    $("id-photo-none").hidden = !!url;
    $("id-photo-none").textContent = url ? "" : "The card's photo could not be decoded";
    if (url)
        $("id-photo").src = url;
    card.dataset.state = "read";
}
function showSci(reply) {
    for (const dd of $("sci-fields").querySelectorAll("[data-field]"))
        dd.textContent = reply[dd.dataset.field] || "—";
}

// ---- build the page --------------------------------------------------

// Wraps a container's controls (not a <details> summary) in a fieldset that
// is disabled while there is no connection.
function lockWhenDisconnected(container) {
    const fs = el("fieldset", {disabled : true});
    fs.append(...[...container.childNodes].filter((n) => n.nodeName !== "SUMMARY"));
    container.append(fs);
    lockable.push(fs);
}

// Buttons in a row, each one's last outcome on its own line below the row.
function buttonPanel(id, ...actions) {
    const row = $(id);
    const results = el("div", {class : "results"});
    for (const [button, result] of actions) {
        row.append(button);
        results.append(result);
    }
    row.after(results);
}
buttonPanel(
    "reader-actions",
    buttonAction("open", "Open reader"),
    buttonAction("version", "Version", null, {secondary : true}),
    buttonAction("beep", "Beep", null, {secondary : true}),
    buttonAction("close", "Close reader", null, {secondary : true}),
);
buttonPanel(
    "idcard-actions",
    buttonAction("readIDCard", "Read ID card", showIdCard),
    buttonAction("readIDCardEX", "Read with fingerprints", showIdCard, {secondary : true}),
    buttonAction("readIDCardUID", "Read UID", null, {secondary : true}),
);
buttonPanel("social-actions", buttonAction("readSci", "Read social-security card", showSci));
buttonPanel(
    "bank-actions",
    buttonAction("readBankNO", "Read bank card number",
                 (r) => ($("bank-number").textContent = r.data || "—")),
);

for (const fam of FAMILIES) {
    const panel = el(
        "details",
        {class : "panel", id : `family-${fam.id}`},
        el("summary", {}, fam.title, el("span", {class : "blurb"}, fam.blurb)),
    );
    const sharedInputs = (fam.shared || []).map((d) => paramInput(d, `shared-${fam.id}`));
    if (sharedInputs.length)
        panel.append(el("div", {class : "shared"}, ...sharedInputs.map((i) => i.node),
                        el("span", {class : "note"}, "used by every action below")));
    for (const spec of fam.actions)
        panel.append(actionRow(spec, sharedInputs));
    $("family-panels").append(panel);
}

// Every action of the service has its control on this page.
const shown = new Set([...document.querySelectorAll("[data-act]") ].map((n) => n.dataset.act));
const missing = CardSocket.ACTIONS.filter((a) => !shown.has(a.act)).map((a) => a.act);
if (missing.length)
    console.error("demo page lacks controls for", missing);

for (const id of ["reader-actions", "idcard-actions", "social-actions", "bank-actions"])
    lockWhenDisconnected($(id));
for (const panel of document.querySelectorAll("#family-panels details"))
    lockWhenDisconnected(panel);

const params = new URLSearchParams(location.search);
if (params.get("url"))
    $("url").value = params.get("url");
showView(params.get("view") === "console" ? "console" : "counter");
if (params.get("autoconnect") !== "0")
    connect();
})();
