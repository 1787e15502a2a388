// The de-esser face: its page, knobs, meters and marsh, in a plain browser and behind a fake backend.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {mkdirSync, readFileSync} from 'node:fs';
import path from 'node:path';
import {launch, fileUrl, root} from '../support/browser.mjs';
import {liteState} from '../support/worklet-harness.mjs';

const backendScript = path.join(root, 'tests/web/fixtures/fake-backend.js');
// Pictures of the face at its designed size, kept with the build's other test artefacts.
const shots = path.join(process.env.VERDIGO_BUILD_DIR ?? path.join(root, 'build'), 'test-artefacts');
let browser;

before(async () => {
    browser = await launch();
    mkdirSync(shots, { recursive: true });
});

after(async () => { await browser.close(); });

// Keeps the words the scene writes, with the font of each, and counts the gradients it makes.
// The words that never change are written once into a layer of their own when the marsh is
// built: the last layer written into holds those of the picture now shown.
function recorder()
{
    window.__words = [];
    window.__layerWords = { canvas: null, words: [] };
    window.__fonts = {};
    window.__gradients = 0;
    const P = CanvasRenderingContext2D.prototype;
    const fillText = P.fillText;
    P.fillText = function(text, ...rest) {
        if (this.canvas.id === 'scene')
            window.__words.push(String(text));
        else
        {
            if (window.__layerWords.canvas !== this.canvas)
                window.__layerWords = { canvas: this.canvas, words: [] };
            window.__layerWords.words.push(String(text));
        }
        window.__fonts[text] = this.font;
        return fillText.call(this, text, ...rest);
    };
    for (const name of ['createLinearGradient', 'createRadialGradient'])
    {
        const make = P[name];
        P[name] = function(...args) {
            window.__gradients++;
            return make.apply(this, args);
        };
    }
}

// Opens the face with the fake clock paused at 1 s, hosted or as in a plain browser, and checks
// that the page threw nothing.
async function face(options, body)
{
    const { hosted = false, viewport = { width: 900, height: 560 }, clock = true, query = '', init = [] } = options;
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    try
    {
        await page.setViewportSize(viewport);
        if (hosted)
            await page.addInitScript({ path: backendScript });
        await page.addInitScript(recorder);
        for (const script of init)
            await page.addInitScript(script);
        // The clock belongs to the browser context: a page that wants real time lets it run. The
        // page loads on a clock paused well ahead of its install, however long loading takes,
        // and is moved on to 1 s once loaded.
        await page.clock.install({ time: 0 });
        await page.clock.pauseAt(500);
        await page.goto(fileUrl('deess-lite/index.html') + query);
        if (clock)
            await page.clock.fastForward(500);
        else
            await page.clock.resume();
        await body(page);
        assert.deepEqual(errors, []);
    }
    finally
    {
        await page.close();
    }
}

function state(p = {}, x = {})
{
    return {
        p: { freq: 6500, thr: -14, range: 8, bypass: false, ...p },
        x: { type: 'meter', live: true, inPk: 0, outPk: 0, reduction: 0, det: -120, redL: 0, redR: 0, ...x },
        peak: 0,
        rms: 0,
        clip: 1,
        bpm: 120,
        playing: false,
        ppq: 0,
        hasPos: false,
    };
}

const deliver = (page, d) => page.evaluate((rec) => window.__JUCE__.backend.deliver('qwState', rec), d);

// States every 33 ms, as the plug-in's timer sends them.
async function stream(page, d, ms)
{
    for (let t = 0; t < ms; t += 33)
    {
        await deliver(page, d);
        await page.clock.runFor(33);
    }
}

// The words the scene writes during the next few frames.
// The words of the frames drawn in that time, with those of the layer they were drawn over.
async function wordsDuring(page, ms = 40)
{
    await page.evaluate(() => (window.__words = []));
    await page.clock.runFor(ms);
    return page.evaluate(() => window.__words.length ? [...new Set([...window.__layerWords.words, ...window.__words])]
                                                     : []);
}

