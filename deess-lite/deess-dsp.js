// The de-esser's arithmetic, shared by the face and the preview's processor, and the processor
// itself. Each function is self-contained: the page turns them into text for the audio thread.
function verdigoDeessMath()
{
    'use strict';

    const BANDS = 64;
    const KNEE = 4;
    const TWO_PI = 6.283185307179586;
    const BUTTERWORTH_Q = 0.7071067811865476;
    const FOURTH_ORDER_Q1 = 0.5411961;
    const FOURTH_ORDER_Q2 = 1.3065630;
    const DB_PER_NEPER = 4.3429448190325175;
    const NEPERS_PER_DB = 0.1151292546;

    // The detection band around f, w octaves wide; its top never passes 20 kHz.
    function edges(f, w)
    {
        return [f * Math.pow(2, -w / 2), Math.min(20000, f * Math.pow(2, w / 2))];
    }

    function crossover(f, w)
    {
        return edges(f, w)[0];
    }

    // Second-order section [b0, b1, b2, a1, a2] (a0 = 1) of type "lowpass", "highpass" or
    // "bandpass" (0 dB at its centre). The frequency is kept to 5 Hz ... 0.45 fs and Q to at least
    // 0.05, which keeps every design stable.
    function coef(type, f, q, fs)
    {
        const fc = Math.min(Math.max(f, 5), 0.45 * fs);
        const w = TWO_PI * fc / fs;
        const c = Math.cos(w);
        const s = Math.sin(w);
        const alpha = s / (2 * Math.max(q, 0.05));
        const a0 = 1 + alpha;
        let b0, b1, b2;
        if (type === 'lowpass')
        {
            b0 = (1 - c) / 2;
            b1 = 1 - c;
            b2 = (1 - c) / 2;
        }
        else if (type === 'highpass')
        {
            b0 = (1 + c) / 2;
            b1 = -(1 + c);
            b2 = (1 + c) / 2;
        }
        else if (type === 'bandpass')
        {
            b0 = alpha;
            b1 = 0;
            b2 = -alpha;
        }
        else
            throw new RangeError('no section of type ' + type);
        return [b0 / a0, b1 / a0, b2 / a0, -2 * c / a0, (1 - alpha) / a0];
    }

    // Numerator and denominator of a section at f, with no limit on f.
    function terms(c, f, fs)
    {
        const w = TWO_PI * f / fs;
        const c1 = Math.cos(w), s1 = -Math.sin(w);
        const c2 = Math.cos(2 * w), s2 = -Math.sin(2 * w);
        return [
            c[0] + c[1] * c1 + c[2] * c2,
            c[1] * s1 + c[2] * s2,
            1 + c[3] * c1 + c[4] * c2,
            c[3] * s1 + c[4] * s2,
        ];
    }

    // Complex response { re, im } of a section at f.
    function resp(c, f, fs)
    {
        const [nr, ni, dr, di] = terms(c, f, fs);
        const dd = dr * dr + di * di;
        return { re: (nr * dr + ni * di) / dd, im: (ni * dr - nr * di) / dd };
    }

    function mag(c, f, fs)
    {
        const [nr, ni, dr, di] = terms(c, f, fs);
        return Math.sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
    }

    // The side chain: a fourth-order Butterworth high-pass at the band's lower edge, a low-pass
    // at its upper edge, and the gain that passes a sine at f (or at 0.45 fs above it) at unity.
    function detector(f, w, fs)
    {
        const [lower, upper] = edges(f, w);
        const h1 = coef('highpass', lower, FOURTH_ORDER_Q1, fs);
        const h2 = coef('highpass', lower, FOURTH_ORDER_Q2, fs);
        const lp = coef('lowpass', upper, BUTTERWORTH_Q, fs);
        const fm = Math.min(f, 0.45 * fs);
        const passed = mag(h1, fm, fs) * mag(h2, fm, fs) * mag(lp, fm, fs);
        return { h1: h1, h2: h2, lp: lp, norm: 1 / Math.max(1e-6, passed) };
    }

    // The detector's gain at x in dB (silence reads about -120 dB).
    function detDb(f, w, fs, x)
    {
        const d = detector(f, w, fs);
        const v = mag(d.h1, x, fs) * mag(d.h2, x, fs) * mag(d.lp, x, fs) * d.norm;
        return DB_PER_NEPER * Math.log(v * v + 1e-12);
    }

    // Reduction in dB for a reading that many dB over the threshold: a soft knee, then dB for dB,
    // never more than the range.
    function reduce(over, range)
    {
        let a = over <= 0 ? 0 : (over < KNEE ? over * over / (2 * KNEE) : over - KNEE / 2);
        if (a > range)
            a = range;
        return a;
    }

    // Q of a band-pass whose bandwidth is w octaves.
    function bellQ(w)
    {
        const k = Math.pow(2, w);
        return Math.sqrt(k) / (k - 1);
    }

    // The Linkwitz-Riley crossover at the lower edge (each band runs through its section twice)
    // and the bell at f.
    function shaping(f, w, fs)
    {
        const lower = crossover(f, w);
        return {
            lo: coef('lowpass', lower, BUTTERWORTH_Q, fs),
            hi: coef('highpass', lower, BUTTERWORTH_Q, fs),
            bp: coef('bandpass', f, bellQ(w), fs),
        };
    }

    // Gain of the whole effect at x for a reduction of red dB in mode "wide", "split" or "bell";
    // any other mode is wideband.
    function response(mode, f, w, fs, red, x)
    {
        const g = red > 1e-4 ? Math.exp(-red * NEPERS_PER_DB) : 1;
        const sh = shaping(f, w, fs);
        if (mode === 'split')
        {
            const lo = resp(sh.lo, x, fs);
            const hi = resp(sh.hi, x, fs);
            const re = lo.re * lo.re - lo.im * lo.im + g * (hi.re * hi.re - hi.im * hi.im);
            const im = 2 * lo.re * lo.im + g * 2 * hi.re * hi.im;
            return Math.sqrt(re * re + im * im);
        }
        if (mode === 'bell')
        {
            const bp = resp(sh.bp, x, fs);
            const re = 1 - (1 - g) * bp.re;
            const im = -(1 - g) * bp.im;
            return Math.sqrt(re * re + im * im);
        }
        return g;
    }

    // Centre of spectrum band j on the logarithmic scale from 20 Hz to 20 kHz.
    function bandFreq(j)
    {
        return 20 * Math.pow(1000, (j + 0.5) / BANDS);
    }

    const MODES = [
        { key: 'wide', name: 'Wideband', about: 'Turns the whole signal down while a sibilant lasts.' },
        {
            key: 'split',
            name: 'Split band',
            about: 'Turns down only what lies above the crossover, so the body of the voice stays.'
        },
        {
            key: 'bell',
            name: 'Dynamic bell',
            about: 'Dips a bell around the frequency, leaving everything else untouched.'
        },
    ];

    return {
        BANDS: BANDS,
        edges: edges,
        crossover: crossover,
        KNEE: KNEE,
        coef: coef,
        resp: resp,
        mag: mag,
        detector: detector,
        detDb: detDb,
        reduce: reduce,
        shaping: shaping,
        response: response,
        bellQ: bellQ,
        bandFreq: bandFreq,
        MODES: MODES,
    };
}

