// The preview's worklet frame, driven by hand in 128-frame quanta: messages, cleaning, the
// latency fade, the glides, faults, the report cadence and the load.
import {test, describe} from 'node:test';
import assert from 'node:assert/strict';
import {frameScope, createWorklet, liteState, noise} from '../support/worklet-harness.mjs';

const FS = 48000;
const Q = 128;
const GLIDE_K = 1 - Math.exp(-Q / (0.02 * FS));

function dc(value, n = Q)
{
    return new Float32Array(n).fill(value);
}

function smooth(u)
{
    return u * u * (3 - 2 * u);
}

// A processor made on the frame whose hooks the test controls. clock.now is the scope's
// millisecond clock; a hook may move it to make a block take time.
function probe({ sampleRate = FS, latency = () => 0, run = () => {}, message = null } = {})
{
    const clock = { now: 0 };
    const scope = frameScope({ sampleRate, clock: () => clock.now });
    class Probe extends scope.B.VerdigoProcessor
    {
        constructor()
        {
            super({}, []);
            this.starts = 0;
            this.resets = 0;
            this.seen = [];
        }

        start()
        {
            this.starts++;
        }
        reset()
        {
            this.resets++;
        }
        latencyFor()
        {
            return latency(this);
        }

        run(L, R, n)
        {
            this.seen.push({
                n,
                L: Array.from(L.subarray(0, n)),
                R: Array.from(R.subarray(0, n)),
                side: this.hasSide,
                sideL: Array.from(this.sideL.subarray(0, n))
            });
            run(this, L, R, n);
        }

        message(d)
        {
            if (message)
                message(d);
        }
    }
    return {...scope.drive(new Probe()), clock };
}

function close(actual, expected, tolerance, what)
{
    assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);
}

describe('state messages', () => {
    function deess()
    {
        const w = createWorklet({ sampleRate: FS });
        w.send({ type: 'state', state: liteState({ mode: 'bell', bypass: true }) });
        return w;
    }

    const cases = [
        { change: { mode: 'stereo' }, key: 'mode', expected: 'bell' },
        { change: { mode: 'wide' }, key: 'mode', expected: 'wide' },
        { change: { detect: 'Absolute' }, key: 'detect', expected: 'relative' },
        { change: { listen: 'cut' }, key: 'listen', expected: 'cut' },
        { change: { thr: 10 }, key: 'thr', expected: 0 },
        { change: { thr: -100 }, key: 'thr', expected: -60 },
        { change: { thr: -12.8 }, key: 'thr', expected: Math.fround(-12.8) },
        { change: { width: 1.2 }, key: 'width', expected: Math.fround(1.2) },
        { change: { freq: '7000' }, key: 'freq', expected: 6500 },
        { change: { freq: NaN }, key: 'freq', expected: 6500 },
        { change: { freq: 30000 }, key: 'freq', expected: 12000 },
        { change: { out: 60 }, key: 'out', expected: 48 },
        { change: { out: -30 }, key: 'out', expected: -30 },
        { change: { look: 0.0625 }, key: 'look', expected: 0.0625 },
        { change: { bypass: undefined }, key: 'bypass', expected: false },
        { change: { bypass: 'true' }, key: 'bypass', expected: false },
        { change: { bypass: 1 }, key: 'bypass', expected: false },
        { change: { bypass: true }, key: 'bypass', expected: true },
    ];
    for (const c of cases)
    {
        test(`${JSON.stringify(c.change)} leaves ${c.key} at ${c.expected}`, () => {
            const w = deess();
            const state = liteState({ mode: 'bell', bypass: true, ...c.change });
            if (c.change.bypass === undefined && 'bypass' in c.change)
                delete state.bypass;
            w.send({ type: 'state', state });
            assert.equal(w.processor.p[c.key], c.expected);
        });
    }

    test('a record without bypass switches a bypassed processor back on', () => {
        const w = deess();
        const input = noise(Q * 200, 3, 0.3);
        const bypassed = w.feed({ left: input, length: Q * 100 });
        // Fully bypassed: the delayed input itself.
        for (let i = Q * 99; i < Q * 100; i++)
            assert.equal(bypassed.left[i], input[i - 96]);
        const state = liteState({ mode: 'wide', thr: -60, range: 12, detect: 'absolute' });
        delete state.bypass;
        w.send({ type: 'state', state });
        const after = w.feed({ left: input.subarray(Q * 100), length: Q * 100 });
        let lower = 0;
        for (let i = Q * 50; i < Q * 100; i++)
            lower += Math.abs(after.left[i]) < Math.abs(input[Q * 100 + i - 96]) - 1e-3 ? 1 : 0;
        assert.ok(lower > Q * 40, `only ${lower} samples were turned down once bypass went off`);
    });

    test('messages that are not objects, and states without a record, change nothing', () => {
        const w = createWorklet({ sampleRate: FS });
        for (const m of [null, 7, 'state', [1, 2], { type: 'state' }, { type: 'state', state: 'x' }])
            w.send(m);
        assert.equal(w.processor.ready, false);
        assert.equal(w.processor.p.thr, -14);
        w.feed({ left: dc(0.1, Q * 8) });
        assert.equal(w.posted.length, 0);
    });
});

