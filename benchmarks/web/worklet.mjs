// Measures the preview's de-esser worklet in Node at 48 kHz: its module text loaded as the page
// loads it, fed in 128-frame quanta as the browser feeds it, with the real millisecond clock.
// Prints the load the worklet reports itself (its time over the audio's time, once a second of
// audio) and the throughput of its process() calls, timed around each call.
//
//   node benchmarks/web/worklet.mjs [seconds of audio per case, default 60]
import { createWorklet, liteState, noise, voiceAt } from '../../tests/web/support/worklet-harness.mjs';

const rate = 48000;
const seconds = Number(process.argv[2] ?? 60);
const length = seconds * rate;

function looped(source)
{
    const out = new Float32Array(length);
    for (let i = 0; i < length; i += source.length)
        out.set(source.subarray(0, Math.min(source.length, length - i)), i);
    return out;
}

const voice = voiceAt(rate);
const signals = {
    voice: { left: looped(voice.left), right: looped(voice.right) },
    noise: { left: noise(length, 7, 0.25), right: noise(length, 11, 0.25) },
};

const cases = [
    { name: 'voice, Split band (the Lite)', signal: 'voice', state: {} },
    { name: 'voice, Wideband', signal: 'voice', state: { mode: 'wide' } },
    { name: 'voice, Dynamic bell', signal: 'voice', state: { mode: 'bell' } },
    { name: 'noise, Split band, absolute', signal: 'noise', state: { detect: 'absolute' } },
];

function median(list)
{
    const sorted = [...list].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

console.log(`Node ${process.version}, ${rate} Hz, quanta of 128 frames, ${seconds} s of audio per case`);
console.log('case                            reported load (median, max)   overruns  throughput       per quantum  slowest');
for (const c of cases)
{
    const w = createWorklet({ sampleRate: rate, clock: Date.now });
    w.send({ type: 'state', state: liteState(c.state) });
    const { left, right } = signals[c.signal];
    const input = [new Float32Array(128), new Float32Array(128)];
    const output = [new Float32Array(128), new Float32Array(128)];
    const reports = [];
    let took = 0;
    let slowest = 0;
    for (let start = 0; start < length; start += 128)
    {
        input[0].set(left.subarray(start, start + 128));
        input[1].set(right.subarray(start, start + 128));
        const before = w.posted.length;
        const begin = process.hrtime.bigint();
        w.processor.process([input], [output], {});
        const one = Number(process.hrtime.bigint() - begin) / 1e9;
        took += one;
        slowest = Math.max(slowest, one);
        for (const m of w.posted.slice(before))
            if (m.type === 'meter')
                reports.push({ ...m, end: start + 128 });
    }
    // The load is renewed once a second of audio; the first two seconds warm the script engine up.
    const loads = [];
    for (let second = 2; second < seconds; second++)
        loads.push(reports.find((r) => r.end >= (second + 0.5) * rate).load);
    const overruns = reports[reports.length - 1].overruns;
    const quanta = length / 128;
    console.log(`${c.name.padEnd(32)}${(100 * median(loads)).toFixed(2).padStart(6)} %, ${(100 * Math.max(...loads)).toFixed(2).padStart(6)} %`
        + `${String(overruns).padStart(21)}  ${(seconds / took).toFixed(0).padStart(6)} x real time`
        + `  ${(1e6 * took / quanta).toFixed(1).padStart(6)} µs  ${(1e3 * slowest).toFixed(2).padStart(6)} ms`);
}
