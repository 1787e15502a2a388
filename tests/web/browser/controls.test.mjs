// The family's full-size controls from verdigo.js in headless Chromium: the knob's drawing and
// every way of moving it, and the segmented switch.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {launch, root} from '../support/browser.mjs';

let browser;

before(async () => { browser = await launch(); });

after(async () => { await browser.close(); });

const LOG = (v) => Math.log(v / 2000) / Math.log(6);
const FROM_LOG = (t) => 2000 * Math.pow(6, t);

// A page with one logarithmic frequency knob (2 ... 12 kHz, starting at 6.5 kHz) and one
// decibel knob whose arc starts at 0 dB; their changes and gestures are recorded.
async function controls(body)
{
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    try
    {
        await page.setContent(
            '<div id="a" style="width:122px"></div><div id="b" style="width:122px"></div><div id="s"></div>');
        await page.addScriptTag({ path: path.join(root, 'Shared/web/verdigo.js') });
        await page.evaluate(() => {
            window.changes = [];
            window.grabs = [];
            window.freq = Verdigo.knob({
                el: document.getElementById('a'),
                label: 'Frequency',
                min: 2000,
                max: 12000,
                value: 6500,
                log: true,
                fmt: Verdigo.fmtHz,
                onChange: (v) => window.changes.push(v),
                onGrab: (on) => window.grabs.push(on),
            });
            window.gain = Verdigo.knob({
                el: document.getElementById('b'),
                label: 'Output',
                min: -24,
                max: 24,
                value: -6,
                def: 0,
                origin: 0,
                fmt: (v) => Verdigo.fmtDb(v),
            });
        });
        await body(page);
        assert.deepEqual(errors, []);
    }
    finally
    {
        await page.close();
    }
}

const value = (page) => page.evaluate(() => window.freq.get());

function close(actual, expected, tolerance, what = '')
{
    assert.ok(Math.abs(actual - expected) <= tolerance, `${what} ${actual} is not within ${tolerance} of ${expected}`);
}

test('the knob: 21 ticks on a 276° sweep, the pointer at the value, the arc from its origin', async () => {
    await controls(async (page) => {
        const drawing = await page.evaluate(() => {
            const k = document.querySelector('#a .vgKnob');
            const p = k.querySelector('.vgPointer');
            return {
                viewBox: k.querySelector('svg').getAttribute('viewBox'),
                ticks: k.querySelectorAll('.vgTick').length,
                long: k.querySelectorAll('.vgTick.vgLong').length,
                first: [...k.querySelectorAll('.vgTick')][0].getAttribute('x1'),
                tip: [Number(p.getAttribute('x2')), Number(p.getAttribute('y2'))],
                text: k.querySelector('.vgValue').textContent,
                label: k.getAttribute('aria-label'),
                now: k.getAttribute('aria-valuenow'),
                arc: document.querySelector('#b .vgArc').getAttribute('d'),
            };
        });
        assert.equal(drawing.viewBox, '0 0 122 122');
        assert.equal(drawing.ticks, 21);
        assert.equal(drawing.long, 11);
        const angle = (-138 + 276 * LOG(6500)) * Math.PI / 180;
        close(drawing.tip[0], 61 + 34 * Math.sin(angle), 1e-6, 'pointer x');
        close(drawing.tip[1], 61 - 34 * Math.cos(angle), 1e-6, 'pointer y');
        assert.equal(drawing.text, '6.50 kHz');
        assert.equal(drawing.label, 'Frequency');
        assert.equal(drawing.now, '6500');
        // -6 dB on -24 ... +24 sits at -34.5°; the arc runs from there up to 0 dB at the top.
        const a = -34.5 * Math.PI / 180;
        const m = /^M([\d.]+) ([\d.]+) A50 50 0 0 1 ([\d.]+) ([\d.]+)$/.exec(drawing.arc);
        assert.ok(m, drawing.arc);
        close(Number(m[1]), 61 + 50 * Math.sin(a), 0.01);
        close(Number(m[2]), 61 - 50 * Math.cos(a), 0.01);
        close(Number(m[3]), 61, 0.01);
        close(Number(m[4]), 11, 0.01);
    });
});

