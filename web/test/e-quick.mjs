import {chromium} from "playwright-core";
import {startService, WEB_DIR} from "./support/service.mjs";
import {serveDirectory} from "./support/static.mjs";
const service = await startService();
const site = await serveDirectory(WEB_DIR);
const browser = await chromium.launch({executablePath: "/usr/bin/chromium", args: ["--no-sandbox","--disable-gpu","--disable-quic","--no-first-run","--disable-background-networking","--disable-component-update","--disable-sync"]});
for (const [w,h] of [[1280,800],[390,844]]) {
  const page = await browser.newPage({viewport:{width:w,height:h}});
  page.on("pageerror", e => console.log("pageerror", String(e)));
  page.on("console", m => m.type()==="error" && console.log("console", m.text()));
  await page.goto(`${site.url}/demo/index.html`);
  await page.waitForTimeout(1500);
  await page.click("#counter-read");
  await page.waitForTimeout(2500);
  await page.screenshot({path:`/tmp/e-shots/counter-${w}.png`, fullPage:true});
  await page.click("#tab-console");
  await page.screenshot({path:`/tmp/e-shots/console-${w}.png`, fullPage:true});
  const wide = await page.evaluate(() => [...document.querySelectorAll("body *")].filter(n => n.getBoundingClientRect().right > innerWidth + 0.5 && n.offsetParent !== null).map(n => n.tagName + "#" + n.id + "." + n.className + " " + Math.round(n.getBoundingClientRect().right)).slice(0,10));
  console.log(w, "status:", await page.locator("#counter-status").textContent(), "wide:", wide);
}
await browser.close(); await site.close(); await service.stop();
