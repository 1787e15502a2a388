// Window sizing in a plain browser: the remembered mode, the scale it gives, and the settling of
// resizes.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {launch} from '../support/browser.mjs';
import {withPage} from '../fixtures/open-page.mjs';

const KEY = 'qwwin2.qw-fixture-lite';
let browser;

before(async () => { browser = await launch(); });

after(async () => { await browser.close(); });

// Counts every application of the scale (a "qwwindow" event) and every resize the browser itself
// reports.
function recorder()
{
    window.applied = [];
    window.trustedResizes = 0;
    addEventListener('qwwindow', () => window.applied.push(['qwwindow', document.getElementById('app').style.zoom]));
    addEventListener('resize', (e) => {
        if (e.isTrusted)
            window.trustedResizes++;
        else
            window.applied.push(['resize']);
    });
}

function opened(options, body)
{
    const { fixture = 'chassis.html', init = [], ...rest } = options;
    return withPage(
        browser,
        fixture,
        {
            hosted: false,
            viewport: { width: 1400, height: 900 },
            storageKey: KEY,
            ...rest,
            init: [recorder].concat(init)
        },
        body,
    );
}

const zoom = (page) => page.evaluate(() => Number(document.getElementById('app').style.zoom));
const applied = (page) => page.evaluate(() => window.applied.filter((e) => e[0] === 'qwwindow').length);

test('the remembered mode and the window give the scale', async () => {
    const cases = [
        // stored, viewport, menu shows, scale
        ['2', [1400, 900], '1', 1],
        [null, [1400, 900], '1', 1],
        ['1', [800, 500], '1', 500 / 576], // about 0.868, the height being the tighter
        ['fit', [1400, 900], 'fit', 1400 / 916],
        ['fit', [300, 200], 'fit', 0.5],
        ['fit', [2500, 1500], 'fit', 2],
        ['1.25', [800, 500], '1.25', 1.25],
        ['0.75', [1400, 900], '0.75', 0.75],
    ];
    for (const [stored, [width, height], shows, scale] of cases)
    {
        await opened({ stored, viewport: { width, height } }, async (page) => {
            const what = `stored ${stored} in ${width} × ${height}`;
            assert.equal(await page.inputValue('#winSize'), shows, what);
            assert.ok(Math.abs((await zoom(page)) - scale) < 1e-5, what); // styles keep six digits
            assert.deepEqual(await page.evaluate(() => window.applied.map((e) => e[0])), ['qwwindow', 'resize'], what);
        });
    }
});

test('set-up fixes the page at its designed size and fills the size menu', async () => {
    await opened({}, async (page) => {
        const got = await page.evaluate(() => {
            const app = document.getElementById('app');
            const menu = document.getElementById('winSize');
            return {
                options: [...menu.options].map((o) => [o.value, o.text]),
                sizes: QWWindow.SIZES,
                title: menu.title,
                menuClass: menu.classList.contains('qwWinSize'),
                win: [document.body.classList.contains('win'), app.classList.contains('win')],
                size: [getComputedStyle(app).width, getComputedStyle(app).height],
                vars: [app.style.getPropertyValue('--w'), app.style.getPropertyValue('--h')],
                bodyMargin: getComputedStyle(document.body).margin,
                bodyDisplay: getComputedStyle(document.body).display,
                styles: document.querySelectorAll('#qwWinCss').length,
            };
        });
        const sizes = [
            ['0.75', '75 %'],
            ['0.9', '90 %'],
            ['1', '100 %'],
            ['1.1', '110 %'],
            ['1.25', '125 %'],
            ['1.5', '150 %'],
            ['fit', 'Fit'],
        ];
        assert.deepEqual(got, {
            options: sizes,
            sizes,
            title: 'Window size — designed at 900 × 560',
            menuClass: true,
            win: [true, true],
            size: ['900px', '560px'],
            vars: ['900px', '560px'],
            bodyMargin: '0px',
            bodyDisplay: 'grid',
            styles: 1,
        });
    });
});

test('a menu choice is applied and remembered; a fixed size ignores resizes', async () => {
    await opened({}, async (page) => {
        await page.selectOption('#winSize', '1.5');
        assert.equal(await zoom(page), 1.5);
        assert.equal(await page.evaluate((k) => localStorage.getItem(k), KEY), '1.5');
        assert.equal(await applied(page), 2);

        await page.evaluate(() => {
            for (let i = 0; i < 3; i++)
                dispatchEvent(new Event('resize'));
        });
        await page.clock.runFor(500);
        assert.equal(await applied(page), 2);
    });
});

test('five resizes 20 ms apart are applied once, 80 ms after the last', async () => {
    for (const stored of ['1', 'fit'])
    {
        await opened({ stored }, async (page) => {
            for (let i = 0; i < 5; i++)
            {
                await page.evaluate(() => dispatchEvent(new Event('resize')));
                await page.clock.runFor(20);
            }
            assert.equal(await applied(page), 1, `mode ${stored}: only the opening so far`);
            await page.clock.runFor(59);
            assert.equal(await applied(page), 1, `mode ${stored}: 79 ms after the last`);
            await page.clock.runFor(1);
            assert.equal(await applied(page), 2, `mode ${stored}: 80 ms after the last`);
            await page.clock.runFor(1000);
            assert.equal(await applied(page), 2, `mode ${stored}: its own resize starts no new wait`);
        });
    }
});

test('a real window resize in mode "1" rescales once it has settled', async () => {
    await opened({}, async (page) => {
        assert.equal(await zoom(page), 1);
        await page.setViewportSize({ width: 800, height: 500 });
        await page.waitForFunction(() => window.trustedResizes > 0, null, { polling: 20 });
        await page.clock.runFor(80);
        assert.ok(Math.abs((await zoom(page)) - 500 / 576) < 1e-5);
    });
});

test('without storage the page opens at "1" and the menu still works', async () => {
    const init = () => {
        Object.defineProperty(window, 'localStorage', {
            get() {
                throw new Error('storage is switched off');
            },
        });
    };
    await opened({ stored: null, init }, async (page) => {
        assert.equal(await page.inputValue('#winSize'), '1');
        await page.selectOption('#winSize', '1.25');
        assert.equal(await zoom(page), 1.25);
    });
});

test('a script tag marked "auto" sets its page up once, with its own key and size', async () => {
    await opened({ fixture: 'window-auto.html' }, async (page) => {
        const got = await page.evaluate(() => {
            const app = document.getElementById('app');
            QWWindow.auto('other', 100, 100);
            return {
                vars: [app.style.getPropertyValue('--w'), app.style.getPropertyValue('--h')],
                title: document.getElementById('winSize').title,
                menuFont: getComputedStyle(document.getElementById('winSize')).fontSize,
                applied: window.applied.length,
            };
        });
        assert.deepEqual(got, {
            vars: ['600px', '400px'],
            title: 'Window size — designed at 600 × 400',
            menuFont: '11px',
            applied: 2,
        });
        await page.selectOption('#winSize', '0.9');
        assert.equal(await page.evaluate(() => localStorage.getItem('qwwin2.fixture-auto')), '0.9');
    });
});
