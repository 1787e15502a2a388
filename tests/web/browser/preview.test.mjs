// The preview's sound in headless Chromium: the real page opened from disk runs the de-esser in
// an audio worklet on its sounds, a file and the (fake) microphone.
import {test, describe, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {launch, fileUrl, root} from '../support/browser.mjs';
import {rms, pageVoice, voiceAt} from '../support/worklet-harness.mjs';

const { SIBILANTS } = pageVoice();

let browser;

before(async () => { browser = await launch(); });

after(async () => { await browser.close(); });

// Records what passes between the page and the worklet, the gains the page makes, the moves of
// their levels and every request for the microphone.
function tap()
{
    window.__in = [];
    window.__out = [];
    window.__gains = [];
    window.__targets = [];
    window.__mic = [];
    const Node = window.AudioWorkletNode;
    window.AudioWorkletNode = class extends Node
    {
        constructor(...args)
        {
            super(...args);
            window.__ctx = args[0];
            this.port.addEventListener('message', (e) => window.__in.push(e.data));
            const post = this.port.postMessage.bind(this.port);
            this.port.postMessage = (m, ...rest) => {
                window.__out.push(JSON.parse(JSON.stringify(m)));
                return post(m, ...rest);
            };
        }
    };
    const createGain = BaseAudioContext.prototype.createGain;
    BaseAudioContext.prototype.createGain = function() {
        const g = createGain.call(this);
        window.__gains.push(g);
        return g;
    };
    const setTarget = AudioParam.prototype.setTargetAtTime;
    AudioParam.prototype.setTargetAtTime = function(...args) {
        window.__targets.push(args);
        return setTarget.apply(this, args);
    };
    const media = navigator.mediaDevices;
    const open = media.getUserMedia.bind(media);
    media.getUserMedia = async (constraints) => {
        window.__mic.push({
            constraints,
            slider: document.getElementById('monitor').value,
            gain: window.__gains[0].gain.value,
        });
        if (window.__micRefused)
            throw new DOMException('Permission denied', 'NotAllowedError');
        return open(constraints);
    };
}

async function preview(query, body, init = [])
{
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    try
    {
        await page.addInitScript(tap);
        for (const script of init)
            await page.addInitScript(script);
        await page.goto(fileUrl('deess-lite/index.html') + query);
        await body(page);
        assert.deepEqual(errors, []);
    }
    finally
    {
        await page.close();
    }
}

const status = (page) => page.locator('#liteStatus').textContent();
const reports = (page) => page.evaluate(() => window.__in.filter((m) => m.type === 'meter'));
const sentTypes = (page) =>
    page.evaluate(() => window.__out.map((m) => m.type === 'host' ? `host ${m.playing}` : m.type));

async function playingWith(page, label)
{
    await page.waitForFunction((l) => document.getElementById('liteStatus').textContent.startsWith(l + ' · '), label);
    const rate = await page.evaluate(() => window.__ctx.sampleRate);
    assert.equal(await status(page), `${label} · ${(rate / 1000).toFixed(1)} kHz`);
    assert.equal(await page.locator('#play').textContent(), 'Stop');
    assert.match(await page.locator('#play').getAttribute('class'), /\bon\b/);
    return rate;
}

// Samples the worklet has processed, up to each report.
function timeline(list)
{
    let total = 0;
    return list.map((r) => ({...r, at: (total += r.span) }));
}

test('with "autoplay" the voice plays through the worklet and the reduction rises on its sibilants', async () => {
    await preview('?autoplay', async (page) => {
        const rate = await playingWith(page, 'Whisper (voice)');
        const sent = await page.evaluate(() => window.__out.slice(0, 2));
        assert.equal(sent[0].type, 'state');
        assert.deepEqual(sent[1], { type: 'host', playing: true, ppq: 0 });
        // The voice starts 0.05 s after the source is made; wait for 2.6 s of it.
        await page.waitForFunction((need) => {
            let total = 0, first = -1;
            for (const r of window.__in)
            {
                if (r.type !== 'meter')
                    continue;
                total += r.span;
                if (first < 0 && r.inPk > 0)
                    first = total;
            }
            return first >= 0 && total - first > need;
        }, 2.6 * rate, { timeout: 20000 });
        const list = timeline(await reports(page));
        const start = list.find((r) => r.inPk > 0).at;
        const voiceTime = (r) => (r.at - start) / rate;
        const during = (from, to) =>
            list.filter((r) => voiceTime(r) >= from && voiceTime(r) <= to).map((r) => r.reduction);
        for (const { start: s, length } of SIBILANTS.slice(0, 3))
        {
            const most = Math.max(...during(s, s + length + 0.06));
            assert.ok(most > 1, `the sibilant at ${s} s took ${most} dB`);
        }
        assert.ok(Math.max(...during(0.55, 0.8)) > 4);
        for (const [from, to] of [[0.1, 0.5], [1.75, 2.1]])
            assert.ok(during(from, to).every((x) => x < 0.05), `reduction on the vowels from ${from} to ${to} s`);
        assert.equal(list[0].latency, Math.round(2 * rate / 1000));
    });
});

const rates = [
    { query: '?autoplay&rate=96000', rate: 96000 },
    { query: '?autoplay&rate=4000', rate: null },
];
for (const r of rates)
{
    test(`"${r.query}" runs the context and the de-esser at ${r.rate || 'the device\'s rate'}`, async () => {
        await preview(r.query, async (page) => {
            const device = await page.evaluate(async () => {
                const c = new AudioContext();
                const rate = c.sampleRate;
                await c.close();
                return rate;
            });
            const expected = r.rate || device;
            assert.equal(await playingWith(page, 'Whisper (voice)'), expected);
            await page.waitForFunction(() => window.__in.some((m) => m.type === 'meter'));
            const first = (await reports(page))[0];
            assert.equal(first.latency, Math.round(2 * expected / 1000));
        });
    });
}

function wav(sampleRate, seconds, frequency, amplitude)
{
    const n = Math.round(sampleRate * seconds);
    const data = Buffer.alloc(44 + n * 2);
    data.write('RIFF', 0);
    data.writeUInt32LE(36 + n * 2, 4);
    data.write('WAVEfmt ', 8);
    data.writeUInt32LE(16, 16);
    data.writeUInt16LE(1, 20);
    data.writeUInt16LE(1, 22);
    data.writeUInt32LE(sampleRate, 24);
    data.writeUInt32LE(sampleRate * 2, 28);
    data.writeUInt16LE(2, 32);
    data.writeUInt16LE(16, 34);
    data.write('data', 36);
    data.writeUInt32LE(n * 2, 40);
    for (let i = 0; i < n; i++)
        data.writeInt16LE(Math.round(32767 * amplitude * Math.sin(2 * Math.PI * frequency * i / sampleRate)),
                          44 + i * 2);
    return data;
}

test('a WAV file given to the file input plays, looped, under its name', async () => {
    await preview('', async (page) => {
        await page.setInputFiles('#audioFile',
                                 { name: 'tone.wav', mimeType: 'audio/wav', buffer: wav(44100, 0.5, 1000, 0.5) });
        await playingWith(page, 'tone.wav');
        assert.equal(await page.locator('#source').inputValue(), 'file');
        assert.equal(await page.locator('#audioFile').inputValue(), '', 'the picker is cleared for the next choice');
        // Looped well past its half second, at its own level.
        await page.waitForFunction(() => window.__in.filter((m) => m.type === 'meter' && m.inPk > 0).length > 150, null,
                                   { timeout: 20000 });
        const heard = (await reports(page)).filter((m) => m.inPk > 0).slice(10);
        for (const m of heard)
            assert.ok(Math.abs(m.inPk - 0.5) < 0.02, `input peak ${m.inPk}`);
    });
});

test('a file that cannot be decoded says so and leaves the sound as it was', async () => {
    await preview('?autoplay', async (page) => {
        await playingWith(page, 'Whisper (voice)');
        await page.setInputFiles(
            '#audioFile', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('not audio at all') });
        await page.waitForFunction(() => document.getElementById('liteStatus').textContent
                                       === 'That file could not be read as audio');
        assert.equal(await page.locator('#play').textContent(), 'Stop');
        assert.equal(await page.locator('#source').inputValue(), 'voice');
    });
});

