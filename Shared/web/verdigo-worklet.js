// The frame every worklet processor of the family is built on. The page turns this function into
// text and loads it into the audio thread, so it must stay self-contained: it reads nothing from
// the page and is called there, where AudioWorkletProcessor and sampleRate exist.
function verdigoWorkletBase()
{
    'use strict';

    const BLOCK = 128;
    const RING = 131072;
    const RING_MASK = RING - 1;
    const MAX_LATENCY = RING - 4096;
    const SAMPLE_LIMIT = 64;
    const OUTPUT_GUARD = 1e9;
    const FADE_SECONDS = 0.010;
    const GLIDE_SECONDS = 0.020;
    const GLIDE_SNAP = 1e-5;
    const REPORT_EVERY = 512;
    const LOAD_WINDOW_MS = 1000;
    const FAULTS_POSTED = 3;
    const TWO_PI = 6.283185307179586;

    // The frame's own settings, after the product's.
    const FRAME_SETTINGS = [
        { k: 'mix', min: 0, max: 100, def: 100 },
        { k: 'out', min: -48, max: 48, def: 0 },
        { k: 'bypass', toggle: true, def: false },
    ];

    // Not a number or denormal-small becomes 0; anything else is limited to the sample limit.
    function tiny(x)
    {
        if (!(x <= -1e-20 || x >= 1e-20))
            return 0;
        return Math.min(Math.max(x, -SAMPLE_LIMIT), SAMPLE_LIMIT);
    }

    // Filter memories: broken or denormal-small numbers become 0, so one bad sample cannot keep a
    // filter broken.
    function flush(memory)
    {
        for (let i = 0; i < memory.length; i++)
        {
            const a = Math.abs(memory[i]);
            if (!(a >= 1e-20 && a < Infinity))
                memory[i] = 0;
        }
    }

    // Tables for an n-point transform, n a power of two.
    function fftPlan(n)
    {
        let bits = 0;
        while ((1 << bits) < n)
            bits++;
        const rev = new Int32Array(n);
        for (let i = 0; i < n; i++)
        {
            let r = 0;
            for (let b = 0; b < bits; b++)
                r |= ((i >> b) & 1) << (bits - 1 - b);
            rev[i] = r;
        }
        const cos = new Float64Array(n / 2);
        const sin = new Float64Array(n / 2);
        for (let k = 0; k < n / 2; k++)
        {
            cos[k] = Math.cos(TWO_PI * k / n);
            sin[k] = Math.sin(TWO_PI * k / n);
        }
        return { n: n, rev: rev, cos: cos, sin: sin };
    }

    // In-place iterative radix-2 decimation-in-time transform, kernel e^(-2 pi i k n / N), no
    // scaling.
    function fft(re, im, plan)
    {
        const n = plan.n;
        const rev = plan.rev;
        for (let i = 0; i < n; i++)
        {
            const r = rev[i];
            if (i < r)
            {
                const tr = re[i];
                re[i] = re[r];
                re[r] = tr;
                const ti = im[i];
                im[i] = im[r];
                im[r] = ti;
            }
        }
        for (let u = 2; u <= n; u <<= 1)
        {
            const h = u / 2;
            const stride = n / u;
            for (let start = 0; start < n; start += u)
            {
                for (let j = 0; j < h; j++)
                {
                    const c = plan.cos[j * stride];
                    const s = plan.sin[j * stride];
                    const a = start + j;
                    const b = a + h;
                    const tr = re[b] * c + im[b] * s;
                    const ti = im[b] * c - re[b] * s;
                    re[b] = re[a] - tr;
                    im[b] = im[a] - ti;
                    re[a] = re[a] + tr;
                    im[a] = im[a] + ti;
                }
            }
        }
    }

    // One step of a one-pole glide; within the tolerance of the target it takes the target.
    function glide(value, target, k, tolerance)
    {
        const next = value + (target - value) * k;
        return Math.abs(target - next) < tolerance ? target : next;
    }

    // An input channel that is missing or of the wrong size counts as silence.
    function fitting(channel, n)
    {
        return channel && channel.length === n ? channel : null;
    }

    function errorText(e)
    {
        return e && typeof e.message === 'string' ? e.message : String(e);
    }

    /*  Cleans the input, keeps the untouched signal lined up with the processed one, changes its
        delay only behind a 10 ms fade, glides MIX, OUTPUT and BYPASS, silences and restarts
        after a broken output, and reports peaks, latency and load to the page.

        A derived processor passes its settings list and supplies run; start, reset, latencyFor,
        report and message are optional. */
    class VerdigoProcessor extends AudioWorkletProcessor
    {
        constructor(options, settings)
        {
            super(options);
            this.fs = sampleRate;
            this.list = (settings || []).concat(FRAME_SETTINGS);
            this.p = {};
            for (const s of this.list)
                this.p[s.k] = s.def;
            this.host = { bpm: 120, hasBpm: false, playing: false, ppq: 0, hasPosition: false };

            this.prepared = false;
            this.ready = false;
            this.started = false;
            this.mix = 1;
            this.gain = 1;
            this.byp = 0;
            this.gate = 1;
            this.wait = 0;
            this.lat = 0;
            this.dpos = 0;
            this.ringL = null;
            this.ringR = null;
            this.sized(BLOCK);
            this.hasSide = false;

            this.inPk = 0;
            this.outPk = 0;
            this.span = 0;
            this.busy = 0;
            this.budget = 0;
            this.load = 0;
            this.overruns = 0;
            this.faults = 0;

            this.port.onmessage = (e) => this.receive(e.data);
        }

        start() {}
        reset() {}
        latencyFor()
        {
            return 0;
        }
        report() {}
        message() {}

        // The browser's block is processed whole; a larger one than usual widens the arrays.
        sized(n)
        {
            this.inL = new Float64Array(n);
            this.inR = new Float64Array(n);
            this.dryL = new Float64Array(n);
            this.dryR = new Float64Array(n);
            this.sideL = new Float64Array(n);
            this.sideR = new Float64Array(n);
        }

        // Deferred to the first block so that a derived processor's constructor has run.
        prepare()
        {
            this.ringL = new Float32Array(RING);
            this.ringR = new Float32Array(RING);
            this.prepared = true;
            this.start();
            this.reset();
        }

        receive(d)
        {
            if (d === null || typeof d !== 'object')
                return;
            try
            {
                if (d.type === 'state')
                    this.takeState(d.state);
                else if (d.type === 'host')
                    this.takeHost(d);
                else
                    this.message(d);
            }
            catch (e)
            {
                this.fault(errorText(e));
            }
        }

        takeState(state)
        {
            if (state === null || typeof state !== 'object')
                return;
            // Settings are 32-bit numbers, as the plug-in's parameters are.
            const p = this.p;
            for (const s of this.list)
            {
                const v = state[s.k];
                if (s.toggle)
                    p[s.k] = v === true;
                else if (s.options)
                {
                    if (s.options.indexOf(v) >= 0)
                        p[s.k] = v;
                }
                else if (typeof v === 'number' && !Number.isNaN(v))
                    p[s.k] = Math.fround(Math.min(Math.max(v, s.min), s.max));
            }
            if (!this.ready)
            {
                this.mix = p.mix / 100;
                this.gain = Math.pow(10, p.out / 20);
                this.byp = p.bypass ? 1 : 0;
                this.ready = true;
            }
        }

        takeHost(d)
        {
            const host = this.host;
            if (d.bpm === null)
            {
                host.bpm = 120;
                host.hasBpm = false;
            }
            else if (typeof d.bpm === 'number' && d.bpm > 1 && d.bpm < 2000)
            {
                host.bpm = d.bpm;
                host.hasBpm = true;
            }
            if (typeof d.playing === 'boolean')
                host.playing = d.playing;
            if (d.ppq === null)
            {
                host.ppq = 0;
                host.hasPosition = false;
            }
            else if (Number.isFinite(d.ppq))
            {
                host.ppq = d.ppq;
                host.hasPosition = true;
            }
        }

        process(inputs, outputs)
        {
            const out = outputs[0];
            if (!out || !out[0] || out[0].length === 0)
                return true;
            const oL = out[0];
            const oR = out[1] && out[1].length === oL.length ? out[1] : null;
            const n = oL.length;
            const begin = Date.now();

            const input = inputs[0] || [];
            const iL = fitting(input[0], n);
            const iR = fitting(input[1], n) || iL;
            try
            {
                if (!this.prepared)
                    this.prepare();
                if (n > this.inL.length)
                    this.sized(n);
                this.block(iL, iR, inputs[1], oL, oR, n);
            }
            catch (e)
            {
                for (let i = 0; i < n; i++)
                {
                    oL[i] = iL ? tiny(iL[i]) : 0;
                    if (oR)
                        oR[i] = iR ? tiny(iR[i]) : 0;
                }
                this.fault(errorText(e));
            }

            const host = this.host;
            if (host.playing && host.hasPosition)
                host.ppq += n / this.fs * host.bpm / 60;

            this.span += n;
            if (this.ready && this.span >= REPORT_EVERY)
            {
                try
                {
                    this.post();
                }
                catch (e)
                {
                    this.fault(errorText(e));
                }
            }

            this.measure(Date.now() - begin, n);
            return true;
        }

        block(iL, iR, side, oL, oR, n)
        {
            const { inL, inR, dryL, dryR, sideL, sideR, ringL, ringR } = this;

            const sL = side ? fitting(side[0], n) : null;
            this.hasSide = sL !== null;
            const sR = this.hasSide ? fitting(side[1], n) || sL : null;
            for (let i = 0; i < n; i++)
            {
                sideL[i] = sL ? tiny(sL[i]) : 0;
                sideR[i] = sR ? tiny(sR[i]) : 0;
            }

            let inPeak = 0;
            for (let i = 0; i < n; i++)
            {
                inL[i] = iL ? tiny(iL[i]) : 0;
                inR[i] = iR ? tiny(iR[i]) : inL[i];
                inPeak = Math.max(inPeak, Math.max(Math.abs(inL[i]), Math.abs(inR[i])));
            }

            // A new delay is taken only once the output has faded to silence.
            const want = Math.min(Math.max(this.latencyFor(), 0), MAX_LATENCY);
            const step = n / (FADE_SECONDS * this.fs);
            if (this.wait > 0)
                this.wait -= n;
            let gate1;
            if (want === this.lat && this.wait <= 0)
                gate1 = Math.min(this.gate + step, 1);
            else
            {
                gate1 = Math.max(this.gate - step, 0);
                if (want !== this.lat && (this.gate === 0 || !this.started))
                {
                    this.lat = want;
                    this.wait = this.started ? want : 0;
                    this.reset();
                    ringL.fill(0);
                    ringR.fill(0);
                    gate1 = this.started ? 0 : 1;
                }
            }
            const gate0 = this.gate;
            this.gate = gate1;
            this.started = true;

            const lat = this.lat;
            const dpos = this.dpos;
            for (let i = 0; i < n; i++)
            {
                const write = (dpos + i) & RING_MASK;
                const read = (dpos + i - lat) & RING_MASK;
                ringL[write] = inL[i];
                ringR[write] = inR[i];
                dryL[i] = ringL[read];
                dryR[i] = ringR[read];
            }
            this.dpos = (dpos + n) & RING_MASK;

            this.run(inL, inR, n);

            const p = this.p;
            const k = 1 - Math.exp(-n / (GLIDE_SECONDS * this.fs));
            const m0 = this.mix, g0 = this.gain, b0 = this.byp;
            const m1 = glide(m0, p.mix / 100, k, GLIDE_SNAP);
            const g1 = glide(g0, Math.pow(10, p.out / 20), k, GLIDE_SNAP);
            const b1 = glide(b0, p.bypass ? 1 : 0, k, GLIDE_SNAP);
            this.mix = m1;
            this.gain = g1;
            this.byp = b1;

            let broken = false;
            let outPeak = 0;
            for (let i = 0; i < n; i++)
            {
                const t = (i + 1) / n;
                const b = b0 + (b1 - b0) * t;
                const wet = (m0 + (m1 - m0) * t) * (1 - b);
                const gn = g0 + (g1 - g0) * t;
                const g = gn + b * (1 - gn);
                const u = gate0 + (gate1 - gate0) * t;
                const fade = u * u * (3 - 2 * u);

                let l = (dryL[i] + wet * (inL[i] - dryL[i])) * g * fade;
                let r = (dryR[i] + wet * (inR[i] - dryR[i])) * g * fade;
                if (!(l > -OUTPUT_GUARD && l < OUTPUT_GUARD) || !(r > -OUTPUT_GUARD && r < OUTPUT_GUARD))
                {
                    l = 0;
                    r = 0;
                    broken = true;
                }
                oL[i] = l;
                if (oR)
                    oR[i] = r;
                outPeak = Math.max(outPeak, Math.max(Math.abs(l), Math.abs(r)));
            }

            this.inPk = Math.max(this.inPk, inPeak);
            this.outPk = Math.max(this.outPk, outPeak);
            if (broken)
                this.fault('output was not a number');
        }

        // After any internal error the processor starts clean; the page hears of the first few.
        fault(text)
        {
            this.faults++;
            if (this.prepared)
            {
                try
                {
                    this.reset();
                }
                catch (e)
                {
                    // The state is cleared as far as it can be; the next block tries again.
                }
                this.ringL.fill(0);
                this.ringR.fill(0);
            }
            if (!Number.isFinite(this.mix))
                this.mix = 1;
            if (!Number.isFinite(this.gain))
                this.gain = 1;
            if (!Number.isFinite(this.byp))
                this.byp = 0;
            if (this.faults <= FAULTS_POSTED)
                this.port.postMessage({ type: 'fault', message: text });
        }

        post()
        {
            const r = {
                type: 'meter',
                inPk: Math.fround(this.inPk),
                outPk: Math.fround(this.outPk),
                latency: this.lat,
                load: this.load,
                overruns: this.overruns,
                span: this.span,
            };
            this.inPk = 0;
            this.outPk = 0;
            this.span = 0;
            this.report(r);
            this.port.postMessage(r);
        }

        // The clock ticks in whole milliseconds, so the load is averaged over a second of audio.
        measure(took, n)
        {
            const budget = n / this.fs * 1000;
            if (took >= Math.ceil(budget) + 1)
                this.overruns++;
            this.busy += took;
            this.budget += budget;
            if (this.budget >= LOAD_WINDOW_MS)
            {
                this.load = this.busy / this.budget;
                this.busy = 0;
                this.budget = 0;
            }
        }
    }

    return {
        VerdigoProcessor: VerdigoProcessor,
        tiny: tiny,
        flush: flush,
        fft: fft,
        fftPlan: fftPlan,
        glide: glide,
    };
}
