// The de-esser's shared arithmetic, member by member, against the band, filter and knee numbers
// the engine is built on and against the textbook properties of the sections.
import {test, describe} from 'node:test';
import assert from 'node:assert/strict';
import {deessMath} from '../support/worklet-harness.mjs';

const M = deessMath();
const FS = 48000;

function close(actual, expected, tolerance, what = '')
{
    assert.ok(Math.abs(actual - expected) <= tolerance, `${what} ${actual} is not within ${tolerance} of ${expected}`);
}

function dbOf(gain)
{
    return 20 * Math.log10(gain);
}

describe('constants', () => {
    test('64 bands, a 4 dB knee and the three modes', () => {
        assert.equal(M.BANDS, 64);
        assert.equal(M.KNEE, 4);
        assert.deepEqual(Array.from(M.MODES, (m) => [m.key, m.name]),
                         [['wide', 'Wideband'], ['split', 'Split band'], ['bell', 'Dynamic bell']]);
        for (const m of M.MODES)
            assert.match(m.about, /^[A-Z].{20,}\.$/);
    });
});

describe('the detection band', () => {
    const cases = [
        { f: 6500, w: 1.2, lower: 4288.4, upper: 9852.2 },
        { f: 12000, w: 3, lower: 4242.6, upper: 20000 },
        { f: 2000, w: 3, lower: 707.1, upper: 5656.9 },
        { f: 12000, w: 0.3, lower: 10815.0, upper: 13314.8 },
    ];
    for (const c of cases)
    {
        test(`${c.f} Hz, ${c.w} octaves: ${c.lower} to ${c.upper} Hz, crossover at the lower edge`, () => {
            const [lower, upper] = M.edges(c.f, c.w);
            close(lower, c.lower, 0.05, 'lower edge');
            close(upper, c.upper, 0.05, 'upper edge');
            assert.equal(M.crossover(c.f, c.w), lower);
        });
    }
});

describe('sections', () => {
    test('a low-pass passes DC, is down to Q at its frequency and shuts at Nyquist', () => {
        for (const q of [0.7071067811865476, 0.5411961, 2])
        {
            const c = M.coef('lowpass', 1000, q, FS);
            assert.equal(c.length, 5);
            close(M.mag(c, 0, FS), 1, 1e-12, 'DC');
            close(M.mag(c, 1000, FS), q, 1e-9, 'at its frequency');
            close(M.mag(c, FS / 2, FS), 0, 1e-9, 'Nyquist');
            const r = M.resp(c, 1000, FS);
            close(r.re, 0, 1e-9, 'a quarter turn behind at its frequency');
            close(r.im, -q, 1e-9);
        }
    });

    test('a high-pass shuts DC, is at Q at its frequency and passes Nyquist', () => {
        for (const q of [0.7071067811865476, 1.306563])
        {
            const c = M.coef('highpass', 3000, q, FS);
            close(M.mag(c, 0, FS), 0, 1e-12, 'DC');
            close(M.mag(c, 3000, FS), q, 1e-9, 'at its frequency');
            close(M.mag(c, FS / 2, FS), 1, 1e-9, 'Nyquist');
            const r = M.resp(c, 3000, FS);
            close(r.re, 0, 1e-9);
            close(r.im, q, 1e-9, 'a quarter turn ahead at its frequency');
        }
    });

    test('a band-pass is 0 dB and in phase at its centre, with a bandwidth of centre / Q', () => {
        const q = 2;
        const c = M.coef('bandpass', 1000, q, FS);
        const r = M.resp(c, 1000, FS);
        close(r.re, 1, 1e-12);
        close(r.im, 0, 1e-12);
        close(M.mag(c, 0, FS), 0, 1e-12);
        // The -3 dB points, found by bisection on either side.
        const edge = (lo, hi) => {
            const rising = M.mag(c, lo, FS) < M.mag(c, hi, FS);
            for (let k = 0; k < 60; k++)
            {
                const mid = (lo + hi) / 2;
                if ((M.mag(c, mid, FS) < Math.SQRT1_2) === rising)
                    lo = mid;
                else
                    hi = mid;
            }
            return lo;
        };
        close(edge(100, 1000) * edge(1000, 10000), 1000 * 1000, 1000 * 1000 * 0.01, 'geometric centre');
        close(edge(1000, 10000) - edge(100, 1000), 1000 / q, 1000 / q * 0.01, 'bandwidth');
    });

    const limits = [
        { what: 'a frequency under 5 Hz designs at 5 Hz', a: ['lowpass', 1, 0.7, FS], b: ['lowpass', 5, 0.7, FS] },
        {
            what: 'at 48 kHz a frequency over 21.6 kHz designs at 21.6 kHz',
            a: ['highpass', 30000, 0.7, FS],
            b: ['highpass', 21600, 0.7, FS]
        },
        {
            what: 'at 44.1 kHz 20 kHz designs at 19845 Hz',
            a: ['lowpass', 20000, 0.7, 44100],
            b: ['lowpass', 19845, 0.7, 44100]
        },
        { what: 'a Q under 0.05 designs with 0.05', a: ['bandpass', 2000, 0.001, FS], b: ['bandpass', 2000, 0.05, FS] },
    ];
    for (const l of limits)
    {
        test(l.what, () => {
            assert.deepEqual([...M.coef(...l.a)], [...M.coef(...l.b)]);
            assert.notDeepEqual([...M.coef(...l.b)], [...M.coef(l.b[0], l.b[1] * 1.01, l.b[2] * 1.01, l.b[3])]);
        });
    }

    test('only the three kinds exist',
         () => { assert.throws(() => M.coef('shelf', 1000, 0.7, FS), { name: 'RangeError' }); });

    test('the response is evaluated at any frequency, and its size is the magnitude', () => {
        const c = M.coef('bandpass', 5000, 1.2, FS);
        for (const f of [0, 120, 5000, 17000, 23999, 30000])
        {
            const r = M.resp(c, f, FS);
            close(M.mag(c, f, FS), Math.hypot(r.re, r.im), 1e-12, `at ${f} Hz`);
        }
        assert.equal(M.mag([1, 0, 0, 0, 0], 1234, FS), 1);
        close(M.mag([0.5, 0.5, 0, 0, 0], FS / 2, FS), 0, 1e-12, 'a two-point average at Nyquist');
    });
});

