// The host bridge, attached to a fake backend that is installed before the page's scripts.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {launch} from '../support/browser.mjs';
import {withPage, state, deliver, sent} from '../fixtures/open-page.mjs';

let browser;

before(async () => { browser = await launch(); });

after(async () => { await browser.close(); });

const BRIDGE_KEY = 'qwwin2.fixture-bridge';
const LITE_KEY = 'qwwin2.qw-fixture-lite';

function hosted(fixture, options, body)
{
    return withPage(browser, fixture, { storageKey: fixture === 'bridge.html' ? BRIDGE_KEY : LITE_KEY, ...options },
                    body);
}

test('"ready" is sent last, once everything else of attaching is in place', async () => {
    const init = () => {
        window.__JUCE__.backend.probe = (record) => {
            if (record.t !== 'ready')
                return;
            const app = document.getElementById('app');
            window.atReady = {
                hosted: document.body.classList.contains('hosted'),
                marked: app.hasAttribute('data-qwhost'),
                hidden: [...document.querySelectorAll('.qwHostHide')].map((e) => e.className),
                listening: (window.__JUCE__.backend.listeners.qwState || []).length,
                transform: app.style.transform,
                zoom: getComputedStyle(app).zoom,
            };
        };
    };
    await hosted('bridge.html', { viewport: { width: 1125, height: 700 }, init }, async (page) => {
        assert.deepEqual(await sent(page), [{ t: 'ready' }]);
        assert.deepEqual(await page.evaluate(() => window.atReady), {
            hosted: true,
            marked: true,
            hidden: ['preview qwHostHide'],
            listening: 1,
            transform: 'scale(1.25)',
            zoom: '1.25',
        });
        const look = await page.evaluate(() => {
            const app = document.getElementById('app');
            app.style.zoom = '3';
            return {
                inlineZoom: app.style.zoom,
                computedZoom: getComputedStyle(app).zoom,
                realZoom: getComputedStyle(app).getPropertyValue('zoom'),
                width: getComputedStyle(app).width,
                otherZoom: getComputedStyle(document.getElementById('formats')).zoom,
                bodyBg: getComputedStyle(document.body).backgroundColor,
                htmlOverflow: getComputedStyle(document.documentElement).overflow,
                std: getComputedStyle(document.querySelector('.std')).display,
                preview: getComputedStyle(document.querySelector('.preview')).visibility,
                body: [document.body.style.width, document.body.style.height],
                ownZoomGone: !/zoom/.test(app.getAttribute('style')),
            };
        });
        assert.deepEqual(look, {
            inlineZoom: '1.25',
            computedZoom: '1.25',
            realZoom: '1',
            width: '900px',
            otherZoom: '1',
            bodyBg: 'rgb(5, 5, 6)',
            htmlOverflow: 'hidden',
            std: 'none',
            preview: 'hidden',
            body: ['1125px', '700px'],
            ownZoomGone: true,
        });
    });
});

test('"set" and "ui" wait for the first state to be handled; "grab" and "msg" do not', async () => {
    await hosted('bridge.html', {}, async (page) => {
        await page.evaluate(() => {
            QWHost.set('thr', -20);
            QWHost.saveUi('early');
            QWHost.grab('thr', 1);
            QWHost.msg({ hello: 1 });
            // A move the face makes while taking the very first state is still held back.
            window.duringState = () => QWHost.set('thr', -30);
        });
        assert.deepEqual(await sent(page), [
            { t: 'ready' },
            { t: 'grab', id: 'thr', v: true },
            { t: 'msg', v: { hello: 1 } },
        ]);
        assert.deepEqual(await page.evaluate(() => [QWHost.started, QWHost.touched]), [false, {}]);

        await deliver(page, state());
        await page.evaluate(() => {
            window.duringState = null;
            QWHost.set('thr', -21);
            QWHost.set('bypass', true);
            QWHost.saveUi('x'.repeat(9000));
            QWHost.saveUi(42);
        });
        const later = (await sent(page)).slice(3);
        assert.deepEqual(later, [
            { t: 'set', id: 'thr', v: -21 },
            { t: 'set', id: 'bypass', v: true },
            { t: 'ui', v: 'x'.repeat(8000) },
            { t: 'ui', v: '42' },
        ]);
        assert.deepEqual(await page.evaluate(() => [QWHost.started, Object.keys(QWHost.touched)]), [
            true,
            ['thr', 'bypass'],
        ]);
    });
});

test('the echo guard holds a moved parameter for 250 ms', async () => {
    await hosted('bridge.html', {}, async (page) => {
        await deliver(page, state());
        await page.evaluate(() => QWHost.set('thr', -3));
        const steps = [
            [100, false], [150, false], // at 250 ms: not yet strictly more
            [1, true], [49, true],      // at 300 ms
        ];
        for (const [step, expected] of steps)
        {
            await page.clock.runFor(step);
            assert.equal(await page.evaluate(() => QWHost.fresh('thr')), expected, `after another ${step} ms`);
        }
        assert.equal(await page.evaluate(() => QWHost.fresh('freq')), true, 'an id never moved');
    });
});

