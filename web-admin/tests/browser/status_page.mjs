// The staged web root in a real browser: webadmin serves a copy of it from a private device root
// whose store holds known values and the admin password; headless Chromium logs in, follows the
// redirect of "/", clicks through to the status page and reads what it shows, changes the SIP
// server on the SIP account page and finds it in the store, and takes a picture of every page.
//
// Usage: node status_page.mjs <webadmin binary> <web root> [<folder for the pictures>]
// Exit status 0 passed, 1 failed, 77 skipped (no chromium on this machine; CHROMIUM names one).

import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const SKIP = 77;
const [webadmin, stagedRoot, shotDir] = process.argv.slice(2);
if (!webadmin || !stagedRoot) {
    console.error('usage: node status_page.mjs <webadmin binary> <web root>');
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
    console.log('chromium is not installed: skipped (scripts/install-deps.sh installs it)');
    process.exit(SKIP);
}

let playwright;
try {
    playwright = await import('playwright-core');
} catch (e) {
    console.error(`playwright-core is missing (scripts/install-deps.sh installs it): ${e.message}`);
    process.exit(1);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'webadmin-browser-'));
const deviceRoot = path.join(work, 'device');
fs.mkdirSync(path.join(deviceRoot, 'etc'), { recursive: true });
fs.writeFileSync(path.join(deviceRoot, 'etc', 'syscfg.conf'),
                 'LANG=en_US\nETH0_MODE=STATIC\nSIP_LOCAL_PORT=5062\n' +
                 'SIP_PROXY=<b>proxy</b>.example.net\nADMIN_PASSWORD=pw 1\n');
// the web root as the device has it: the directory www at the top of its files
const webRoot = path.join(deviceRoot, 'www');
fs.cpSync(stagedRoot, webRoot, { recursive: true });

let server = null;
let context = null;
// One bound for the whole test, inside CTest's own; every wait below has a generous one of
// its own, so a loaded machine slows the test down but does not fail it.
const deadline = setTimeout(() => finish(1, 'the test took longer than 100 s'), 100000);

async function finish(code, message) {
    clearTimeout(deadline);
    if (message)
        console.error(message);
    if (context)
        await context.close().catch(() => {});
    if (server && server.exitCode === null && server.signalCode === null) {
        const exited = new Promise(resolve => server.once('exit', resolve));
        server.kill('SIGTERM');
        const status = await Promise.race([exited.then(() => server.exitCode),
                                           new Promise(r => setTimeout(() => r('timeout'), 30000))]);
        if (status !== 0) {
            console.error(`webadmin did not leave with status 0 on SIGTERM: ${status}`);
            if (status === 'timeout')
                server.kill('SIGKILL');
            code = 1;
        }
    }
    if (code !== 0)
        console.error('webadmin said:\n' + fs.readFileSync(path.join(work, 'webadmin.log'), 'utf8'));
    fs.rmSync(work, { recursive: true, force: true });
    process.exit(code);
}

function freePort() {
    return new Promise((resolve, reject) => {
        const s = net.createServer();
        s.once('error', reject);
        s.listen(0, '127.0.0.1', () => {
            const { port } = s.address();
            s.close(() => resolve(port));
        });
    });
}

async function waitForPort(port, ms) {
    const until = Date.now() + ms;
    while (Date.now() < until) {
        const open = await new Promise(resolve => {
            const c = net.connect(port, '127.0.0.1', () => { c.end(); resolve(true); });
            c.once('error', () => resolve(false));
        });
        if (open)
            return true;
        if (server.exitCode !== null)
            return false;
        await new Promise(r => setTimeout(r, 20));
    }
    return false;
}

function expectEqual(what, got, want) {
    if (got !== want)
        throw new Error(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
}

try {
    // a port held for this test by with_test_port when it runs under CTest
    const port = process.env.WEBADMIN_TEST_PORT ? Number(process.env.WEBADMIN_TEST_PORT) : await freePort();
    const log = fs.openSync(path.join(work, 'webadmin.log'), 'w');
    server = spawn(webadmin, ['-h', '127.0.0.1', '-p', String(port), '-r', webRoot,
                              '-i', 'admin/index.html'],
                   { env: { ...process.env, DEVICE_ROOT: deviceRoot }, stdio: ['ignore', log, log] });
    if (!await waitForPort(port, 30000))
        await finish(1, `webadmin is not listening on port ${port}`);

    // Chromium as this machine needs it: no background connections out, a fresh profile.
    context = await playwright.chromium.launchPersistentContext(path.join(work, 'profile'), {
        executablePath: chromiumPath,
        headless: true,
        args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync'],
        httpCredentials: { username: 'admin', password: 'pw 1' },
    });
    const page = context.pages()[0] || await context.newPage();

    const home = `http://127.0.0.1:${port}/`;
    await page.goto(home);
    expectEqual('the page "/" leads to', page.url(), `${home}admin/index.html`);
    expectEqual('title of the index page', await page.title(), 'Phone administration');

    await page.click('#status-link');
    await page.waitForURL(`${home}admin/status.html`);
    expectEqual('title of the status page', await page.title(), 'Phone status');
    const cell = async id => (await page.textContent(`#${id}`)).trim();
    expectEqual('language', await cell('lang'), 'en_US');
    expectEqual('SIP port', await cell('sip-port'), '5062');
    expectEqual('network mode', await cell('eth0-mode'), 'STATIC');
    // the store's text as text: its markup is escaped, not rendered
    expectEqual('SIP proxy', await cell('sip-proxy'), '<b>proxy</b>.example.net');
    expectEqual('markup inside the proxy cell', await page.locator('#sip-proxy b').count(), 0);
    const time = await cell('time');
    if (!/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} UTC$/.test(time))
        throw new Error(`time: ${JSON.stringify(time)} is not YYYY-MM-DD hh:mm:ss UTC`);
    const year = new Date().getUTCFullYear();
    if (Math.abs(Number(time.slice(0, 4)) - year) > 1)
        throw new Error(`time: year ${time.slice(0, 4)}, the clock says ${year}`);

    await page.click('#home-link');
    await page.waitForURL(`${home}admin/index.html`);

    // the SIP server, changed in the form, reaches the store
    await page.click('#sip-link');
    await page.waitForURL(`${home}admin/sip.html`);
    expectEqual('the SIP server field', await page.inputValue('#proxy'), '<b>proxy</b>.example.net');
    await page.fill('#proxy', 'sip.example.net:5070');
    await Promise.all([page.waitForNavigation(), page.click('#save')]);
    expectEqual('after saving', (await page.textContent('#result')).trim(),
                'Saved. The account is used after the next restart.');
    const store = fs.readFileSync(path.join(deviceRoot, 'etc', 'syscfg.conf'), 'utf8');
    if (!store.split('\n').includes('SIP_PROXY=sip.example.net:5070'))
        throw new Error(`the store holds no SIP_PROXY=sip.example.net:5070:\n${store}`);

    // a picture of every page the index leads to
    if (shotDir) {
        fs.mkdirSync(shotDir, { recursive: true });
        await page.goto(`${home}admin/index.html`);
        const links = await page.$$eval('li a', as => as.map(a => a.href));
        for (const link of [`${home}admin/index.html`, ...links]) {
            await page.goto(link);
            const name = new URL(link).pathname.slice(1).replace(/\//g, '-').replace(/\.html$/, '');
            await page.screenshot({ path: path.join(shotDir, `${name}.png`), fullPage: true });
        }
    }
    console.log('status and SIP pages shown as expected');
    await finish(0);
} catch (e) {
    await finish(1, e.stack || String(e));
}
