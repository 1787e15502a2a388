// The Lite chassis on a fixture page: its controls, their gestures, and following the plug-in.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {launch} from '../support/browser.mjs';
import {withPage, state, deliver, sent} from '../fixtures/open-page.mjs';

const KEY = 'qwwin2.qw-fixture-lite';
let browser;

before(async () => { browser = await launch(); });

after(async () => { await browser.close(); });

function chassis(options, body)
{
    return withPage(browser, 'chassis.html', { storageKey: KEY, ...options }, body);
}

// Hosted, past the first 250 ms, with a first state carrying the given parameter values.
function started(p, options, body)
{
    return chassis(options, async (page) => {
        await deliver(page, state({ p: { freq: 6500, thr: -14, range: 8, bypass: false, ...p }, ui: '', sr: 48000 }));
        await body(page);
    });
}

const value = (page, id) => page.evaluate((k) => window.lite.v[k], id);
const since = async (page, before) => (await sent(page)).slice(before);
const count = async (page) => (await sent(page)).length;
const near = (actual, expected, tolerance, what) =>
    assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not about ${expected}`);

async function dialCentre(page, name)
{
    const box = await page.getByRole('slider', { name, exact: true }).locator('svg').boundingBox();
    return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
}

async function drag(page, name, up, shift)
{
    const { x, y } = await dialCentre(page, name);
    await page.mouse.move(x, y);
    await page.mouse.down();
    if (shift)
        await page.keyboard.down('Shift');
    await page.mouse.move(x, y - up, { steps: 5 });
    if (shift)
        await page.keyboard.up('Shift');
    await page.mouse.up();
}

test('the chassis fills the header, the plate and the footer, and reads well to assistive technology', async () => {
    await chassis({ hosted: false, viewport: { width: 1400, height: 900 } }, async (page) => {
        assert.equal(
            await page.locator('#app').ariaSnapshot(),
            [
                '- banner:',
                '  - text: QW Quarrow Audio Probe Test · Lite Lite · Free',
                '  - button "On" [pressed]',
                '  - combobox "Window size":',
                '    - option "75 %"',
                '    - option "90 %"',
                '    - option "100 %" [selected]',
                '    - option "110 %"',
                '    - option "125 %"',
                '    - option "150 %"',
                '    - option "Fit"',
                '- text: In',
                '- slider "Frequency"',
                '- slider "Threshold"',
                '- slider "Range"',
                '- slider "Balance"',
                '- button "Listen": Solo',
                '- combobox "Mode":',
                '  - option "Split"',
                '  - option "Wide" [selected]',
                '  - option "Bell"',
                '- text: Out',
                '- contentinfo: "Preview: a sound to hear it with, in the browser Get the full version"',
            ].join('\n'),
        );
        const texts = await page.evaluate(
            () => [...document.querySelectorAll('[role=slider]')].map((e) => [e.getAttribute('aria-valuetext'),
                                                                              e.getAttribute('aria-valuenow'),
                                                                              e.getAttribute('aria-valuemin'),
                                                                              e.getAttribute('aria-valuemax'),
                                                                              e.querySelector('.liteValue').textContent,
        ]),
        );
        assert.deepEqual(texts, [
            ['6.50 kHz', '6500', '2000', '12000', '6.50 kHz'],
            ['-14.0 dB', '-14', '-60', '0', '-14.0 dB'],
            ['8.0 dB', '8', '0', '24', '8.0 dB'],
            ['0.0', '0', '-1', '1', '0.0'],
        ]);
        const parts =
            await page.evaluate(() => ({
                                    name: document.querySelector('.liteName b').textContent,
                                    tagline: document.querySelector('.liteName .liteTag').textContent,
                                    full: document.querySelector('.liteGet').title,
                                    status: getComputedStyle(document.getElementById('liteStatus')).visibility,
                                    label: getComputedStyle(document.querySelector('.liteLabel')).textTransform,
                                }));
        assert.deepEqual(parts, {
            name: 'Probe',
            tagline: 'Test · Lite',
            full: 'The full "Probe": everything',
            status: 'visible',
            label: 'uppercase',
        });
    });
});

test('keyboard alone: Tab reaches every control with a visible outline; arrows move a knob', async () => {
    await chassis({ hosted: false, viewport: { width: 1400, height: 900 } }, async (page) => {
        const order = [];
        for (let i = 0; i < 8; i++)
        {
            await page.keyboard.press('Tab');
            order.push(
                await page.evaluate(() => {
                    const e = document.activeElement;
                    const look = getComputedStyle(e);
                    return [e.getAttribute('aria-label') || e.textContent, look.outlineStyle, look.outlineWidth];
                }),
            );
        }
        assert.deepEqual(
            order.map((o) => o[0]),
            ['On', 'Window size', 'Frequency', 'Threshold', 'Range', 'Balance', 'Listen', 'Mode'],
        );
        for (const [name, style, width] of order)
            assert.deepEqual([style, width], ['solid', '2px'], name);

        await page.getByRole('slider', { name: 'Threshold' }).focus();
        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('Shift+ArrowUp');
        near(await value(page, 'thr'), -14 + 1.2 + 0.3, 1e-9, 'Up then Shift+Up');
        assert.equal(
            await page.getByRole('slider', { name: 'Threshold' }).getAttribute('aria-valuetext'),
            '-12.5 dB',
        );
    });
});

test('a knob drag moves 180 design pixels per travel, 700 with Shift, inside one gesture', async () => {
    const cases = [
        // viewport, screen pixels, Shift, threshold at the end (travel 0.2 + pixels / scale / 180 or 700)
        [{ width: 900, height: 560 }, 90, false, -18],
        [{ width: 900, height: 560 }, 90, true, -60 + 60 * (0.2 + 90 / 700)],
        [{ width: 1350, height: 840 }, 135, false, -18],
    ];
    for (const [viewport, pixels, shift, expected] of cases)
    {
        const what = `${pixels} px at ${viewport.width} wide${shift ? ' with Shift' : ''}`;
        await started({ thr: -48 }, { viewport }, async (page) => {
            const before = await count(page);
            await drag(page, 'Threshold', pixels, shift);
            const records = await since(page, before);
            const grabs = records.filter((r) => r.t === 'grab');
            const sets = records.filter((r) => r.t === 'set');
            assert.deepEqual(grabs,
                             [
                                 { t: 'grab', id: 'thr', v: true },
                                 { t: 'grab', id: 'thr', v: false },
                             ],
                             what);
            assert.deepEqual(records[0], grabs[0], what);
            assert.deepEqual(records.at(-1), grabs[1], what);
            assert.ok(sets.length >= 2, what);
            assert.ok(sets.every((r) => r.id === 'thr'), what);
            near(sets.at(-1).v, expected, 1e-9, what);
            near(await value(page, 'thr'), expected, 1e-9, what);
        });
    }
});

test('in a browser the window script\'s zoom is the drag scale', async () => {
    const options = { hosted: false, viewport: { width: 1400, height: 900 }, stored: '1.5' };
    await chassis(options, async (page) => {
        await page.evaluate(() => window.lite.set('thr', -48));
        await drag(page, 'Threshold', 135, false);
        near(await value(page, 'thr'), -18, 1e-9, '135 px at 150 %');
    });
});

test('a logarithmic knob: half its travel is the geometric middle, 6500 Hz sits at about 0.658', async () => {
    await started({ freq: 2000 }, {}, async (page) => {
        await drag(page, 'Frequency', 90, false);
        near(await value(page, 'freq'), Math.sqrt(2000 * 12000), 1e-6, 'travel 0.5');
        near(await value(page, 'freq'), 4899, 0.5, 'travel 0.5');
        assert.equal(await page.getByRole('slider', { name: 'Frequency' }).getAttribute('aria-valuetext'), '4.90 kHz');
    });
    await started({ freq: 6500 }, {}, async (page) => {
        const hand = await page.evaluate(() => {
            const line = document.querySelectorAll('.liteHand')[0];
            return [Number(line.getAttribute('x2')), Number(line.getAttribute('y2'))];
        });
        // The pointer is turned to −2.36 + 4.72 × travel radians from the top.
        const angle = Math.atan2(hand[0], -hand[1]);
        near((angle + 2.36) / 4.72, 0.658, 0.002, 'travel of 6500 Hz');
    });
});

test('wheel and arrow keys stop at the ends of the range and send nothing there', async () => {
    await started({ thr: -0.3 }, {}, async (page) => {
        const knob = page.getByRole('slider', { name: 'Threshold' });
        const { x, y } = await dialCentre(page, 'Threshold');
        await page.mouse.move(x, y);
        const before = await count(page);
        await page.mouse.wheel(0, -100);
        await page.mouse.wheel(0, -100);
        await knob.focus();
        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('ArrowRight');
        assert.deepEqual(await since(page, before), [{ t: 'set', id: 'thr', v: 0 }]);

        const steps = [
            ['ArrowDown', -1.2],
            ['Shift+ArrowDown', -1.5],
            ['ArrowLeft', -2.7],
            ['ArrowRight', -1.5],
        ];
        for (const [key, expected] of steps)
        {
            await page.keyboard.press(key);
            near(await value(page, 'thr'), expected, 1e-9, key);
        }
        await page.evaluate(() => {
            window.unhandled = [];
            for (const kind of ['wheel', 'keydown'])
                addEventListener(kind, (e) => {
                    if (!e.defaultPrevented)
                        window.unhandled.push(kind);
                });
        });
        await page.mouse.wheel(0, 100);
        near(await value(page, 'thr'), -2.1, 1e-9, 'wheel down');
        await page.keyboard.press('ArrowDown');
        assert.deepEqual(await page.evaluate(() => window.unhandled), [], 'neither scrolls the page');
    });
    await started({ thr: -59.5 }, {}, async (page) => {
        await page.getByRole('slider', { name: 'Threshold' }).focus();
        const before = await count(page);
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowLeft');
        const { x, y } = await dialCentre(page, 'Threshold');
        await page.mouse.move(x, y);
        await page.mouse.wheel(0, 100);
        assert.deepEqual(await since(page, before), [{ t: 'set', id: 'thr', v: -60 }]);
    });
});

test('a stepped knob still moves when one nudge is smaller than its step', async () => {
    await started({ range: 8 }, {}, async (page) => {
        await page.getByRole('slider', { name: 'Range' }).focus();
        await page.keyboard.press('ArrowUp');
        assert.equal(await value(page, 'range'), 9);
        await page.keyboard.press('Shift+ArrowDown');
        assert.equal(await value(page, 'range'), 8);
    });
});

test('a double-click restores the default with a value alone, and only when it differs', async () => {
    await started({ thr: -30 }, {}, async (page) => {
        const knob = page.getByRole('slider', { name: 'Threshold' });
        let before = await count(page);
        await knob.dispatchEvent('dblclick');
        await knob.dispatchEvent('dblclick');
        assert.deepEqual(await since(page, before), [{ t: 'set', id: 'thr', v: -14 }]);

        // A real double-click is two presses: their gestures open and close, the default is set.
        await page.evaluate(() => window.lite.set('thr', -20));
        before = await count(page);
        await knob.dblclick();
        const records = await since(page, before);
        assert.deepEqual(records.at(-1), { t: 'set', id: 'thr', v: -14 });
        assert.deepEqual(records.slice(0, -1).map((r) => r.v), [true, false, true, false]);
    });
});

test('host values are followed unless the page moved them in the last 250 ms, and never sent back', async () => {
    await started({}, {}, async (page) => {
        await page.getByRole('slider', { name: 'Threshold' }).focus();
        await page.keyboard.press('ArrowUp');
        near(await value(page, 'thr'), -12.8, 1e-9, 'own move');
        const before = await count(page);
        const changes = await page.evaluate(() => window.seen.changes.length);

        await page.clock.runFor(100);
        await deliver(page, state({ p: { freq: 7000, thr: -50, range: 8, bypass: false } }));
        near(await value(page, 'thr'), -12.8, 1e-9, 'an echo 100 ms after the move');
        assert.equal(await value(page, 'freq'), 7000, 'an id the page did not move');

        await page.clock.runFor(200);
        await deliver(page, state({ p: { freq: 7000, thr: -50, range: 30, bypass: true } }));
        assert.equal(await value(page, 'thr'), -50, '300 ms after the move');
        assert.equal(await value(page, 'range'), 30, 'host values are taken as they come');
        assert.equal(await value(page, 'bypass'), 1, 'true is taken as 1');
        assert.deepEqual(await since(page, before), []);
        assert.deepEqual((await page.evaluate(() => window.seen.changes)).slice(changes), [
            ['freq', 7000],
            ['thr', -50],
            ['range', 30],
            ['bypass', 1],
        ]);
        assert.equal(await page.evaluate(() => window.seen.states.length), 3);
        assert.equal(await page.locator('#litePower').textContent(), 'Off');
        assert.equal(await page.getByRole('slider', { name: 'Range' }).getAttribute('aria-valuetext'), '30.0 dB');
    });
});

test('before the first state the page moves only itself; hosted, the status text keeps its place unseen', async () => {
    await chassis({}, async (page) => {
        await page.getByRole('slider', { name: 'Threshold' }).focus();
        await page.keyboard.press('ArrowUp');
        near(await value(page, 'thr'), -12.8, 1e-9, 'moved on the page');
        assert.deepEqual(await sent(page), [{ t: 'ready' }]);
        await deliver(page, state({ ui: '' }));
        assert.equal(await value(page, 'thr'), -14, 'the host has the say');
        const status = await page.evaluate(() => {
            const e = document.getElementById('liteStatus');
            return [getComputedStyle(e).visibility, e.getBoundingClientRect().width > 0];
        });
        assert.deepEqual(status, ['hidden', true]);
    });
});

test('power, switches and lists send what they mean', async () => {
    await started({}, {}, async (page) => {
        const before = await count(page);
        await page.locator('#litePower').click();
        assert.deepEqual(
            await page.evaluate(() => {
                const p = document.getElementById('litePower');
                return [p.textContent, p.getAttribute('aria-pressed')];
            }),
            ['Off', 'false'],
        );
        await page.locator('#litePower').click();
        await page.getByRole('button', { name: 'Listen' }).click();
        assert.equal(await page.getByRole('button', { name: 'Listen' }).getAttribute('aria-pressed'), 'true');
        await page.getByRole('combobox', { name: 'Mode' }).selectOption('Bell');
        await page.evaluate(() => {
            window.lite.set('thr', -14);
            window.lite.set('thr', 5);
            window.lite.set('range', 12, true);
            window.lite.set('thr', NaN);
        });
        assert.deepEqual(await since(page, before), [
            { t: 'set', id: 'bypass', v: 1 },
            { t: 'set', id: 'bypass', v: 0 },
            { t: 'set', id: 'listen', v: true },
            { t: 'set', id: 'mode', v: 2 },
            { t: 'set', id: 'thr', v: 0 },
        ]);
        const changes = await page.evaluate(() => window.seen.changes);
        assert.deepEqual(changes, [
            ['bypass', 1],
            ['bypass', 0],
            ['listen', 1],
            ['mode', 2],
            ['thr', 0],
            ['range', 12],
        ]);

        await page.locator('body').click({ position: { x: 5, y: 5 } });
        await page.clock.runFor(300);
        await deliver(page, state({ p: { mode: 0, listen: false } }));
        assert.equal(await page.getByRole('combobox', { name: 'Mode' }).inputValue(), '0');
        assert.equal(await page.getByRole('button', { name: 'Listen' }).getAttribute('aria-pressed'), 'false');
    });
});

test('knob drawing: the track spans 270 degrees, the value arc grows from its start or the top', async () => {
    await started({ thr: -60 }, {}, async (page) => {
        await page.evaluate(() => window.lite.set('bal', 1));
        const drawn = await page.evaluate(
            () => [...document.querySelectorAll('.liteKnob')].map(
                (k) => [k.querySelector('.liteTrack').getAttribute('d'),
                        k.querySelector('.liteArc').getAttribute('d'),
        ]),
        );
        const track = 'M -21.13 21.29 A 30 30 0 1 1 21.13 21.29';
        assert.deepEqual(drawn[1], [track, ''], 'threshold at its start: no value arc');
        assert.deepEqual(drawn[3], [track, 'M 0.00 -30.00 A 30 30 0 0 1 21.13 21.29'], 'bipolar at its top end');
        await page.evaluate(() => window.lite.set('thr', 0));
        assert.equal(await page.evaluate(() => document.querySelectorAll('.liteArc')[1].getAttribute('d')), track);
        await page.evaluate(() => window.lite.set('bal', 0));
        assert.equal(await page.evaluate(() => document.querySelectorAll('.liteArc')[3].getAttribute('d')), '');
    });
});

test('meters show the share of their height; waiting() tells when the states have stopped', async () => {
    await chassis({ hosted: false, viewport: { width: 1400, height: 900 } }, async (page) => {
        assert.equal(await page.evaluate(() => window.lite.waiting()), false);
        await page.clock.runFor(5000);
        assert.deepEqual(await page.evaluate(() => [window.lite.waiting(), window.lite.HOST, QWLite.HOST]), [
            false,
            false,
            false,
        ]);
        const heights = await page.evaluate(() => {
            const m = document.getElementById('mIn');
            return [0.5, 2, -1, NaN, 0.25].map((share) => {
                window.lite.meter(m, share);
                return [m.querySelectorAll('i').length, m.querySelector('i').style.height];
            });
        });
        assert.deepEqual(heights, [
            [1, '50%'],
            [1, '100%'],
            [1, '0%'],
            [1, '0%'],
            [1, '25%'],
        ]);
        const bar = await page.evaluate(() => document.querySelector('#mIn i').getBoundingClientRect().height);
        near(bar, 110 * 0.25, 0.01, 'a quarter of the well');
    });
    await started({}, {}, async (page) => {
        const waits = [];
        const look = async () => waits.push(await page.evaluate(() => window.lite.waiting()));
        await look();
        await page.clock.runFor(1000);
        await look();
        await page.clock.runFor(1);
        await look();
        await deliver(page, state());
        await look();
        assert.deepEqual(waits, [false, false, true, false]);
    });
});
