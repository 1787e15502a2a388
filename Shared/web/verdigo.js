// The family's global object: value formats, a number reader and the full-size controls (a knob
// and a segmented switch) that the family's full editions draw their plates with.
window.Verdigo = (function() {
    const SVG = 'http://www.w3.org/2000/svg';

    // Knob drawing, in the units of its 122-unit square.
    const CENTRE = 61;
    const RADIUS = 50;
    const SWEEP = 276;
    const FROM = -138;
    const TICKS = 21;

    const DRAG_PX = 190;
    const FINE = 0.15;
    const WHEEL = 0.012;
    const WHEEL_FINE = 0.002;
    const KEY = 0.01;
    const KEY_FINE = 0.001;

    // Halves round upward, as everywhere on the page.
    function rounded(x, decimals)
    {
        const f = Math.pow(10, decimals);
        return Math.round(x * f) / f;
    }

    function fmtHz(hz)
    {
        if (hz >= 10000)
            return rounded(hz / 1000, 1).toFixed(1) + ' kHz';
        if (hz >= 1000)
            return rounded(hz / 1000, 2).toFixed(2) + ' kHz';
        if (hz < 100)
            return rounded(hz, 1).toFixed(1) + ' Hz';
        return Math.round(hz) + ' Hz';
    }

    function fmtDb(db, decimals)
    {
        const d = decimals === undefined ? 1 : decimals;
        const r = rounded(db, d);
        return (r >= 0 ? '+' : '') + r.toFixed(d) + ' dB';
    }

    const NUMBER = /^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)\s*(k)?/i;

    function parseNum(text)
    {
        const m = NUMBER.exec(String(text));
        if (!m)
            return NaN;
        const v = parseFloat(m[1]);
        return m[2] ? v * 1000 : v;
    }

    function make(tag, attrs, parent)
    {
        const el = document.createElementNS(SVG, tag);
        for (const k in attrs)
            el.setAttribute(k, attrs[k]);
        if (parent)
            parent.appendChild(el);
        return el;
    }

    // A point on the dial at an angle in degrees from twelve o'clock, clockwise.
    function polar(degrees, r)
    {
        const a = degrees * Math.PI / 180;
        return [CENTRE + r * Math.sin(a), CENTRE - r * Math.cos(a)];
    }

    function arc(a0, a1)
    {
        const lo = Math.min(a0, a1), hi = Math.max(a0, a1);
        if (hi - lo < 1e-6)
            return '';
        const p0 = polar(lo, RADIUS), p1 = polar(hi, RADIUS);
        return 'M' + p0[0].toFixed(2) + ' ' + p0[1].toFixed(2) + ' A' + RADIUS + ' ' + RADIUS + ' 0 '
            + (hi - lo > 180 ? 1 : 0) + ' 1 ' + p1[0].toFixed(2) + ' ' + p1[1].toFixed(2);
    }

    /*  A knob. Options: el (the parent), label, min, max, value, def (double-click target; the
        starting value when absent), origin (where the value arc starts; min when absent), log
        (logarithmic travel), fmt (value to text), onChange(v), onGrab(on). Returns { el, get,
        set }; set moves the knob without calling onChange. */
    function knob(o)
    {
        const min = o.min, max = o.max;
        const log = !!o.log;
        const fmt = o.fmt || ((v) => String(rounded(v, 2)));
        const start = o.value === undefined ? min : o.value;
        const def = o.def === undefined ? start : o.def;
        const origin = o.origin === undefined ? min : o.origin;

        function clamp(v)
        {
            return Math.min(Math.max(v, min), max);
        }

        function toPos(v)
        {
            const t = log ? Math.log(v / min) / Math.log(max / min) : (v - min) / (max - min);
            return Math.min(Math.max(t, 0), 1);
        }

        function fromPos(t)
        {
            const u = Math.min(Math.max(t, 0), 1);
            return clamp(log ? min * Math.pow(max / min, u) : min + u * (max - min));
        }

        const root = document.createElement('div');
        root.className = 'vgKnob';
        root.tabIndex = 0;
        root.setAttribute('role', 'slider');
        if (o.label)
            root.setAttribute('aria-label', o.label);
        root.setAttribute('aria-valuemin', String(min));
        root.setAttribute('aria-valuemax', String(max));

        const svg = make('svg', { viewBox: '0 0 122 122', class: 'vgDial' }, root);
        for (let i = 0; i < TICKS; i++)
        {
            const a = FROM + SWEEP * i / (TICKS - 1);
            const long = i % 2 === 0;
            const p0 = polar(a, 54), p1 = polar(a, long ? 60 : 57);
            make('line', {
                class: long ? 'vgTick vgLong' : 'vgTick',
                x1: p0[0],
                y1: p0[1],
                x2: p1[0],
                y2: p1[1],
                stroke: 'currentColor',
                'stroke-width': long ? 1.4 : 0.8,
                opacity: long ? 0.7 : 0.4,
            },
                 svg);
        }
        make('path', {
            class: 'vgTrack',
            d: arc(FROM, FROM + SWEEP),
            fill: 'none',
            stroke: 'currentColor',
            'stroke-width': 4,
            opacity: 0.18
        },
             svg);
        const valueArc =
            make('path',
                 { class: 'vgArc', fill: 'none', stroke: 'currentColor', 'stroke-width': 4, 'stroke-linecap': 'round' },
                 svg);
        make('circle', { class: 'vgCap', cx: CENTRE, cy: CENTRE, r: 38, fill: 'currentColor', opacity: 0.08 }, svg);
        const pointer = make(
            'line', { class: 'vgPointer', stroke: 'currentColor', 'stroke-width': 3, 'stroke-linecap': 'round' }, svg);

        if (o.label)
        {
            const label = document.createElement('div');
            label.className = 'vgLabel';
            label.textContent = o.label;
            root.appendChild(label);
        }
        const number = document.createElement('div');
        number.className = 'vgValue';
        root.appendChild(number);
        if (o.el)
            o.el.appendChild(root);

        let value = clamp(start);
        let pos = toPos(value);

        function draw()
        {
            const a = FROM + SWEEP * pos;
            valueArc.setAttribute('d', arc(FROM + SWEEP * toPos(origin), a));
            const p0 = polar(a, 14), p1 = polar(a, 34);
            pointer.setAttribute('x1', p0[0]);
            pointer.setAttribute('y1', p0[1]);
            pointer.setAttribute('x2', p1[0]);
            pointer.setAttribute('y2', p1[1]);
            number.textContent = fmt(value);
            root.setAttribute('aria-valuenow', String(value));
            root.setAttribute('aria-valuetext', fmt(value));
        }

        function take(v)
        {
            const next = clamp(v);
            value = next;
            pos = toPos(next);
            draw();
            if (o.onChange)
                o.onChange(value);
        }

        // Dragging keeps its own unrounded position, so slow moves add up.
        function travel(delta)
        {
            pos = Math.min(Math.max(pos + delta, 0), 1);
            value = fromPos(pos);
            draw();
            if (o.onChange)
                o.onChange(value);
        }

        let last = null;
        svg.addEventListener('pointerdown', (e) => {
            e.preventDefault();
            root.focus();
            last = { x: e.clientX, y: e.clientY };
            if (svg.setPointerCapture)
                svg.setPointerCapture(e.pointerId);
            if (o.onGrab)
                o.onGrab(true);
        });
        svg.addEventListener('pointermove', (e) => {
            if (!last)
                return;
            const moved = (e.clientX - last.x) - (e.clientY - last.y);
            last = { x: e.clientX, y: e.clientY };
            if (moved !== 0)
                travel(moved / DRAG_PX * (e.shiftKey ? FINE : 1));
        });
        const release = () => {
            if (!last)
                return;
            last = null;
            if (o.onGrab)
                o.onGrab(false);
        };
        svg.addEventListener('pointerup', release);
        svg.addEventListener('pointercancel', release);

        root.addEventListener('wheel', (e) => {
            const d = e.deltaY || e.deltaX;
            if (!d)
                return;
            e.preventDefault();
            travel((d < 0 ? 1 : -1) * (e.shiftKey ? WHEEL_FINE : WHEEL));
        }, { passive: false });

        root.addEventListener('keydown', (e) => {
            if (e.target !== root)
                return;
            const up = e.key === 'ArrowUp' || e.key === 'ArrowRight';
            const down = e.key === 'ArrowDown' || e.key === 'ArrowLeft';
            if (!up && !down)
                return;
            e.preventDefault();
            travel((up ? 1 : -1) * (e.shiftKey ? KEY_FINE : KEY));
        });

        svg.addEventListener('dblclick', () => take(def));

        number.addEventListener('click', () => {
            if (number.querySelector('input'))
                return;
            const field = document.createElement('input');
            field.type = 'text';
            field.className = 'vgEdit';
            field.value = fmt(value);
            number.textContent = '';
            number.appendChild(field);
            field.focus();
            field.select();
            let done = false;
            const finish = (commit) => {
                if (done)
                    return;
                done = true;
                const v = parseNum(field.value);
                field.remove();
                if (commit && !Number.isNaN(v))
                    take(v);
                else
                    draw();
                root.focus();
            };
            field.addEventListener('keydown', (e) => {
                if (e.key === 'Enter')
                    finish(true);
                else if (e.key === 'Escape')
                    finish(false);
            });
            field.addEventListener('blur', () => finish(true));
        });

        draw();
        return {
            el: root,
            get: () => value,
            set: (v) => {
                value = clamp(v);
                pos = toPos(value);
                draw();
            },
        };
    }

    /*  A segmented switch. Options: el (the parent), options ([{ value, text }]), value,
        onChange(value). The chosen button has the class "on". Returns { el, get, set }; set does
        not call onChange. */
    function segmented(o)
    {
        const root = document.createElement('div');
        root.className = 'vgSeg';
        root.setAttribute('role', 'group');
        const buttons = [];
        let value = o.value;

        function show()
        {
            for (const b of buttons)
            {
                const on = b.dataset.value === String(value);
                b.classList.toggle('on', on);
                b.setAttribute('aria-pressed', on ? 'true' : 'false');
            }
        }

        for (const opt of o.options)
        {
            const b = document.createElement('button');
            b.type = 'button';
            b.dataset.value = String(opt.value);
            b.textContent = opt.text;
            b.addEventListener('click', () => {
                value = opt.value;
                show();
                if (o.onChange)
                    o.onChange(value);
            });
            buttons.push(b);
            root.appendChild(b);
        }
        if (o.el)
            o.el.appendChild(root);
        show();
        return {
            el: root,
            get: () => value,
            set: (v) => {
                value = v;
                show();
            },
        };
    }

    return { fmtHz: fmtHz, fmtDb: fmtDb, parseNum: parseNum, knob: knob, segmented: segmented };
})();
