// Writes cardsocket.global.js, the classic-script form of cardsocket.js: the
// same code, with the table of results.js in place of its import, inside a
// function, defining only the global `CardSocket`.
// `node tools/build-global.mjs --check` fails when the file is out of date.
import {readFileSync, writeFileSync} from "node:fs";
import {fileURLToPath} from "node:url";

const here = (name) => fileURLToPath(new URL("../" + name, import.meta.url));

const IMPORT_RESULTS = /^import \{RESULTS\} from "\.\/results\.js";\n/m;

export function buildGlobal(moduleText, resultsText) {
    if (!IMPORT_RESULTS.test(moduleText))
        throw new Error("cardsocket.js no longer imports RESULTS from ./results.js");
    const results = resultsText.replace(/^export const /gm, "const ");
    const body = moduleText.replace(IMPORT_RESULTS, () => results)
                     .replace(/^export default CardSocket;\n/m, "")
                     .replace(/^export \{RESULTS\};\n/m, "")
                     .replace(/^export (const|class|function) /gm, "$1 ");
    if (/^\s*(export|import)\b/m.test(body))
        throw new Error("cardsocket.js has an import or export this build does not handle");
    return (
        "// Generated from cardsocket.js by tools/build-global.mjs; do not edit.\n" +
        "// Load with <script src=\"cardsocket.global.js\"></script>; defines the global CardSocket.\n" +
        "(function () {\n" +
        '"use strict";\n' + body + "globalThis.CardSocket = CardSocket;\n" +
        "})();\n");
}

const wanted = buildGlobal(readFileSync(here("cardsocket.js"), "utf8"),
                           readFileSync(here("results.js"), "utf8"));
const target = here("cardsocket.global.js");
if (process.argv.includes("--check")) {
    let current = "";
    try {
        current = readFileSync(target, "utf8");
    } catch {
    }
    if (current !== wanted) {
        console.error("cardsocket.global.js is out of date: run npm run build");
        process.exit(1);
    }
} else {
    writeFileSync(target, wanted);
}