const valueTexts = (page) => page.evaluate(
    () => Object.fromEntries(
        [...document.querySelectorAll('.liteControls [role=slider]')].map((k) => [k.getAttribute('aria-label'),
                                                                                  k.getAttribute('aria-valuetext'),
]),
        ),
);

const barHeight = (page, id) => page.evaluate((i) => parseFloat(document.querySelector(`#${i} > i`).style.height), id);

const levelShare = (peak) => Math.min(1, Math.max(0, (20 * Math.log10(peak) + 48) / 48));

test('the page: its parts in order, the knobs as labelled sliders, the fonts and the scripts', async () => {
    await face({ viewport: { width: 916, height: 576 } }, async (page) => {
        assert.equal(await page.title(), 'Verdigo Deess Lite — Quarrow');
        assert.equal(
            await page.locator('.liteControls').ariaSnapshot(),
            '- slider "Frequency"\n- slider "Threshold"\n- slider "Range"',
        );
        assert.deepEqual(await valueTexts(page), { Frequency: '6.50 kHz', Threshold: '-14.0 dB', Range: '8.0 dB' });
        const layout = await page.evaluate(() => {
            const app = document.getElementById('app');
            const box = (e) => {
                const r = e.getBoundingClientRect();
                return [Math.round(r.width), Math.round(r.height)];
            };
            return {
                lang: document.documentElement.lang,
                classes: app.className.split(' ').filter((c) => c !== 'win'),
                parts: [...app.children].map((e) => e.className),
                plate: [...document.querySelector('.litePlate').children].map(
                    (e) => (e.querySelector('.liteMeter') || e).id || e.className,
                    ),
                captions: [...document.querySelectorAll('.liteMeterCap')].map((e) => e.textContent),
                hush: document.getElementById('mRed').classList.contains('hush'),
                power: [document.getElementById('litePower').title, document.getElementById('litePower').textContent],
                scripts: [...document.scripts].map((s) => s.src.split('/').pop()),
                app: box(app),
                scene: box(document.getElementById('scene')),
            };
        });
        assert.deepEqual(layout, {
            lang: 'en',
            classes: ['lite', 'app', 'deessLite'],
            parts: ['liteTop', 'liteScene', 'litePlate', 'liteFoot'],
            plate: ['mIn', 'liteControls', 'mRed', 'mOut'],
            captions: ['In', 'Hush', 'Out'],
            hush: true,
            power: ['Deess Lite on, or bypassed', 'On'],
            scripts: [
                'verdigo.js',
                'qw-window.js',
                'qw-host.js',
                'verdigo-audio.js',
                'verdigo-worklet.js',
                'qw-lite.js',
                'deess-dsp.js',
                'deess-lite.js',
            ],
            app: [900, 560],
            scene: [860, 302],
        });
        const banner = await page.locator('.liteTop').ariaSnapshot();
        assert.match(banner, /button "On" \[pressed\]/);
        assert.match(banner, /combobox "Window size"/);
        assert.match(
            await page.locator('#scene').getAttribute('aria-label'),
            /reeds stand along the frequencies from 1 to 16 kHz and bend in the wind of each S; the reduction settles them/,
        );

        // The style sheet's four faces, each from its embedded file, and each one loads.
        const css = readFileSync(path.join(root, 'deess-lite/deess-lite.css'), 'utf8');
        const rules =
            [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map(([, body]) => [body.match(/font-family:\s*([^;]+);/)[1],
                                                                            body.match(/font-weight:\s*([^;]+);/)[1],
                                                                            body.match(/font-display:\s*([^;]+);/)[1],
                                                                            body.match(/url\("?([^")]+)"?\)/)[1],
        ]);
        assert.deepEqual(rules, [
            ['Italiana', '400', 'swap', 'fonts/Italiana-n400.woff2'],
            ['Montserrat', '400', 'swap', 'fonts/Montserrat-n400.woff2'],
            ['Montserrat', '500', 'swap', 'fonts/Montserrat-n500.woff2'],
            ['Montserrat', '600', 'swap', 'fonts/Montserrat-n600.woff2'],
        ]);
        const faces = await page.evaluate(async () => {
            for (const font of ['19px Italiana', '400 9px Montserrat', '500 9px Montserrat', '600 9px Montserrat'])
                await document.fonts.load(font);
            return [...document.fonts].map((f) => [f.family, f.weight, f.status]);
        });
        assert.deepEqual(faces, [
            ['Italiana', '400', 'loaded'],
            ['Montserrat', '400', 'loaded'],
            ['Montserrat', '500', 'loaded'],
            ['Montserrat', '600', 'loaded'],
        ]);
        await page.clock.runFor(200);
        await page.locator('#app').screenshot({ path: `${shots}/deess-lite-browser-idle.png` });
    });
});

