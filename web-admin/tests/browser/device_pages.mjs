// The firmware update and system pages in a real browser: headless Chromium logs in, uploads an
// image and follows the update's stages, and restarts the phone, as a user would, against the
// stand-ins of the device (the update program linked in as "/usr/bin/update", the service
// controller's FIFO reader), all in a private device root with a copy of the staged web root.
//
// Usage: node device_pages.mjs <webadmin binary> <web root> <svcctl binary> <fwupdate binary>
// Exit status 0 passed, 1 failed, 77 skipped (no chromium on this machine; CHROMIUM names one).

import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const SKIP = 77;
const [webadmin, stagedRoot, svcctlBin, fwupdateBin] = process.argv.slice(2);
if (!fwupdateBin) {
    console.error('usage: node device_pages.mjs <webadmin> <web root> <svcctl> <fwupdate>');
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

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'webadmin-device-'));
const deviceRoot = path.join(work, 'device');
for (const d of ['etc', 'usr/bin', 'tmp'])
    fs.mkdirSync(path.join(deviceRoot, d), { recursive: true });
fs.writeFileSync(path.join(work, 'image.bin'), 'firmware');
fs.symlinkSync(fwupdateBin, path.join(deviceRoot, 'usr/bin/update'));
fs.writeFileSync(path.join(deviceRoot, 'etc', 'syscfg.conf'), 'ADMIN_PASSWORD=pw 2\n');
const webRoot = path.join(deviceRoot, 'www');
fs.cpSync(stagedRoot, webRoot, { recursive: true });

const procs = [];          // { name, child, log }: stopped by their pid at the end
let context = null;
// One bound for the whole test, inside CTest's own; every wait below has a generous one of
// its own, so a loaded machine slows the test down but does not fail it.
const deadline = setTimeout(() => finish(1, 'the test took longer than 100 s'), 100000);

function start(name, bin, args) {
    const log = path.join(work, `${name}.log`);
    const fd = fs.openSync(log, 'w');
    const child = spawn(bin, args, { env: { ...process.env, DEVICE_ROOT: deviceRoot, UPDATE_STEP_MS: '0' },
                                     stdio: ['ignore', fd, fd] });
    procs.push({ name, child, log });
    return child;
}

async function stop({ name, child }) {
    if (child.exitCode !== null || child.signalCode !== null)
        return `${name} ended early: ${child.exitCode ?? child.signalCode}`;
    const exited = new Promise(resolve => child.once('exit', resolve));
    child.kill('SIGTERM');
    const status = await Promise.race([exited.then(() => child.exitCode),
                                       new Promise(r => setTimeout(() => r('timeout'), 30000))]);
    if (status === 'timeout')
        child.kill('SIGKILL');
    return status === 0 ? null : `${name} did not leave with status 0 on SIGTERM: ${status}`;
}

async function finish(code, message) {
    clearTimeout(deadline);
    if (message)
        console.error(message);
    if (context)
        await context.close().catch(() => {});
    for (const p of procs.reverse()) {
        const problem = await stop(p);
        if (problem) {
            console.error(problem);
            code = 1;
        }
    }
    if (code !== 0)
        for (const p of procs)
            console.error(`${p.name} said:\n` + fs.readFileSync(p.log, 'utf8'));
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

// Polls until test() holds or ms have passed; whether it held.
async function until(test, ms) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
        if (await test())
            return true;
        await new Promise(r => setTimeout(r, 20));
    }
    return false;
}

function portOpen(port) {
    return new Promise(resolve => {
        const c = net.connect(port, '127.0.0.1', () => { c.end(); resolve(true); });
        c.once('error', () => resolve(false));
    });
}

function expectEqual(what, got, want) {
    if (got !== want)
        throw new Error(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
}

try {
    start('svcctl', svcctlBin, []);
    const fifo = path.join(deviceRoot, 'tmp/svcctl');
    if (!await until(() => fs.existsSync(fifo), 30000))
        await finish(1, 'the service controller stand-in made no FIFO');
    // a port held for this test by with_test_port when it runs under CTest
    const port = process.env.WEBADMIN_TEST_PORT ? Number(process.env.WEBADMIN_TEST_PORT) : await freePort();
    start('webadmin', webadmin, ['-h', '127.0.0.1', '-p', String(port), '-r', webRoot,
                                 '-i', 'admin/index.html']);
    if (!await until(() => portOpen(port), 30000))
        await finish(1, `webadmin is not listening on port ${port}`);

    context = await playwright.chromium.launchPersistentContext(path.join(work, 'profile'), {
        executablePath: chromiumPath,
        headless: true,
        args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync'],
        httpCredentials: { username: 'admin', password: 'pw 2' },
    });
    const page = context.pages()[0] || await context.newPage();
    const home = `http://127.0.0.1:${port}/`;
    const cell = async id => (await page.textContent(`#${id}`)).trim();

    // the update form: the image the user picked is uploaded and the program started with it
    await page.goto(`${home}admin/index.html`);
    await page.click('#update-link');
    await page.waitForURL(`${home}device/update.html`);
    expectEqual('update running before', await cell('running'), 'not running');
    await page.setInputFiles('#image', path.join(work, 'image.bin'));
    await Promise.all([page.waitForNavigation(), page.click('#start')]);
    expectEqual('a refusal after the start', await page.locator('#refused').count(), 0);
    expectEqual('the image on the phone', fs.readFileSync(path.join(deviceRoot, 'tmp/firmware.img'), 'utf8'),
                'firmware');
    const stages = new Set();
    const updateLog = path.join(deviceRoot, 'var/log/update.log');
    const finished = await until(async () => {
        await page.goto(`${home}device/update.html`);       // a reload would post the form again
        stages.add(await cell('stage'));
        return (await cell('stage')) === 'DONE';
    }, 30000);
    if (!finished)
        throw new Error(`the update never reached DONE: stage ${await cell('stage')}`);
    expectEqual('update running once DONE', await cell('running'), 'not running');
    expectEqual('the update program was given', fs.readFileSync(updateLog, 'utf8').split(' | ')[0],
                'update /tmp/firmware.img');
    for (const stage of stages)
        if (!['STARTING', 'CHECKING', 'WRITING', 'DONE'].includes(stage))
            throw new Error(`the page showed the stage ${JSON.stringify(stage)}`);

    // the system page: the restart button reaches the service controller
    await page.click('#home-link');
    await page.click('#system-link');
    await page.waitForURL(`${home}device/system.html`);
    if (!/^[0-9a-f]{8}$/.test(await cell('time')))
        throw new Error(`time: ${JSON.stringify(await cell('time'))} is not 8 hexadecimal digits`);
    await Promise.all([page.waitForNavigation(), page.click('#reboot')]);
    expectEqual('after the restart button', await cell('result'), 'The phone is restarting.');
    const svcLog = path.join(deviceRoot, 'tmp/svcctl.log');
    if (!await until(() => fs.existsSync(svcLog) && fs.readFileSync(svcLog, 'utf8') === 'start reboot\\n\n', 30000))
        throw new Error(`the service controller read ${JSON.stringify(fs.existsSync(svcLog) ? fs.readFileSync(svcLog, 'utf8') : '')}`);
    console.log('update and system pages work as expected');
    await finish(0);
} catch (e) {
    await finish(1, e.stack || String(e));
}
