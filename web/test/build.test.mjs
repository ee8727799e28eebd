// The classic-script build and the declarations stay in step with the module.
import assert from "node:assert/strict";
import {execFileSync} from "node:child_process";
import {readFileSync} from "node:fs";
import {test} from "node:test";
import {fileURLToPath} from "node:url";
import vm from "node:vm";

import {ACTIONS, ErrorCodes, RESULTS} from "../cardsocket.js";

const web = fileURLToPath(new URL("../", import.meta.url));

test("cardsocket.global.js is the current build of cardsocket.js", () => {
    execFileSync(process.execPath, [ "tools/build-global.mjs", "--check" ],
                 {cwd : web, stdio : "pipe"});
});

test("the classic script defines exactly one global, CardSocket, with every action", () => {
    const sandbox = {EventTarget, Event, setTimeout, clearTimeout};
    sandbox.globalThis = sandbox;
    const context = vm.createContext(sandbox);
    const before = new Set(Object.keys(sandbox));
    vm.runInContext(readFileSync(web + "cardsocket.global.js", "utf8"), context);
    const added = Object.keys(sandbox).filter((k) => !before.has(k));
    assert.deepEqual(added, [ "CardSocket" ]);
    const C = sandbox.CardSocket;
    for (const a of ACTIONS)
        assert.equal(typeof C.prototype[a.method], "function", a.method);
    assert.equal(typeof C.photoUrl, "function");
    // The table of results travels inside the one file.
    assert.deepEqual(JSON.parse(JSON.stringify(C.RESULTS)), RESULTS);
    assert.equal(C.describeResult("readIDCard", -23, "身份证寻卡失败，返回值 t_nRe = -2").name,
                 "NO_CARD");
    assert.equal(typeof C.CardSocketError, "function");
});

test("the declarations document every action method and type-check their usage", () => {
    const dts = readFileSync(web + "cardsocket.d.ts", "utf8");
    for (const a of ACTIONS)
        assert.match(dts, new RegExp(`^\\s+${a.method}\\(`, "m"), a.method);
    execFileSync(process.execPath,
                 [ web + "node_modules/typescript/bin/tsc", "-p", web + "test/types" ], {
                     stdio : "pipe",
                 });
});

test("CardSocketError's name type lists exactly the names the table and the library give", () => {
    const dts = readFileSync(web + "cardsocket.d.ts", "utf8");
    const union = (type) => {
        const m = new RegExp(`export type ${type} =([^;]*);`).exec(dts);
        assert.ok(m, type);
        return [...m[1].matchAll(/"([A-Z_]+)"/g) ].map((x) => x[1]).sort();
    };
    assert.deepEqual(union("ResultName"), [...new Set(RESULTS.map((r) => r.name)) ].sort());
    assert.deepEqual(union("ErrorCode"), Object.keys(ErrorCodes).sort());
});