function describeMessage(m)
{
    return Object.entries(m).map(([k, v]) => `${k} ${typeof v === 'string' ? `"${v}"` : v}`).join(', ');
}

describe('host messages', () => {
    const cases = [
        { m: { bpm: 90 }, bpm: 90, hasBpm: true },
        { m: { bpm: 1.5 }, bpm: 1.5, hasBpm: true },
        { m: { bpm: 1999.9 }, bpm: 1999.9, hasBpm: true },
        { m: { bpm: 2000 }, bpm: 100, hasBpm: true },
        { m: { bpm: 1 }, bpm: 100, hasBpm: true },
        { m: { bpm: '90' }, bpm: 100, hasBpm: true },
        { m: { bpm: null }, bpm: 120, hasBpm: false },
        { m: { playing: true }, playing: true },
        { m: { playing: 'yes' }, playing: false },
        { m: { ppq: 3.5 }, ppq: 3.5, hasPosition: true },
        { m: { ppq: Infinity }, ppq: 2, hasPosition: true },
        { m: { ppq: '1' }, ppq: 2, hasPosition: true },
        { m: { ppq: null }, ppq: 0, hasPosition: false },
    ];
    for (const c of cases)
    {
        test(`after a tempo of 100 and a position of 2, ${describeMessage(c.m)}`, () => {
            const w = probe();
            w.send({ type: 'host', bpm: 100, ppq: 2 });
            w.send({ type: 'host', ...c.m });
            const host = w.processor.host;
            for (const k of ['bpm', 'hasBpm', 'playing', 'ppq', 'hasPosition'])
            {
                if (k in c)
                    assert.equal(host[k], c[k], k);
            }
        });
    }

    test('while playing with a position the song moves on at the tempo', () => {
        const w = probe();
        w.send({ type: 'host', bpm: 90, playing: true, ppq: 0 });
        // 375 quanta of 128 at 48 kHz are one second: 1.5 beats at 90 per minute.
        w.feed({ left: dc(0, Q * 375) });
        close(w.processor.host.ppq, 1.5, 1e-9, 'ppq after one second');
        w.send({ type: 'host', playing: false });
        w.feed({ left: dc(0, Q * 10) });
        close(w.processor.host.ppq, 1.5, 1e-9, 'ppq while stopped');
    });

    test('any other message goes to the processor\'s message hook', () => {
        const got = [];
        const w = probe({ message: (d) => got.push(d) });
        w.send({ type: 'listen', v: 'cut' });
        w.send({ k: 1 });
        assert.deepEqual(got, [{ type: 'listen', v: 'cut' }, { k: 1 }]);
    });
});

