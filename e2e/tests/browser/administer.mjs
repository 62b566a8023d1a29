// A person at the admin pages: headless Chromium logs in with the factory password, gives the
// account a new number (the number it registers and the one the handset shows), saves, and asks
// for the restart on the device page.  The phone itself is run by the caller (the e2e fixture).
//
// Usage: node administer.mjs <admin address> <password> <new number> <folder whose package.json holds playwright-core>
// Exit status 0 done, 1 failed, 77 skipped (no chromium on this machine; CHROMIUM names one).

import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const SKIP = 77;
const [home, password, number, modules] = process.argv.slice(2);
if (!modules) {
    console.error('usage: node administer.mjs <http://host:port/> <password> <number> <folder of package.json>');
    process.exit(1);
}

function findChromium() {
    if (process.env.CHROMIUM)
        return fs.existsSync(process.env.CHROMIUM) ? process.env.CHROMIUM : null;
    for (const name of ['chromium', 'chromium-browser']) {
        try {
            return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim() || null;
        } catch {
            // not this one
        }
    }
    return null;
}

const chromiumPath = findChromium();
if (!chromiumPath) {
    console.log('chromium is not installed: skipped');
    process.exit(SKIP);
}
let playwright;
try {
    playwright = createRequire(path.join(modules, 'package.json'))('playwright-core');
} catch (e) {
    console.error(`playwright-core is missing (scripts/install-deps.sh installs it): ${e.message}`);
    process.exit(1);
}

function expectEqual(what, got, want) {
    if (got !== want)
        throw new Error(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'e2e-admin-'));
let context = null;
let code = 1;
const deadline = setTimeout(() => { console.error('the browser took longer than 100 s'); process.exit(1); }, 100000);
try {
    context = await playwright.chromium.launchPersistentContext(path.join(work, 'profile'), {
        executablePath: chromiumPath,
        headless: true,
        args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync'],
        httpCredentials: { username: 'admin', password },
    });
    const page = context.pages()[0] || await context.newPage();

    // the SIP account page: the number it registers with and the one on the handset
    await page.goto(`${home}admin/sip.html`);
    await page.fill('#number', number);
    await page.fill('#local_number', number);
    await Promise.all([page.waitForNavigation(), page.click('#save')]);
    expectEqual('the number after saving', (await page.inputValue('#number')).trim(), number);
    expectEqual('the handset number after saving', (await page.inputValue('#local_number')).trim(), number);

    // the device page's restart
    await page.goto(`${home}device/system.html`);
    await Promise.all([page.waitForNavigation(), page.click('#reboot')]);
    expectEqual('after the restart button', (await page.textContent('#result')).trim(), 'The phone is restarting.');
    console.log(`saved ${number} and asked for the restart`);
    code = 0;
} catch (e) {
    console.error(e.stack || String(e));
}
clearTimeout(deadline);
if (context)
    await context.close().catch(() => {});
fs.rmSync(work, { recursive: true, force: true });
process.exit(code);