test('"Live input" shuts the monitor before the microphone opens, with its processing off', async () => {
    await preview('', async (page) => {
        await page.locator('#monitor').fill('-10');
        await page.locator('#source').selectOption('input');
        await page.locator('#play').click();
        await playingWith(page, 'Live input · monitor muted');
        const mic = await page.evaluate(() => window.__mic);
        assert.deepEqual(
            mic, [{
                constraints: { audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false } },
                slider: '-60',
                gain: 0,
            }]);
        assert.equal(await page.locator('#monitor').inputValue(), '-60');
    });
});

test('a failure to start shows the error and leaves the preview stopped', async () => {
    const refuse = () => { window.__micRefused = true; };
    await preview('', async (page) => {
        await page.locator('#source').selectOption('input');
        await page.locator('#play').click();
        await page.waitForFunction(
            () => document.getElementById('liteStatus').textContent.startsWith('Audio could not start: '));
        assert.equal(await status(page), 'Audio could not start: Permission denied');
        assert.equal(await page.locator('#play').textContent(), 'Play');
        assert.doesNotMatch(await page.locator('#play').getAttribute('class'), /\bon\b/);
        assert.ok(!(await sentTypes(page)).includes('host true'));
    }, [refuse]);
});

test('starting, switching and stopping tell the worklet where the song is', async () => {
    await preview('', async (page) => {
        await page.locator('#source').selectOption('loop');
        await page.locator('#play').click();
        await playingWith(page, 'Drum loop');
        await page.locator('#source').selectOption('pink');
        await playingWith(page, 'Pink noise');
        await page.locator('#play').click();
        await page.waitForFunction(() => document.getElementById('liteStatus').textContent === 'Audio idle');
        assert.equal(await page.locator('#play').textContent(), 'Play');
        assert.deepEqual(await sentTypes(page), ['state', 'host true', 'host false', 'host true', 'host false']);
        const starts = await page.evaluate(() => window.__out.filter((m) => m.type === 'host' && m.playing));
        assert.deepEqual(starts, [{ type: 'host', playing: true, ppq: 0 }, { type: 'host', playing: true, ppq: 0 }]);
    });
});

