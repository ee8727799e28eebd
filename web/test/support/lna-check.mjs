// Run by lna.test.mjs inside a network namespace of its own that holds,
// besides loopback, a public and a private address on an interface linked to
// nothing. Serves a page from each address, lets Chromium load it with the
// loopback-network permission granted, denied or never answered, and prints
// what the client library reported, as JSON, on standard output.
import {mkdtempSync, rmSync} from "node:fs";
import os from "node:os";
import path from "node:path";
import {chromium} from "playwright-core";

import {startService, WEB_DIR} from "./service.mjs";
import {serveDirectory} from "./static.mjs";

const CHROMIUM = process.env.CARDSOCKET_CHROMIUM || "/usr/bin/chromium";
const [PUBLIC, PRIVATE, PUBLIC2] = process.argv.slice(2);

const PAGE = `<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,">
<script type="module">
import CardSocket from "/cardsocket.js";
const result = {secureContext : isSecureContext};
result.probe = await CardSocket.probe();
const reader = new CardSocket();
try {
    await reader.connect();
    result.connect = "ok";
} catch (e) {
    result.connect = e.code;
}
reader.close();
window.result = result;
</script>`;

// [what, address, treated as a secure context, permission set beforehand,
//  the page inside an iframe of another public site: its allow attribute]
const CASES = [
    [ "loopback page", "127.0.0.1", false, null ],
    [ "private address, http", PRIVATE, false, null ],
    [ "public address, http", PUBLIC, false, null ],
    [ "public address, secure, permission not answered", PUBLIC, true, null ],
    [ "public address, secure, permission granted", PUBLIC, true, "granted" ],
    [ "public address, secure, permission denied", PUBLIC, true, "denied" ],
    [
        "iframe with allow=loopback-network, permission granted", PUBLIC, true, "granted",
        "loopback-network"
    ],
    [ "iframe without allow, permission granted", PUBLIC, true, "granted", "" ],
];

const framePage = (src, allow) =>
    `<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,">
<iframe src="${src}"${allow ? ` allow="${allow}"` : ""}></iframe>`;

const service = await startService();
const results = [];
try {
    for (const [what, host, secure, permission, allow] of CASES) {
        const framed = allow !== undefined;
        const site = await serveDirectory(WEB_DIR, {extra : {"/lna.html" : PAGE}, host});
        const outer = framed ? await serveDirectory(WEB_DIR, {
            extra : {"/outer.html" : framePage(`${site.url}/lna.html`, allow)},
            host : PUBLIC2
        })
                             : null;
        const top = outer || site;
        const profile = mkdtempSync(path.join(os.tmpdir(), "cardsocket-lna-"));
        const args = [
            "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync"
        ];
        // How a page of a public https site is seen, without a certificate.
        if (secure)
            args.push(`--unsafely-treat-insecure-origin-as-secure=${
                    [site.url, ...(outer ? [ outer.url ] : [])].join(",")}`);
        const context = await chromium.launchPersistentContext(
            profile, {executablePath : CHROMIUM, headless : true, args});
        try {
            const page = await context.newPage();
            const blocked = [];
            page.on("console", (m) => {
                if (/ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS/.test(m.text()))
                    blocked.push(m.text());
            });
            if (permission) {
                // The top-level site is the one the user answers for.
                const cdp = await context.newCDPSession(page);
                await cdp.send("Browser.setPermission", {
                    permission : {name : "loopback-network"},
                    setting : permission,
                    origin : top.url
                });
            }
            await page.goto(framed ? `${outer.url}/outer.html` : `${site.url}/lna.html`);
            let frame = page.mainFrame();
            if (framed) {
                const element = await page.waitForSelector("iframe");
                frame = await element.contentFrame();
                await frame.waitForLoadState();
            }
            await frame.waitForFunction(() => window.result, null, {timeout : 20000});
            const result = await frame.evaluate(() => window.result);
            results.push(
                {what, host, permission, ...result, blockedByBrowser : blocked.length > 0});
        } finally {
            await context.close();
            await site.close();
            if (outer)
                await outer.close();
            rmSync(profile, {recursive : true, force : true});
        }
    }
} finally {
    await service.stop();
}
process.stdout.write(JSON.stringify(results));
