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
