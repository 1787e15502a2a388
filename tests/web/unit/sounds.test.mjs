// The family's built-in preview sounds: pink noise and the drum loop (a face brings its own).
import {test, describe} from 'node:test';
import assert from 'node:assert/strict';
import {pageScope, bufferContext, frameScope, rms} from '../support/worklet-harness.mjs';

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
    return (from, to) => {
        let sum = 0;
        for (let k = Math.ceil(from * n / sampleRate); k < to * n / sampleRate; k++)
            sum += power[k] / frames;
        return sum;
    };
}

test('the built-in sounds are the two generators', () => {
    assert.deepEqual(Object.keys(sounds).sort(), ['drumLoop', 'pinkNoise']);
});

describe('pink noise', () => {
    const rate = 48000;
    const buf = sounds.pinkNoise(bufferContext(rate));
    const L = buf.getChannelData(0), R = buf.getChannelData(1);

    test('eight seconds, stereo, each channel at -18 dB RMS', () => {
        assert.equal(buf.numberOfChannels, 2);
        assert.equal(buf.length, 8 * rate);
        for (const c of [L, R])
            close(20 * Math.log10(rms(c)), -18, 0.001, 'RMS in dB');
    });

    test('each channel is its own noise', () => {
        let lr = 0;
        for (let i = 0; i < L.length; i++)
            lr += L[i] * R[i];
        const correlation = lr / L.length / (rms(L) * rms(R));
        assert.ok(Math.abs(correlation) < 0.05, `correlation ${correlation}`);
    });

    test('equal energy per octave', () => {
        const band = powerSpectrum(L, rate);
        const reference = band(1000, 2000);
        for (const [from, to] of [[125, 250], [250, 500], [2000, 4000], [4000, 8000], [8000, 16000]])
            close(10 * Math.log10(band(from, to) / reference), 0, 1, `${from} to ${to} Hz against 1 to 2 kHz (dB)`);
    });
});

describe('the drum loop', () => {
    for (const rate of [44100, 48000])
    {
        test(`at ${rate} Hz: 8 beats at 104 per minute, stereo, peaking at 0.7`, () => {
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

    test('made from a seed: the same loop every time, with the kicks on their beats', () => {
        const rate = 48000;
        const a = sounds.drumLoop(bufferContext(rate)), b = sounds.drumLoop(bufferContext(rate));
        assert.deepEqual(a.getChannelData(0), b.getChannelData(0));
        assert.deepEqual(a.getChannelData(1), b.getChannelData(1));
        // Low end (below 120 Hz) right after each kick against the quiet before beat 1.
        const low = (beat) => {
            const at = Math.round(beat * 60 / 104 * rate);
            const part = a.getChannelData(0).subarray(at, at + 4096);
            return powerSpectrum(part, rate)(20, 120);
        };
        for (const kick of [0, 1.5, 2, 4, 5.5, 6])
            assert.ok(low(kick) > 4 * low(0.75), `a kick at beat ${kick}`);
    });
});