test('"Audio file…" with no file opens the picker and plays nothing', async () => {
    await preview('', async (page) => {
        const chooser = page.waitForEvent('filechooser');
        await page.locator('#source').selectOption('file');
        await chooser;
        const again = page.waitForEvent('filechooser');
        await page.locator('#play').click();
        await again;
        assert.equal(await page.locator('#play').textContent(), 'Play');
        assert.ok(!(await sentTypes(page)).includes('host true'));
    });
});

test('the monitor slider moves the level with a 20 ms time constant, and -60 shuts it', async () => {
    await preview('?autoplay', async (page) => {
        await playingWith(page, 'Whisper (voice)');
        const start = await page.evaluate(() => window.__gains[0].gain.value);
        assert.ok(Math.abs(start - Math.pow(10, -8 / 20)) < 1e-6, `starting level ${start}`);
        await page.locator('#monitor').fill('-20');
        await page.locator('#monitor').fill('-60');
        const moves = await page.evaluate(() => window.__targets.map(([v, , tc]) => [v, tc]));
        assert.equal(moves.length, 2);
        assert.ok(Math.abs(moves[0][0] - 0.1) < 1e-6 && moves[0][1] === 0.02);
        assert.deepEqual(moves[1], [0, 0.02]);
    });
});

// The face's own sound, rendered by the page into real audio buffers: twice at each rate, as
// little-endian bytes in base64 so that the samples cross over exactly.
async function renderedVoices(rates)
{
    const page = await browser.context.newPage();
    try
    {
        await page.goto(fileUrl('deess-lite/index.html'));
        const made = await page.evaluate((list) => list.map((rate) => {
            const bytes = (channel) => {
                const b = new Uint8Array(channel.buffer, channel.byteOffset, channel.byteLength);
                let text = '';
                for (let i = 0; i < b.length; i += 0x8000)
                    text += String.fromCharCode.apply(null, b.subarray(i, i + 0x8000));
                return btoa(text);
            };
            const context = new OfflineAudioContext(2, 1, rate);
            const [first, again] = [DeessLite.voice(context), DeessLite.voice(context)];
            return {
                rate,
                channels: first.main.numberOfChannels,
                bufferRate: first.main.sampleRate,
                side: first.side || null,
                data: [0, 1].map((c) => bytes(first.main.getChannelData(c))),
                again: [0, 1].map((c) => bytes(again.main.getChannelData(c))),
            };
        }),
                                         rates);
        const floats = (text) => {
            const b = Buffer.from(text, 'base64');
            return new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.length));
        };
        return made.map((m) => ({
                            ...m,
                            left: floats(m.data[0]),
                            right: floats(m.data[1]),
                            same: m.data.every((d, c) => d === m.again[c])
                        }));
    }
    finally
    {
        await page.close();
    }
}

// The samples of a 32-bit float WAV file, by channel.
function floatWav(bytes)
{
    let at = 12, format = null, data = null;
    while (at + 8 <= bytes.length)
    {
        const id = bytes.toString('latin1', at, at + 4), size = bytes.readUInt32LE(at + 4);
        if (id === 'fmt ')
            format = {
                tag: bytes.readUInt16LE(at + 8),
                channels: bytes.readUInt16LE(at + 10),
                rate: bytes.readUInt32LE(at + 12),
                bits: bytes.readUInt16LE(at + 22)
            };
        else if (id === 'data')
            data = bytes.subarray(at + 8, at + 8 + size);
        at += 8 + size + (size & 1);
    }
    assert.ok(format && data, 'a WAV file with its format and data');
    assert.equal(format.bits, 32);
    const frames = data.length / 4 / format.channels;
    const channels = Array.from({ length: format.channels }, () => new Float32Array(frames));
    for (let i = 0; i < frames; i++)
        for (let c = 0; c < format.channels; c++)
            channels[c][i] = data.readFloatLE((i * format.channels + c) * 4);
    return { rate: format.rate, channels };
}