test('knob values show in their formats, also after a move from the keyboard', async () => {
    await face({}, async (page) => {
        const cases = [
            ['freq', 6500, '6.50 kHz'],
            ['freq', 12000, '12.0 kHz'],
            ['freq', 10000, '10.0 kHz'],
            ['freq', 9994, '9.99 kHz'],
            ['freq', 2000, '2.00 kHz'],
            ['freq', 4288.4, '4.29 kHz'],
            ['thr', -14, '-14.0 dB'],
            ['thr', -60, '-60.0 dB'],
            ['thr', -0.04, '0.0 dB'],
            ['thr', 0, '0.0 dB'],
            ['thr', -0.06, '-0.1 dB'],
            ['thr', -7.25, '-7.2 dB'],
            ['range', 8, '8.0 dB'],
            ['range', 24, '24.0 dB'],
            ['range', 0.04, '0.0 dB'],
            ['range', 12.35, '12.4 dB'],
        ];
        const shown = await page.evaluate(
            (list) => list.map(([id, v]) => DeessLite.ui.specs[id].fmt(v)),
            cases,
        );
        assert.deepEqual(shown, cases.map((c) => c[2]));

        // One arrow step is 0.02 of the travel: logarithmic for the frequency (6500 x 6^-0.02 is about
        // 6271 Hz), linear otherwise.
        await page.getByRole('slider', { name: 'Frequency' }).focus();
        await page.keyboard.press('ArrowDown');
        await page.getByRole('slider', { name: 'Threshold' }).focus();
        await page.keyboard.press('ArrowUp');
        await page.getByRole('slider', { name: 'Range' }).focus();
        await page.keyboard.press('ArrowUp');
        assert.deepEqual(await valueTexts(page), {
            Frequency: '6.27 kHz',
            Threshold: '-12.8 dB',
            Range: '8.5 dB',
        });
    });
});

test('reports within one frame are gathered: maxima, latest channels, spectrum in dB, bad fields skipped', async () => {
    await face({}, async (page) => {
        await page.evaluate(() => {
            const spec = (first) => {
                const s = new Array(64).fill(1e-6);
                first.forEach((p, j) => (s[j] = p));
                return s;
            };
            DeessLite.take({
                type: 'meter',
                reduction: 3,
                det: -8,
                redL: 2,
                redR: 3,
                inPk: 0.3,
                outPk: 0.2,
                spec: spec([0, 10, 1e-3, 1e-5, 1e30])
            });
            DeessLite.take({
                type: 'meter',
                reduction: 5,
                det: -12,
                redL: 4,
                redR: NaN,
                inPk: 0.1,
                spec: spec([1e-2, 1, 1e-5, 1e-2, 'x'])
            });
            DeessLite.take({ type: 'meter', reduction: 1, det: Infinity, redL: 'a', outPk: 0.4 });
        });
        await page.clock.runFor(20);
        const { spec, ...cur } = await page.evaluate(() => ({...DeessLite.cur, spec: [...DeessLite.cur.spec] }));
        assert.deepEqual(cur, { red: 5, redL: 4, redR: 3, det: -8, inPk: 0.3, outPk: 0.4 });
        const bands = [-20, 6, -30, -20, 6].concat(new Array(59).fill(-60));
        spec.forEach((db, j) => assert.ok(Math.abs(db - bands[j]) < 1e-4, `band ${j}: ${db} dB`));

        // A spectrum of 63 values is ignored; the rest of that report is taken.
        await page.evaluate(
            () => DeessLite.take({ type: 'meter', reduction: 7, det: -3, inPk: 0.5, spec: new Array(63).fill(1) }));
        await page.clock.runFor(20);
        const after = await page.evaluate(() => ({
                                              red: DeessLite.cur.red,
                                              det: DeessLite.cur.det,
                                              inPk: DeessLite.cur.inPk,
                                              spec: [...new Set(DeessLite.cur.spec)]
                                          }));
        assert.deepEqual(after, { red: 7, det: -3, inPk: 0.5, spec: [-100] });

        // A power of 0 reads -100 dB.
        await page.evaluate(() => DeessLite.take({ type: 'meter', spec: new Array(64).fill(0) }));
        await page.clock.runFor(20);
        assert.deepEqual(await page.evaluate(() => [...new Set(DeessLite.cur.spec)]), [-100]);
    });
});

