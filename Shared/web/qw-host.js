// The page's side of the plug-in shell: moves and gestures out, the state stream in, and the face
// scaled to the part of the window that really shows.
window.QWHost = (function() {
    const juce = window.__JUCE__;
    const backend = juce && juce.backend;

    const ECHO_MS = 250;
    const UI_LIMIT = 8000;

    const sheet = [
        'body.hosted{background:#050506}',
        'body.hosted.win{display:block!important;position:fixed!important;left:0!important;top:0!important;' +
            'overflow:hidden!important;min-height:0!important;margin:0!important}',
        'html:has(>body.hosted){overflow:hidden;background:#050506}',
        '[data-qwhost]{zoom:1!important;align-self:start;justify-self:start;margin:0!important}',
        'body.hosted .std{display:none}',
        '.qwHostHide{visibility:hidden!important}',
        'body.hosted #app{border-radius:0}',
        'body.hosted #source,body.hosted #play,body.hosted .mon{display:none!important}',
    ].join('\n');

    // "VST3", "VST3 \u00B7 AU", "VST3 \u00B7 Audio Unit" and "Audio Unit \u00B7 VST3" all name plug-in
    // formats (\u00B7 the middle dot). Served scripts stay ASCII: the web view may read them as Latin-1.
    const FORMATS = /Audio Unit\s*\u00B7\s*VST3|VST3(?:\s*\u00B7\s*(?:Audio Unit|AU)\b)?/g;

    const host = {
        active: !!backend,
        clip: 1,
        touched: {},
        sr: 0,
        started: false,
        standalone: false,
    };

    let attached = false;

    function send(record)
    {
        try
        {
            backend.emitEvent('qw', record);
        }
        catch (e)
        {
            // No backend, or the view is closing: the message has nowhere to go.
        }
    }

    function isRecord(x)
    {
        return x !== null && typeof x === 'object' && !Array.isArray(x);
    }

    function isTypedArray(x)
    {
        return ArrayBuffer.isView(x) && !(x instanceof DataView);
    }

    host.set = function(id, value) {
        if (!host.started)
            return;
        host.touched[id] = performance.now();
        send({ t: 'set', id: id, v: value });
    };

    host.grab = function(id, on) {
        send({ t: 'grab', id: id, v: !!on });
    };

    host.saveUi = function(text) {
        if (!host.started)
            return;
        send({ t: 'ui', v: String(text).slice(0, UI_LIMIT) });
    };

    host.msg = function(record) {
        let copy = record;
        if (isTypedArray(record))
        {
            copy = Array.from(record);
        }
        else if (record !== null && typeof record === 'object')
        {
            copy = Array.isArray(record) ? record.slice() : Object.assign({}, record);
            for (const k of Object.keys(copy))
                if (isTypedArray(copy[k]))
                    copy[k] = Array.from(copy[k]);
        }
        send({ t: 'msg', v: copy });
    };

    host.fresh = function(id) {
        return performance.now() - (host.touched[id] || 0) > ECHO_MS;
    };

    function relabel(node)
    {
        const text = node.nodeValue;
        if (text && text.indexOf('VST3') >= 0)
        {
            const changed = text.replace(FORMATS, 'Standalone');
            if (changed !== text)
                node.nodeValue = changed;
        }
    }

    function relabelTree(root)
    {
        if (root.nodeType === Node.TEXT_NODE)
        {
            relabel(root);
            return;
        }
        const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let n = walk.nextNode(); n; n = walk.nextNode())
            relabel(n);
    }

    function startRelabelling()
    {
        relabelTree(document.body);
        new MutationObserver(function(records) {
            for (const r of records)
            {
                if (r.type === 'characterData')
                    relabel(r.target);
                else
                    for (const n of r.addedNodes)
                        relabelTree(n);
            }
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
    }

    host.attach = function(options) {
        if (!host.active || attached)
            return;
        attached = true;

        const app = options.app;
        const width = options.width;
        const height = options.height;
        let scale = 1;

        const style = document.createElement('style');
        style.textContent = sheet;
        document.head.appendChild(style);
        document.body.classList.add('hosted');

        for (const selector of options.hide || [])
            for (const el of document.querySelectorAll(selector))
                el.classList.add('qwHostHide');

        // Faces read the root's zoom as their scale; while hosted the scale is our transform, and
        // a zoom of their own would stack on it.
        app.style.removeProperty('zoom');
        app.setAttribute('data-qwhost', '');
        Object.defineProperty(app.style, 'zoom', {
            configurable: true,
            get: function() {
                return String(scale);
            },
            set: function() {},
        });
        const computed = window.getComputedStyle;
        window.getComputedStyle = function(el, pseudo) {
            const real = computed.call(window, el, pseudo);
            if (el !== app)
                return real;
            return new Proxy(real, {
                get: function(target, key) {
                    if (key === 'zoom')
                        return String(scale);
                    const value = Reflect.get(target, key, target);
                    return typeof value === 'function' ? value.bind(target) : value;
                },
            });
        };

        // A transform, not zoom: some web views keep text at 9 px or more under zoom.
        function fit()
        {
            const w = window.innerWidth * host.clip;
            const h = window.innerHeight * host.clip;
            const z = Math.min(w / width, h / height);
            document.body.style.width = w + 'px';
            document.body.style.height = h + 'px';
            if (isFinite(z) && z > 0.05)
            {
                scale = z;
                app.style.transformOrigin = '0 0';
                app.style.transform = 'scale(' + z + ')';
                // For what a face draws beside itself at the same scale.
                document.body.style.setProperty('--qw-host-scale', String(z));
            }
        }

        function menuScale()
        {
            const menu = document.getElementById('winSize');
            if (!menu || menu.value === 'fit')
                return 1;
            const n = parseFloat(menu.value);
            return isFinite(n) ? n : 1;
        }

        let asked = menuScale();

        // Only a change of the size menu asks for another window; a hand resize never does.
        window.addEventListener('qwwindow', function() {
            fit();
            const s = menuScale();
            if (s !== asked)
            {
                asked = s;
                send({ t: 'zoom', v: s });
            }
        });
        window.addEventListener('resize', fit);
        new ResizeObserver(fit).observe(document.documentElement);

        const onState = options.onState;
        const onUi = options.onUi;

        function take(d)
        {
            if (!isRecord(d))
                return;
            const c = d.clip;
            if (typeof c === 'number' && c > 0.2 && c <= 1 && Math.abs(c - host.clip) > 0.004)
            {
                host.clip = c;
                fit();
            }
            if (typeof d.sr === 'number' && d.sr)
                host.sr = d.sr;
            if (d.standalone === true && !host.standalone)
            {
                host.standalone = true;
                startRelabelling();
            }
            try
            {
                if (typeof d.ui === 'string' && onUi)
                    onUi(d.ui);
                if (onState)
                    onState(d);
            }
            catch (e)
            {
                // A fault in the face must not stop the state stream.
            }
            // Only now, so that a move the face makes while taking the first state is held back.
            host.started = true;
        }

        backend.addEventListener('qwState', take);

        fit();
        send({ t: 'ready' });
    };

    function clamp(x, lo, hi)
    {
        return Math.min(hi, Math.max(lo, x));
    }

    host.oneKnob = function(o) {
        const S = o.S;
        const sent = {};

        function values()
        {
            const slot = S.slots[S.slot];
            return Object.assign({ amount: slot.amt, character: slot.preset, bypass: S.bypass },
                                 o.more ? o.more() : {});
        }

        function push()
        {
            const now = values();
            for (const id of Object.keys(now))
            {
                if (now[id] !== sent[id])
                {
                    sent[id] = now[id];
                    host.set(id, now[id]);
                }
            }
        }

        function save()
        {
            host.saveUi(JSON.stringify(Object.assign({ slot: S.slot, slots: S.slots }, o.extra ? o.extra() : {})));
        }

        function onUi(text)
        {
            let u;
            try
            {
                u = JSON.parse(text);
            }
            catch (e)
            {
                return;
            }
            if (!isRecord(u))
                return;
            const saved = isRecord(u.slots) ? u.slots : {};
            for (const k of ['A', 'B'])
            {
                const from = saved[k];
                const to = S.slots[k];
                if (!isRecord(from) || !to)
                    continue;
                const amt = Number(from.amt);
                if (isFinite(amt))
                    to.amt = clamp(amt, 0, 1);
                const preset = Math.round(Number(from.preset));
                if (isFinite(preset))
                    to.preset = clamp(preset, 0, o.count - 1);
            }
            if (u.slot === 'A' || u.slot === 'B')
                S.slot = u.slot;
            if (o.restore)
                o.restore(u);
        }

        function onState(d)
        {
            const p = isRecord(d.p) ? d.p : {};
            const slot = S.slots[S.slot];
            let changed = typeof d.ui === 'string';
            if (typeof p.amount === 'number' && isFinite(p.amount) && host.fresh('amount')
                && Math.abs(p.amount - slot.amt) > 0.0001)
            {
                slot.amt = clamp(p.amount, 0, 1);
                changed = true;
            }
            if (typeof p.character === 'number' && isFinite(p.character) && host.fresh('character')
                && Math.round(p.character) !== slot.preset)
            {
                slot.preset = clamp(Math.round(p.character), 0, o.count - 1);
                changed = true;
            }
            if (typeof p.bypass === 'boolean' && host.fresh('bypass') && p.bypass !== S.bypass)
            {
                S.bypass = p.bypass;
                changed = true;
            }
            if (o.take && o.take(p, d))
                changed = true;
            if (changed)
            {
                // What came from the host is not sent back.
                Object.assign(sent, values());
                o.paint();
            }
        }

        return { push: push, save: save, onUi: onUi, onState: onState };
    };

    return host;
})();
