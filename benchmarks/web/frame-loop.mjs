// Measures the face's own work per animation frame in headless Chromium: the page hosted behind
// a stand-in backend that streams a busy engine (a moving spectrum, reduction, whispers) every
// 33 ms, the scene at its designed 860 x 302, at pixel densities 1 and 2.
//
//   node benchmarks/web/frame-loop.mjs [seconds per run, default 10]
//
// "script" is the frame callback alone. The canvas records its drawing and rasterises it later,
// outside the callback, so "with raster" also reads one pixel back at the end of each callback,
// which makes the browser draw the recorded frame there and then.
import path from 'node:path';
import { chromium } from 'playwright-core';
import { chromiumPath, fileUrl, root } from '../../tests/web/support/browser.mjs';

const seconds = Number(process.argv[2] ?? 10);
const warmUp = 2;
const frameAt60 = 1000 / 60;

// Times every animation-frame callback of the page; `raster` also forces the scene's drawing.
function timer(raster)
{
    window.__frames = [];
    window.__measuring = false;
    const ask = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => ask((t) =>
    {
        const begin = performance.now();
        callback(t);
        if (raster)
            document.getElementById('scene').getContext('2d').getImageData(0, 0, 1, 1);
        if (window.__measuring)
            window.__frames.push(performance.now() - begin);
    });
}

// A de-esser at work, as the plug-in's state event would carry it 30 times a second.
function busyEngine()
{
    const started = performance.now();
    setInterval(() =>
    {
        const t = (performance.now() - started) / 1000;
        const spec = Array.from({ length: 64 }, (_, j) =>
        {
            const voice = Math.exp(-(((j - 30 - 4 * Math.sin(t * 1.3)) / 6) ** 2));
            const hiss = Math.exp(-(((j - 50) / 4) ** 2)) * (0.5 + 0.5 * Math.sin(t * 3));
            return 1e-6 + 0.3 * voice + 0.2 * hiss;
        });
        const reduction = 6 + 6 * Math.sin(t * 2);
        window.__JUCE__.backend.deliver('qwState', {
            p: { freq: 6500, thr: -14, range: 12, bypass: false },
            x: { type: 'meter', live: true, inPk: 0.6, outPk: 0.4, reduction, redL: reduction, redR: reduction * 0.9,
                det: -14 + 12 * Math.sin(t * 2), spec },
            peak: 0.4, rms: 0.1, clip: 1, bpm: 120, playing: true, ppq: t * 2, hasPos: true,
        });
    }, 33);
}

function summary(list)
{
    const sorted = [...list].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return { frames: list.length, median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

async function measure(browser, density, raster)
{
    const context = await browser.newContext({ viewport: { width: 900, height: 560 }, deviceScaleFactor: density });
    const page = await context.newPage();
    await page.addInitScript({ path: path.join(root, 'tests/web/fixtures/fake-backend.js') });
    await page.addInitScript(timer, raster);
    await page.goto(fileUrl('deess-lite/index.html'));
    await page.evaluate(busyEngine);
    await page.waitForTimeout(warmUp * 1000);
    const store = await page.evaluate(() =>
    {
        const c = document.getElementById('scene');
        return { css: [c.clientWidth, c.clientHeight], backing: [c.width, c.height], whispers: DeessLite.scene.alive };
    });
    await page.evaluate(() => (window.__measuring = true));
    await page.waitForTimeout(seconds * 1000);
    const frames = await page.evaluate(() => window.__frames);
    await context.close();
    return { store, ...summary(frames), rate: frames.length / seconds };
}

const browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
});
const os = await import('node:os');
console.log(`Chromium ${browser.version()}, headless, software drawing; ${os.cpus()[0].model}`);
console.log(`${seconds} s per run after ${warmUp} s of warm-up; ms per frame (a 60 Hz frame is ${frameAt60.toFixed(1)} ms)`);
console.log('density  canvas                  whispers  timing        frames/s  median   p95     max    median share of 60 Hz');
for (const density of [1, 2])
{
    for (const raster of [false, true])
    {
        const r = await measure(browser, density, raster);
        const canvas = `${r.store.css.join(' x ')} (${r.store.backing.join(' x ')})`;
        console.log(`${String(density).padEnd(9)}${canvas.padEnd(24)}${String(r.store.whispers).padEnd(10)}${(raster ? 'with raster' : 'script').padEnd(14)}`
            + `${r.rate.toFixed(1).padStart(8)}  ${r.median.toFixed(2).padStart(6)}  ${r.p95.toFixed(2).padStart(6)}  `
            + `${r.max.toFixed(2).padStart(6)}  ${(100 * r.median / frameAt60).toFixed(1).padStart(6)} %`);
    }
}
await browser.close();
