// The browser preview: the effect runs in the page's own audio engine, in an audio worklet, on
// built-in sounds, an audio file or the live input. Inside a plug-in the host makes the sound, so
// a silent placeholder stands in.
(function(V) {
const START_AHEAD = 0.05;
const MONITOR_TIME = 0.02;
const MONITOR_SHUT = -60;

function isHosted()
{
    if (window.QWHost)
        return !!window.QWHost.active;
    return !!(window.__JUCE__ && window.__JUCE__.backend);
}

function monitorGain(db)
{
    return db <= MONITOR_SHUT ? 0 : Math.pow(10, db / 20);
}

function errorText(e)
{
    return e && e.message ? e.message : String(e);
}

// The family's seeded generator: the same sounds on every machine.
function seeded(seed)
{
    let s = seed;
    return function() {
        s = (Math.imul(s, 1103515245) + 12345) & 0x7fffffff;
        return s / 0x3fffffff - 1;
    };
}

// Eight seconds of pink noise, each channel its own, at -18 dB RMS.
function pinkNoise(ctx)
{
    const rate = ctx.sampleRate;
    const n = Math.round(8 * rate);
    const buf = ctx.createBuffer(2, n, rate);
    const target = Math.pow(10, -18 / 20);
    for (let c = 0; c < 2; c++)
    {
        const d = buf.getChannelData(c);
        let b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
        let sum = 0;
        for (let i = 0; i < n; i++)
        {
            const white = Math.random() * 2 - 1;
            b0 = 0.99886 * b0 + white * 0.0555179;
            b1 = 0.99332 * b1 + white * 0.0750759;
            b2 = 0.96900 * b2 + white * 0.1538520;
            b3 = 0.86650 * b3 + white * 0.3104856;
            b4 = 0.55000 * b4 + white * 0.5329522;
            b5 = -0.7616 * b5 - white * 0.0168980;
            const pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362;
            b6 = white * 0.115926;
            d[i] = pink;
            sum += pink * pink;
        }
        const scale = target / Math.sqrt(sum / n);
        for (let i = 0; i < n; i++)
            d[i] *= scale;
    }
    return buf;
}

// Two bars of 4/4 at 104 beats per minute, made from scratch.
function drumLoop(ctx)
{
    const rate = ctx.sampleRate;
    const beat = 60 / 104;
    const n = Math.round(8 * beat * rate);
    const buf = ctx.createBuffer(2, n, rate);
    const L = buf.getChannelData(0), R = buf.getChannelData(1);
    const noise = seeded(7);
    const tau = 2 * Math.PI;

    // A hit that runs past the end wraps to the start, so the loop joins without a seam.
    function hit(at, seconds, pan, sound)
    {
        const start = Math.round(at * beat * rate);
        const count = Math.round(seconds * rate);
        const gl = Math.min(1, 1 - pan), gr = Math.min(1, 1 + pan);
        for (let j = 0; j < count; j++)
        {
            const v = sound(j / rate);
            const k = (start + j) % n;
            L[k] += v * gl;
            R[k] += v * gr;
        }
    }

    const kick = (t) => Math.sin(tau * (45 * t + 3.6 * (1 - Math.exp(-t / 0.03)))) * Math.exp(-t / 0.2) * 0.95
        + (t < 0.004 ? 0.3 * noise() : 0);
    const snare = (level) => (t) =>
        (noise() * 0.5 * Math.exp(-t / 0.085) + Math.sin(tau * 190 * t) * 0.4 * Math.exp(-t / 0.05)) * level;
    const hat = (level) => {
        let previous = 0;
        return (t) => {
            const x = noise();
            const v = (x - previous) * Math.exp(-t / 0.028) * level;
            previous = x;
            return v;
        };
    };
    const bass = (f, length) => (t) =>
        (Math.sin(tau * f * t) + 0.3 * Math.sin(2 * tau * f * t) + 0.12 * Math.sin(3 * tau * f * t)) * 0.3
        * Math.min(1, t / 0.006) * (0.45 + 0.55 * Math.exp(-t / 0.25)) * Math.min(1, (length - t) / 0.02);

    for (const at of [0, 1.5, 2, 4, 5.5, 6, 6.75])
        hit(at, 0.6, 0, kick);
    for (const at of [1, 3, 5, 7])
        hit(at, 0.4, 0.1, snare(1));
    hit(7.5, 0.3, -0.1, snare(0.5));
    for (let i = 0; i < 16; i++)
    {
        const off = i % 2 === 1;
        hit(i / 2, 0.15, off ? 0.35 : -0.35, hat(off ? 0.2 : 0.11));
    }
    const notes = [55, 55, 65.41, 49];
    const length = 2 * beat - 0.02;
    for (let i = 0; i < 4; i++)
        hit(2 * i, length, 0, bass(notes[i], length));

    let peak = 0;
    for (let i = 0; i < n; i++)
        peak = Math.max(peak, Math.abs(L[i]), Math.abs(R[i]));
    const scale = 0.7 / peak;
    for (let i = 0; i < n; i++)
    {
        L[i] *= scale;
        R[i] *= scale;
    }
    return buf;
}

// Inside a plug-in: no sound of its own; settings go to the face's onState, the rest to the
// plug-in.
function placeholder(o)
{
    const E = {
        host: true,
        ctx: { sampleRate: 48000, state: 'running' },
        playing: false,
        onState: null,
        post: (m) => {
            if (m && m.type === 'state')
            {
                if (E.onState)
                    E.onState(m.state);
            }
            else if (window.QWHost)
                window.QWHost.msg(m);
        },
        feed: (d) => {
            if (o.onMessage)
                o.onMessage(d);
        },
        ensure: () => {},
        start: () => {},
        stop: () => {},
        loadFile: () => {},
    };
    setTimeout(() => {
        if (o.onReady)
            o.onReady(E);
    }, 0);
    return E;
}

function preview(o)
{
    if (isHosted())
        return placeholder(o);

    const els = o.els || {};
    const E = {
        host: false,
        ctx: null,
        node: null,
        monitor: null,
        sideIn: null,
        source: null,
        sideSource: null,
        stream: null,
        file: null,
        fileName: '',
        playing: false,
        cache: {},
    };
    let making = null;
    let ticket = 0;

    function status(text)
    {
        if (els.status)
            els.status.textContent = text;
    }

    function sliderDb()
    {
        const v = els.monitor ? Number(els.monitor.value) : 0;
        return Number.isFinite(v) ? v : 0;
    }

    function askedRate()
    {
        const q = new URLSearchParams(window.location.search);
        if (!q.has('rate'))
            return 0;
        const r = Number(q.get('rate'));
        return r >= 8000 && r <= 192000 ? r : 0;
    }

    async function make()
    {
        const rate = askedRate();
        const options = { latencyHint: 'interactive' };
        if (rate)
            options.sampleRate = rate;
        const ctx = new AudioContext(options);
        try
        {
            await ctx.audioWorklet.addModule('data:application/javascript;charset=utf-8,' + encodeURIComponent(o.code));
            const node = new AudioWorkletNode(ctx, o.name, {
                numberOfInputs: o.inputs === 2 ? 2 : 1,
                numberOfOutputs: 1,
                outputChannelCount: [2],
                channelCount: 2,
                channelCountMode: 'explicit',
            });
            const monitor = ctx.createGain();
            monitor.gain.value = monitorGain(sliderDb());
            node.connect(monitor);
            monitor.connect(ctx.destination);
            if (o.inputs === 2)
            {
                E.sideIn = ctx.createGain();
                E.sideIn.connect(node, 0, 1);
            }
            node.port.onmessage = (e) => {
                try
                {
                    if (o.onMessage)
                        o.onMessage(e.data);
                }
                catch (err)
                {
                    // A fault in the face must not stop the reports.
                }
            };
            E.ctx = ctx;
            E.node = node;
            E.monitor = monitor;
        }
        catch (e)
        {
            ctx.close().catch(() => {});
            throw e;
        }
        if (o.onReady)
            o.onReady(E);
        return E;
    }

    // Makes the context and the node once; a failed attempt may be retried.
    function ensure()
    {
        if (!making)
        {
            making = make();
            making.catch(() => { making = null; });
        }
        return making;
    }

    function post(m)
    {
        if (E.node)
            E.node.port.postMessage(m);
    }

    function halt()
    {
        for (const s of [E.source, E.sideSource])
        {
            if (!s)
                continue;
            try
            {
                s.disconnect();
                if (s.stop)
                    s.stop();
            }
            catch (e)
            {
                // Already stopped.
            }
        }
        E.source = null;
        E.sideSource = null;
        if (E.stream)
        {
            for (const track of E.stream.getTracks())
                track.stop();
            E.stream = null;
        }
        if (E.playing)
        {
            E.playing = false;
            post({ type: 'host', playing: false });
        }
        if (els.play)
        {
            els.play.textContent = 'Play';
            els.play.classList.remove('on');
        }
    }

    function stop()
    {
        ticket++;
        halt();
    }

    function shutMonitor()
    {
        if (els.monitor)
            els.monitor.value = String(MONITOR_SHUT);
        const g = E.monitor.gain;
        g.cancelScheduledValues(0);
        g.value = 0;
    }

    function built(which)
    {
        if (!E.cache[which])
        {
            if (o.custom && o.custom[which])
            {
                const made = o.custom[which](E.ctx);
                E.cache[which] = made && made.getChannelData ? { main: made, side: null } : made;
            }
            else
                E.cache[which] = { main: which === 'pink' ? pinkNoise(E.ctx) : drumLoop(E.ctx), side: null };
        }
        return E.cache[which];
    }

    function looping(buffer, when)
    {
        const s = E.ctx.createBufferSource();
        s.buffer = buffer;
        s.loop = true;
        s.start(when);
        return s;
    }

    async function start()
    {
        const me = ++ticket;
        try
        {
            await ensure();
            await E.ctx.resume();
            if (me !== ticket)
                return;
            halt();
            const which = els.source ? els.source.value : 'loop';
            let label;
            if (which === 'input')
            {
                shutMonitor();
                const stream = await navigator.mediaDevices.getUserMedia({
                    audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
                });
                if (me !== ticket)
                {
                    for (const track of stream.getTracks())
                        track.stop();
                    return;
                }
                E.stream = stream;
                E.source = E.ctx.createMediaStreamSource(stream);
                label = 'Live input \u00B7 monitor muted';
            }
            else
            {
                let sound;
                if (which === 'file')
                {
                    if (!E.file)
                    {
                        if (els.file)
                            els.file.click();
                        return;
                    }
                    sound = { main: E.file, side: null };
                    label = E.fileName;
                }
                else
                {
                    sound = built(which);
                    if (o.custom && o.custom[which])
                        label = els.source.options[els.source.selectedIndex].text;
                    else
                        label = which === 'pink' ? 'Pink noise' : 'Drum loop';
                }
                const when = E.ctx.currentTime + START_AHEAD;
                E.source = looping(sound.main, when);
                if (sound.side && E.sideIn)
                {
                    E.sideSource = looping(sound.side, when);
                    E.sideSource.connect(E.sideIn);
                }
            }
            E.source.connect(E.node);
            if (o.tap)
                o.tap(E);
            E.playing = true;
            post({ type: 'host', playing: true, ppq: 0 });
            if (els.play)
            {
                els.play.textContent = 'Stop';
                els.play.classList.add('on');
            }
            status(label + ' \u00B7 ' + (Math.round(E.ctx.sampleRate / 100) / 10).toFixed(1) + ' kHz');
        }
        catch (e)
        {
            halt();
            status('Audio could not start: ' + errorText(e));
        }
    }

    async function loadFile(file)
    {
        status('Reading ' + file.name + '\u2026');
        try
        {
            await ensure();
        }
        catch (e)
        {
            status('Audio could not start: ' + errorText(e));
            return;
        }
        let buffer;
        try
        {
            buffer = await E.ctx.decodeAudioData(await file.arrayBuffer());
        }
        catch (e)
        {
            status('That file could not be read as audio');
            return;
        }
        E.file = buffer;
        E.fileName = file.name;
        if (els.source)
            els.source.value = 'file';
        await start();
    }

    if (els.play)
    {
        els.play.addEventListener('click', () => {
            if (E.playing)
            {
                stop();
                status('Audio idle');
            }
            else
                start();
        });
    }
    if (els.source)
    {
        els.source.addEventListener('change', () => {
            if (els.source.value === 'file')
            {
                if (els.file)
                    els.file.click();
            }
            else if (E.playing)
                start();
        });
    }
    if (els.file)
    {
        els.file.addEventListener('change', () => {
            const file = els.file.files && els.file.files[0];
            els.file.value = '';
            if (file)
                loadFile(file);
        });
    }
    if (els.monitor)
    {
        els.monitor.addEventListener('input', () => {
            if (E.monitor)
                E.monitor.gain.setTargetAtTime(monitorGain(sliderDb()), E.ctx.currentTime, MONITOR_TIME);
        });
    }

    E.ensure = ensure;
    E.post = post;
    E.start = start;
    E.stop = stop;
    E.loadFile = loadFile;
    return E;
}

V.preview = preview;
V.sounds = {
    pinkNoise: pinkNoise,
    drumLoop: drumLoop
};
})(window.Verdigo);