describe('reports', () => {
    test('no report comes before the first state, though audio passes', () => {
        const w = createWorklet({ sampleRate: FS });
        const input = noise(Q * 20, 5, 0.25);
        const out = w.feed({ left: input });
        assert.equal(w.posted.length, 0);
        let energy = 0;
        for (let i = 0; i < out.left.length; i++)
            energy += out.left[i] * out.left[i];
        assert.ok(energy > 1, 'the audio did not pass');
        w.send({ type: 'state', state: liteState() });
        const first = w.quantum(dc(0), dc(0));
        assert.equal(first.posted.length, 1);
        assert.equal(first.posted[0].type, 'meter');
    });

    const rates = [
        { fs: 48000, fresh: 2 },
        { fs: 44100, fresh: 2 },
        { fs: 96000, fresh: 4 },
        { fs: 22050, fresh: 1 },
    ];
    for (const r of rates)
    {
        test(`at ${r.fs} Hz a report comes every 512 samples and a new spectrum every ${r.fresh}`, () => {
            const w = createWorklet({ sampleRate: r.fs });
            w.send({ type: 'state', state: liteState() });
            const out = w.feed({ left: noise(Q * 48, 9, 0.5), right: noise(Q * 48, 10, 0.5) });
            assert.deepEqual(out.reports.map((m) => m.end), Array.from({ length: 12 }, (_, i) => 512 * (i + 1)));
            for (const m of out.reports)
                assert.equal(m.span, 512);
            for (let k = 1; k < out.reports.length; k++)
            {
                const same = out.reports[k].spec.every((v, j) => v === out.reports[k - 1].spec[j]);
                assert.equal(same, k % r.fresh !== 0, `report ${k + 1} repeats the spectrum: ${same}`);
            }
        });
    }

    test('a report carries the frame\'s fields, then the de-esser\'s, and no rate or live flag', () => {
        const w = createWorklet({ sampleRate: FS });
        w.send({ type: 'state', state: liteState() });
        const out = w.feed({ left: dc(0.25, Q * 4) });
        assert.deepEqual(Object.keys(out.reports[0]), [
            'type', 'inPk', 'outPk', 'latency', 'load', 'overruns', 'span', 'reduction', 'redL', 'redR', 'det', 'spec',
            'end'
        ]);
        assert.equal(out.reports[0].spec.length, 64);
    });

    test('peaks cover the samples since the previous report', () => {
        const w = probe();
        w.send({ type: 'state', state: {} });
        const input = dc(0.3, Q * 8);
        input[200] = -0.8;
        const out = w.feed({ left: input, right: dc(0.1, Q * 8) });
        assert.equal(out.reports.length, 2);
        assert.equal(out.reports[0].inPk, Math.fround(0.8));
        assert.equal(out.reports[0].outPk, Math.fround(0.8));
        assert.equal(out.reports[1].inPk, Math.fround(0.3));
        assert.equal(out.reports[1].latency, 0);
    });
});

describe('samples', () => {
    test('input is cleaned before the engine sees it', () => {
        const w = probe();
        const input = dc(0);
        const given = [NaN, Infinity, -Infinity, 1e-21, -1e-21, 100, -100, 0.3, 1e-19];
        input.set(given);
        w.quantum(input, null);
        const seen = w.processor.seen[0];
        const expected = [0, 64, -64, 0, 0, 64, -64, Math.fround(0.3), Math.fround(1e-19)];
        assert.deepEqual(seen.L.slice(0, 9), expected);
        assert.deepEqual(seen.R.slice(0, 9), expected, 'a one-channel input feeds both sides');
    });

    test('a missing or wrongly sized input counts as silence', () => {
        const w = probe();
        w.quantum(null, null);
        const short = [new Float32Array(64).fill(0.5)];
        const outputs = [[new Float32Array(Q), new Float32Array(Q)]];
        w.processor.process([short], outputs, {});
        for (const s of w.processor.seen)
            assert.ok(s.L.every((v) => v === 0) && s.R.every((v) => v === 0));
        assert.ok(outputs[0][0].every((v) => v === 0));
    });

    test('a second input arrives as the side-chain', () => {
        const w = probe();
        w.quantum(dc(0.1), dc(0.1), { side: [dc(0.5), dc(NaN)] });
        w.quantum(dc(0.1), dc(0.1));
        const [withSide, without] = w.processor.seen;
        assert.equal(withSide.side, true);
        assert.ok(withSide.sideL.every((v) => v === 0.5));
        assert.equal(without.side, false);
        assert.ok(without.sideL.every((v) => v === 0));
    });

    test('a block longer than 128 frames is processed whole', () => {
        const w = probe();
        const out = w.quantum(dc(0.2, 300), dc(0.2, 300));
        assert.deepEqual(w.processor.seen.map((s) => s.n), [300]);
        assert.ok(out.left.every((v) => v === Math.fround(0.2)));
    });

    test('a one-channel output gets the left channel', () => {
        const w = probe();
        const outputs = [[new Float32Array(Q)]];
        w.processor.process([[dc(0.4), dc(0.2)]], outputs, {});
        assert.ok(outputs[0][0].every((v) => v === Math.fround(0.4)));
    });
});

