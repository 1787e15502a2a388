// The preview's built-in sounds: pink noise, the drum loop and the voice.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { pageScope, bufferContext, frameScope, rms } from '../support/worklet-harness.mjs';

const sounds = pageScope().Verdigo.sounds;
const { B } = frameScope();

function close(actual, expected, tolerance, what = '')
{
    assert.ok(Math.abs(actual - expected) <= tolerance, `${what} ${actual} is not within ${tolerance} of ${expected}`);
}

// Mean power per frequency over 4096-point Hann-windowed frames.
function powerSpectrum(x, sampleRate, n = 4096)
{
    const plan = B.fftPlan(n);
    const power = new Float64Array(n / 2);
    const re = new Float64Array(n), im = new Float64Array(n);
    let frames = 0;
    for (let at = 0; at + n <= x.length; at += n)
    {
        for (let i = 0; i < n; i++)
        {
            re[i] = x[at + i] * (0.5 - 0.5 * Math.cos(2 * Math.PI * i / n));
            im[i] = 0;
        }
        B.fft(re, im, plan);
        for (let k = 0; k < n / 2; k++)
            power[k] += re[k] * re[k] + im[k] * im[k];
        frames++;
    }
    return (from, to) =>
    {
        let sum = 0;
        for (let k = Math.ceil(from * n / sampleRate); k < to * n / sampleRate; k++)
            sum += power[k] / frames;
        return sum;
    };
}

describe('pink noise', () =>
{
    const rate = 48000;
    const buf = sounds.pinkNoise(bufferContext(rate));
    const L = buf.getChannelData(0), R = buf.getChannelData(1);

    test('eight seconds, stereo, each channel at -18 dB RMS', () =>
    {
        assert.equal(buf.numberOfChannels, 2);
        assert.equal(buf.length, 8 * rate);
        for (const c of [L, R])
            close(20 * Math.log10(rms(c)), -18, 0.001, 'RMS in dB');
    });

    test('each channel is its own noise', () =>
    {
        let lr = 0;
        for (let i = 0; i < L.length; i++)
            lr += L[i] * R[i];
        const correlation = lr / L.length / (rms(L) * rms(R));
        assert.ok(Math.abs(correlation) < 0.05, `correlation ${correlation}`);
    });

    test('equal energy per octave', () =>
    {
        const band = powerSpectrum(L, rate);
        const reference = band(1000, 2000);
        for (const [from, to] of [[125, 250], [250, 500], [2000, 4000], [4000, 8000], [8000, 16000]])
            close(10 * Math.log10(band(from, to) / reference), 0, 1, `${from} to ${to} Hz against 1 to 2 kHz (dB)`);
    });
});

describe('the drum loop', () =>
{
    for (const rate of [44100, 48000])
    {
        test(`at ${rate} Hz: 8 beats at 104 per minute, stereo, peaking at 0.7`, () =>
        {
            const buf = sounds.drumLoop(bufferContext(rate));
            close(buf.length / rate, 8 * 60 / 104, 1 / rate, 'seconds');
            close(buf.length / rate, 4.615, 0.0005, 'seconds');
            const L = buf.getChannelData(0), R = buf.getChannelData(1);
            let peak = 0, differ = 0;
            for (let i = 0; i < L.length; i++)
            {
                peak = Math.max(peak, Math.abs(L[i]), Math.abs(R[i]));
                differ += Math.abs(L[i] - R[i]) > 1e-3 ? 1 : 0;
            }
            close(peak, 0.7, 1e-6, 'peak');
            assert.ok(differ > L.length / 10, 'the panned hits make the channels differ');
        });
    }

    test('made from a seed: the same loop every time, with the kicks on their beats', () =>
    {
        const rate = 48000;
        const a = sounds.drumLoop(bufferContext(rate)), b = sounds.drumLoop(bufferContext(rate));
        assert.deepEqual(a.getChannelData(0), b.getChannelData(0));
        assert.deepEqual(a.getChannelData(1), b.getChannelData(1));
        // Low end (below 120 Hz) right after each kick against the quiet before beat 1.
        const low = (beat) =>
        {
            const at = Math.round(beat * 60 / 104 * rate);
            const part = a.getChannelData(0).subarray(at, at + 4096);
            return powerSpectrum(part, rate)(20, 120);
        };
        for (const kick of [0, 1.5, 2, 4, 5.5, 6])
            assert.ok(low(kick) > 4 * low(0.75), `a kick at beat ${kick}`);
    });
});

