// The browser's de-esser against the plug-in's: the same scenarios through the page's worklet
// and through the native engine (driven by the deess_parity program the build makes) give the
// same output samples and the same reports, except where the two are meant to differ.
import {test, describe} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {existsSync} from 'node:fs';
import path from 'node:path';
import {createWorklet, liteState, noise, rms, sine, root, voiceAt} from '../support/worklet-harness.mjs';

const TOLERANCE = 1e-6;
const FIELDS = ['inPk', 'outPk', 'reduction', 'det', 'redL', 'redR'];
const program = path.join(process.env.VERDIGO_BUILD_DIR ?? path.join(root, 'build'), 'tests/parity/deess_parity');

// The native engine's settings: choices by index, toggles as 0 or 1.
const OPTIONS = {
    mode: ['wide', 'split', 'bell'],
    detect: ['relative', 'absolute']
};

function nativeValue(key, value)
{
    if (OPTIONS[key])
        return OPTIONS[key].indexOf(value);
    if (typeof value === 'boolean')
        return value ? 1 : 0;
    return value;
}

function scenarioText(rate, frames, changes)
{
    const lines = [`rate ${rate}`, `frames ${frames}`];
    for (const { at, state } of changes)
    {
        for (const [key, value] of Object.entries(state))
        {
            if (key === 'listen')
                lines.push(`listen ${at} ${value}`);
            else
                lines.push(`set ${at} ${key} ${nativeValue(key, value)}`);
        }
    }
    lines.push('samples', '');
    return lines.join('\n');
}

function parseNative(out, frames)
{
    const reports = [];
    let at = 0;
    for (;;)
    {
        const end = out.indexOf(10, at);
        assert.ok(end >= 0, 'the native program ended its output early');
        const line = out.toString('latin1', at, end);
        at = end + 1;
        if (line.startsWith('report '))
        {
            const space = line.indexOf(' ', 7);
            reports.push({...JSON.parse(line.slice(space + 1)), end: Number(line.slice(7, space)) });
            continue;
        }
        assert.equal(line, `samples ${frames}`);
        break;
    }
    assert.equal(out.length - at, frames * 8, 'the native output has the wrong length');
    const both = new Float32Array(out.buffer.slice(out.byteOffset + at, out.byteOffset + out.length));
    const left = new Float32Array(frames), right = new Float32Array(frames);
    for (let i = 0; i < frames; i++)
    {
        left[i] = both[2 * i];
        right[i] = both[2 * i + 1];
    }
    return { left, right, reports };
}

// The scenario through the native engine; settles once the program has answered.
function runNative(rate, left, right, changes)
{
    assert.ok(
        existsSync(program),
        `the native engine's driver ${program} is missing: build the target deess_parity (or set VERDIGO_BUILD_DIR)`);
    const frames = left.length;
    const both = new Float32Array(frames * 2);
    for (let i = 0; i < frames; i++)
    {
        both[2 * i] = left[i];
        both[2 * i + 1] = right[i];
    }
    return new Promise((resolve, reject) => {
        const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'pipe'] });
        const out = [], err = [];
        child.stdout.on('data', (d) => out.push(d));
        child.stderr.on('data', (d) => err.push(d));
        child.on('error', reject);
        child.on('close', (code) => {
            if (code !== 0)
                reject(new Error(`${program} failed (${code}): ${Buffer.concat(err).toString()}`));
            else
            {
                try
                {
                    resolve(parseNative(Buffer.concat(out), frames));
                }
                catch (e)
                {
                    reject(e);
                }
            }
        });
        child.stdin.end(Buffer.concat([Buffer.from(scenarioText(rate, frames, changes)), Buffer.from(both.buffer)]));
    });
}

// The worklet gets the whole settings record each time, as the page sends it.
function runWorklet(rate, left, right, changes)
{
    const w = createWorklet({ sampleRate: rate });
    let state = {};
    const events = changes.map(({ at, state: change }) => {
        state = {...state, ...change };
        return { at, message: { type: 'state', state } };
    });
    return w.feed({ left, right, events });
}

