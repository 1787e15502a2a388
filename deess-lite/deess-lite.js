// The de-esser Lite face: three knobs, three meters, and a reed marsh at the edge of a dark wood
// drawn from the engine's own reports.
window.DeessLite = (function() {
    'use strict';

    const M = verdigoDeessMath();
    const BANDS = M.BANDS;
    const WIDTH = 1.2; // the Lite's fixed detection width, in octaves
    const HOLD_MS = 300;
    const TAU = Math.PI * 2;
    const MINUS = '\u2212';

    function clamp(x, lo, hi)
    {
        return x < lo ? lo : x > hi ? hi : x;
    }

    function finite(x)
    {
        return typeof x === 'number' && Number.isFinite(x);
    }

    function toward(value, target, dt, rate)
    {
        return value + (target - value) * Math.min(1, dt * rate);
    }

    function smoothstep(a, b, x)
    {
        const s = clamp((x - a) / (b - a), 0, 1);
        return s * s * (3 - 2 * s);
    }

    function fmtKhz(v)
    {
        if (v >= 10000)
            return (Math.round(v / 100) / 10).toFixed(1) + ' kHz';
        return (Math.round(v / 10) / 100).toFixed(2) + ' kHz';
    }

    function fmtDb(v)
    {
        return Math.abs(v) < 0.05 ? '0.0 dB' : (Math.round(v * 10) / 10).toFixed(1) + ' dB';
    }

    const params = [
        { id: 'freq', label: 'Frequency', min: 2000, max: 12000, def: 6500, unit: 'Hz', log: true, fmt: fmtKhz },
        { id: 'thr', label: 'Threshold', min: -60, max: 0, def: -14, unit: 'dB', fmt: fmtDb },
        { id: 'range', label: 'Range', min: 0, max: 24, def: 8, unit: 'dB', fmt: fmtDb },
    ];

    // ---- Reports: gathered as they arrive, handed over at the next frame ---------------------------

    const live = {
        playing: false,
        red: 0,
        redL: 0,
        redR: 0,
        det: -120,
        inPk: 0,
        outPk: 0,
        spec: new Float64Array(BANDS).fill(-100),
        fresh: false,
        at: -Infinity,
    };
    const cur = { red: 0, redL: 0, redR: 0, det: -120, inPk: 0, outPk: 0, spec: new Float64Array(BANDS).fill(-100) };

    function take(d)
    {
        if (finite(d.reduction) && d.reduction > live.red)
            live.red = d.reduction;
        if (finite(d.redL))
            live.redL = d.redL;
        if (finite(d.redR))
            live.redR = d.redR;
        if (finite(d.det) && d.det > live.det)
            live.det = d.det;
        const inPk = finite(d.inPk) ? d.inPk : 0;
        const outPk = finite(d.outPk) ? d.outPk : 0;
        if (inPk > live.inPk)
            live.inPk = inPk;
        if (outPk > live.outPk)
            live.outPk = outPk;
        const spec = d.spec;
        if (Array.isArray(spec) && spec.length === BANDS)
        {
            for (let j = 0; j < BANDS; j++)
            {
                if (!finite(spec[j]))
                    continue;
                const db = clamp(10 * Math.log10(spec[j] + 1e-12), -100, 6);
                if (db > live.spec[j])
                    live.spec[j] = db;
            }
        }
        live.fresh = true;
        live.at = performance.now();
    }

    // Reports come 30 to 90 times a second and frames about 60: the latest is held between
    // reports and let go when they stop.
    function hold(now)
    {
        if (live.fresh)
        {
            cur.red = live.red;
            cur.redL = live.redL;
            cur.redR = live.redR;
            cur.det = live.det;
            cur.inPk = live.inPk;
            cur.outPk = live.outPk;
            cur.spec.set(live.spec);
            live.fresh = false;
            live.red = 0;
            live.det = -120;
            live.inPk = 0;
            live.outPk = 0;
            live.spec.fill(-100);
        }
        else if (now - live.at > HOLD_MS)
        {
            cur.red = 0;
            cur.redL = 0;
            cur.redR = 0;
            cur.det = -120;
            cur.inPk = 0;
            cur.outPk = 0;
            cur.spec.fill(-100);
        }
    }

    // ---- Chassis, preview and meters ---------------------------------------------------------------

    let preview = null;
    let previewReady = false;

    function sendSettings()
    {
        if (!preview || !previewReady)
            return;
        const v = ui.v;
        preview.post({
            type: 'state',
            state: {
                mode: 'split',
                detect: 'relative',
                listen: 'off',
                freq: v.freq,
                thr: v.thr,
                range: v.range,
                width: WIDTH,
                rel: 60,
                look: 2,
                link: 100,
                mix: 100,
                out: 0,
                bypass: v.bypass > 0.5,
            },
        });
    }

    function onState(d)
    {
        const x = d.x;
        live.playing = x !== null && typeof x === 'object' && x.live === true;
        if (live.playing && x.type === 'meter')
        {
            take(x);
            reported();
        }
    }

    // ---- Pacing: how often a frame is drawn ----------------------------------------------------------
    //
    // In a browser the face draws at every animation frame. In the plug-in's web view on Linux
    // (WebKitGTK, drawing in software) every frame shown is paid for in painting and in handing the
    // picture over, so there frames are paced by what moves: 30 a second while anything shows a
    // change, 10 a second at rest (only the reeds' rest sway, the mist and the ripples move then),
    // and one at once when something starts to show. Between paced frames no animation frame is
    // asked for: a timer asks for the next one.

    const PACED =
        QWLite.HOST && !!(window.webkit && window.webkit.messageHandlers) && /Linux/.test(navigator.userAgent);
    const MOVING_MS = 1000 / 30;
    const REST_MS = 100;
    const METER_PX = 110; // a meter's height, over which its share is shown
    // The wind is 0 at or below this band level; above it a reed moves.
    const STILL_DB = -66;

    const pace = {
        everyFrame: !PACED,
        rest: false,
        asked: false,
        timer: 0,
        last: NaN,     // when the last frame was drawn
        lead: 8,       // how long an animation frame takes to come once asked for, smoothed, in ms
        askedAt: NaN,  // when the timer asked
        urgent: false, // the frame asked for is wanted at once
        // What the page drew, for tests and benchmarks: frames, those wanted at once, the longest
        // time between two, and how long it stood at rest.
        count: 0,
        atOnce: 0,
        longest: 0,
        restMs: 0,
        from: performance.now(),
    };
    let testing = null; // set by sceneTest: the test moves and draws the scene itself

    function askFrame()
    {
        if (pace.asked || testing)
            return;
        if (pace.timer)
            clearTimeout(pace.timer);
        pace.timer = 0;
        pace.asked = true;
        requestAnimationFrame(frame);
    }

    // Something the user or the host did, or the canvas cleared: a frame now, whatever the tier.
    function frameNow()
    {
        pace.askedAt = NaN;
        pace.urgent = true;
        askFrame();
    }

    function timerFired()
    {
        pace.timer = 0;
        pace.askedAt = performance.now();
        askFrame();
    }

    function nextFrame(now)
    {
        if (testing)
            return;
        if (pace.everyFrame)
        {
            askFrame();
            return;
        }
        if (pace.asked || pace.timer || document.hidden)
            return;
        // Asked for ahead of time by as long as an animation frame takes to come.
        const due = now + (pace.rest ? REST_MS : MOVING_MS) - pace.lead;
        pace.timer = setTimeout(timerFired, Math.max(0, due - performance.now()));
    }

    // Keeps the count of drawn frames, the tier the frame leaves, and how long a frame took to come
    // after the timer asked for it.
    function counted(now, still)
    {
        if (isFinite(pace.last))
        {
            const gap = now - pace.last;
            pace.longest = Math.max(pace.longest, gap);
            if (pace.rest)
                pace.restMs += gap;
        }
        if (isFinite(pace.askedAt))
            pace.lead += (clamp(now - pace.askedAt, 0, 20) - pace.lead) * 0.2;
        pace.askedAt = NaN;
        pace.last = now;
        pace.count++;
        if (pace.urgent)
            pace.atOnce++;
        pace.urgent = false;
        pace.rest = still;
    }

    // At rest what shows has stopped changing: no band lifts a reed, the Hush reads 0.0, no whisper
    // flies or is due, the listening light stands, no knob moved, and every reed stands where the
    // rest sway puts it. (The meters are checked as they move.)
    const knobs = { freq: NaN, thr: NaN, range: NaN, bypass: NaN, light: NaN };

    function standsStill()
    {
        let still = scene.alive === 0 && scene.rate === 0 && scene.red <= 0.05 && scene.unsettled < 0.01;
        for (let j = 0; still && j < BANDS; j++)
            still = scene.spec[j] <= STILL_DB;
        const light = smoothstep(-12, 6, scene.over);
        const v = ui.v;
        if (knobs.freq !== v.freq || knobs.thr !== v.thr || knobs.range !== v.range || knobs.bypass !== v.bypass
            || Math.abs(knobs.light - light) > 1e-3)
            still = false;
        knobs.freq = v.freq;
        knobs.thr = v.thr;
        knobs.range = v.range;
        knobs.bypass = v.bypass;
        knobs.light = light;
        return still;
    }

    // Whether what has been gathered since the last frame would show: a band that lifts a reed, a
    // reduction the Hush shows, a detector level that lights the light, or a peak a meter shows.
    function gatheredShows()
    {
        for (let j = 0; j < BANDS; j++)
        {
            if (live.spec[j] > STILL_DB)
                return true;
        }
        return Math.max(live.red, (live.redL + live.redR) / 2) > 0.05 || live.det - ui.v.thr > -12
            || (clamp(levelShare(live.inPk), 0, 1) - shown.in) * METER_PX >= 0.5
            || (clamp(levelShare(live.outPk), 0, 1) - shown.out) * METER_PX >= 0.5;
    }

    // The first report after rest that shows brings a frame at once.
    function reported()
    {
        if (pace.rest && live.playing && gatheredShows())
            frameNow();
    }

    const ui = QWLite.init({
        id: 'deess-lite',
        name: 'Deess',
        tagline: 'De-esser \u00B7 Lite',
        full: 'Verdigo Deess: three reduce modes, width, release, lookahead, listen, presets',
        params: params,
        onChange: function() {
            sendSettings();
            frameNow();
        },
        onState: onState,
    });

    function playing()
    {
        return ui.HOST ? live.playing : !!(preview && preview.playing);
    }

    function bypassed()
    {
        return ui.v.bypass > 0.5;
    }

    const meterIn = document.getElementById('mIn');
    const meterRed = document.getElementById('mRed');
    const meterOut = document.getElementById('mOut');
    const meters = { in : 0, red: 0, out: 0 };
    // The shares the bars showed at the last drawn frame.
    const shown = { in : 0, red: 0, out: 0 };
    // Drawing at every animation frame, a bar that moves repaints the plate with the scene, the
    // knobs between the meters included, at nearly the cost of the scene itself: the bars move at
    // most at every other frame then (30 times a second at 60), their ballistics still at every
    // frame, and a move after a still frame shows at once. Paced frames show every move.
    let metersMoved = false;

    function levelShare(m)
    {
        return ((m > 1e-6 ? 20 * Math.log10(m) : -120) + 48) / 48;
    }

    // Moves the meters on by dt; says whether a bar's height changed by half a pixel or more.
    function drawMeters(dt)
    {
        const peakFall = Math.exp(-dt / 0.35);
        meters.in = Math.max(cur.inPk, meters.in * peakFall);
        meters.out = Math.max(cur.outPk, meters.out * peakFall);
        meters.red = Math.max(cur.red, meters.red * Math.exp(-dt / 0.2));
        const inShare = clamp(levelShare(meters.in), 0, 1);
        const outShare = clamp(levelShare(meters.out), 0, 1);
        const hushShare = clamp(meters.red / 24, 0, 1);
        const moved =
            Math.max(Math.abs(inShare - shown.in), Math.abs(outShare - shown.out), Math.abs(hushShare - shown.red))
                * METER_PX
            >= 0.5;
        shown.in = inShare;
        shown.out = outShare;
        shown.red = hushShare;
        if (!pace.everyFrame)
        {
            if (!barsDue)
                setTimeout(writeBars, 0);
            barsDue = true;
            return moved;
        }
        if (metersMoved)
        {
            metersMoved = false;
            return moved;
        }
        metersMoved = writeBars();
        return moved;
    }

    // Paced, the bars are written just after the frame's scene, in a task of their own: the web
    // view then hands them over in an update apart from the scene's, three small rectangles,
    // where in the same update they would make it repaint the whole rectangle around both, the
    // plate with its knobs included.
    let barsDue = false;

    function writeBars()
    {
        barsDue = false;
        const inMoved = ui.meter(meterIn, shown.in);
        const outMoved = ui.meter(meterOut, shown.out);
        const hushMoved = ui.meter(meterRed, shown.red);
        return inMoved || outMoved || hushMoved;
    }

    // ---- The preview's voice: vowels on a low hum, with an "s" and a "sh" in every phrase ----------

    const SIBILANTS = [
        { start: 0.55, length: 0.18, centre: 7200 },
        { start: 1.35, length: 0.14, centre: 5600 },
        { start: 2.15, length: 0.22, centre: 7600 },
        { start: 3.05, length: 0.12, centre: 4800 },
        { start: 3.9, length: 0.2, centre: 8200 },
    ];

    // Each hiss is white noise through two band-pass stages (state-variable filters with damping
    // 0.25) at its centre: one stage leaves too much hiss outside half an octave of the centre, and
    // with two a gain loud enough to hear keeps the voice under -1 dBFS at every rate.
    const SIBILANCE_DAMPING = 0.25;
    const SIBILANCE_GAIN = 0.027;
    // The filter's gain climbs as the centre nears the rate, so low rates hiss lower instead.
    const HIGHEST_CENTRE = 0.2;

    // The same arithmetic, in the same order, as the renderer's demo voice, so the two agree.
    function voice(context)
    {
        const rate = context.sampleRate;
        const n = Math.round(4.8 * rate);
        const buffer = context.createBuffer(2, n, rate);
        const left = buffer.getChannelData(0);
        const right = buffer.getChannelData(1);
        const amp = new Float64Array(15);
        for (let h = 1; h <= 14; h++)
            amp[h] = (h === 3 || h === 5 ? 0.6 : 0.32) / h;
        let seed = 99;
        let phase = 0; // in cycles, wrapped, so that it stays exact however long the voice
        let lp = 0;
        let band1 = 0;
        let low1 = 0;
        let band2 = 0;
        let low2 = 0;
        for (let i = 0; i < n; i++)
        {
            const t = i / rate;
            const w = t % 1.2;
            const env = smoothstep(0.02, 0.12, w) * (1 - smoothstep(0.85, 1.1, w));
            let vowel = 0;
            for (let h = 1; h <= 14; h++)
                vowel += amp[h] * Math.sin(TAU * h * phase);
            vowel *= env * 0.42;
            phase += (150 + 18 * Math.sin(TAU * 0.7 * t)) / rate;
            phase -= Math.floor(phase);

            // The product is kept to 32 bits: the generator only keeps its low 31.
            seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff;
            const noise = seed / 0x3fffffff - 1;
            lp += 0.18 * (noise - lp);
            let sib = 0;
            for (let k = 0; k < SIBILANTS.length; k++)
            {
                const s = SIBILANTS[k];
                if (t < s.start || t >= s.start + s.length)
                    continue;
                const g = 2 * Math.sin(Math.PI * Math.min(s.centre, HIGHEST_CENTRE * rate) / rate);
                const u = Math.sin(Math.PI * (t - s.start) / s.length);
                band1 += g * (noise - low1 - SIBILANCE_DAMPING * band1);
                low1 += g * band1;
                band2 += g * (band1 - low2 - SIBILANCE_DAMPING * band2);
                low2 += g * band2;
                sib += band2 * SIBILANCE_GAIN * u * u + (noise - lp) * 0.12 * u;
            }
            left[i] = vowel + sib;
            right[i] = 0.96 * vowel + 0.94 * sib;
        }
        return { main: buffer };
    }

    function buildPreview()
    {
        const foot = document.querySelector('.liteFoot');
        const box = document.createElement('div');
        box.className = 'litePrev';
        box.innerHTML = '<select id="source" aria-label="Sound to play">' +
            '<option value="voice">Whisper (voice)</option>' +
            '<option value="loop">Drum loop</option>' +
            '<option value="pink">Pink noise</option>' +
            '<option value="file">Audio file\u2026</option>' +
            '<option value="input">Live input</option>' +
            '</select>' +
            '<button id="play" class="liteBtn" type="button">Play</button>' +
            '<label class="mon">Monitor <input id="monitor" type="range" min="-60" max="0" step="1" value="-8"' +
            ' aria-label="Monitor level"></label>' +
            '<input id="audioFile" type="file" accept="audio/*" hidden>';
        const status = document.getElementById('liteStatus');
        foot.insertBefore(box, foot.firstChild);
        box.appendChild(status);

        const code = verdigoWorkletBase.toString() + '\n' + verdigoDeessMath.toString() + '\n'
            + verdigoDeessWorklet.toString() + '\n' +
            'verdigoDeessWorklet(verdigoWorkletBase(), verdigoDeessMath());\n';
        preview = Verdigo.preview({
            code: code,
            name: 'verdigo-deess',
            els: {
                source: document.getElementById('source'),
                play: document.getElementById('play'),
                monitor: document.getElementById('monitor'),
                status: status,
                file: document.getElementById('audioFile'),
            },
            onMessage: function(d) {
                if (d && d.type === 'meter')
                    take(d);
            },
            onReady: function() {
                previewReady = true;
                sendSettings();
            },
            custom: { voice: voice },
        });
        if (new URLSearchParams(location.search).has('autoplay'))
            preview.start();
    }

    // ---- The marsh: its geometry and its seeded build -----------------------------------------------

    const canvas = document.getElementById('scene');
    const ctx = canvas.getContext('2d');
    const app = document.getElementById('app');

    const ROWS = [
        { count: 34, line: 44, low: 92, high: 150, tone: 0.35, thick: 1.5 },
        { count: 30, line: 36, low: 112, high: 182, tone: 0.65, thick: 2 },
        { count: 22, line: 28, low: 130, high: 206, tone: 1, thick: 2.5 },
    ];
    const MIST = [
        { at: 0.38, thick: 22, speed: 9, alpha: 0.05, start: 0.1 },
        { at: 0.55, thick: 34, speed: 5, alpha: 0.065, start: 0.62 },
        { at: 0.72, thick: 16, speed: 14, alpha: 0.035, start: 0.35 },
        { at: 0.89, thick: 28, speed: 7, alpha: 0.045, start: 0.86 },
    ];
    const SCALE = [1, 2, 4, 8, 16];
    const LN16 = Math.log(16);
    const MAX_WHISPERS = 60;

    const marsh = { W: 0, H: 0, density: 1, horizon: 0, water: 0, trees: [], ridge: [], reeds: [] };
    const look = {}; // what only changes with the size, made once so that a frame allocates nothing
    const band = { freq: NaN, W: NaN, x: 0, cross: 0, radius: 0 };

    function xOf(f)
    {
        return 34 + (marsh.W - 68) * Math.log(f / 1000) / LN16;
    }

    function fOf(x)
    {
        return 1000 * Math.exp((x - 34) * LN16 / (marsh.W - 68));
    }

    function build()
    {
        const W = marsh.W;
        const H = marsh.H;
        let s = 4242;
        function r()
        {
            s = s * 16807 % 2147483647;
            return s / 2147483647;
        }

        const trees = [];
        for (let x = -10; x < W + 10;)
        {
            const width = 5 + 9 * r();
            const lean = (r() - 0.5) * 0.05;
            const tone = r();
            trees.push({ x: x, width: width, lean: lean, tone: tone });
            x += width + 10 + 34 * r();
        }

        const ridge = [];
        for (let i = 0; i < 49; i++)
        {
            const a = r();
            ridge.push(0.5 + 0.5 * Math.sin(0.9 * i + 2.2 * a) * r());
        }

        const reeds = [];
        for (const row of ROWS)
        {
            for (let i = 0; i < row.count; i++)
            {
                const one = { tone: row.tone };
                one.x = 40 + (W - 80) * (i + 0.15 + 0.7 * r()) / row.count;
                one.base = H - row.line + (r() - 0.5) * 4;
                one.height = row.low + r() * (row.high - row.low);
                one.thick = row.thick * (0.85 + 0.3 * r());
                one.cattail = r() < 0.55;
                one.phase = 6.28 * r();
                one.rate = 0.6 + 0.5 * r();
                one.leaf = r() < 0.7;
                one.side = one.leaf ? (r() < 0.5 ? -1 : 1) : 0;
                one.leafHeight = 0.18 + 0.22 * r();
                reeds.push(dressReed(one));
            }
        }

        marsh.trees = trees;
        marsh.ridge = ridge;
        marsh.reeds = reeds;
        dress();
    }

    function rgba(m, r, g, b, a)
    {
        return 'rgba(' + Math.round(r * m) + ',' + Math.round(g * m) + ',' + Math.round(b * m) + ',' + a + ')';
    }

    function dressReed(r)
    {
        r.f = fOf(r.x);
        const j = clamp(Math.log(r.f / 20) / Math.log(1000) * BANDS - 0.5, 0, BANDS - 1);
        r.j0 = Math.floor(j);
        r.j1 = Math.min(BANDS - 1, r.j0 + 1);
        r.frac = j - r.j0;
        r.leafAt = Math.round(r.leafHeight * 10);
        r.bend = 0.05;
        r.wind = 0;
        const c = Math.round(36 + 40 * r.tone);
        r.stem = rgba(1, c - 6, c + 10, c - 14, 1);
        r.leafColour = rgba(1, c - 4, c + 14, c - 16, 0.92);
        r.plumeLength = 20 + 0.06 * r.height;
        r.plumeWidth = 3.2 + 1.6 * r.tone;
        // Heads are drawn turned into their own frame: the spike and the plume lie along its x axis.
        if (r.cattail)
        {
            const m = 0.45 + 0.55 * r.tone;
            r.head = ctx.createLinearGradient(0, -1.5 * r.thick, 0, 1.5 * r.thick);
            r.head.addColorStop(0, rgba(m, 70, 46, 26, 1));
            r.head.addColorStop(0.45, rgba(m, 150, 104, 58, 1));
            r.head.addColorStop(1, rgba(m, 52, 34, 20, 1));
        }
        else
        {
            const m = 0.5 + 0.5 * r.tone;
            r.head = ctx.createLinearGradient(0, 0, r.plumeLength, 0);
            r.head.addColorStop(0, rgba(m, 150, 136, 104, 0.85));
            r.head.addColorStop(1, rgba(m, 214, 200, 160, 0.25 + 0.3 * r.tone));
        }
        return r;
    }

    function dress()
    {
        const W = marsh.W;
        const H = marsh.H;
        const horizon = marsh.horizon;
        const water = marsh.water;

        const sky = ctx.createLinearGradient(0, 0, 0, H);
        sky.addColorStop(0, '#08120e');
        sky.addColorStop(0.3, '#132219');
        sky.addColorStop(0.5, '#33473a');
        sky.addColorStop(0.58, '#4a5f4c');
        sky.addColorStop(0.7, '#1a2620');
        sky.addColorStop(1, '#0a110d');
        look.sky = sky;

        // Unit glows, placed and sized by the transform and brightened by the global alpha.
        const light = ctx.createRadialGradient(0, 0, 0, 0, 0, 1);
        light.addColorStop(0, 'rgba(214,232,206,1)');
        light.addColorStop(0.5, 'rgba(190,214,186,' + 0.7 / 1.6 + ')');
        light.addColorStop(1, 'rgba(190,214,186,0)');
        look.light = light;

        const mist = ctx.createRadialGradient(0, 0, 0, 0, 0, 1);
        mist.addColorStop(0, 'rgba(200,220,198,1)');
        mist.addColorStop(1, 'rgba(200,220,198,0)');
        look.mist = mist;

        const canopy = ctx.createLinearGradient(0, 0, 0, horizon);
        canopy.addColorStop(0, 'rgba(5,10,8,0.94)');
        canopy.addColorStop(0.4, 'rgba(6,12,9,0.45)');
        canopy.addColorStop(1, 'rgba(6,12,9,0)');
        look.canopy = canopy;
        look.trees = marsh.trees.map(function(t) {
            return rgba(1, 8 + 8 * t.tone, 16 + 10 * t.tone, 13 + 8 * t.tone, 0.55 + 0.35 * t.tone);
        });

        const ridge = new Path2D();
        ridge.moveTo(0, H);
        for (let i = 0; i < 49; i++)
            ridge.lineTo(W * i / 48, horizon + 8 - 16 * marsh.ridge[i]);
        ridge.lineTo(W, H);
        ridge.closePath();
        look.ridge = ridge;

        const deep = ctx.createLinearGradient(0, water, 0, H);
        deep.addColorStop(0, '#24342b');
        deep.addColorStop(0.35, '#121c16');
        deep.addColorStop(1, '#070b09');
        look.water = deep;

        const edge = 0.05 * W;
        const left = ctx.createLinearGradient(0, 0, edge, 0);
        left.addColorStop(0, 'rgba(4,7,5,0.85)');
        left.addColorStop(1, 'rgba(4,7,5,0)');
        const right = ctx.createLinearGradient(W, 0, W - edge, 0);
        right.addColorStop(0, 'rgba(4,7,5,0.85)');
        right.addColorStop(1, 'rgba(4,7,5,0)');
        const bottom = ctx.createLinearGradient(0, H - 26, 0, H);
        bottom.addColorStop(0, 'rgba(4,7,5,0)');
        bottom.addColorStop(1, 'rgba(4,7,5,0.7)');
        look.vignette = { left: left, right: right, bottom: bottom, edge: edge };

        look.scale = SCALE.map(function(k) {
            return { text: k + 'k', x: clamp(xOf(k * 1000), 38, W - 38) };
        });
        band.W = NaN;
        paintLayers();
    }

    // The canvas is given its box's size in pixels of its own rather than filling the box by its
    // share: sized by its box, the web view lays it out again whenever it lays out the whole face
    // (as it does when two meters' bars change at once), and a canvas laid out again is repainted
    // whole, the plate below it with it.
    function measure()
    {
        const box = canvas.parentElement;
        const W = box.clientWidth;
        const H = box.clientHeight;
        canvas.style.width = W + 'px';
        canvas.style.height = H + 'px';
        const zoom = parseFloat(getComputedStyle(app).zoom);
        const density = Math.min(2.5, (window.devicePixelRatio || 1) * (zoom > 0 ? zoom : 1));
        canvas.width = Math.round(W * density);
        canvas.height = Math.round(H * density);
        marsh.W = W;
        marsh.H = H;
        marsh.density = density;
        marsh.horizon = 0.56 * H;
        marsh.water = H - 52;
        if (W > 0 && H > 0)
            build();
    }

    // The listening light and the crossover follow the frequency knob.
    function placeBand()
    {
        const f = ui.v.freq;
        if (f === band.freq && marsh.W === band.W)
            return;
        const edges = M.edges(f, WIDTH);
        band.freq = f;
        band.W = marsh.W;
        band.x = xOf(f);
        band.cross = xOf(Math.max(1000, M.crossover(f, WIDTH)));
        band.radius = Math.max(60, 0.9 * (xOf(Math.min(edges[1], 16000)) - xOf(edges[0])));
    }

    // ---- The scene's own state, moved on at each frame ----------------------------------------------

    const whispers = [];
    for (let i = 0; i < MAX_WHISPERS; i++)
        whispers.push({ alive: false, x: 0, y: 0, length: 0, speed: 0, age: 0, phase: 0 });

    const scene = {
        spec: new Float64Array(BANDS).fill(-100),
        red: 0,
        over: -40,
        energy: 0,
        clock: 0,
        rate: 0,      // whispers a second
        unsettled: 0, // the largest distance of a reed's bend from where the wind puts it
        count: 0,
        alive: 0,
        started: 0,
        whispers: whispers,
    };

    function startWhisper()
    {
        for (const w of whispers)
        {
            if (w.alive)
                continue;
            w.alive = true;
            const random = testing ? testing.random : Math.random;
            w.x = marsh.W + 40 + 80 * random();
            w.y = 90 + (marsh.water - 30 - 90) * random();
            w.length = 70 + 110 * random();
            w.speed = 240 + 200 * random();
            w.age = 0;
            w.phase = TAU * random();
            scene.alive++;
            scene.started++;
            return;
        }
    }

    function move(dt)
    {
        const on = playing();
        scene.clock += dt;

        const spec = scene.spec;
        // Rising, a band goes halfway at each frame of 60 a second, whatever the frame rate.
        const rising = Math.pow(2, -60 * dt);
        let loudest = -100;
        for (let j = 0; j < BANDS; j++)
        {
            const target = on ? cur.spec[j] : -100;
            spec[j] = target > spec[j] ? target - (target - spec[j]) * rising : toward(spec[j], target, dt, 3);
            if (spec[j] > loudest)
                loudest = spec[j];
        }

        const red = on && !bypassed() ? Math.max(cur.red, (cur.redL + cur.redR) / 2) : 0;
        scene.red = toward(scene.red, red, dt, red > scene.red ? 18 : 4);
        const over = on ? cur.det - ui.v.thr : -40;
        scene.over = toward(scene.over, over, dt, over > scene.over ? 20 : 5);
        scene.energy = toward(scene.energy, clamp((loudest + 70) / 60, 0, 1), dt, 4);

        const settled = Math.pow(10, -scene.red / 20);
        const t = scene.clock;
        let unsettled = 0;
        for (const r of marsh.reeds)
        {
            const level = spec[r.j0] + (spec[r.j1] - spec[r.j0]) * r.frac;
            const wind = clamp((level + 66) / 52, 0, 1);
            const settle = r.x >= band.cross ? settled : 1;
            const push = wind * wind * settle;
            const sway = Math.sin(t * r.rate * (1 + 2.4 * push) + r.phase) * (0.02 + 0.07 * push);
            const bend = 0.05 + 0.95 * push + sway;
            r.bend = toward(r.bend, bend, dt, 6);
            r.wind = wind * settle;
            unsettled = Math.max(unsettled, Math.abs(bend - r.bend));
        }
        scene.unsettled = unsettled;

        scene.rate = on ? clamp((scene.over + 4) / 16, 0, 1) * 34 : 0;
        scene.count += scene.rate * dt;
        while (scene.count >= 1 && scene.alive < MAX_WHISPERS)
        {
            startWhisper();
            scene.count -= 1;
        }
        scene.count = Math.min(scene.count, 1);
        for (const w of whispers)
        {
            if (!w.alive)
                continue;
            w.x -= w.speed * dt;
            w.age += dt;
            if (w.x + w.length < -10 || w.age >= 3)
            {
                w.alive = false;
                scene.alive--;
            }
        }
    }

    // ---- Drawing, back to front ---------------------------------------------------------------------
    //
    // Every drawing step takes the context it draws into, so that the parts that never move between
    // two builds of the marsh (the sky, the far wood, the ridge with the still water, and the
    // vignette with the fixed words) are painted once into layers of their own, while the parts
    // that move are drawn at every frame between them, in the same order. `drawStraight` draws a
    // whole frame without the layers: the reference the layered frame is checked against.

    const px = new Float64Array(11);
    const py = new Float64Array(11);
    const hushFills = new Map(); // by depth in hundredths, laid over a unit height
    const words = { hushKey: NaN, hush: '', whisperKey: NaN, whisper: '' };
    const layers = {
        sky: null,
        wood: null,
        ground: null,
        frame: null,
        backRows: 0,
        groundRow: 0,
        frameRects: [],
        // The sky with the listening light at its dimmest and at its brightest, by the light's place.
        lit: [{ canvas: null, freq: NaN }, { canvas: null, freq: NaN }],
    };

    function hushFill(depth)
    {
        const key = Math.round(depth * 100);
        let g = hushFills.get(key);
        if (!g)
        {
            const d = key / 100;
            g = ctx.createLinearGradient(0, 0, 0, 1);
            g.addColorStop(0, 'rgba(201,193,230,0)');
            g.addColorStop(0.55, 'rgba(201,193,230,' + (0.16 * d + 0.04) + ')');
            g.addColorStop(1, 'rgba(201,193,230,' + 0.08 * d + ')');
            hushFills.set(key, g);
        }
        return g;
    }

    function plain(g, d)
    {
        g.setTransform(d, 0, 0, d, 0, 0);
        g.globalAlpha = 1;
    }

    function turn(g, d, x, y, angle)
    {
        const c = Math.cos(angle) * d;
        const s = Math.sin(angle) * d;
        g.setTransform(c, s, -s, c, x * d, y * d);
    }

    // ---- The parts that stand still

    function paintSky(g, W, H)
    {
        g.fillStyle = look.sky;
        g.fillRect(0, 0, W, H);
    }

    function paintWood(g, W, H)
    {
        const foot = marsh.horizon + 18;
        marsh.trees.forEach(function(t, i) {
            const top = t.x + t.width / 2 + t.lean * H;
            const half = t.width * 0.3 / 2;
            g.fillStyle = look.trees[i];
            g.beginPath();
            g.moveTo(t.x, foot);
            g.lineTo(t.x + t.width, foot);
            g.lineTo(top + half, 0);
            g.lineTo(top - half, 0);
            g.closePath();
            g.fill();
        });
        g.fillStyle = look.canopy;
        g.fillRect(0, 0, W, marsh.horizon);
    }

    function paintGround(g, W, H)
    {
        g.fillStyle = '#0d1611';
        g.fill(look.ridge);
        g.fillStyle = look.water;
        g.fillRect(0, marsh.water, W, H - marsh.water);
    }

    const CAPTION_HUSH = spaced('Hush');
    const CAPTION_WHISPER = spaced('Whisper');

    // The vignette, then the words that never change: the frequency scale and the captions.
    function paintFrame(g, W, H)
    {
        const v = look.vignette;
        g.fillStyle = v.left;
        g.fillRect(0, 0, v.edge, H);
        g.fillStyle = v.right;
        g.fillRect(W - v.edge, 0, v.edge, H);
        g.fillStyle = v.bottom;
        g.fillRect(0, H - 26, W, 26);

        g.textBaseline = 'alphabetic';
        g.font = '500 8.5px Montserrat, sans-serif';
        g.textAlign = 'center';
        g.fillStyle = 'rgba(176,190,170,0.55)';
        for (const s of look.scale)
            g.fillText(s.text, s.x, H - 10);

        g.font = '600 8px Montserrat, sans-serif';
        g.fillStyle = 'rgba(176,190,170,0.72)';
        g.textAlign = 'left';
        g.fillText(CAPTION_HUSH, 18, 26);
        g.textAlign = 'right';
        g.fillText(CAPTION_WHISPER, W - 18, 26);
    }

    function layer(paint)
    {
        const c = document.createElement('canvas');
        c.width = canvas.width;
        c.height = canvas.height;
        const g = c.getContext('2d');
        plain(g, marsh.density);
        paint(g, marsh.W, marsh.H);
        return c;
    }

    // The layers, and the device rows and rectangles of them that a frame shows.
    function paintLayers()
    {
        const d = marsh.density;
        const rows = canvas.height;
        layers.sky = layer(paintSky);
        layers.wood = layer(paintWood);
        layers.ground = layer(paintGround);
        layers.frame = layer(paintFrame);
        for (const lit of layers.lit)
            lit.freq = NaN;
        // The ridge's bank is solid from 8 px below the horizon down: nothing drawn before it
        // shows there, so the sky, the light and the wood stop just below that line.
        layers.backRows = Math.min(rows, Math.ceil((marsh.horizon + 9) * d));
        layers.groundRow = Math.max(0, Math.floor((marsh.horizon - 9) * d));
        // The vignette's edges and bottom, and the band of the captions.
        const edge = Math.min(canvas.width, Math.ceil(look.vignette.edge * d) + 1);
        const bottom = Math.max(0, Math.floor((marsh.H - 26) * d) - 1);
        layers.frameRects = [
            [0, 0, edge, rows],
            [canvas.width - edge, 0, edge, rows],
            [edge, bottom, canvas.width - 2 * edge, rows - bottom],
            [edge, 0, canvas.width - 2 * edge, Math.min(rows, Math.ceil(34 * d))],
        ];
    }

    // Shows device rows [top, top + count) of a layer at the same place.
    function showRows(c, top, count)
    {
        if (count > 0)
            ctx.drawImage(c, 0, top, c.width, count, 0, top, c.width, count);
    }

    // ---- The parts that move

    function drawLight(g, d, straight)
    {
        const bright = 0.11 + 0.14 * smoothstep(-12, 6, scene.over);
        g.setTransform(d * band.radius, 0, 0, d * band.radius, d * band.x, d * marsh.horizon);
        g.globalAlpha = 1.6 * bright;
        g.fillStyle = look.light;
        // Its lower half lies behind the ridge's solid bank.
        g.fillRect(-1, -1, 2, straight ? 2 : 1 + Math.min(1, 9 / band.radius));
    }

    // The sky and the listening light. The light's brightness moves only while the detector is near
    // the threshold; at either end of that range it stands, and the sky with the light at that
    // brightness, painted once as a frame would paint them, is shown from a layer.
    function drawBack(d)
    {
        const s = smoothstep(-12, 6, scene.over);
        const lit = s === 0 ? layers.lit[0] : s === 1 ? layers.lit[1] : null;
        if (lit && (lit.freq !== band.freq || !lit.canvas))
        {
            if (!lit.canvas)
                lit.canvas = document.createElement('canvas');
            const c = lit.canvas;
            c.width = canvas.width; // also clears it
            c.height = canvas.height;
            const g = c.getContext('2d');
            g.drawImage(layers.sky, 0, 0, c.width, layers.backRows, 0, 0, c.width, layers.backRows);
            drawLight(g, d, false);
            lit.freq = band.freq;
        }
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.globalAlpha = 1;
        if (lit)
        {
            showRows(lit.canvas, 0, layers.backRows);
            return;
        }
        showRows(layers.sky, 0, layers.backRows);
        drawLight(ctx, d, false);
    }

    function drawMist(g, W, d)
    {
        const wrap = W + 400;
        g.fillStyle = look.mist;
        for (const m of MIST)
        {
            const x = (m.start * wrap + scene.clock * m.speed) % wrap - 200;
            g.setTransform(d * 260, 0, 0, d * m.thick, d * x, d * m.at * marsh.horizon);
            g.globalAlpha = m.alpha + 0.05 * scene.energy;
            g.fillRect(-1, -1, 2, 2);
        }
    }

    // The ripples lie under the listening light, as its reflection.
    function drawRipples(g, d)
    {
        plain(g, d);
        const t = scene.clock;
        g.strokeStyle = 'rgb(200,222,196)';
        g.lineWidth = 0.8;
        for (let k = 0; k < 7; k++)
        {
            const x = band.x + 46 * Math.sin(1.9 * k + 0.6) + 12 * Math.sin(0.31 * t + 1.3 * k);
            const half = (120 + 60 * Math.sin(0.8 * k + 0.23 * t)) / 2;
            const y = marsh.water + 5 + 3.2 * k;
            g.globalAlpha = 0.05 + 0.05 * (1 - k / 7) + 0.06 * scene.energy;
            g.beginPath();
            g.moveTo(x - half, y);
            g.lineTo(x + half, y);
            g.stroke();
        }
    }

    function drawHush(g, W, H, d, straight)
    {
        const depth = clamp(scene.red / 12, 0, 1);
        if (depth <= 0.01)
            return;
        const water = marsh.water;
        const from = water - (70 * depth + 10);
        const span = H - from;
        const x0 = Math.max(16, band.cross - 30);
        const x1 = W - 16;
        const rise = 8 + 62 * depth;
        const t = scene.clock;
        // Strips laid on whole device pixels, so that no seam shows where they meet.
        g.setTransform(1, 0, 0, d * span, 0, d * from);
        g.fillStyle = hushFill(depth);
        const step = 6;
        const end = Math.round(x1 * d);
        const bottom = (H - from) / span;
        // The strips never overlap: those at full strength are filled together, as one path. The
        // straightforward way it holds a rectangle per strip; else it is the outline of their run,
        // which covers the same pixels with two edges in place of two per strip, the rasteriser's
        // cost. `joinedTo` is where the run so far ends.
        let joined = false;
        let joinedTo = 0;
        for (let X = Math.round(x0 * d); X < end; X += step)
        {
            const x = (X + step / 2) / d;
            const fade = Math.min(1, (x - x0) / 60, (x1 - x) / 54);
            if (fade <= 0)
                continue;
            const top =
                water - rise * (0.8 + 0.12 * Math.sin(0.021 * x + 0.6 * t) + 0.08 * Math.sin(0.057 * x - 0.9 * t));
            const y = (top - from) / span;
            const width = Math.min(step, end - X);
            const height = (H - top) / span;
            if (fade < 1)
            {
                if (joined)
                    fillRun(g, straight, joinedTo, bottom);
                joined = false;
                g.globalAlpha = fade;
                g.fillRect(X, y, width, height);
                continue;
            }
            if (!joined)
            {
                g.globalAlpha = 1;
                g.beginPath();
                if (!straight)
                    g.moveTo(X, bottom);
                joined = true;
            }
            if (straight)
                g.rect(X, y, width, height);
            else
            {
                g.lineTo(X, y);
                g.lineTo(X + width, y);
            }
            joinedTo = X + width;
        }
        if (joined)
            fillRun(g, straight, joinedTo, bottom);
    }

    function fillRun(g, straight, right, bottom)
    {
        if (!straight)
            g.lineTo(right, bottom);
        g.fill();
    }

    // One edge of the stem: point k moved half the stem's width along the stem's normal.
    function stemEdge(g, k, thick, sign, first)
    {
        const k0 = k > 0 ? k - 1 : 0;
        const k1 = k < 10 ? k + 1 : 10;
        const dx = px[k1] - px[k0];
        const dy = py[k1] - py[k0];
        const len = Math.hypot(dx, dy) || 1;
        const half = sign * thick * (1 - k / 13) / 2;
        const x = px[k] - dy / len * half;
        const y = py[k] + dx / len * half;
        if (first)
            g.moveTo(x, y);
        else
            g.lineTo(x, y);
    }

    function drawReed(g, r, d)
    {
        const bend = r.bend;
        const h = r.height;
        for (let k = 0; k <= 10; k++)
        {
            const u = k / 10;
            const a = bend * u * u * 1.15;
            px[k] = r.x - Math.sin(a) * h * u * 0.98 - 6 * bend * u * u;
            py[k] = r.base - Math.cos(a) * h * u;
        }

        plain(g, d);
        g.fillStyle = r.stem;
        g.beginPath();
        for (let k = 0; k <= 10; k++)
            stemEdge(g, k, r.thick, 1, k === 0);
        for (let k = 10; k >= 0; k--)
            stemEdge(g, k, r.thick, -1, false);
        g.closePath();
        g.fill();

        if (r.leaf)
        {
            const lx = px[r.leafAt];
            const ly = py[r.leafAt];
            const L = 0.42 * h;
            const a = 0.5 * r.side - 1.3 * bend;
            const sa = Math.sin(a);
            g.fillStyle = r.leafColour;
            g.beginPath();
            g.moveTo(lx - 1.2, ly);
            g.quadraticCurveTo(lx + 0.5 * L * sa - 2, ly - 0.55 * L, lx + 0.9 * L * sa - 20 * bend,
                               ly - 0.75 * L * Math.cos(a) + 0.25 * L * Math.abs(sa));
            g.quadraticCurveTo(lx + 0.5 * L * sa + 2, ly - 0.5 * L, lx + 1.2, ly);
            g.closePath();
            g.fill();
        }

        const dir = Math.atan2(py[10] - py[8], px[10] - px[8]);
        const neck = r.cattail ? 9 : 8;
        g.strokeStyle = r.stem;
        g.lineWidth = 0.9;
        g.beginPath();
        g.moveTo(px[neck], py[neck]);
        g.lineTo(px[10], py[10]);
        g.stroke();

        g.fillStyle = r.head;
        g.beginPath();
        if (r.cattail)
        {
            const length = Math.hypot(px[9] - px[7], py[9] - py[7]);
            turn(g, d, (px[7] + px[9]) / 2, (py[7] + py[9]) / 2, dir);
            g.roundRect(-length / 2, -1.5 * r.thick, length, 3 * r.thick, 1.5 * r.thick);
        }
        else
        {
            const L = r.plumeLength;
            const half = r.plumeWidth / 2;
            turn(g, d, px[8], py[8], dir - 0.35 - 1.6 * bend - 0.5 * r.wind);
            g.moveTo(0, 0);
            g.bezierCurveTo(0.3 * L, -1.3 * half, 0.85 * L, -1.2 * half, L, 0);
            g.bezierCurveTo(0.85 * L, 1.2 * half, 0.3 * L, 1.3 * half, 0, 0);
        }
        g.fill();
    }

    function drawWhispers(g, W, d)
    {
        plain(g, d);
        g.strokeStyle = 'rgb(226,238,222)';
        g.lineWidth = 1;
        for (const w of whispers)
        {
            if (!w.alive)
                continue;
            const fadeIn = Math.min(1, w.age / 0.2);
            let x0 = w.x;
            let y0 = w.y + 4 * Math.sin(w.phase + 3 * w.age);
            for (let s = 1; s <= 14; s++)
            {
                const p = s / 14;
                const x1 = w.x + p * w.length;
                const y1 = w.y - 6 * p + 4 * Math.sin(w.phase + 5.5 * p + 3 * w.age);
                const mid = (x0 + x1) / 2;
                const side = clamp((Math.min(mid, W - mid) - 18) / 72, 0, 1);
                const a = 0.55 * fadeIn * Math.sin(Math.PI * (p - 0.5 / 14)) * side;
                if (a > 0.004)
                {
                    g.globalAlpha = a;
                    g.beginPath();
                    g.moveTo(x0, y0);
                    g.lineTo(x1, y1);
                    g.stroke();
                }
                x0 = x1;
                y0 = y1;
            }
        }
    }

    function spaced(text)
    {
        return text.toUpperCase().split('').join('\u200A');
    }

    const BYPASS_LINE = 'BYPASSED \u00B7 THE WOOD IS STILL';
    const DASH = '\u2014';
    const VALUE_FONT = '19px Italiana, serif';
    const DASH_FONT = '400 19px Montserrat, sans-serif';

    // The readouts' texts are made again only when what they show changes.
    function hushText(red)
    {
        const key = red > 0.05 ? Math.round(red * 10) : 0;
        if (key !== words.hushKey)
        {
            words.hushKey = key;
            words.hush = red > 0.05 ? MINUS + (key / 10).toFixed(1) + ' dB' : '0.0 dB';
        }
        return words.hush;
    }

    function whisperText(on, over)
    {
        if (!(on && over > -60))
            return DASH;
        const tenths = Math.round(over * 10);
        const key = over >= 0 ? tenths + 1 : tenths - 1;
        if (key !== words.whisperKey)
        {
            words.whisperKey = key;
            words.whisper = (over >= 0 ? '+' : MINUS) + Math.abs(tenths / 10).toFixed(1) + ' dB';
        }
        return words.whisper;
    }

    // The words that change: the two readouts and, when bypassed, the bypass line.
    function drawReadouts(g, W, d)
    {
        plain(g, d);
        g.textBaseline = 'alphabetic';
        g.font = VALUE_FONT;
        g.textAlign = 'left';
        g.fillStyle = 'rgba(201,193,230,0.95)';
        g.fillText(hushText(scene.red), 18, 48);
        const whisper = whisperText(playing(), scene.over);
        // The display face's dash has no ink, so the dash comes from the reading face.
        if (whisper === DASH)
            g.font = DASH_FONT;
        g.textAlign = 'right';
        g.fillStyle = 'rgba(214,232,206,0.9)';
        g.fillText(whisper, W - 18, 48);

        if (bypassed())
        {
            g.font = '500 9px Montserrat, sans-serif';
            g.textAlign = 'center';
            g.fillStyle = 'rgba(176,190,170,0.7)';
            g.fillText(BYPASS_LINE, W / 2, 30);
        }
    }

    function drawMoving(W, H, d, straight)
    {
        drawHush(ctx, W, H, d, straight);
        for (const r of marsh.reeds)
            drawReed(ctx, r, d);
        drawWhispers(ctx, W, d);
    }

    // A frame from the layers: only what moves is drawn.
    function draw()
    {
        const W = marsh.W;
        const H = marsh.H;
        const d = marsh.density;
        drawBack(d);
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.globalAlpha = 1;
        showRows(layers.wood, 0, layers.backRows);
        drawMist(ctx, W, d);
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.globalAlpha = 1;
        showRows(layers.ground, layers.groundRow, canvas.height - layers.groundRow);
        drawRipples(ctx, d);
        drawMoving(W, H, d, false);
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.globalAlpha = 1;
        for (const [x, y, w, h] of layers.frameRects)
        {
            if (w > 0 && h > 0)
                ctx.drawImage(layers.frame, x, y, w, h, x, y, w, h);
        }
        drawReadouts(ctx, W, d);
    }

    // The same frame drawn the straightforward way, every part in turn, no layer used.
    function drawStraight()
    {
        const W = marsh.W;
        const H = marsh.H;
        const d = marsh.density;
        plain(ctx, d);
        paintSky(ctx, W, H);
        drawLight(ctx, d, true);
        plain(ctx, d);
        paintWood(ctx, W, H);
        drawMist(ctx, W, d);
        plain(ctx, d);
        paintGround(ctx, W, H);
        drawRipples(ctx, d);
        drawMoving(W, H, d, true);
        plain(ctx, d);
        paintFrame(ctx, W, H);
        drawReadouts(ctx, W, d);
    }

    // ---- The frame loop, for the page's life --------------------------------------------------------

    let last = performance.now();

    function frame()
    {
        pace.asked = false;
        if (testing)
            return;
        const now = performance.now();
        try
        {
            const dt = clamp((now - last) / 1000, 0, 0.1);
            last = now;
            hold(now);
            const metersMoved = drawMeters(dt);
            let still = !metersMoved;
            if (marsh.W > 0 && marsh.H > 0)
            {
                placeBand();
                move(dt);
                draw();
                still = still && standsStill();
            }
            counted(now, still);
        }
        catch (e)
        {
            // A broken frame must not stop the ones after it.
        }
        nextFrame(now);
    }

    function remeasure()
    {
        try
        {
            measure();
        }
        catch (e)
        {
            // The previous marsh stays.
        }
    }

    // The fixed words sit in a layer: paint the layers again once their fonts have come.
    function relayer()
    {
        try
        {
            if (marsh.W > 0 && marsh.H > 0)
                paintLayers();
        }
        catch (e)
        {
            // The layers as they were stay.
        }
        frameNow();
    }

    /*  For tests only: stops the frame loop, draws the whispers' random numbers from a seeded
        generator (the same seed replays the same whispers), and lets the test move the scene by
        its own clock and draw it either way. */
    function sceneTest(seed)
    {
        let s = (seed >>> 0) % 2147483647 || 1;
        testing = {
            random: function() {
                s = s * 16807 % 2147483647;
                return s / 2147483647;
            },
        };
        return {
            step: function(dt, now) {
                hold(now);
                drawMeters(dt);
                placeBand();
                move(dt);
            },
            draw: function(straight) {
                placeBand();
                if (straight)
                    drawStraight();
                else
                    draw();
            },
            remeasure: remeasure,
        };
    }

    // A new size clears the canvas, which must not stand blank until the next paced frame.
    function resized()
    {
        remeasure();
        frameNow();
    }

    /*  For tests and benchmarks: the frames drawn so far (how many, how many of them were wanted
        at once, the longest time between two, how long the page stood at rest, over how long),
        counted afresh from `reset`; and the switch that draws at every animation frame where
        frames are otherwise paced. */
    const pacing = {
        paced: PACED,
        frames: function() {
            return {
                count: pace.count,
                atOnce: pace.atOnce,
                longest: pace.longest,
                restMs: pace.restMs,
                span: performance.now() - pace.from,
                rest: pace.rest,
                everyFrame: pace.everyFrame,
            };
        },
        reset: function() {
            pace.count = 0;
            pace.atOnce = 0;
            pace.longest = 0;
            pace.restMs = 0;
            pace.last = NaN;
            pace.from = performance.now();
        },
        everyFrame: function(on) {
            pace.everyFrame = !!on || !PACED;
            frameNow();
            return pace.everyFrame;
        },
    };

    window.addEventListener('resize', resized);
    window.addEventListener('qwwindow', resized);
    // What the user does shows at once.
    for (const kind of ['keydown', 'wheel', 'pointerdown'])
        window.addEventListener(kind, frameNow, { capture: true, passive: true });
    window.addEventListener('pointermove', function(e) {
        if (e.buttons)
            frameNow();
    }, { capture: true, passive: true });
    document.addEventListener('visibilitychange', function() {
        if (!document.hidden)
            frameNow();
    });
    // Canvas text does not ask for a web font by itself.
    for (const font of ['19px Italiana', '500 9px Montserrat', '600 8px Montserrat', '500 8.5px Montserrat'])
        document.fonts.load(font).then(relayer, function() {});
    remeasure();
    askFrame();
    if (!ui.HOST)
    {
        try
        {
            buildPreview();
        }
        catch (e)
        {
            // Without its sound the preview still shows the face.
        }
    }

    return {
        ui: ui,
        live: live,
        cur: cur,
        scene: scene,
        marsh: marsh,
        meters: meters,
        take: take,
        xOf: xOf,
        voice: voice,
        sceneTest: sceneTest,
        pacing: pacing,
    };
})();
