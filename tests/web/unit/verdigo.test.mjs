// The family object's value formats and number reader, and the preview's placeholder inside a
// plug-in.
import {test, describe} from 'node:test';
import assert from 'node:assert/strict';
import {setImmediate as turn} from 'node:timers/promises';
import {pageScope} from '../support/worklet-harness.mjs';

const V = pageScope().Verdigo;

describe('formats', () => {
    const hz = [
        [6500, '6.50 kHz'],
        [12000, '12.0 kHz'],
        [10000, '10.0 kHz'],
        [9994, '9.99 kHz'],
        [1235, '1.24 kHz'],
        [1000, '1.00 kHz'],
        [999.4, '999 Hz'],
        [440, '440 Hz'],
        [100, '100 Hz'],
        [99.94, '99.9 Hz'],
        [20.25, '20.3 Hz'],
        [5, '5.0 Hz'],
    ];
    for (const [v, text] of hz)
        test(`fmtHz(${v}) is "${text}"`, () => assert.equal(V.fmtHz(v), text));

    const db = [
        [[0], '+0.0 dB'],
        [[-14], '-14.0 dB'],
        [[3.25], '+3.3 dB'],
        [[-0.25], '-0.2 dB'],
        [[-0.04], '+0.0 dB'],
        [[6, 0], '+6 dB'],
        [[-3.5, 0], '-3 dB'],
        [[1.234, 2], '+1.23 dB'],
        [[-60], '-60.0 dB'],
    ];
    for (const [args, text] of db)
        test(`fmtDb(${args.join(', ')}) is "${text}"`, () => assert.equal(V.fmtDb(...args), text));
});

describe('reading a number', () => {
    const cases = [
        ['6.5k', 6500],
        ['6.5 kHz', 6500],
        ['12K', 12000],
        ['-14 dB', -14],
        ['+3', 3],
        ['  12.5x', 12.5],
        ['.5', 0.5],
        ['1e3', 1000],
        ['7.', 7],
        ['abc', NaN],
        ['', NaN],
        ['k', NaN],
        ['-', NaN],
    ];
    for (const [text, value] of cases)
        test(`"${text}" reads ${value}`, () => assert.ok(Object.is(V.parseNum(text), value), `${V.parseNum(text)}`));
});

describe('the placeholder inside a plug-in', () => {
    function hosted()
    {
        const sent = [];
        const win = pageScope({
            __JUCE__: { backend: {} },
            QWHost: { active: true, msg: (m) => sent.push(m) },
        });
        return { win, sent };
    }

    test('a silent engine claiming 48 kHz that is ready on the next turn', async () => {
        const { win } = hosted();
        const ready = [];
        const E = win.Verdigo.preview({ code: '', name: 'verdigo-deess', onReady: (e) => ready.push(e) });
        assert.equal(E.host, true);
        assert.deepEqual(E.ctx, { sampleRate: 48000, state: 'running' });
        assert.equal(E.playing, false);
        assert.equal(ready.length, 0);
        await new Promise((resolve) => setTimeout(resolve, 0));
        await turn();
        assert.deepEqual(ready, [E]);
        for (const op of ['ensure', 'start', 'stop', 'loadFile'])
            assert.equal(E[op](), undefined);
        assert.equal(E.playing, false);
    });

    test('settings go to onState, other messages to the plug-in, reports to onMessage', () => {
        const { win, sent } = hosted();
        const got = [];
        const E = win.Verdigo.preview({ onMessage: (d) => got.push(d) });
        E.post({ type: 'state', state: { thr: -20 } });
        assert.deepEqual(sent, [], 'without onState the settings go nowhere');
        const states = [];
        E.onState = (s) => states.push(s);
        E.post({ type: 'state', state: { thr: -20 } });
        E.post({ type: 'host', playing: true, ppq: 0 });
        assert.deepEqual(states, [{ thr: -20 }]);
        assert.deepEqual(sent, [{ type: 'host', playing: true, ppq: 0 }]);
        E.feed({ type: 'meter', reduction: 3 });
        assert.deepEqual(got, [{ type: 'meter', reduction: 3 }]);
    });

    test('without the bridge a plug-in backend alone still makes the placeholder', () => {
        const win = pageScope({ __JUCE__: { backend: {} } });
        assert.equal(win.Verdigo.preview({}).host, true);
    });
});