describe('glides', () => {
    const halve = (self, L, R, n) => {
        for (let i = 0; i < n; i++)
        {
            L[i] *= 0.5;
            R[i] *= 0.5;
        }
    };

    test('the first state places the output gain at once, later ones glide over 20 ms', () => {
        const w = probe();
        w.send({ type: 'state', state: { out: -6 } });
        const g = Math.pow(10, -6 / 20);
        const first = w.quantum(dc(0.5), dc(0.5));
        for (const v of first.left)
            close(v, 0.5 * g, 1e-7, 'first block');
        w.send({ type: 'state', state: { out: 0 } });
        const next = w.quantum(dc(0.5), dc(0.5));
        close(next.left[Q - 1], 0.5 * (g + (1 - g) * GLIDE_K), 1e-7, 'end of the gliding block');
        close(next.left[63], 0.5 * (g + (1 - g) * GLIDE_K * 64 / Q), 1e-7, 'inside the gliding block');
    });

    test('bypass moves to the untouched input at unity gain; mix 0 gives it with the output gain', () => {
        const w = probe({ run: halve });
        w.send({ type: 'state', state: { out: -6 } });
        const g = Math.pow(10, -6 / 20);
        close(w.quantum(dc(0.5), dc(0.5)).left[0], 0.25 * g, 1e-7, 'processed');
        w.send({ type: 'state', state: { out: -6, bypass: true } });
        const glide = w.feed({ left: dc(0.5, Q * 100) });
        assert.ok(glide.left[Q - 1] > 0.25 * g && glide.left[Q - 1] < 0.5, 'bypass glides');
        assert.equal(glide.left[Q * 100 - 1], 0.5);

        const dry = probe({ run: halve });
        dry.send({ type: 'state', state: { mix: 0, out: -6 } });
        close(dry.quantum(dc(0.5), dc(0.5)).left[0], 0.5 * g, 1e-7, 'mix 0');
    });
});

describe('latency', () => {
    const copyDry = (self, L, R, n) => {
        for (let i = 0; i < n; i++)
        {
            L[i] = self.dryL[i];
            R[i] = self.dryR[i];
        }
    };

    test('the first block takes the delay at once', () => {
        const w = probe({ latency: () => 96, run: copyDry });
        const ramp = new Float32Array(Q * 2).map((_, i) => (i + 1) / 1000);
        const out = w.feed({ left: ramp });
        for (let i = 0; i < Q * 2; i++)
            assert.equal(out.left[i], i < 96 ? 0 : ramp[i - 96]);
    });

    test('a new delay fades out, waits for the delay lines to fill and fades back in', () => {
        let want = 96;
        const w = probe({ latency: () => want, run: copyDry });
        w.send({ type: 'state', state: {} });
        const before = w.feed({ left: dc(0.5, Q * 10) });
        assert.equal(before.left[Q * 10 - 1], 0.5);
        const resets = w.processor.resets;
        want = 480;
        const out = w.feed({ left: dc(0.5, Q * 12) });
        const end = (b) => out.left[Q * b + Q - 1];
        // Four blocks down at 128/480 of the way per block, with the S-shaped fade.
        close(end(0), 0.5 * smooth(1 - Q / 480), 1e-7, 'after one block');
        close(end(2), 0.5 * smooth(1 - 3 * Q / 480), 1e-7, 'after three blocks');
        assert.equal(end(3), 0);
        assert.equal(w.processor.resets, resets + 1);
        // Switched at the fifth block; silent until 480 samples came back through the lines.
        for (let i = Q * 4; i < Q * 8; i++)
            assert.equal(out.left[i], 0);
        close(end(8), 0.5 * smooth(Q / 480), 1e-7, 'rising');
        assert.equal(end(11), 0.5);
        // The report tells the delay in force: the old one until the switch.
        assert.deepEqual([...before.reports, ...out.reports].map((r) => [r.end, r.latency]),
                         [[512, 96], [1024, 96], [1536, 96], [2048, 480], [2560, 480]]);
    });

    test('a delay outside 0 ... 126976 is limited', () => {
        for (const [asked, taken] of [[-5, 0], [200000, 126976], [126976, 126976]])
        {
            const w = probe({ latency: () => asked });
            w.send({ type: 'state', state: {} });
            const out = w.feed({ left: dc(0, Q * 4) });
            assert.equal(out.reports[0].latency, taken);
        }
    });
});