test('the latest report is held between frames and let go 300 ms after the last one', async () => {
    await face({}, async (page) => {
        await page.clock.runFor(5);
        await page.evaluate(() => {
            window.__frames = [];
            window.__takes = [];
            const tick = () => {
                window.__frames.push([performance.now(), DeessLite.cur.red]);
                requestAnimationFrame(tick);
            };
            requestAnimationFrame(tick);
        });
        for (let k = 1; k <= 12; k++)
        {
            await page.evaluate((red) => {
                DeessLite.take({ type: 'meter', reduction: red });
                window.__takes.push([performance.now(), red]);
            }, k);
            await page.clock.runFor(33);
        }
        await page.clock.runFor(600);
        const { frames, takes } = await page.evaluate(() => ({ frames: window.__frames, takes: window.__takes }));
        const last = takes[takes.length - 1][0];
        let held = 0;
        let released = 0;
        let wrong = 0;
        for (const [t, red] of frames)
        {
            const before = takes.filter(([at]) => at < t);
            if (!before.length || takes.some(([at]) => at === t) || Math.abs(t - last - 300) < 1)
                continue;
            const [at, value] = before[before.length - 1];
            const expected = t - at > 300 ? 0 : value;
            if (red !== expected)
                wrong++;
            if (at === last && expected === value)
                held++;
            if (expected === 0)
                released++;
        }
        assert.equal(wrong, 0);
        assert.ok(frames.length > 40, `only ${frames.length} frames`);
        assert.ok(held >= 15, `held for ${held} frames after the last report`);
        assert.ok(released >= 10, `released for ${released} frames`);
    });
});