describe('the face\'s voice', () => {
    let voices;

    before(async () => {
        // Below about 41 kHz the highest sibilants lie above a fifth of the rate, where their
        // band is held; 8 and 96 kHz are the ends users meet.
        voices = await renderedVoices([8000, 22050, 44100, 48000, 96000]);
    });

    test('4.8 seconds, stereo, at the context\'s rate, the same every time', () => {
        for (const v of voices)
        {
            assert.deepEqual([v.channels, v.bufferRate, v.side], [2, v.rate, null]);
            assert.equal(v.left.length, Math.round(4.8 * v.rate));
            assert.ok(v.same, `two renderings at ${v.rate} Hz differ`);
        }
    });

    // The unit tests feed the voice as the page's script makes it in Node: the very same samples.
    test('sample by sample what the page\'s own script makes outside the browser', () => {
        for (const v of voices)
        {
            const expected = voiceAt(v.rate);
            for (const [side, got] of [['left', v.left], ['right', v.right]])
            {
                let most = 0, at = 0;
                got.forEach((x, i) => {
                    const d = Math.abs(x - expected[side][i]);
                    if (d > most)
                        [most, at] = [d, i];
                });
                assert.equal(got.length, expected[side].length);
                assert.equal(most, 0, `${side} at ${v.rate} Hz differs by ${most} at ${at / v.rate} s`);
            }
        }
    });

    // Keeps out a sibilant filter that ran away to infinity at rates below about 26 kHz, and one
    // loud enough to pin the meters: the voice stays under -1 dBFS.
    test('peaks under -1 dBFS at every rate', () => {
        for (const { rate, left, right } of voices)
        {
            const peak =
                Math.max(...[left, right].map((channel) => channel.reduce((m, x) => Math.max(m, Math.abs(x)), 0)));
            assert.ok(peak <= 0.891 && peak > 0.4, `the voice at ${rate} Hz peaks at ${peak}`);
        }
    });

    test('is the renderer\'s demo voice, sample for sample', () => {
        const program = path.join(process.env.VERDIGO_BUILD_DIR ?? path.join(root, 'build'), 'tools/deess-render');
        const scratch = mkdtempSync(path.join(tmpdir(), 'verdigo-voice-'));
        try
        {
            for (const v of voices)
            {
                const dry = path.join(scratch, `dry-${v.rate}.wav`);
                execFileSync(program, [
                    '--quiet', '--demo', '--rate', String(v.rate), '--bits', '32', '--write-input', dry,
                    path.join(scratch, 'wet.wav')
                ]);
                const rendered = floatWav(readFileSync(dry));
                assert.equal(rendered.rate, v.rate);
                for (const [c, got] of [v.left, v.right].entries())
                {
                    assert.equal(rendered.channels[c].length, got.length);
                    let most = 0;
                    got.forEach((x, i) => { most = Math.max(most, Math.abs(x - rendered.channels[c][i])); });
                    assert.ok(most <= 1e-7, `channel ${c} at ${v.rate} Hz differs by ${most}`);
                }
            }
        }
        finally
        {
            rmSync(scratch, { recursive: true, force: true });
        }
    });

    test('sibilance only during the five sibilants, and in each of them', () => {
        for (const { rate, left, right } of voices)
        {
            // left = vowel + sibilance and right = 0.96 vowel + 0.94 sibilance give the sibilance back.
            const sib = left.map((l, i) => (0.96 * l - right[i]) / 0.02);
            const inside = (t) => SIBILANTS.some(({ start, length }) => t >= start && t < start + length);
            for (let i = 0; i < left.length; i += 7)
            {
                if (!inside(i / rate))
                    assert.ok(Math.abs(sib[i]) < 1e-4, `sibilance at ${i / rate} s`);
            }
            for (const { start, length } of SIBILANTS)
            {
                const from = Math.round((start + length * 0.25) * rate),
                      to = Math.round((start + length * 0.75) * rate);
                assert.ok(rms(sib, from, to) > 0.02, `the sibilant at ${start} s at ${rate} Hz`);
            }
        }
    });

    test('vowels in phrases of 1.2 s, silent at their edges', () => {
        for (const { rate, left, right } of voices)
        {
            const vowel = left.map((l, i) => l - (0.96 * l - right[i]) / 0.02);
            for (const phrase of [0, 1.2, 2.4, 3.6])
            {
                const part = (from, to) =>
                    rms(vowel, Math.round((phrase + from) * rate), Math.round((phrase + to) * rate));
                assert.ok(part(0, 0.02) < 1e-4, `the start of the phrase at ${phrase} s`);
                assert.ok(part(1.1, 1.2) < 1e-4, `the end of the phrase at ${phrase} s`);
                assert.ok(part(0.3, 0.8) > 0.1, `the middle of the phrase at ${phrase} s`);
            }
        }
    });
});
