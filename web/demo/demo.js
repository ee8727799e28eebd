// The demo page: every action of the service as a button with its
// parameters, a log of the requests and replies, and the card data shown as
// cards. Uses only the global CardSocket from cardsocket.global.js.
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

// What the fixed Chinese messages that a newcomer meets first mean.
const HINTS = {
    "端口未打开" : "the reader is not opened: click Open reader first",
    "端口未关闭" : "the reader is already open",
    "该功能尚未提供" : "this action is not available in this build of the service",
    "打开端口失败" : "no reader found: is it plugged in (or the simulated reader preloaded)?",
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
    if (!on)
        setReaderOpen(false);
}
function setReaderOpen(open) {
    setPill($("reader-status"), open ? "pill-on" : "pill-off",
            open ? "Reader open" : "Reader closed");
}

function makeClient(url) {
    const c = new CardSocket(url, {reconnect : true});
    c.on("open", () => {
        setPill($("conn-status"), "pill-on", "Connected");
        setConnected(true);
        log("info", `Connected to ${url}`);
    });
    c.on("close", (d) => {
        if (client !== c)
            return;
        setPill($("conn-status"), d.wasOpen ? "pill-bad" : "pill-off",
                d.wasOpen ? "Connection lost" : "Not connected");
        setConnected(false);
        if (d.wasOpen)
            log("fail", "Connection lost; trying to reconnect…");
    });
    c.on("reconnecting",
         (d) => setPill($("conn-status"), "pill-wait", `Reconnecting (try ${d.attempt})…`));
    c.on("request", (d) => log("sent", `→ ${d.act}`, pretty(JSON.parse(d.text))));
    c.on("reply", (d) => {
        const r = d.reply;
        if (!r) {
            log("info", "← (not JSON)", d.text);
        } else if (r.functionName === undefined) {
            log("fail", `← request sent back: the service does not know "${r._act}"`, pretty(r));
        } else {
            const ok = r.success === 0;
            const hint = !ok && HINTS[r.msg] ? `  (${HINTS[r.msg]})` : "";
            log(ok ? "ok" : "fail", `← ${r.functionName}: ${r.success} ${r.msg}${hint}`, pretty(r));
        }
    });
    return c;
}

async function connect() {
    const url = $("url").value.trim();
    client = makeClient(url);
    setPill($("conn-status"), "pill-wait", "Connecting…");
    try {
        await client.connect();
    } catch (e) {
        setPill($("conn-status"), "pill-bad", "Not connected");
        const hint = $("connect-hint");
        hint.hidden = false;
        hint.textContent = `Cannot reach the card service at ${
            url}. Start it (see the README), then click Connect.`;
        log("fail", `Cannot connect to ${url}`, e.message);
    }
}

$("connect-form").addEventListener("submit", (event) => {
    event.preventDefault();
    if (client && client.connected) {
        const c = client;
        client = null;
        c.close();
        setPill($("conn-status"), "pill-off", "Not connected");
        setConnected(false);
        log("info", "Disconnected");
    } else {
        if (client)
            client.close();
        connect();
    }
});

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
        if (act === "open")
            setReaderOpen(true);
        if (act === "close")
            setReaderOpen(false);
        return reply;
    } catch (e) {
        resultNode.className = "result fail";
        // The reader is shared with every other page: learn its state here too.
        if (e.message === "端口未关闭")
            setReaderOpen(true);
        if (e.message === "端口未打开")
            setReaderOpen(false);
        const hint = HINTS[e.message] ? ` (${HINTS[e.message]})` : "";
        resultNode.textContent = `✗ ${act}: ${e.code} ${e.message}${hint}`;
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
if (params.get("autoconnect") !== "0")
    connect();
})();
