// Runs the preview's audio worklet in Node: the page's scripts are read as the page reads them,
// turned into the same module text the page loads, and evaluated in a scope that offers what an
// audio worklet's global scope offers. Blocks are fed by hand and every posted message is kept,
// so a test (or a comparison with the native engine) controls time completely.
import {readFileSync} from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export const QUANTUM = 128;

function readScript(relative)
{
    return readFileSync(path.join(root, relative), 'utf8');
}

// Runs script text with the given names as its globals (they shadow Node's own) and gives back
// what `tail` returns. Evaluated in Node's own realm, so typed arrays and errors compare as
// Node's, and at full speed.
function evaluate(text, globals, tail = '')
{
    const names = Object.keys(globals);
    return new Function(...names, `${text}\n${tail}`)(...names.map((k) => globals[k]));
}

// The functions exactly as the page defines them (classic scripts sharing one global scope).
export function pageFunctions()
{
    const text = ['Shared/web/verdigo-worklet.js', 'deess-lite/deess-dsp.js'].map(readScript).join('\n');
    return evaluate(text, {}, 'return { verdigoWorkletBase, verdigoDeessMath, verdigoDeessWorklet };');
}

// The face's voice recipe exactly as deess-lite.js defines it: the script is read whole, and only
// the recipe's declaration is taken from it (declarations count before anything runs), so the face
// itself never starts. { SIBILANTS, make(context), smoothstep }.
export function pageVoice()
{
    return evaluate(`return verdigoDeessVoice();\n${readScript('deess-lite/deess-lite.js')}`, {});
}

// The worklet module as the page assembles it from the functions' source text.
export function moduleText()
{
    const f = pageFunctions();
    return [
        String(f.verdigoWorkletBase), String(f.verdigoDeessMath), String(f.verdigoDeessWorklet),
        'verdigoDeessWorklet(verdigoWorkletBase(), verdigoDeessMath());', ''
    ].join('\n');
}

// The shared arithmetic as the face sees it on the page.
export function deessMath()
{
    return pageFunctions().verdigoDeessMath();
}

class FakePort
{
    constructor(sink)
    {
        this.sink = sink;
        this.onmessage = null;
    }

    postMessage(message)
    {
        this.sink(structuredClone(message));
    }
}

// The globals of a fresh audio-thread scope. clock() stands for the scope's millisecond clock
// (Date.now); registered collects what the module registers.
function workletGlobals(sampleRate, clock, posted, registered)
{
    class AudioWorkletProcessor
    {
        constructor()
        {
            this.port = new FakePort((m) => posted.push(m));
        }
    }
    return {
        AudioWorkletProcessor,
        registerProcessor: (name, cls) => registered.set(name, cls),
        sampleRate,
        currentFrame: 0,
        currentTime: 0,
        Date: { now: () => clock() },
    };
}

// The frame's building blocks, evaluated in a fresh audio-thread scope, for processors that a
// test derives itself: { B, posted, drive(processor) } (drive as below).
export function frameScope({sampleRate = 48000, clock = () => 0} = {})
{
    const posted = [];
    const globals = workletGlobals(sampleRate, clock, posted, new Map());
    const B = evaluate(`return (${String(pageFunctions().verdigoWorkletBase)})();`, globals);
    return { B, posted, drive: (processor) => drive(processor, posted) };
}

/*  The de-esser processor made from the module text: createWorklet({ sampleRate, clock, name })
    gives its driver (below), run in a scope of its own. clock() stands for the scope's
    millisecond clock (Date.now). */
export function createWorklet({sampleRate = 48000, clock = () => 0, name = 'verdigo-deess'} = {})
{
    const posted = [];
    const registered = new Map();
    evaluate(moduleText(), workletGlobals(sampleRate, clock, posted, registered));
    const Processor = registered.get(name);
    if (!Processor)
        throw new Error(`the module registered no processor named ${name}`);
    return drive(new Processor({ numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2] }), posted);
}

