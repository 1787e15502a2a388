// What every Lite face shares: the frame, the header, the plate of knobs and switches, the
// meters, the footer, and following the plug-in.
window.QWLite = (function() {
    const HOST = typeof QWHost !== 'undefined' && QWHost.active;

    const WIDTH = 900;
    const HEIGHT = 560;
    const SWEEP = 2.36;
    const WAIT_MS = 1000;
    const SVG = 'http://www.w3.org/2000/svg';

    let dials = 0;

    function clamp(x, lo, hi)
    {
        return Math.min(hi, Math.max(lo, x));
    }

    function isKnob(s)
    {
        return !!s && !s.toggle && !s.choices;
    }

    function toTravel(s, x)
    {
        if (s.log)
            return Math.log(x / s.min) / Math.log(s.max / s.min);
        return (x - s.min) / (s.max - s.min);
    }

    function fromTravel(s, t)
    {
        t = clamp(t, 0, 1);
        let x = s.log ? s.min * Math.pow(s.max / s.min, t) : s.min + (s.max - s.min) * t;
        if (s.step)
            x = Math.round(x / s.step) * s.step;
        return x;
    }

    function shown(s, x)
    {
        if (s.fmt)
            return s.fmt(x);
        const text = (Math.round(x * 10) / 10).toFixed(1);
        return s.unit ? text + ' ' + s.unit : text;
    }

    function point(r, a)
    {
        return (r * Math.sin(a)).toFixed(2) + ' ' + (-r * Math.cos(a)).toFixed(2);
    }

    function arc(r, a0, a1)
    {
        return 'M ' + point(r, a0) + ' A ' + r + ' ' + r + ' 0 ' + (a1 - a0 > Math.PI ? 1 : 0) + ' 1 ' + point(r, a1);
    }

    // Label and value texts under a control repeat its accessible name and value.
    function caption(cls, text)
    {
        const e = make('div', cls, text);
        e.setAttribute('aria-hidden', 'true');
        return e;
    }

    function make(tag, cls, text)
    {
        const e = document.createElement(tag);
        if (cls)
            e.className = cls;
        if (text !== undefined)
            e.textContent = text;
        return e;
    }

    function shape(tag, attrs, parent)
    {
        const e = document.createElementNS(SVG, tag);
        for (const k of Object.keys(attrs))
            e.setAttribute(k, attrs[k]);
        parent.appendChild(e);
        return e;
    }

    function init(o)
    {
        const app = document.getElementById('app');
        const specs = {};
        const v = {};
        const painters = [];
        const onChange = o.onChange || function() {};
        let lastState = 0;

        for (const s of o.params)
        {
            specs[s.id] = s;
            v[s.id] = typeof s.def === 'number' ? s.def : 0;
        }
        v.bypass = 0;

        function paint()
        {
            for (const p of painters)
                p();
        }

        function set(id, x, fromHost)
        {
            const s = specs[id];
            if (isKnob(s))
            {
                if (typeof x !== 'number' || !isFinite(x))
                    return;
                x = clamp(x, s.min, s.max);
            }
            if (v[id] === x)
                return;
            v[id] = x;
            if (HOST && !fromHost)
                QWHost.set(id, s && s.toggle ? x > 0.5 : x);
            paint();
            onChange(id, x);
        }

        // The root's zoom is the true scale in both settings: the window script's zoom in a
        // browser, the bridge's transform inside the plug-in.
        function zoom()
        {
            const z = parseFloat(window.getComputedStyle(app).zoom);
            return isFinite(z) && z > 0 ? z : 1;
        }

        function knob(s)
        {
            const id = s.id;
            const box = make('div', 'liteKnob');
            box.tabIndex = 0;
            box.setAttribute('role', 'slider');
            box.setAttribute('aria-label', s.label);
            box.setAttribute('aria-valuemin', String(s.min));
            box.setAttribute('aria-valuemax', String(s.max));

            const svg = shape(
                'svg', { viewBox: '-40 -40 80 80', width: 74, height: 74, class: 'liteDial', 'aria-hidden': 'true' },
                box);
            const capId = 'liteCap' + ++dials;
            const grad = shape('radialGradient', { id: capId, cx: '35%', cy: '28%', r: '85%' }, shape('defs', {}, svg));
            shape('stop', { offset: '0', class: 'liteCapHi' }, grad);
            shape('stop', { offset: '0.5', class: 'liteCapMid' }, grad);
            shape('stop', { offset: '1', class: 'liteCapRim' }, grad);
            shape('circle', { r: 35, class: 'liteWell' }, svg);
            shape('path', { d: arc(30, -SWEEP, SWEEP), class: 'liteTrack' }, svg);
            const value = shape('path', { d: '', class: 'liteArc' }, svg);
            shape('circle', { r: 23, class: 'liteCap', fill: 'url(#' + capId + ')' }, svg);
            shape('circle', { r: 18, class: 'liteRing' }, svg);
            const hand = shape('line', { class: 'liteHand' }, svg);

            box.appendChild(caption('liteLabel', s.label));
            const text = caption('liteValue');
            box.appendChild(text);

            painters.push(function() {
                const a = -SWEEP + 2 * SWEEP * clamp(toTravel(s, v[id]), 0, 1);
                const from = s.bipolar ? 0 : -SWEEP;
                const lo = Math.min(from, a);
                const hi = Math.max(from, a);
                value.setAttribute('d', hi - lo < 0.01 ? '' : arc(30, lo, hi));
                const [x1, y1] = point(8, a).split(' ');
                const [x2, y2] = point(20, a).split(' ');
                hand.setAttribute('x1', x1);
                hand.setAttribute('y1', y1);
                hand.setAttribute('x2', x2);
                hand.setAttribute('y2', y2);
                const label = shown(s, v[id]);
                text.textContent = label;
                box.setAttribute('aria-valuenow', String(v[id]));
                box.setAttribute('aria-valuetext', label);
            });

            // A coarse step could swallow a small move whole; then it moves by one step.
            function nudge(dt)
            {
                let x = fromTravel(s, toTravel(s, v[id]) + dt);
                if (s.step && x === v[id])
                    x = v[id] + Math.sign(dt) * s.step;
                set(id, x);
            }

            let drag = null;
            box.addEventListener('pointerdown', function(e) {
                if (e.button !== 0)
                    return;
                box.setPointerCapture(e.pointerId);
                drag = { y: e.clientY, t: toTravel(s, v[id]) };
                if (HOST)
                    QWHost.grab(id, true);
                box.focus();
                e.preventDefault();
            });
            box.addEventListener('pointermove', function(e) {
                if (!drag)
                    return;
                set(id, fromTravel(s, drag.t + (drag.y - e.clientY) / zoom() / (e.shiftKey ? 700 : 180)));
            });
            function release(e)
            {
                if (!drag)
                    return;
                drag = null;
                if (box.hasPointerCapture(e.pointerId))
                    box.releasePointerCapture(e.pointerId);
                if (HOST)
                    QWHost.grab(id, false);
            }
            box.addEventListener('pointerup', release);
            box.addEventListener('pointercancel', release);
            box.addEventListener('lostpointercapture', release);
            box.addEventListener('dblclick', function() {
                set(id, typeof s.def === 'number' ? s.def : 0);
            });
            box.addEventListener('wheel', function(e) {
                e.preventDefault();
                nudge(e.deltaY < 0 ? 0.01 : -0.01);
            }, { passive: false });
            box.addEventListener('keydown', function(e) {
                let dir = 0;
                if (e.key === 'ArrowUp' || e.key === 'ArrowRight')
                    dir = 1;
                else if (e.key === 'ArrowDown' || e.key === 'ArrowLeft')
                    dir = -1;
                else
                    return;
                e.preventDefault();
                nudge(dir * (e.shiftKey ? 0.005 : 0.02));
            });
            return box;
        }

        function toggle(s)
        {
            const id = s.id;
            const box = make('div', 'liteSwitch');
            const btn = make('button', 'liteBtn', s.on || 'On');
            btn.type = 'button';
            btn.setAttribute('aria-label', s.label);
            box.appendChild(btn);
            box.appendChild(caption('liteLabel', s.label));
            btn.addEventListener('click', function() {
                set(id, v[id] === 0 ? 1 : 0);
            });
            painters.push(function() {
                const on = v[id] > 0.5;
                btn.setAttribute('aria-pressed', String(on));
                btn.classList.toggle('on', on);
            });
            return box;
        }

        function list(s)
        {
            const id = s.id;
            const box = make('div', 'liteList');
            const menu = make('select', 'liteSelect');
            menu.setAttribute('aria-label', s.label);
            s.choices.forEach(function(c, i) {
                menu.add(new Option(c, String(i)));
            });
            box.appendChild(menu);
            box.appendChild(caption('liteLabel', s.label));
            menu.addEventListener('change', function() {
                set(id, Number(menu.value));
            });
            painters.push(function() {
                if (document.activeElement !== menu)
                    menu.value = String(v[id]);
            });
            return box;
        }

        const name = app.querySelector('.liteName');
        if (name)
        {
            name.replaceChildren(make('b', null, o.name), make('span', 'liteTag', o.tagline || 'Lite'));
        }
        const seal = app.querySelector('.liteSeal');
        if (seal)
            seal.textContent = 'Lite \u00B7 Free';

        const plate = app.querySelector('.litePlate');
        if (plate)
        {
            const row = plate.querySelector('.liteControls') || plate;
            for (const s of o.params)
                row.appendChild(s.toggle ? toggle(s) : s.choices ? list(s) : knob(s));
        }

        const foot = app.querySelector('.liteFoot');
        if (foot)
        {
            const status = make('span', 'liteStatus', o.preview || 'Preview: a sound to hear it with, in the browser');
            status.id = 'liteStatus';
            const get = make('span', 'liteGet', 'Get the full version');
            if (o.full)
                get.title = o.full;
            foot.replaceChildren(status, get);
        }

        const power = document.getElementById('litePower');
        if (power)
        {
            power.addEventListener('click', function() {
                set('bypass', v.bypass === 0 ? 1 : 0);
            });
            painters.push(function() {
                const on = !(v.bypass > 0.5);
                power.setAttribute('aria-pressed', String(on));
                power.classList.toggle('on', on);
                power.textContent = on ? 'On' : 'Off';
            });
        }

        function follow(d)
        {
            lastState = performance.now();
            const p = d.p !== null && typeof d.p === 'object' ? d.p : {};
            let changed = false;
            for (const id of Object.keys(v))
            {
                const x = p[id];
                if ((typeof x !== 'number' && typeof x !== 'boolean') || !QWHost.fresh(id))
                    continue;
                const n = Number(x);
                if (n !== v[id])
                {
                    v[id] = n;
                    onChange(id, n);
                    changed = true;
                }
            }
            if (changed)
                paint();
            if (o.onState)
                o.onState(d);
        }

        if (HOST)
        {
            QWHost.attach({ app: app, width: WIDTH, height: HEIGHT, onState: follow, hide: ['#liteStatus'] });
            // The face's rings, just outside it, from the widest down (see .liteEdge).
            for (const n of [3, 2, 1])
                document.body.appendChild(make('div', 'liteEdge liteEdge' + n)).setAttribute('aria-hidden', 'true');
        }
        if (typeof QWWindow !== 'undefined')
            QWWindow.init(app, WIDTH, HEIGHT, 'qw-' + o.id);
        paint();

        // A meter's bar is written only when its height changes, as every change repaints it; says
        // whether it wrote.
        const bars = new Map();

        function meter(el, share)
        {
            let bar = bars.get(el);
            if (!bar)
            {
                bar = { i: el.querySelector('i') || el.appendChild(document.createElement('i')), height: '' };
                bars.set(el, bar);
            }
            const s = typeof share === 'number' && isFinite(share) ? clamp(share, 0, 1) : 0;
            const height = s * 100 + '%';
            if (height === bar.height)
                return false;
            bar.height = height;
            bar.i.style.height = height;
            return true;
        }

        function waiting()
        {
            return HOST && performance.now() - lastState > WAIT_MS;
        }

        return { v: v, set: set, meter: meter, HOST: HOST, waiting: waiting, specs: specs };
    }

    return { init: init, HOST: HOST };
})();
