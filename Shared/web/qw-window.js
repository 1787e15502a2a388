// Pages are designed at one fixed size, like a plug-in editor: nothing reflows, the page is scaled
// as a whole and the chosen scale is remembered per page.
window.QWWindow = (function() {
    const SIZES = [
        ['0.75', '75 %'],
        ['0.9', '90 %'],
        ['1', '100 %'],
        ['1.1', '110 %'],
        ['1.25', '125 %'],
        ['1.5', '150 %'],
        ['fit', 'Fit'],
    ];

    const STORE = 'qwwin2.';
    const SETTLE_MS = 80;

    const css = [
        'html:has(>body.win),body.win{height:100%}',
        'body.win{margin:0!important;padding:0!important;overflow:hidden;display:grid;place-items:center}',
        '.app.win{width:var(--w)!important;height:var(--h)!important;max-width:none;flex:none;overflow:hidden;margin:0}',
        '.qwWinSize{font-family:inherit;font-size:11px}',
    ].join('\n');

    const setUp = new WeakSet();

    function isSize(mode)
    {
        return SIZES.some(function(s) {
            return s[0] === mode;
        });
    }

    function recall(key)
    {
        try
        {
            const mode = localStorage.getItem(STORE + key);
            return isSize(mode) ? mode : '1';
        }
        catch (e)
        {
            return '1';
        }
    }

    function remember(key, mode)
    {
        try
        {
            localStorage.setItem(STORE + key, mode);
        }
        catch (e)
        {
            // Storage switched off or full: the choice lasts for this opening only.
        }
    }

    function addStyle()
    {
        if (document.getElementById('qwWinCss'))
            return;
        const style = document.createElement('style');
        style.id = 'qwWinCss';
        style.textContent = css;
        document.head.appendChild(style);
    }

    function init(app, width, height, key, menu)
    {
        menu = menu || document.getElementById('winSize');
        setUp.add(app);

        addStyle();
        document.body.classList.add('win');
        app.classList.add('win');
        app.style.setProperty('--w', width + 'px');
        app.style.setProperty('--h', height + 'px');

        let mode = recall(key);
        let busy = false;
        let timer = 0;

        function apply()
        {
            const fit = Math.min(
                2, Math.max(0.5, Math.min(window.innerWidth / (width + 16), window.innerHeight / (height + 16))));
            let scale;
            if (mode === 'fit')
                scale = fit;
            else if (mode === '1')
                scale = Math.min(1, fit);
            else
                scale = Number(mode);
            app.style.zoom = String(scale);

            busy = true;
            try
            {
                window.dispatchEvent(new Event('qwwindow'));
                window.dispatchEvent(new Event('resize'));
            }
            finally
            {
                busy = false;
            }
        }

        if (menu)
        {
            menu.textContent = '';
            menu.classList.add('qwWinSize');
            for (const s of SIZES)
                menu.add(new Option(s[1], s[0]));
            menu.value = mode;
            menu.title = 'Window size \u2014 designed at ' + width + ' \u00D7 ' + height;
            menu.addEventListener('change', function() {
                mode = menu.value;
                remember(key, mode);
                apply();
            });
        }

        // A fixed size stays put; only "1" and "fit" follow the window, once it has settled.
        window.addEventListener('resize', function() {
            if (busy || (mode !== '1' && mode !== 'fit'))
                return;
            clearTimeout(timer);
            timer = setTimeout(apply, SETTLE_MS);
        });

        apply();
    }

    function auto(key, width, height)
    {
        function run()
        {
            const app = document.getElementById('app');
            if (app && !setUp.has(app))
                init(app, width, height, key);
        }
        if (document.readyState === 'loading')
            document.addEventListener('DOMContentLoaded', run);
        else
            run();
    }

    const me = document.currentScript;
    if (me && me.hasAttribute('data-auto'))
        auto(me.dataset.auto, Number(me.dataset.w) || 1180, Number(me.dataset.h) || 760);

    return { SIZES: SIZES, init: init, auto: auto };
})();
