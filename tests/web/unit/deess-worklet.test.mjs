// The de-esser processor made from the page's module text, fed by hand: its delay, detection,
// knee, link, hold, listen modes, bypass, mode glide, spectrum and recovery.
import {test, describe} from 'node:test';
import assert from 'node:assert/strict';
import {createWorklet, liteState, sine, noise, rms, pageVoice, voiceAt} from '../support/worklet-harness.mjs';

const { SIBILANTS } = pageVoice();

const FS = 48000;
const Q = 128;
// Half a second at 48 kHz in whole quanta, so that no block ends in padding.
const HALF = Q * 188;

function close(actual, expected, tolerance, what = '')
{
    assert.ok(Math.abs(actual - expected) <= tolerance, `${what} ${actual} is not within ${tolerance} of ${expected}`);
}

function started(changes = {}, sampleRate = FS)
{
    const w = createWorklet({ sampleRate });
    w.send({ type: 'state', state: liteState(changes) });
    return w;
}

function silence(n)
{
    return new Float32Array(n);
}

describe('delay', () => {
    const cases = [
        { look: 2, fs: 48000, latency: 96 },
        { look: 2, fs: 44100, latency: 88 },
        { look: 2, fs: 96000, latency: 192 },
        { look: 10, fs: 44100, latency: 441 },
        { look: 0.0625, fs: 40000, latency: 3 },
        { look: 0, fs: 48000, latency: 0 },
    ];
    for (const c of cases)
    {
        test(`a look-ahead of ${c.look} ms at ${c.fs} Hz delays by ${c.latency} samples`, () => {
            const w = started({ look: c.look }, c.fs);
            const impulse = silence(Q * 8);
            impulse[10] = 0.5;
            const out = w.feed({ left: impulse });
            assert.equal(out.reports[0].latency, c.latency);
            // Bypassed or not, the sound comes out that much later.
            let peak = 0;
            for (let i = 1; i < out.left.length; i++)
                peak = Math.abs(out.left[i]) > Math.abs(out.left[peak]) ? i : peak;
            assert.ok(peak >= 10 + c.latency && peak <= 10 + c.latency + 2, `the impulse came out at ${peak}`);
        });
    }
});

describe('detection', () => {
    // A steady sine at the frequency reads its peak level in the band.
    const cases = [
        { level: -12, range: 8, asked: 0.5, tol: 0.05 },
        { level: -10, range: 8, asked: 2, tol: 0.1 },
        { level: -4, range: 8, asked: 8, tol: 1e-4 },
        { level: -4, range: 6, asked: 6, tol: 1e-4 },
        { level: -20, range: 8, asked: 0, tol: 1e-6 },
    ];
    for (const c of cases)
    {
        test(`absolute: a sine reading ${c.level} dB against -14 dB with a range of ${c.range} dB takes ${c.asked} dB`,
             () => {
                 const w = started({ detect: 'absolute', mode: 'wide', range: c.range });
                 const out = w.feed({ left: sine(HALF, 6500, FS, Math.pow(10, c.level / 20)) });
                 const last = out.reports.at(-1);
                 close(last.det, c.level, 0.1, 'detector');
                 close(last.redL, c.asked, c.tol, 'left reduction');
                 close(last.redR, c.asked, c.tol, 'right reduction');
                 close(last.reduction, c.asked, c.tol + 0.02, 'largest reduction');
             });
    }

    test('relative: silence reads -50 dB', () => {
        const out = started().feed({ left: silence(Q * 8) });
        for (const r of out.reports)
        {
            close(r.det, -50, 1e-4);
            assert.equal(r.reduction, 0);
        }
    });

    test('relative: a sound all in the band reads 0 dB at any level; a low one reads far down', () => {
        for (const level of [0.5, 0.05])
        {
            const hiss = started().feed({ left: sine(HALF, 6500, FS, level) }).reports.at(-1);
            close(hiss.det, 0, 0.2, 'in the band');
            close(hiss.redL, 8, 1e-4, 'a full range taken');
        }
        const hum = started().feed({ left: sine(HALF, 300, FS, 0.5) }).reports.at(-1);
        assert.ok(hum.det < -60, `a low tone read ${hum.det} dB`);
        assert.equal(hum.redL, 0);
    });

    const links = [[100, 1], [50, 0.5], [0, 0]];
    for (const [link, share] of links)
    {
        test(`a stereo link of ${link} % gives the quiet side ${share} of the loud side's reduction`, () => {
            const w = started({ detect: 'absolute', link });
            const out = w.feed({ left: sine(HALF, 6500, FS, Math.pow(10, -4 / 20)), right: silence(HALF) });
            const last = out.reports.at(-1);
            close(last.redL, 8, 1e-4, 'loud side');
            close(last.redR, 8 * share, 0.02, 'quiet side');
        });
    }

    test('after a frequency move the band follows to the new frequency', () => {
        const w = started({ detect: 'absolute', freq: 3000 });
        const tone = sine(FS, 3000, FS, 0.25);
        w.feed({ left: tone.subarray(0, HALF) });
        const still = w.processor.lfUsed;
        const out = w.feed({ left: tone.subarray(HALF) });
        // The detector's peak rides on the ripple of the 1 ms mean square, about 0.1 dB at 3 kHz.
        close(out.reports.at(-1).det, 20 * Math.log10(0.25), 0.15, 'a sine at the new frequency');
        assert.equal(w.processor.lfUsed, still, 'no redesign once the glide has arrived');
        close(Math.exp(still), 3000, 1e-6);
    });
});