// Both engines on one scenario: a signal, the starting settings and timed changes (seconds).
async function both({ rate, signal, seconds, settings = {}, moves = [] })
{
    const frames = Math.round(seconds * rate / 128) * 128;
    const { left, right } = signal(rate, frames);
    const changes =
        [{ at: 0, state: liteState(settings) }, ...moves.map(([t, state]) => ({ at: Math.round(t * rate), state }))];
    const native = runNative(rate, left, right, changes);
    const page = runWorklet(rate, left, right, changes);
    return { page, native: await native, input: { left, right } };
}

// The largest difference of a from b (b moved on by `shift` samples and scaled by `gain`), with
// where it happens.
function worst(a, b, { shift = 0, gain = 1, relative = false } = {})
{
    let most = 0, at = -1;
    for (let i = shift; i < a.length; i++)
    {
        const expected = b[i - shift] * gain;
        const d = Math.abs(a[i] - expected) / (relative ? Math.max(1, Math.abs(expected)) : 1);
        if (d > most)
        {
            most = d;
            at = i;
        }
    }
    return { most, at };
}

function assertSameSamples(page, native, rate, options = {})
{
    for (const side of ['left', 'right'])
    {
        const { most, at } = worst(page[side], native[side], options);
        assert.ok(most <= TOLERANCE,
                  `${side} output differs by ${most} at ${(at / rate).toFixed(4)} s ` +
                      `(sample ${at}): page ${page[side][at]}, native ${native[side][at - (options.shift ?? 0)]}`);
    }
}

function assertSameReports(page, native, { skip = [] } = {})
{
    assert.equal(page.length, native.length, 'the number of reports');
    assert.ok(page.length > 0);
    page.forEach((p, k) => {
        const n = native[k];
        assert.equal(p.end, n.end, `report ${k} comes after the same sample`);
        if (!skip.includes('latency'))
            assert.equal(p.latency, n.latency, `latency in report ${k}`);
        for (const field of FIELDS.filter((f) => !skip.includes(f)))
            assert.ok(Math.abs(p[field] - n[field]) <= TOLERANCE,
                      `${field} in report ${k}: page ${p[field]}, native ${n[field]}`);
        assert.equal(p.spec.length, 64);
        assert.equal(n.spec.length, 64);
        p.spec.forEach((v, j) => assert.ok(Math.abs(v - n.spec[j]) <= TOLERANCE,
                                           `band ${j} in report ${k}: page ${v}, native ${n.spec[j]}`));
    });
}

// ---- Signals: left and right of a given length at a rate ---------------------------------------

function voice(rate, frames)
{
    const v = voiceAt(rate);
    return { left: v.left.slice(0, frames), right: v.right.slice(0, frames) };
}

// A logarithmic sweep from 200 Hz to 16 kHz, the right channel quieter and a little later.
function sweep(rate, frames)
{
    const left = new Float32Array(frames), right = new Float32Array(frames);
    const seconds = frames / rate, ratio = Math.log(16000 / 200);
    const at = (t) => 0.4 * Math.sin(2 * Math.PI * 200 * seconds / ratio * (Math.exp(ratio * t / seconds) - 1));
    for (let i = 0; i < frames; i++)
    {
        left[i] = at(i / rate);
        right[i] = 0.7 * at(Math.max(0, i - 37) / rate);
    }
    return { left, right };
}

// A low hum with clicks every 0.25 s and 60 ms bursts of noise every 0.5 s, not the same on
// both sides.
function clicksAndBursts(rate, frames)
{
    const left = sine(frames, 180, rate, 0.1), right = sine(frames, 180, rate, 0.08, 0.5);
    const hiss = [noise(frames, 11, 0.35), noise(frames, 23, 0.2)];
    const burst = Math.round(0.06 * rate);
    [left, right].forEach((x, side) => {
        for (let at = Math.round((0.1 + 0.05 * side) * rate); at < frames; at += Math.round(0.25 * rate))
            x[at] += side ? -0.7 : 0.9;
        for (let at = Math.round((0.3 + 0.1 * side) * rate); at + burst < frames; at += Math.round(0.5 * rate))
        {
            for (let i = 0; i < burst; i++)
                x[at + i] += hiss[side][at + i];
        }
    });
    return { left, right };
}