test('the meters: peaks fall with 0.35 s, the hush with 0.2 s, on their scales, shown every other frame', async () => {
    await face({}, async (page) => {
        await page.evaluate(() => {
            window.__frames = [];
            const tick = () => {
                const bar = (id) => parseFloat(document.querySelector(`#${id} > i`).style.height);
                const m = DeessLite.meters;
                window.__frames.push({
                    t: performance.now(),
                    in : m.in,
                    out: m.out,
                    red: m.red,
                    bars: [bar('mIn'), bar('mOut'), bar('mRed')]
                });
                requestAnimationFrame(tick);
            };
            requestAnimationFrame(tick);
            DeessLite.take({ type: 'meter', inPk: 0.5, outPk: 0.125, reduction: 12 });
            window.__at = performance.now();
        });
        // Shown within two frames: the bars move at every other frame at most.
        await page.clock.runFor(40);
        const first = [await barHeight(page, 'mIn'), await barHeight(page, 'mOut'), await barHeight(page, 'mRed')];
        const expected = [levelShare(0.5) * 100, levelShare(0.125) * 100, 50];
        first.forEach((h, i) => assert.ok(Math.abs(h - expected[i]) < 1e-3, `bar ${i}: ${h} != ${expected[i]}`));

        await page.clock.runFor(900);
        const { frames, at } = await page.evaluate(() => ({ frames: window.__frames, at: window.__at }));
        let falling = 0;
        let shown = 0;
        let lastShown = -Infinity;
        for (let i = 1; i < frames.length; i++)
        {
            const [a, b] = [frames[i - 1], frames[i]];
            if (b.t - at <= 300)
            {
                assert.deepEqual([b.in, b.out, b.red], [0.5, 0.125, 12]);
                continue;
            }
            const dt = (b.t - a.t) / 1000;
            assert.ok(Math.abs(b.in / a.in - Math.exp(-dt / 0.35)) < 1e-9);
            assert.ok(Math.abs(b.out / a.out - Math.exp(-dt / 0.35)) < 1e-9);
            assert.ok(Math.abs(b.red / a.red - Math.exp(-dt / 0.2)) < 1e-9);
            // The ballistics move at every frame; the bars show them at every other frame, holding
            // what they showed in between, never for two frames running.
            const bars = [levelShare(b.in) * 100, levelShare(b.out) * 100, (b.red / 24) * 100];
            if (bars.every((h, k) => Math.abs(h - b.bars[k]) < 1e-3))
            {
                assert.ok(i - lastShown >= 2, `shown at two frames running, at ${b.t}`);
                lastShown = i;
                shown++;
            }
            else
                assert.deepEqual(b.bars, a.bars, `the bars at ${b.t}`);
            assert.ok(i - lastShown <= 1, `held for two frames, at ${b.t}`);
            falling++;
        }
        assert.ok(falling >= 20, `${falling} falling frames`);
        assert.ok(shown >= falling / 2 - 1, `shown at ${shown} of ${falling} frames`);
        const end = frames[frames.length - 1];
        assert.ok(end.bars[0] < 60 && end.bars[2] < 10);
    });
});

test('the power button bypasses: the line shows, the button reads Off', async () => {
    await face({}, async (page) => {
        const line = 'BYPASSED · THE WOOD IS STILL';
        assert.ok(!(await wordsDuring(page)).includes(line));
        await page.locator('#litePower').click();
        assert.equal(await page.locator('#litePower').textContent(), 'Off');
        assert.equal(await page.locator('#litePower').getAttribute('aria-pressed'), 'false');
        assert.ok((await wordsDuring(page)).includes(line));
        await page.locator('#litePower').click();
        assert.ok(!(await wordsDuring(page)).includes(line));
    });
});

// The marsh as its recipe makes it, computed here on its own.
function expectedMarsh(W, H)
{
    let s = 4242;
    const r = () => (s = (s * 16807) % 2147483647) / 2147483647;
    let trees = 0;
    for (let x = -10; x < W + 10; trees++)
    {
        const width = 5 + 9 * r();
        r();
        r();
        x += width + 10 + 34 * r();
    }
    for (let i = 0; i < 49 * 2; i++)
        r();
    const rows = [[34, 44, 92, 150, 1.5], [30, 36, 112, 182, 2], [22, 28, 130, 206, 2.5]];
    const reeds = [];
    for (const [n, line, low, high, thick] of rows)
    {
        for (let i = 0; i < n; i++)
        {
            const reed = {};
            reed.x = 40 + ((W - 80) * (i + 0.15 + 0.7 * r())) / n;
            reed.base = H - line + (r() - 0.5) * 4;
            reed.height = low + r() * (high - low);
            reed.thick = thick * (0.85 + 0.3 * r());
            reed.cattail = r() < 0.55;
            r();
            r();
            reed.leaf = r() < 0.7;
            reed.side = reed.leaf ? (r() < 0.5 ? -1 : 1) : 0;
            reed.leafHeight = 0.18 + 0.22 * r();
            reeds.push(reed);
        }
    }
    return { trees, reeds };
}