// Derives the de-esser processor from the frame B with the arithmetic M and registers it.
function verdigoDeessWorklet(B, M)
{
    'use strict';

    const SETTINGS = [
        { k: 'mode', options: ['wide', 'split', 'bell'], def: 'split' },
        { k: 'detect', options: ['relative', 'absolute'], def: 'relative' },
        { k: 'listen', options: ['off', 'cut', 'band'], def: 'off' },
        { k: 'freq', min: 2000, max: 12000, def: 6500 },
        { k: 'width', min: 0.3, max: 3, def: 1.2 },
        { k: 'thr', min: -60, max: 0, def: -14 },
        { k: 'range', min: 0, max: 24, def: 8 },
        { k: 'rel', min: 10, max: 500, def: 60 },
        { k: 'look', min: 0, max: 10, def: 2 },
        { k: 'link', min: 0, max: 100, def: 100 },
    ];

    const DB_PER_NEPER = 4.3429448190325175;
    const NEPERS_PER_DB = 0.1151292546;

    // Places in one design: five numbers (b0, b1, b2, a1, a2) per section, then the detector's
    // gain correction.
    const H1 = 0, H2 = 5, LP = 10, LO = 15, HI = 20, BP = 25, NORM = 30, DESIGN = 31;

    // Places of the section memories [x1, x2, y1, y2] in a channel's row.
    const MH1 = 0, MH2 = 4, MLP = 8, MLO1 = 12, MLO2 = 16, MHI1 = 20, MHI2 = 24, MBP = 28, MEMORY = 32;

    function decibels(power)
    {
        return DB_PER_NEPER * Math.log(power + 1e-12);
    }

    // Values carried from one block to the next: broken, absurd or denormal-small become 0.
    function carried(v)
    {
        const a = Math.abs(v);
        return a < 1e9 && a >= 1e-20 ? v : 0;
    }

    // Direct form I: its coefficients may change under a running signal without clicks.
    function step(c, at, m, j, x)
    {
        const y = c[at] * x + c[at + 1] * m[j] + c[at + 2] * m[j + 1] - c[at + 3] * m[j + 2] - c[at + 4] * m[j + 3];
        m[j + 1] = m[j];
        m[j] = x;
        m[j + 3] = m[j + 2];
        m[j + 2] = y;
        return y;
    }

    // Running maximum over the values pushed during the last span + 1 samples. Candidates that a
    // later, larger value outranks are dropped, so each value enters and leaves the ring once.
    class Hold
    {
        constructor(size)
        {
            this.hv = new Float64Array(size);
            this.hx = new Float64Array(size);
            this.mask = size - 1;
            this.hh = 0;
            this.ht = 0;
        }

        push(value, now, span)
        {
            const hv = this.hv, hx = this.hx, mask = this.mask;
            while (this.ht !== this.hh && hv[(this.ht - 1) & mask] <= value)
                this.ht = (this.ht - 1) & mask;
            hv[this.ht] = value;
            hx[this.ht] = now;
            this.ht = (this.ht + 1) & mask;
            while (hx[this.hh] < now - span)
                this.hh = (this.hh + 1) & mask;
            return hv[this.hh];
        }
    }

    class Channel
    {
        constructor(holdSize)
        {
            this.m = new Float64Array(MEMORY);
            this.band = 0;
            this.fullS = 0;
            this.full = 0;
            this.red = 0;
            this.hold = new Hold(holdSize);
        }

        clear()
        {
            this.m.fill(0);
            this.band = 0;
            this.fullS = 0;
            this.full = 0;
            this.red = 0;
            this.hold.hh = 0;
            this.hold.ht = 0;
        }

        guard()
        {
            this.band = carried(this.band);
            this.fullS = carried(this.fullS);
            this.full = carried(this.full);
            this.red = carried(this.red);
            B.flush(this.m);
        }
    }

    class VerdigoDeess extends B.VerdigoProcessor
    {
        constructor(options)
        {
            super(options, SETTINGS);
        }

        start()
        {
            const fs = this.fs;
            const needed = Math.ceil(0.01 * fs) + 4;
            let size = 16;
            while (size < needed)
                size *= 2;
            this.hmask = size - 1;
            this.ch = [new Channel(size), new Channel(size)];
            this.now = 0;

            this.reset();

            this.init = false;
            this.designed = false;
            this.moving = false;
            this.lfUsed = -1;
            this.wUsed = -1;
            this.cWas = new Float64Array(DESIGN);
            this.cNow = new Float64Array(DESIGN);
            this.cc = new Float64Array(DESIGN);
            this.lf = 0;
            this.w = 0;
            this.thr = 0;
            this.range = 0;
            this.sp = 0;
            this.bl = 0;
            this.lc = 0;
            this.lb = 0;

            const n = fs > 60000 ? 4096 : 2048;
            this.plan = B.fftPlan(n);
            this.ring = new Float32Array(n);
            this.apos = 0;
            this.window = new Float64Array(n);
            for (let i = 0; i < n; i++)
                this.window[i] = 0.5 - 0.5 * Math.cos(6.283185307179586 * i / n);
            this.re = new Float64Array(n);
            this.im = new Float64Array(n);
            this.cum = new Float64Array(n / 2 + 2);
            this.edge = new Float64Array(M.BANDS + 1);
            for (let j = 0; j <= M.BANDS; j++)
            {
                const x = 20 * Math.pow(1000, j / 64) * n / fs + 0.5;
                this.edge[j] = Math.min(n / 2, Math.max(0.5, x));
            }
            this.spec = new Array(M.BANDS).fill(0);
            this.sinceSpec = Infinity;
        }

        reset()
        {
            for (const c of this.ch)
                c.clear();
            this.now = 0;
            this.redPeak = 0;
            this.detPeak = -120;
            this.lastL = 0;
            this.lastR = 0;
        }

        latencyFor()
        {
            return Math.round(this.p.look * this.fs / 1000);
        }

        // At most one redesign per block; after one, every number slides from the previous design.
        follow(lf, w)
        {
            if (this.designed && lf === this.lfUsed && w === this.wUsed)
            {
                this.moving = false;
                return;
            }
            const f = Math.exp(lf);
            const d = M.detector(f, w, this.fs);
            const s = M.shaping(f, w, this.fs);
            this.cWas.set(this.cNow);
            const c = this.cNow;
            c.set(d.h1, H1);
            c.set(d.h2, H2);
            c.set(d.lp, LP);
            c.set(s.lo, LO);
            c.set(s.hi, HI);
            c.set(s.bp, BP);
            c[NORM] = d.norm;
            this.lfUsed = lf;
            this.wUsed = w;
            this.moving = this.designed;
            if (!this.designed)
                this.cWas.set(c);
            this.designed = true;
        }

        // The numbers for sample i of a block of n; the last sample uses the new design exactly.
        at(i, n)
        {
            if (!this.moving || i + 1 >= n)
                return this.cNow;
            const t = (i + 1) / n;
            const cc = this.cc, was = this.cWas, now = this.cNow;
            for (let k = 0; k < DESIGN; k++)
                cc[k] = was[k] + (now[k] - was[k]) * t;
            return cc;
        }

        run(L, R, n)
        {
            const p = this.p, fs = this.fs;
            const kb = 1 - Math.exp(-n / (0.02 * fs));

            const splitTarget = p.mode === 'split' ? 1 : 0;
            const bellTarget = p.mode === 'bell' ? 1 : 0;
            const cutTarget = p.listen === 'cut' ? 1 : 0;
            const bandTarget = p.listen === 'band' ? 1 : 0;
            const bypassTarget = p.bypass ? 1 : 0;
            const lfTarget = Math.log(p.freq);

            if (!this.init)
            {
                this.init = true;
                this.lf = lfTarget;
                this.w = p.width;
                this.thr = p.thr;
                this.range = p.range;
                this.sp = splitTarget;
                this.bl = bellTarget;
                this.lc = cutTarget;
                this.lb = bandTarget;
            }

            this.lf = B.glide(this.lf, lfTarget, kb, 1e-4);
            this.w = B.glide(this.w, p.width, kb, 1e-4);
            this.follow(this.lf, this.w);

            const thr0 = this.thr, range0 = this.range, sp0 = this.sp, bl0 = this.bl, lc0 = this.lc, lb0 = this.lb;
            const thr1 = this.thr = B.glide(thr0, p.thr, kb, 1e-3);
            const range1 = this.range = B.glide(range0, p.range, kb, 1e-3);
            const sp1 = this.sp = B.glide(sp0, splitTarget, kb, 1e-4);
            const bl1 = this.bl = B.glide(bl0, bellTarget, kb, 1e-4);
            const lc1 = this.lc = B.glide(lc0, cutTarget, kb, 1e-4);
            const lb1 = this.lb = B.glide(lb0, bandTarget, kb, 1e-4);
            // The frame takes this same step after run, so the untouched signal matches its bypass.
            const byp0 = this.byp;
            const byp1 = B.glide(byp0, bypassTarget, kb, 1e-5);

            const aDet = 1 - Math.exp(-1 / (0.001 * fs));
            const aFull = 1 - Math.exp(-1 / (0.05 * fs));
            const aAtt = 1 - Math.exp(-1 / (0.0005 * fs));
            const aRel = 1 - Math.exp(-1 / (p.rel * fs / 1000));
            const link = p.link / 100;
            const relative = p.detect === 'relative';
            const span = Math.min(this.lat, this.hmask - 1);

            let peakReduction = 0, peakDetector = -120;
            const io = [L, R], dry = [this.dryL, this.dryR];
            const ch = this.ch, ring = this.ring, ringMask = ring.length - 1;
            const s = [0, 0], asked = [0, 0], g = [1, 1];

            for (let i = 0; i < n; i++)
            {
                const t = (i + 1) / n;
                const c = this.at(i, n);

                ring[this.apos] = (L[i] + R[i]) * 0.5;
                this.apos = (this.apos + 1) & ringMask;

                const thrT = thr0 + (thr1 - thr0) * t;
                const rangeT = range0 + (range1 - range0) * t;

                for (let k = 0; k < 2; k++)
                {
                    const h = ch[k], m = h.m;
                    const x = io[k][i];
                    s[k] = step(c, LP, m, MLP, step(c, H2, m, MH2, step(c, H1, m, MH1, x))) * c[NORM];
                    h.band += aDet * (s[k] * s[k] - h.band);
                    h.fullS += aDet * (x * x - h.fullS);
                    h.full = h.fullS > h.full ? h.fullS : h.full + aFull * (h.fullS - h.full);

                    let lev = decibels(2 * h.band);
                    if (relative)
                    {
                        let r = lev - decibels(2 * h.full);
                        if (r > 0)
                            r = 0;
                        if (lev < -70)
                            r = r + lev + 70;
                        lev = r;
                    }
                    if (peakDetector < lev)
                        peakDetector = lev;
                    asked[k] = M.reduce(lev - thrT, rangeT);
                }

                const most = asked[0] < asked[1] ? asked[1] : asked[0];
                asked[0] += link * (most - asked[0]);
                asked[1] += link * (most - asked[1]);

                if (span > 0)
                {
                    this.now += 1;
                    asked[0] = ch[0].hold.push(asked[0], this.now, span);
                    asked[1] = ch[1].hold.push(asked[1], this.now, span);
                }

                for (let k = 0; k < 2; k++)
                {
                    const h = ch[k];
                    h.red += (asked[k] - h.red) * (asked[k] > h.red ? aAtt : aRel);
                    g[k] = h.red > 1e-4 ? Math.exp(-h.red * NEPERS_PER_DB) : 1;
                    if (peakReduction < h.red)
                        peakReduction = h.red;
                }

                const spT = sp0 + (sp1 - sp0) * t;
                const blT = bl0 + (bl1 - bl0) * t;
                const lcT = lc0 + (lc1 - lc0) * t;
                const lbT = lb0 + (lb1 - lb0) * t;
                const bypT = byp0 + (byp1 - byp0) * t;
                const wd = 1 - spT - blT;

                for (let k = 0; k < 2; k++)
                {
                    const m = ch[k].m;
                    const x = dry[k][i];
                    const low = step(c, LO, m, MLO2, step(c, LO, m, MLO1, x));
                    const high = step(c, HI, m, MHI2, step(c, HI, m, MHI1, x));
                    const bell = step(c, BP, m, MBP, x);

                    const ref = x + spT * (low + high - x);
                    const out = wd * x * g[k] + spT * (low + g[k] * high) + blT * (x - (1 - g[k]) * bell);
                    const fin = out + lcT * (ref - 2 * out) + lbT * (s[k] - out);
                    const dref = ref + (lcT + lbT) * (fin - ref);
                    dry[k][i] = dref + bypT * (x - dref);
                    io[k][i] = fin;
                }
            }

            if (this.moving)
                this.cWas.set(this.cNow);
            this.moving = false;

            if (span === 0)
            {
                ch[0].hold.hh = ch[0].hold.ht = 0;
                ch[1].hold.hh = ch[1].hold.ht = 0;
                this.now = 0;
            }

            ch[0].guard();
            ch[1].guard();

            if (peakReduction > this.redPeak)
                this.redPeak = Math.fround(peakReduction);
            if (peakDetector > this.detPeak)
                this.detPeak = Math.fround(peakDetector);
            this.lastL = Math.fround(ch[0].red);
            this.lastR = Math.fround(ch[1].red);
            this.sinceSpec += n;
        }

        report(r)
        {
            r.reduction = this.redPeak;
            r.redL = this.lastL;
            r.redR = this.lastR;
            r.det = this.detPeak;
            this.redPeak = 0;
            this.detPeak = -120;
            if (this.sinceSpec >= this.fs / 60)
            {
                this.analyse();
                this.sinceSpec = 0;
            }
            r.spec = this.spec;
        }

        // The windowed transform of the latest input, gathered into logarithmic bands.
        analyse()
        {
            const n = this.plan.n, ring = this.ring, win = this.window, re = this.re, im = this.im;
            const pos = this.apos;
            for (let i = 0; i < n; i++)
            {
                re[i] = ring[(pos + i) & (n - 1)] * win[i];
                im[i] = 0;
            }
            B.fft(re, im, this.plan);

            const half = n / 2, cum = this.cum;
            const scale = 16 / (1.5 * n * n);
            cum[0] = 0;
            cum[1] = 0;
            for (let b = 1; b < half; b++)
                cum[b + 1] = cum[b] + (re[b] * re[b] + im[b] * im[b]) * scale;
            cum[half + 1] = cum[half];

            const below = (x) => {
                const i0 = Math.floor(x);
                return cum[i0] + (x - i0) * (cum[i0 + 1] - cum[i0]);
            };
            const spec = new Array(M.BANDS);
            for (let j = 0; j < M.BANDS; j++)
            {
                const v = below(this.edge[j + 1]) - below(this.edge[j]);
                spec[j] = v > 0 ? Math.fround(v) : 0;
            }
            this.spec = spec;
        }
    }

    registerProcessor('verdigo-deess', VerdigoDeess);
    return VerdigoDeess;
}