test('every parameter counts as just moved in the first 250 ms of the page', async (t) => {
    // The fake clock takes over only once the page runs, so a page that took longer than 250 ms to
    // load cannot show its first moments, nor can a browser too slow to pause the clock before
    // it got that far; each try gets a fresh browser, whose clock is its own.
    for (let attempt = 0; attempt < 3; attempt++)
    {
        const own = await launch();
        try
        {
            let seen;
            try
            {
                await withPage(own, 'bridge.html', { storageKey: BRIDGE_KEY, pause: 'early' }, async (page) => {
                    seen = await page.evaluate(() => [performance.now(), QWHost.fresh('thr'), QWHost.fresh('freq')]);
                });
            }
            catch (e)
            {
                if (!/fast-forward to the past/.test(e.message))
                    throw e;
                continue;
            }
            if (seen[0] <= 250)
            {
                assert.deepEqual(seen.slice(1), [false, false]);
                return;
            }
        }
        finally
        {
            await own.close();
        }
    }
    t.skip('no page came up within its first 250 ms on this machine');
});

test('clip values outside 0.2 … 1 and changes of 0.004 or less are ignored; taken ones refit', async () => {
    await hosted('bridge.html', { viewport: { width: 1000, height: 700 } }, async (page) => {
        const cases = [
            [0.2, 1],
            [0.5, 0.5],
            [1.0001, 0.5],
            [0.503, 0.5],
            ['0.7', 0.5],
            [0.6, 0.6],
        ];
        for (const [clip, kept] of cases)
        {
            await deliver(page, state({ clip }));
            const got = await page.evaluate(() => [QWHost.clip,
                                                   document.body.style.width,
                                                   document.body.style.height,
                                                   getComputedStyle(document.getElementById('app')).zoom,
            ]);
            const w = 1000 * kept;
            const h = 700 * kept;
            assert.deepEqual(got.slice(0, 3), [kept, `${w}px`, `${h}px`], `clip ${clip}`);
            assert.ok(Math.abs(Number(got[3]) - Math.min(w / 900, h / 560)) < 1e-9, `scale after clip ${clip}`);
        }
    });
});

test('only a change of the size menu asks for another window, "fit" counting as 1', async () => {
    const zooms = async (page) => (await sent(page)).filter((r) => r.t === 'zoom').map((r) => r.v);
    const opening = [
        ['1.25', [1.25]],
        ['1', []],
        ['fit', []],
        ['2', []],
    ];
    for (const [stored, asked] of opening)
    {
        await hosted('chassis.html', { stored }, async (page) => {
            assert.equal((await sent(page))[0].t, 'ready', `stored ${stored}`);
            assert.deepEqual(await zooms(page), asked, `opening with ${stored}`);
        });
    }
    await hosted('chassis.html', {}, async (page) => {
        for (const choice of ['1.5', '1.5', 'fit', '1', '0.9'])
            await page.selectOption('#winSize', choice);
        assert.deepEqual(await zooms(page), [1.5, 1, 0.9]);

        await page.setViewportSize({ width: 700, height: 450 });
        await page.waitForFunction(() => document.body.style.width === '700px', null, { polling: 20 });
        await page.clock.runFor(200);
        assert.deepEqual(await zooms(page), [1.5, 1, 0.9], 'a hand resize asks nothing');
    });
});

test('the face gets the saved text, then the whole state; its faults never stop the stream', async () => {
    await hosted('bridge.html', {}, async (page) => {
        await deliver(page, state({ ui: 'saved', sr: 44100, standalone: false }));
        await deliver(page, state({ sr: 0 }));
        await deliver(page, state({ ui: 5 }));
        for (const junk of [null, 5, 'text', [1, 2]])
            await deliver(page, junk);
        await page.evaluate(() => { window.failFace = true; });
        await deliver(page, state({ ui: 'after a fault' }));
        await deliver(page, state({ bpm: 99 }));

        const seen = await page.evaluate(() => ({...window.seen, sr: QWHost.sr, started: QWHost.started }));
        assert.deepEqual(seen.ui, ['saved', 'after a fault']);
        assert.deepEqual(seen.order, ['ui', 'state', 'state', 'state', 'ui', 'state', 'state']);
        assert.equal(seen.states[0].ui, 'saved');
        assert.equal(seen.states[4].bpm, 99);
        assert.equal(seen.sr, 44100);
        assert.equal(seen.started, true);
    });
});