test('dragging: 190 px for the whole travel, measured from the last pointer position, 0.15 of that with Shift',
     async () => {
         await controls(async (page) => {
             const box = await page.locator('#a svg').boundingBox();
             const x = box.x + box.width / 2, y = box.y + box.height / 2;
             await page.mouse.move(x, y);
             await page.mouse.down();
             await page.mouse.move(x, y - 9.5, { steps: 3 });
             await page.mouse.move(x + 9.5, y - 9.5, { steps: 2 });
             close(await value(page), FROM_LOG(LOG(6500) + 0.1), 0.01, 'up and right by 19 px in all');
             await page.keyboard.down('Shift');
             await page.mouse.move(x + 9.5, y + 9.5, { steps: 4 });
             await page.keyboard.up('Shift');
             close(await value(page), FROM_LOG(LOG(6500) + 0.1 - 0.015), 0.01, 'down 19 px with Shift');
             await page.mouse.move(x, y - 400);
             assert.equal(await value(page), 12000, 'held at the end of the travel');
             await page.mouse.up();
             assert.deepEqual(await page.evaluate(() => window.grabs), [true, false]);
             assert.equal(await page.locator('#a .vgValue').textContent(), '12.0 kHz');
         });
     });

test('wheel, arrow keys and double-click', async () => {
    await controls(async (page) => {
        const steps = [
            [async () => page.mouse.wheel(0, -100), 0.012],
            [async () => page.mouse.wheel(0, 100), -0.012],
            [
                async () => {
                    await page.keyboard.down('Shift');
                    await page.mouse.wheel(0, -100);
                    await page.keyboard.up('Shift');
                },
                0.002
            ],
            [async () => page.keyboard.press('ArrowUp'), 0.01],
            [async () => page.keyboard.press('ArrowRight'), 0.01],
            [async () => page.keyboard.press('ArrowLeft'), -0.01],
            [async () => page.keyboard.press('Shift+ArrowDown'), -0.001],
        ];
        const box = await page.locator('#a svg').boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.locator('#a .vgKnob').focus();
        let at = LOG(6500);
        for (const [act, travel] of steps)
        {
            await act();
            at += travel;
            close(LOG(await value(page)), at, 1e-9, `after a move of ${travel}`);
        }
        await page.locator('#a svg').dblclick();
        close(await value(page), 6500, 1e-9, 'double-click goes back to the starting value');
        await page.locator('#b svg').dblclick();
        assert.equal(await page.evaluate(() => window.gain.get()), 0, 'or to the default');
        assert.equal(await page.locator('#b .vgValue').textContent(), '+0.0 dB');
    });
});

test('typing a value: Enter or leaving commits, Escape cancels, a non-number leaves it', async () => {
    await controls(async (page) => {
        const field = page.locator('#a .vgEdit');
        const type = async (text, key) => {
            await page.locator('#a .vgValue').click();
            assert.equal(await field.inputValue(), await page.evaluate(() => Verdigo.fmtHz(window.freq.get())));
            await field.fill(text);
            if (key)
                await field.press(key);
            else
                await field.blur();
        };
        await type('8k', 'Enter');
        assert.equal(await value(page), 8000);
        await type('3000', 'Escape');
        assert.equal(await value(page), 8000);
        await type('abc', 'Enter');
        assert.equal(await value(page), 8000);
        await type('50 kHz', null);
        assert.equal(await value(page), 12000, 'clamped to the range');
        assert.equal(await field.count(), 0);
        assert.equal(await page.locator('#a .vgValue').textContent(), '12.0 kHz');
        assert.deepEqual(await page.evaluate(() => window.changes), [8000, 12000]);
    });
});

test('the segmented switch: a button per value, the chosen one "on"', async () => {
    await controls(async (page) => {
        await page.evaluate(() => {
            window.picked = [];
            window.seg = Verdigo.segmented({
                el: document.getElementById('s'),
                value: 'split',
                options: [
                    { value: 'wide', text: 'Wideband' }, { value: 'split', text: 'Split band' },
                    { value: 'bell', text: 'Dynamic bell' }
                ],
                onChange: (v) => window.picked.push(v),
            });
        });
        const on = () => page.evaluate(() => [...document.querySelectorAll('#s button.on')].map((b) => b.textContent));
        assert.deepEqual(
            await page.evaluate(() => [...document.querySelectorAll('#s button')].map((b) => b.dataset.value)),
            ['wide', 'split', 'bell']);
        assert.deepEqual(await on(), ['Split band']);
        await page.getByRole('button', { name: 'Dynamic bell' }).click();
        assert.deepEqual(await on(), ['Dynamic bell']);
        await page.evaluate(() => window.seg.set('wide'));
        assert.deepEqual(await on(), ['Wideband']);
        assert.deepEqual(await page.evaluate(() => [window.picked, window.seg.get()]), [['bell'], 'wide']);
    });
});