describe('faults', () => {
    test('a broken sample is silenced in both channels and the engine starts clean', () => {
        let block = 0;
        const w = probe({
            run: (self, L, R, n) => {
                if (block++ === 2)
                    L[5] = NaN;
            }
        });
        const input = dc(0.3, Q * 4);
        const out = w.feed({ left: input });
        assert.equal(out.left[Q * 2 + 5], 0);
        assert.equal(out.right[Q * 2 + 5], 0);
        assert.equal(out.left[Q * 2 + 4], Math.fround(0.3));
        assert.equal(out.left[Q * 3 + 5], Math.fround(0.3));
        assert.deepEqual(out.faults.map((f) => f.message), ['output was not a number']);
        assert.equal(w.processor.resets, 2, 'reset at the start and after the fault');
    });

    test('an error in a block outputs the cleaned input; only the first three errors are posted', () => {
        const w = probe({ run: () => { throw new Error('boom'); } });
        const input = dc(0.2);
        input[3] = NaN;
        input[4] = 90;
        const first = w.quantum(input, dc(-0.1));
        assert.equal(first.left[3], 0);
        assert.equal(first.left[4], 64);
        assert.equal(first.left[0], Math.fround(0.2));
        assert.equal(first.right[0], Math.fround(-0.1));
        for (let i = 0; i < 4; i++)
            w.quantum(input, dc(-0.1));
        assert.deepEqual(w.posted.filter((m) => m.type === 'fault'), Array(3).fill({ type: 'fault', message: 'boom' }));
        assert.equal(w.processor.faults, 5);
        assert.equal(w.processor.resets, 6);
    });

    test('an error while handling a message counts as an internal error', () => {
        const w = probe({ message: () => { throw new TypeError('bad message'); } });
        w.quantum(dc(0), dc(0));
        w.send({ type: 'other' });
        assert.deepEqual(w.posted, [{ type: 'fault', message: 'bad message' }]);
        assert.equal(w.processor.resets, 2);
    });
});

describe('load', () => {
    // The engine's work moves the fake clock, so each block takes that many milliseconds.
    function timed(costs)
    {
        let block = 0;
        const w = probe({ run: () => { w.clock.now += costs(block++); } });
        w.send({ type: 'state', state: {} });
        return w;
    }

    test('the load is the time taken over the time budgeted, once a second of audio has passed', () => {
        const w = timed(() => 1);
        const early = w.feed({ left: dc(0, Q * 372) });
        assert.ok(early.reports.every((r) => r.load === 0));
        const later = w.feed({ left: dc(0, Q * 8) });
        // One millisecond for every 128 / 48 ms of audio.
        close(later.reports.at(-1).load, 0.375, 1e-9, 'load');
        assert.equal(later.reports.at(-1).overruns, 0);
    });

    test('a block that takes its budget rounded up plus a millisecond is an overrun', () => {
        const w = timed((b) => [3, 4, 0, 9][b] || 0);
        const out = w.feed({ left: dc(0, Q * 8) });
        // A report tells the overruns of the blocks before it.
        assert.deepEqual(out.reports.map((r) => r.overruns), [1, 2]);
    });
});