test('standalone: plug-in format names become "Standalone", also in text written later', async () => {
    const texts = [
        ['VST3 · Audio Unit · 48.0 kHz', 'Standalone · 48.0 kHz'],
        ['VST3 · AU', 'Standalone'],
        ['VST3 · 48 kHz', 'Standalone · 48 kHz'],
        ['Audio Unit · VST3', 'Standalone'],
        ['VST3·Audio Unit', 'Standalone'],
        ['Audio Unit', 'Audio Unit'],
    ];
    for (const standalone of [false, true])
    {
        await hosted('bridge.html', {}, async (page) => {
            await deliver(page, state({ ui: '', sr: 48000, standalone }));
            // Text written after the start: new elements, a new text node, then changed text.
            await page.evaluate((list) => {
                const box = document.createElement('div');
                box.id = 'later';
                document.body.appendChild(box);
                for (const [text] of list)
                {
                    const p = document.createElement('p');
                    p.innerHTML = `<b>${text}</b>`;
                    box.appendChild(p);
                }
                const late = document.createElement('p');
                box.appendChild(late);
                late.textContent = 'VST3 · AU';
            }, texts);
            await page.evaluate(
                () => { document.getElementById('later').lastChild.firstChild.data = 'VST3 · 96.0 kHz'; });
            const shown =
                await page.evaluate(() => [document.getElementById('formats').textContent,
                                           ...[...document.getElementById('later').children].map((e) => e.textContent),
            ]);
            const expected = standalone
                ? ['Standalone · 48.0 kHz', ...texts.map((t) => t[1]), 'Standalone · 96.0 kHz']
                : ['VST3 · Audio Unit · 48.0 kHz', ...texts.map((t) => t[0]), 'VST3 · 96.0 kHz'];
            assert.deepEqual(shown, expected, `standalone ${standalone}`);
            assert.equal(await page.evaluate(() => QWHost.standalone), standalone);
        });
    }
});

test('msg sends typed arrays as plain arrays and leaves the record itself alone', async () => {
    await hosted('bridge.html', {}, async (page) => {
        const kept = await page.evaluate(() => {
            const record = { type: 'curve', data: new Float32Array([1, 2.5, 3]), n: 3, name: 'x' };
            QWHost.msg(record);
            QWHost.msg(new Int16Array([4, 5]));
            return record.data instanceof Float32Array;
        });
        assert.equal(kept, true);
        assert.deepEqual((await sent(page)).slice(1), [
            { t: 'msg', v: { type: 'curve', data: [1, 2.5, 3], n: 3, name: 'x' } },
            { t: 'msg', v: [4, 5] },
        ]);
    });
});

test('one-knob faces: saved slots are clamped, host values taken once and never sent back', async () => {
    await hosted('bridge.html', {}, async (page) => {
        await deliver(page, state());
        await page.clock.runFor(300);
        const result = await page.evaluate(() => {
            const S = { slot: 'A', slots: { A: { amt: 0.5, preset: 1 }, B: { amt: 0.25, preset: 2 } }, bypass: false };
            const copy = () => JSON.parse(JSON.stringify(S));
            const count = () => window.__JUCE__.backend.sent.length;
            const k = QWHost.oneKnob({ S, count: 5, paint: () => window.paints++ });
            window.paints = 0;
            window.knob = { S, k, copy, count };
            const out = {};
            k.onUi(JSON.stringify({ slot: 'B', slots: { A: { amt: 2, preset: 7.6 } } }));
            out.restored = copy();
            k.onUi('not json');
            k.onUi('[1,2]');
            k.onUi('{"slot":"C","slots":{"A":{"amt":"x"}}}');
            out.unchanged = copy();
            out.paintsAfterUi = window.paints;

            k.push();
            const pushed = count();
            k.push();
            out.secondPush = count() - pushed;
            return out;
        });
        // Past the echo guard of the values just pushed.
        await page.clock.runFor(300);
        Object.assign(result, await page.evaluate(() => {
            const { k, copy, count } = window.knob;
            const out = {};
            k.onState({ p: { amount: 0.8, character: 3.4, bypass: true } });
            out.taken = copy();
            out.paints = window.paints;
            const taken = count();
            k.push();
            out.echoed = count() - taken;

            k.onState({ p: { amount: 0.80005, character: 3, bypass: true } });
            out.paintsAfterSame = window.paints;
            k.save();
            return out;
        }));
        assert.deepEqual(result.restored, {
            slot: 'B',
            slots: { A: { amt: 1, preset: 4 }, B: { amt: 0.25, preset: 2 } },
            bypass: false,
        });
        assert.deepEqual(result.unchanged, result.restored);
        assert.equal(result.paintsAfterUi, 0);
        assert.equal(result.secondPush, 0);
        assert.deepEqual(result.taken.slots.B, { amt: 0.8, preset: 3 });
        assert.equal(result.taken.bypass, true);
        assert.equal(result.paints, 1);
        assert.equal(result.echoed, 0);
        assert.equal(result.paintsAfterSame, 1);

        assert.deepEqual((await sent(page)).slice(1), [
            { t: 'set', id: 'amount', v: 0.25 },
            { t: 'set', id: 'character', v: 2 },
            { t: 'set', id: 'bypass', v: false },
            {
                t: 'ui',
                v: JSON.stringify({ slot: 'B', slots: { A: { amt: 1, preset: 4 }, B: { amt: 0.8, preset: 3 } } })
            },
        ]);
    });
});