describe('look-ahead', () => {
    // A burst in the band after silence, starting at its crest.
    function burst(look)
    {
        const w = started({ detect: 'absolute', mode: 'wide', thr: -40, look });
        const x = silence(HALF / 2);
        x.set(sine(FS / 8, 6500, FS, 0.5, Math.PI / 2), 4800);
        const out = w.feed({ left: x });
        return { x, out, lat: out.reports[0].latency };
    }

    test('the reduction is in place when the burst leaves the delay', () => {
        const { x, out, lat } = burst(2);
        assert.equal(lat, 96);
        assert.equal(out.left[4800 + lat - 1], 0);
        const gain = out.left[4800 + lat] / x[4800];
        assert.ok(gain < 0.6, `the first sample out kept ${gain} of itself`);
    });

    test('without look-ahead the first sample of the burst passes untouched', () => {
        const { x, out, lat } = burst(0);
        assert.equal(lat, 0);
        close(out.left[4800] / x[4800], 1, 1e-3);
    });
});

describe('listening and bypass', () => {
    test('listen "cut" outputs what is taken away: nothing without a reduction', () => {
        const w = started({ mode: 'wide', listen: 'cut', detect: 'absolute', thr: 0 });
        const out = w.feed({ left: noise(Q * 40, 4, 0.1) });
        assert.ok(out.left.every((v) => v === 0) && out.right.every((v) => v === 0));
    });

    test('listen "cut" with 6 dB taken in Wideband outputs x (1 - 10^(-6/20))', () => {
        const w = started({ mode: 'wide', listen: 'cut', detect: 'absolute', thr: -60, range: 6 });
        const x = sine(HALF, 6500, FS, 0.5);
        const out = w.feed({ left: x });
        const share = 1 - Math.pow(10, -6 / 20);
        for (let i = HALF / 2; i < HALF; i += 97)
            close(out.left[i], x[i - 96] * share, 1e-5, `sample ${i}`);
    });

    test('listen "band" outputs the side-chain band of the live input, whatever the mix', () => {
        const inBand = started({ listen: 'band', mix: 0 }).feed({ left: sine(HALF, 6500, FS, 0.5) });
        close(rms(inBand.left, HALF / 2), 0.5 / Math.SQRT2, 0.005, 'a sine at the frequency');
        assert.ok(rms(inBand.left, 0, 90) > 0.1, 'not delayed by the look-ahead');
        const below = started({ listen: 'band', mix: 0 }).feed({ left: sine(HALF, 200, FS, 0.5) });
        assert.ok(rms(below.left, HALF / 2) < 1e-4);
    });

    test('fully bypassed, the delayed input comes out while the reduction is still reported', () => {
        const w = started({ bypass: true, thr: -60 });
        const x = noise(HALF, 8, 0.5);
        const out = w.feed({ left: x, right: x.map((v) => -v) });
        for (let i = 0; i < x.length; i++)
        {
            assert.equal(out.left[i], i < 96 ? 0 : x[i - 96]);
            assert.equal(out.right[i], i < 96 ? 0 : -x[i - 96]);
        }
        assert.ok(out.reports.at(-1).reduction > 4);
    });

    test('a change of mode glides with a 20 ms time constant', () => {
        const w = started({ mode: 'wide' });
        w.feed({ left: noise(Q * 4, 2, 0.1) });
        assert.equal(w.processor.sp, 0);
        w.send({ type: 'state', state: liteState({ mode: 'split' }) });
        w.feed({ left: noise(Q * 10, 3, 0.1) });
        close(w.processor.sp, 1 - Math.exp(-10 * Q / (0.02 * FS)), 1e-12, 'after ten blocks');
        // A little over nine time constants bring it within 1e-4, where it takes the target.
        w.feed({ left: noise(Q * 59, 3, 0.1) });
        assert.ok(w.processor.sp < 1 && 1 - w.processor.sp < 1.02e-4, `after 69 blocks: ${w.processor.sp}`);
        w.quantum(noise(Q, 4, 0.1), noise(Q, 5, 0.1));
        assert.equal(w.processor.sp, 1);
        assert.equal(w.processor.bl, 0);
    });
});