const marshOf = (page) => page.evaluate(() => {
    const m = DeessLite.marsh;
    return {
        W: m.W,
        H: m.H,
        trees: m.trees.length,
        reeds: m.reeds.map((r) => ({
                               x: r.x,
                               base: r.base,
                               height: r.height,
                               thick: r.thick,
                               cattail: r.cattail,
                               leaf: r.leaf,
                               side: r.side,
                               leafHeight: r.leafHeight
                           })),
        backing: [document.getElementById('scene').width, document.getElementById('scene').height],
        density: m.density,
    };
});

function assertMarsh(got, W, H)
{
    const want = expectedMarsh(W, H);
    assert.equal(got.trees, want.trees);
    assert.equal(got.reeds.length, 86);
    got.reeds.forEach((reed, i) => {
        for (const k of Object.keys(want.reeds[i]))
        {
            const [a, b] = [reed[k], want.reeds[i][k]];
            assert.ok(typeof b === 'number' ? Math.abs(a - b) < 1e-9 : a === b, `reed ${i} ${k}: ${a} != ${b}`);
        }
    });
}

test('the marsh is seeded: the same after a resize, standing where it stood relative to the width', async () => {
    await face({ viewport: { width: 916, height: 576 } }, async (page) => {
        const first = await marshOf(page);
        assert.deepEqual([first.W, first.H, first.density], [860, 302, 1]);
        assert.deepEqual(first.backing, [860, 302]);
        assertMarsh(first, 860, 302);

        // A smaller window zooms the face: the same marsh on a smaller backing store.
        await page.setViewportSize({ width: 700, height: 460 });
        await page.clock.runFor(200);
        const zoomed = await marshOf(page);
        const z = Math.min(700 / 916, 460 / 576);
        assert.ok(Math.abs(zoomed.density - z) < 1e-3, `density ${zoomed.density}`);
        assert.deepEqual(zoomed.backing, [Math.round(860 * zoomed.density), Math.round(302 * zoomed.density)]);
        assert.deepEqual(zoomed.reeds, first.reeds);

        // A narrower scene rebuilds the marsh by the same recipe at the new width.
        await page.evaluate(() => {
            const scene = document.querySelector('.liteScene');
            scene.style.flex = 'none';
            scene.style.width = '600px';
            scene.style.height = '302px';
            window.dispatchEvent(new Event('resize'));
        });
        const narrow = await marshOf(page);
        assert.deepEqual([narrow.W, narrow.H], [600, 302]);
        assertMarsh(narrow, 600, 302);

        // A scene of no size draws nothing, and comes back with its size.
        await page.evaluate(() => {
            document.querySelector('.liteScene').style.display = 'none';
            window.dispatchEvent(new Event('resize'));
        });
        assert.deepEqual(await wordsDuring(page, 100), []);
        await page.evaluate(() => {
            document.querySelector('.liteScene').style.display = '';
            window.dispatchEvent(new Event('resize'));
        });
        assert.ok((await wordsDuring(page)).includes('16k'));
    });
});

test('hosted: the face follows the host values and its reports move the meters and the words', async () => {
    await face({ hosted: true }, async (page) => {
        const sent = () => page.evaluate(() => window.__JUCE__.backend.sent.map((s) => s.record));
        assert.deepEqual(await sent(), [{ t: 'ready' }]);
        assert.equal(await page.locator('#source').count(), 0);
        assert.deepEqual(await valueTexts(page), { Frequency: '6.50 kHz', Threshold: '-14.0 dB', Range: '8.0 dB' });

        const spec = new Array(64).fill(1e-4);
        const report = { inPk: 0.5, outPk: 0.25, reduction: 6, redL: 5, redR: 6, det: -2, spec };
        await stream(page, state({ freq: 8000, thr: -20, range: 12 }, report), 1000);
        assert.deepEqual(await valueTexts(page), { Frequency: '8.00 kHz', Threshold: '-20.0 dB', Range: '12.0 dB' });
        assert.ok(Math.abs((await barHeight(page, 'mIn')) - levelShare(0.5) * 100) < 1e-3);
        assert.ok(Math.abs((await barHeight(page, 'mOut')) - levelShare(0.25) * 100) < 1e-3);
        assert.ok(Math.abs((await barHeight(page, "mRed")) - 25) < 1e-3);
        await deliver(page, state({ freq: 8000, thr: -20, range: 12 }, report));
        const words = await wordsDuring(page);
        assert.ok(words.includes('\u22126.0 dB'), words.join(' | '));
        assert.ok(words.includes('+18.0 dB'), words.join(' | '));
        for (const w of ['1k', '2k', '4k', '8k', '16k', 'H\u200AU\u200AS\u200AH',
                         'W\u200AH\u200AI\u200AS\u200AP\u200AE\u200AR'])
            assert.ok(words.includes(w), `${w} in ${words.join(' | ')}`);
        await deliver(page, state({ freq: 8000, thr: -20, range: 12 }, report));
        await page.clock.runFor(20);
        await page.screenshot({ path: `${shots}/deess-lite-hosted.png` });

        // A move on the page goes to the host once the first state has come.
        await page.getByRole('slider', { name: 'Range' }).focus();
        await page.keyboard.press('ArrowDown');
        const moves = (await sent()).filter((m) => m.t === 'set');
        assert.deepEqual(moves.map((m) => [m.id, Math.round(m.v * 1000) / 1000]), [['range', 11.52]]);
    });
});