describe('the detector', () => {
    const cases = [
        { f: 6500, w: 1.2, fs: 48000, unity: 6500 },
        { f: 2000, w: 3, fs: 44100, unity: 2000 },
        { f: 12000, w: 3, fs: 22050, unity: 9922.5 },
        { f: 12000, w: 0.3, fs: 96000, unity: 12000 },
    ];
    for (const c of cases)
    {
        test(`${c.f} Hz, ${c.w} octaves at ${c.fs} Hz passes ${c.unity} Hz at unity`, () => {
            const d = M.detector(c.f, c.w, c.fs);
            const at = (x) => M.mag(d.h1, x, c.fs) * M.mag(d.h2, x, c.fs) * M.mag(d.lp, x, c.fs) * d.norm;
            close(at(c.unity), 1, 1e-12);
            close(M.detDb(c.f, c.w, c.fs, c.unity), 0, 1e-9, 'in dB');
        });
    }

    test('below the band a fourth-order Butterworth high-pass, above it a second-order low-pass', () => {
        const [lower, upper] = M.edges(6500, 1.2);
        const d = M.detector(6500, 1.2, FS);
        const hp = (x) => M.mag(d.h1, x, FS) * M.mag(d.h2, x, FS);
        close(hp(lower), Math.SQRT1_2, 1e-6, 'high-pass at the lower edge');
        close(M.mag(d.lp, upper, FS), Math.SQRT1_2, 1e-9, 'low-pass at the upper edge');
        // The analogue Butterworth magnitude at the bilinear transform's warped frequencies.
        const warped = (x) => Math.tan(Math.PI * x / FS) / Math.tan(Math.PI * lower / FS);
        for (const x of [lower / 2, lower / 4, lower * 1.5])
        {
            const r = Math.pow(warped(x), 8);
            close(hp(x), Math.sqrt(r / (1 + r)), 1e-7, `at ${x.toFixed(0)} Hz`);
        }
        close(M.mag(d.h1, 0, FS), 0, 1e-12);
        close(M.mag(d.lp, 0, FS), 1, 1e-12);
        assert.ok(M.detDb(6500, 1.2, FS, 200) < -100);
        close(M.detDb(6500, 1.2, FS, 0), -120, 1e-6, 'silence reads -120 dB');
    });
});