/*  A processor's driver:
      processor        the instance
      posted           every message it posted, in order (structured clones)
      send(message)    delivers a message to its port, as the page's postMessage would
      quantum(left, right, { side, frames })
                       one call of process(): left and right are Float32Arrays of the block's
                       length (right null gives a one-channel input, left null no input at all);
                       side is an optional list of channels for the second input; frames sets the
                       block length when there is no input. Returns { left, right, posted }: the
                       two output channels and the messages posted during the call.
      feed({ left, right, length, events, quantum })
                       runs a whole signal in quanta of 128 frames (the last one padded with
                       silence); right defaults to left. events: [{ at, message }] is delivered
                       before the quantum that holds sample `at`. Returns { left, right, reports,
                       faults }: the output, each "meter" report and each "fault" message with
                       `end`, the number of samples processed when it was posted.
*/
function drive(processor, posted)
{
    let processed = 0;

    function send(message)
    {
        if (processor.port.onmessage)
            processor.port.onmessage({ data: structuredClone(message) });
    }

    function quantum(left, right, { side = null, frames = QUANTUM } = {})
    {
        const n = left ? left.length : frames;
        const input = left ? (right ? [left, right] : [left]) : [];
        const inputs = side ? [input, side] : [input];
        const outputs = [[new Float32Array(n), new Float32Array(n)]];
        const before = posted.length;
        const alive = processor.process(inputs, outputs, {});
        if (alive !== true)
            throw new Error('process() asked to be stopped');
        processed += n;
        return { left: outputs[0][0], right: outputs[0][1], posted: posted.slice(before) };
    }

    function feed({ left, right = left, length = left.length, events = [], quantum: q = QUANTUM })
    {
        const outL = new Float32Array(length);
        const outR = new Float32Array(length);
        const reports = [];
        const faults = [];
        const pending = [...events].sort((a, b) => a.at - b.at);
        for (let start = 0; start < length; start += q)
        {
            while (pending.length && pending[0].at < start + q)
                send(pending.shift().message);
            const l = new Float32Array(q);
            const r = new Float32Array(q);
            l.set(left.subarray(start, Math.min(start + q, length)));
            r.set(right.subarray(start, Math.min(start + q, length)));
            const out = quantum(l, r);
            const keep = Math.min(q, length - start);
            outL.set(out.left.subarray(0, keep), start);
            outR.set(out.right.subarray(0, keep), start);
            for (const m of out.posted)
            {
                if (m.type === 'meter')
                    reports.push({...m, end: processed });
                else if (m.type === 'fault')
                    faults.push({...m, end: processed });
            }
        }
        return { left: outL, right: outR, reports, faults };
    }

    return { processor, posted, send, quantum, feed };
}

// The settings record the page sends, with the Lite's fixed values.
export function liteState(changes = {})
{
    return {
        mode: 'split',
        detect: 'relative',
        listen: 'off',
        freq: 6500,
        thr: -14,
        range: 8,
        width: 1.2,
        rel: 60,
        look: 2,
        link: 100,
        mix: 100,
        out: 0,
        bypass: false,
        ...changes,
    };
}

// A buffer-making stand-in for an audio context, enough for the built-in sounds.
export function bufferContext(sampleRate)
{
    return {
        sampleRate,
        createBuffer(channels, length, rate) {
            const data = Array.from({ length: channels }, () => new Float32Array(length));
            return {
                numberOfChannels: channels,
                length,
                sampleRate: rate,
                duration: length / rate,
                getChannelData: (c) => data[c]
            };
        },
    };
}

// The face's voice at a rate, as the page makes it: { left, right }.
export function voiceAt(sampleRate)
{
    const buffer = pageVoice().make(bufferContext(sampleRate)).main;
    return { left: buffer.getChannelData(0), right: buffer.getChannelData(1) };
}

// verdigo.js and verdigo-audio.js loaded as the page loads them, in a window of their own.
// extra becomes part of the window (a fake plug-in backend, a host bridge ...).
export function pageScope(extra = {})
{
    const win = {...extra };
    win.window = win;
    const text = ['Shared/web/verdigo.js', 'Shared/web/verdigo-audio.js'].map(readScript).join('\n');
    evaluate(text, { window: win, document: extra.document, navigator: extra.navigator });
    return win;
}

export function sine(length, frequency, sampleRate, amplitude = 1, phase = 0)
{
    const x = new Float32Array(length);
    for (let i = 0; i < length; i++)
        x[i] = amplitude * Math.sin(2 * Math.PI * frequency * i / sampleRate + phase);
    return x;
}

// Uniform noise in -amplitude ... amplitude from a small seeded generator (xorshift).
export function noise(length, seed = 1, amplitude = 1)
{
    let s = seed >>> 0 || 1;
    const x = new Float32Array(length);
    for (let i = 0; i < length; i++)
    {
        s ^= s << 13;
        s >>>= 0;
        s ^= s >>> 17;
        s ^= s << 5;
        s >>>= 0;
        x[i] = amplitude * (s / 0x80000000 - 1);
    }
    return x;
}

export function rms(x, from = 0, to = x.length)
{
    let sum = 0;
    for (let i = from; i < to; i++)
        sum += x[i] * x[i];
    return Math.sqrt(sum / (to - from));
}