test('hosted: a record that is not live is not taken and the scene reads no whisper', async () => {
    await face({ hosted: true }, async (page) => {
        await stream(page, state({}, { live: false, inPk: 0.9, reduction: 9, det: 0 }), 600);
        const got = await page.evaluate(() => ({...DeessLite.meters }));
        assert.deepEqual(got, { in : 0, red: 0, out: 0 });
        assert.equal(await barHeight(page, 'mIn'), 0);
        const words = await wordsDuring(page);
        assert.ok(words.includes('\u2014') && words.includes('0.0 dB'), words.join(' | '));
        // The display face draws the values; its dash has no ink, so the dash is the reading face's.
        const fonts = await page.evaluate(() => window.__fonts);
        assert.match(fonts['0.0 dB'], /19px Italiana/);
        assert.match(fonts['\u2014'], /19px Montserrat/);
    });
});

test('hosted: whispers start 34 a second at 12 dB over the threshold and none at 4 dB under', async () => {
    for (const [det, perSecond] of [[-2, 34], [-18, 0], [-10, 34 * 0.5]])
    {
        await face({ hosted: true }, async (page) => {
            const d = state({ thr: -14 }, { det });
            await stream(page, d, 500);
            const before = await page.evaluate(() => DeessLite.scene.started);
            const ms = 33 * 30;
            await stream(page, d, ms);
            const started = (await page.evaluate(() => DeessLite.scene.started)) - before;
            const expected = (perSecond * ms) / 1000;
            assert.ok(Math.abs(started - expected) <= 1.5, `det ${det}: ${started} whispers, not ${expected}`);
        });
    }
});

test('hosted: the reduction settles the reeds from the crossover up and the bypass lets them rise', async () => {
    await face({ hosted: true }, async (page) => {
        // Every band at 0 dB: full wind everywhere, so only the settling tells the reeds apart.
        const report = { reduction: 12, redL: 12, redR: 12, det: -2, spec: new Array(64).fill(1) };
        await stream(page, state({}, report), 1500);
        const bends = () => page.evaluate(() => DeessLite.marsh.reeds.map((r) => [r.f, r.bend]));
        const cross = 6500 * Math.pow(2, -0.6);
        assert.ok(Math.abs(cross - 4288) < 1);
        const settled = 0.05 + 0.95 * Math.pow(10, -12 / 20);
        let above = 0;
        for (const [f, bend] of await bends())
        {
            if (f >= cross)
            {
                assert.ok(Math.abs(bend - settled) < 0.1, `${f} Hz bends ${bend}`);
                above++;
            }
            else
                assert.ok(bend > 0.88, `${f} Hz bends ${bend}`);
        }
        assert.ok(above > 30 && above < 70, `${above} reeds above the crossover`);
        assert.ok((await wordsDuring(page)).includes('\u221212.0 dB'));

        // Steady frames make nothing new to draw with.
        await page.evaluate(() => (window.__gradients = 0));
        await stream(page, state({}, report), 500);
        assert.equal(await page.evaluate(() => window.__gradients), 0);

        const whispers = await page.evaluate(() => DeessLite.scene.started);
        await stream(page, state({ bypass: true }, report), 3000);
        const words = await wordsDuring(page);
        assert.ok(words.includes('BYPASSED · THE WOOD IS STILL'));
        assert.ok(words.includes('0.0 dB'));
        assert.equal(await page.locator('#litePower').textContent(), 'Off');
        assert.ok((await page.evaluate(() => DeessLite.scene.red)) < 0.05);
        assert.ok((await page.evaluate(() => DeessLite.scene.started)) > whispers + 40);
        for (const [f, bend] of await bends())
            assert.ok(bend > 0.88, `${f} Hz bends ${bend} while bypassed`);
        await page.screenshot({ path: `${shots}/deess-lite-hosted-bypassed.png` });
    });
});