describe('spectrum', () => {
    const band = (f) => Math.floor(64 * Math.log(f / 20) / Math.log(1000));

    test('a full-scale sine reads 0 dB in its band, spread at most into its neighbour', () => {
        for (const [f, fs] of [[1000, 48000], [3000, 44100], [440, 96000]])
        {
            const s = started({}, fs).feed({ left: sine(HALF, f, fs, 1) }).reports.at(-1).spec;
            const j = band(f);
            const total = s.reduce((a, b) => a + b, 0);
            close(total, 1, 0.01, `${f} Hz at ${fs} Hz: all bands`);
            close(s[j - 1] + s[j] + s[j + 1], 1, 0.01, 'its band and the neighbours');
            assert.ok(s[j] > 0.5, `its own band reads ${s[j]}`);
        }
    });

    test('silence, and a stereo signal that cancels in the middle, read 0 in every band', () => {
        assert.ok(started().feed({ left: silence(Q * 8) }).reports.at(-1).spec.every((v) => v === 0));
        const x = noise(Q * 16, 6, 0.5);
        const out = started({ detect: 'absolute' }).feed({ left: x, right: x.map((v) => -v) });
        assert.ok(out.reports.at(-1).spec.every((v) => v === 0));
        assert.ok(out.reports.at(-1).det > -40, 'the detector still works on each side');
    });

    test('at 22.05 kHz the bands above the Nyquist frequency read 0', () => {
        const s = started({}, 22050).feed({ left: noise(Q * 32, 7, 0.5) }).reports.at(-1).spec;
        for (let j = 59; j < 64; j++)
            assert.equal(s[j], 0, `band ${j}`);
        assert.ok(s[57] > 0);
    });

    test('the transform has 4096 points above 60 kHz, else 2048', () => {
        for (const [fs, n] of [[96000, 4096], [60001, 4096], [60000, 2048], [44100, 2048]])
        {
            const w = started({}, fs);
            w.quantum(silence(Q), silence(Q));
            assert.equal(w.processor.plan.n, n, `at ${fs} Hz`);
        }
    });
});

describe('recovery', () => {
    test('a broken filter memory silences its samples, the engine starts clean and plays on', () => {
        const w = started();
        const x = sine(Q * 40, 1000, FS, 0.3);
        w.feed({ left: x.subarray(0, Q * 20) });
        w.processor.ch[0].m[2] = NaN;
        const out = w.feed({ left: x.subarray(Q * 20) });
        assert.deepEqual(out.faults.map((f) => f.message), ['output was not a number']);
        assert.ok(out.left.subarray(0, Q).every((v) => v === 0), 'the broken block is silent');
        assert.ok(out.left.every((v) => Number.isFinite(v)));
        assert.ok(rms(out.left, Q * 12) > 0.15, 'the sound comes back once the delay has filled');
        assert.ok(w.processor.ch[0].m.every((v) => Number.isFinite(v)));
    });
});

describe('the voice', () => {
    test('the reduction rises during each sibilant and rests on the vowels', () => {
        const voice = voiceAt(FS);
        const out = started().feed({ left: voice.left, right: voice.right });
        const at = (from, to) =>
            out.reports.filter((r) => r.end / FS > from && r.end / FS <= to).map((r) => r.reduction);
        for (const { start, length } of SIBILANTS)
        {
            const most = Math.max(...at(start, start + length + 0.05));
            assert.ok(most > 1, `the sibilant at ${start} s took only ${most} dB`);
        }
        assert.ok(SIBILANTS.filter((s) => Math.max(...at(s.start, s.start + s.length + 0.05)) > 4).length >= 3);
        // Vowels alone, clear of the sibilants and of the 60 ms release after each.
        for (const [from, to] of [[0.1, 0.5], [1.75, 2.1], [2.7, 3.0], [3.45, 3.85], [4.45, 4.8]])
            assert.ok(at(from, to).every((r) => r < 0.05), `reduction on the vowels from ${from} to ${to} s`);
    });
});