describe('the knee', () => {
    const cases = [
        [-3, 8, 0],
        [0, 8, 0],
        [2, 8, 0.5],
        [3.999, 8, 3.999 * 3.999 / 8],
        [4, 8, 2],
        [10, 8, 8],
        [10, 6, 6],
        [30, 24, 24],
        [1, 0, 0],
    ];
    for (const [over, range, asked] of cases)
    {
        test(`${over} dB over with a range of ${range} dB asks ${asked} dB`,
             () => { close(M.reduce(over, range), asked, 1e-12); });
    }
});

describe('the crossover and the bell', () => {
    const q = [[1.2, 1.168], [0.3, 4.80], [3, 0.404], [1, Math.SQRT2]];
    for (const [w, expected] of q)
    {
        test(`a bell ${w} octaves wide has a Q of about ${expected}`, () => { close(M.bellQ(w), expected, 0.001); });
    }

    test('the two bands of the crossover sum to unit magnitude at every frequency', () => {
        for (const [f, w, fs] of [[6500, 1.2, 48000], [2000, 3, 44100], [12000, 0.3, 96000]])
        {
            const s = M.shaping(f, w, fs);
            const x = M.crossover(f, w);
            close(M.mag(s.lo, x, fs), Math.SQRT1_2, 1e-9, 'low band at the crossover');
            close(M.mag(s.hi, x, fs), Math.SQRT1_2, 1e-9, 'high band at the crossover');
            for (let k = 0; k < 40; k++)
            {
                const at = 20 * Math.pow(1000, k / 40);
                if (at >= fs / 2)
                    break;
                const lo = M.resp(s.lo, at, fs), hi = M.resp(s.hi, at, fs);
                const re = lo.re * lo.re - lo.im * lo.im + hi.re * hi.re - hi.im * hi.im;
                const im = 2 * (lo.re * lo.im + hi.re * hi.im);
                close(Math.hypot(re, im), 1, 1e-9, `at ${at.toFixed(0)} Hz`);
            }
        }
    });

    test('the bell is a band-pass at the frequency with the bell\'s Q', () => {
        const s = M.shaping(6500, 1.2, FS);
        assert.deepEqual([...s.bp], [...M.coef('bandpass', 6500, M.bellQ(1.2), FS)]);
        close(M.mag(s.bp, 6500, FS), 1, 1e-12);
    });
});

describe('the whole effect\'s response', () => {
    const g6 = Math.pow(10, -6 / 20);
    const cases = [
        { mode: 'wide', red: 6, x: 100, expected: g6, tol: 1e-9 },
        { mode: 'wide', red: 6, x: 15000, expected: g6, tol: 1e-9 },
        { mode: 'split', red: 6, x: 60, expected: 1, tol: 1e-4 },
        { mode: 'split', red: 6, x: 22000, expected: g6, tol: 5e-3 },
        { mode: 'split', red: 0, x: 4288, expected: 1, tol: 1e-9 },
        { mode: 'bell', red: 6, x: 6500, expected: g6, tol: 1e-9 },
        { mode: 'bell', red: 6, x: 40, expected: 1, tol: 2e-3 },
        { mode: 'bell', red: 0, x: 6500, expected: 1, tol: 1e-12 },
        { mode: 'none', red: 12, x: 500, expected: Math.pow(10, -12 / 20), tol: 1e-9 },
    ];
    for (const c of cases)
    {
        test(`${c.mode}, ${c.red} dB of reduction, at ${c.x} Hz: ${c.expected.toFixed(4)}`,
             () => { close(M.response(c.mode, 6500, 1.2, FS, c.red, c.x), c.expected, c.tol); });
    }

    test('split band turns down only above the crossover', () => {
        const below = M.response('split', 6500, 1.2, FS, 12, 1000);
        const above = M.response('split', 6500, 1.2, FS, 12, 12000);
        assert.ok(below > 0.97 && above < 0.3, `${below} below, ${above} above`);
    });
});

describe('spectrum bands', () => {
    test('each band\'s centre is the geometric middle of its edges from 20 Hz to 20 kHz', () => {
        for (let j = 0; j < 64; j++)
        {
            const lo = 20 * Math.pow(1000, j / 64), hi = 20 * Math.pow(1000, (j + 1) / 64);
            close(M.bandFreq(j), Math.sqrt(lo * hi), 1e-9 * hi);
        }
        close(M.bandFreq(0), 21.109, 0.001);
        close(M.bandFreq(63), 18949.3, 0.1);
    });
});