// ---- The engines agree --------------------------------------------------------------------------

const AGREEING = [
    {
        name: 'a sibilant voice in split band, relative: threshold, frequency, range, width, gain and mix move, ' +
            'bypass in the middle',
        signal: voice,
        seconds: 3.2,
        moves: [
            [0.9, { thr: -24 }],
            [1.3, { freq: 4500 }],
            [1.6, { range: 14 }],
            [2.0, { bypass: true }],
            [2.4, { bypass: false }],
            [2.7, { width: 2, out: -6, mix: 70 }],
        ],
    },
    {
        name: 'a sweep in wideband, absolute: listen cut, then band, then the bell and split band',
        signal: sweep,
        seconds: 3,
        settings: { mode: 'wide', detect: 'absolute', thr: -30, range: 12, freq: 5000, width: 0.8, rel: 120 },
        moves: [
            [0.8, { listen: 'cut' }],
            [1.4, { listen: 'band' }],
            [1.9, { listen: 'off' }],
            [2.1, { mode: 'bell' }],
            [2.5, { mode: 'split', thr: -20 }],
        ],
    },
    {
        name: 'clicks and noise bursts in the bell, relative: look-ahead, link, release and detection move, ' +
            'listen band',
        signal: clicksAndBursts,
        seconds: 2.6,
        settings: { mode: 'bell', thr: -20, range: 18, freq: 8000, width: 1.5, rel: 30, link: 40 },
        moves: [
            [0.7, { look: 4 }],
            [1.2, { link: 100, rel: 300 }],
            [1.6, { detect: 'absolute', listen: 'band' }],
            [2.0, { look: 0, listen: 'off' }],
            [2.3, { mix: 50, out: 12 }],
        ],
    },
];

describe('the browser engine and the native engine agree', () => {
    for (const rate of [44100, 48000])
    {
        for (const scenario of AGREEING)
        {
            test(`at ${rate} Hz: ${scenario.name}`, async () => {
                const { page, native } = await both({ rate, ...scenario });
                assertSameSamples(page, native, rate);
                assertSameReports(page.reports, native.reports);
                // The scenario did make the engines work.
                assert.ok(Math.max(...page.reports.map((r) => r.reduction)) > 3, 'the engines reduced');
                assert.ok(rms(page.left) > 0.01, 'the engines sounded');
            });
        }
    }
});

// ---- Where they are meant to differ -------------------------------------------------------------

describe('the documented differences show', () => {
    test('a look-ahead of 2.5 samples (0.0625 ms at 40 kHz) delays 3 samples here and 2 natively', async () => {
        // Without range nothing is reduced, so the outputs are the same sound one sample apart.
        const { page, native } =
            await both({ rate: 40000, signal: voice, seconds: 1.2, settings: { look: 0.0625, range: 0 } });
        assert.deepEqual([...new Set(page.reports.map((r) => r.latency))], [3]);
        assert.deepEqual([...new Set(native.reports.map((r) => r.latency))], [2]);
        assertSameSamples(page, native, 40000, { shift: 1 });
        assert.ok(worst(page.left, native.left).most > 0.01, 'unshifted, the outputs differ');
        assertSameReports(page.reports, native.reports, { skip: ['latency', 'outPk'] });
    });

    for (const out of [36, -40])
    {
        const native = Math.max(-24, Math.min(24, out));
        test(`an output gain of ${out} dB is taken here; natively the setting stops at ${native} dB`, async () => {
            const run = await both({ rate: 48000, signal: voice, seconds: 1, settings: { out } });
            const gain = Math.pow(10, (out - native) / 20);
            assertSameSamples(run.page, run.native, 48000, { gain, relative: true });
            run.page.reports.forEach((r, k) => {
                const n = run.native.reports[k];
                assert.ok(Math.abs(r.outPk - n.outPk * gain) <= TOLERANCE * Math.max(1, r.outPk),
                          `outPk in report ${k}`);
            });
            assert.ok(Math.max(...run.page.reports.map((r) => r.outPk)) > 0.002);
            assertSameReports(run.page.reports, run.native.reports, { skip: ['outPk'] });
        });
    }
});