test('browser: the preview plays the voice through the de-esser and hears every setting', async () => {
    const init = [
        () => {
            window.__settings = [];
            const post = MessagePort.prototype.postMessage;
            MessagePort.prototype.postMessage = function(m, ...rest) {
                if (m && m.type === 'state')
                    window.__settings.push(m.state);
                return post.call(this, m, ...rest);
            };
        },
    ];
    await face({ clock: false, query: '?autoplay', viewport: { width: 916, height: 576 }, init }, async (page) => {
        const controls = await page.evaluate(
            () => ({
                first: document.querySelector('.liteFoot').firstElementChild.className,
                status: document.getElementById('liteStatus').parentElement.className,
                sources: [...document.getElementById('source').options].map((o) => [o.value, o.text]),
                monitor: ['min', 'max', 'step', 'value'].map((k) => document.getElementById('monitor').getAttribute(k)),
                inMon: document.getElementById('monitor').closest('label').className,
                file: [document.getElementById('audioFile').type, document.getElementById('audioFile').hidden],
            }));
        assert.deepEqual(controls, {
            first: 'litePrev',
            status: 'litePrev',
            sources: [
                ['voice', 'Whisper (voice)'], ['loop', 'Drum loop'], ['pink', 'Pink noise'], ['file', 'Audio file…'],
                ['input', 'Live input']
            ],
            monitor: ['-60', '0', '1', '-8'],
            inMon: 'mon',
            file: ['file', true],
        });
        await page.waitForFunction(() => window.__settings.length > 0
                                       && document.getElementById('play').textContent === 'Stop');
        assert.deepEqual(await page.evaluate(() => window.__settings[0]), liteState());
        assert.match(await page.locator('#liteStatus').textContent(), /^Whisper \(voice\) · \d+\.\d kHz$/);

        // The voice's sibilants reach the meters and the hush through the worklet's reports.
        await page.waitForFunction(() => DeessLite.meters.in > 0.05 && DeessLite.scene.red > 0.5, null,
                                   { timeout: 15000 });

        await page.getByRole('slider', { name: 'Threshold' }).focus();
        await page.keyboard.press('ArrowUp');
        await page.locator('#litePower').click();
        const last = await page.evaluate(() => window.__settings.slice(-2));
        assert.deepEqual(last.map((s) => [Math.round(s.thr * 1000) / 1000, s.bypass]), [[-12.8, false], [-12.8, true]]);
        await page.locator('#litePower').click();
        assert.equal(await page.evaluate(() => window.__settings[window.__settings.length - 1].bypass), false);
        // The shot waits for the scene to draw the sound again: no bypass line, the hush back up.
        await page.evaluate(() => (window.__words = []));
        await page.waitForFunction(
            (line) => window.__words.length > 0 && !window.__words.includes(line) && DeessLite.scene.red > 0.5,
            'BYPASSED · THE WOOD IS STILL',
            { timeout: 15000 },
        );
        await page.locator('#app').screenshot({ path: `${shots}/deess-lite-browser.png` });
    });
});