describe('the voice', () =>
{
    const rate = 48000;
    const SIBILANTS = [[0.55, 0.18, 7200], [1.35, 0.14, 5600], [2.15, 0.22, 7600], [3.05, 0.12, 4800], [3.9, 0.2, 8200]];
    const buf = sounds.voice(bufferContext(rate));
    const L = buf.getChannelData(0), R = buf.getChannelData(1);
    // left = vowel + sibilance and right = 0.96 vowel + 0.94 sibilance give both parts back.
    const sib = L.map((l, i) => (0.96 * l - R[i]) / 0.02);
    const vowel = L.map((l, i) => l - sib[i]);
    const inside = (t) => SIBILANTS.some(([s, len]) => t >= s && t < s + len);

    test('4.8 seconds, stereo, the same every time', () =>
    {
        assert.equal(buf.length, Math.round(4.8 * rate));
        const again = sounds.voice(bufferContext(rate));
        assert.deepEqual(again.getChannelData(0), L);
        assert.deepEqual(again.getChannelData(1), R);
    });

    test('sibilance only during the five sibilants', () =>
    {
        for (let i = 0; i < L.length; i += 7)
        {
            if (!inside(i / rate))
                assert.ok(Math.abs(sib[i]) < 1e-4, `sibilance at ${i / rate} s`);
        }
        for (const [start, length] of SIBILANTS)
        {
            const from = Math.round((start + length * 0.25) * rate), to = Math.round((start + length * 0.75) * rate);
            assert.ok(rms(sib, from, to) > 0.02, `the sibilant at ${start} s`);
        }
    });

    test('the sibilance is the seeded noise (seed 99) through the two filter states', () =>
    {
        // An independent rendering of the first sibilant.
        let s = 99, lp = 0, a = 0, b = 0;
        const [start, length, centre] = SIBILANTS[0];
        const k = 2 * Math.sin(Math.PI * centre / rate);
        for (let i = 0; i < Math.round((start + length) * rate); i++)
        {
            s = Number((BigInt(s) * 1103515245n + 12345n) & 0x7fffffffn);
            const n = s / 0x3fffffff - 1;
            lp += 0.18 * (n - lp);
            const t = i / rate;
            if (t < start)
                continue;
            const u = Math.sin(Math.PI * (t - start) / length);
            a += k * (n - a - 0.25 * b);
            b += k * a;
            if (i % 50 === 0)
                close(sib[i], b * 0.55 * u * u + (n - lp) * 0.12 * u, 1e-4, `at ${t} s`);
        }
    });

    test('vowels in phrases of 1.2 s on a hum of 150 Hz', () =>
    {
        for (const phrase of [0, 1.2, 2.4, 3.6])
        {
            // Silent at each phrase's edges, sounding in its middle.
            assert.ok(rms(vowel, Math.round(phrase * rate), Math.round((phrase + 0.02) * rate)) < 1e-4);
            assert.ok(rms(vowel, Math.round((phrase + 1.1) * rate), Math.round((phrase + 1.2) * rate)) < 1e-4);
            assert.ok(rms(vowel, Math.round((phrase + 0.3) * rate), Math.round((phrase + 0.8) * rate)) > 0.1);
        }
        const band = powerSpectrum(vowel.subarray(Math.round(0.2 * rate), Math.round(0.9 * rate)), rate);
        assert.ok(band(125, 175) > 4 * band(180, 270), 'the fundamental stands above the air between harmonics');
        assert.ok(band(4000, 12000) < 1e-4 * band(100, 1000), 'no hiss in the vowels');
    });
});
