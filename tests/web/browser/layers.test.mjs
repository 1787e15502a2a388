// The face draws its scene from cached layers; drawn the straightforward way, part by part, the
// same scene at the same clock gives the same picture, within what 8-bit compositing rounds.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {launch, fileUrl, root} from '../support/browser.mjs';

// Colours are kept as 8-bit premultiplied values: a part painted into a transparent layer and
// then laid on the picture is rounded once more than the same part painted onto the picture, so
// where layers are translucent (the wood, the canopy, the vignette, the words) a channel may
// come out a few levels apart. Anything that moves or stands in the wrong place differs by far more.
export const TOLERANCE = 4;

for (const [name, scale] of [['at design size', 1], ['at 150 %', 1.5]])
{
    test(`the layered scene is the straightforward one, ${name}`, async () => {
        const browser = await launch();
        try
        {
            const page = await browser.context.newPage();
            const errors = [];
            page.on('pageerror', (e) => errors.push(e.message));
            // Hosted, the face is fitted to its window and draws its scene at that density.
            await page.setViewportSize({ width: 900 * scale, height: 560 * scale });
            await page.addInitScript({ path: path.join(root, 'tests/web/fixtures/fake-backend.js') });
            await page.addInitScript({ path: path.join(root, 'tests/web/fixtures/two-ways.js') });
            await page.goto(fileUrl('deess-lite/index.html'));
            await page.evaluate(() => document.fonts.ready);
            const result = await page.evaluate(() => window.qwTwoWays(4242));
            assert.deepEqual(errors, []);
            assert.deepEqual([result.width, result.height], [Math.round(860 * scale), Math.round(302 * scale)]);
            for (const s of result.states)
            {
                assert.ok(s.spread > 200, `${s.name}: the picture is blank`);
                assert.ok(s.most <= TOLERANCE, `${s.name}: a channel differs by ${s.most}`);
                assert.ok(s.share < 0.01, `${s.name}: ${s.share} of the channels differ by more than one level`);
            }
            const playing = result.states[1];
            assert.ok(playing.whispers > 20 && playing.hush > 6, JSON.stringify(playing));
            assert.ok(result.apart.most > 4 * TOLERANCE, `one frame apart differs by only ${result.apart.most}`);
        }
        finally
        {
            await browser.close();
        }
    });
}

// The slab is cut away beneath the scene box and the plate, which hide it: the page must look as
// it would with the slab whole, hosted (scaled by a transform) and in a browser (scaled by zoom).
for (const [name, hosted, scale] of [['hosted', true, 1], ['hosted at 150 %', true, 1.5],
                                     ['in a browser at 150 %', false, 1.5]])
{
    test(`the cut slab shows as the whole one, ${name}`, async () => {
        const browser = await launch();
        try
        {
            const page = await browser.context.newPage();
            await page.setViewportSize({ width: 900 * scale, height: 560 * scale });
            if (hosted)
                await page.addInitScript({ path: path.join(root, 'tests/web/fixtures/fake-backend.js') });
            await page.goto(fileUrl('deess-lite/index.html'));
            await page.evaluate(() => document.fonts.ready);
            // The scene stands still, so that only the styles differ between two pictures.
            await page.evaluate(() => { window.DeessLite.sceneTest(1); });
            const shot = () => page.screenshot({ animations: 'disabled', caret: 'hide' });
            // The slab whole, and the body painting the root's background once more, as before.
            const whole = () => page.addStyleTag({
                content:
                    '.lite::before { clip-path: none !important; } body { background: var(--qw-test-root) !important; }',
            });
            await page.evaluate(() => {
                const s = getComputedStyle(document.documentElement);
                document.body.style.setProperty('--qw-test-root', s.backgroundImage + ' fixed, ' + s.backgroundColor);
            });
            const cut = await shot();
            const style = await whole();
            assert.ok(cut.equals(await shot()), 'the page differs from the one with the slab whole');

            // With the scene box and the plate away, the cut-outs show: the comparison can fail.
            await style.evaluate((s) => s.remove());
            const away = '.liteScene, .litePlate { visibility: hidden !important; }';
            await page.addStyleTag({ content: away });
            const open = await shot();
            await whole();
            assert.ok(!open.equals(await shot()), 'the cut-outs do not show with the boxes away');
        }
        finally
        {
            await browser.close();
        }
    });
}
