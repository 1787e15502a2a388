// The standalone launcher's icon, drawn by Chromium as a desktop's SVG renderer draws it: it
// parses, fills its 128-pixel square with a tile (opaque, its corners rounded off) and names
// the product.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {launch, fileUrl} from '../support/browser.mjs';

let browser;

before(async () => { browser = await launch(); });

after(async () => { await browser.close(); });

test('the launcher icon draws as a rounded tile of its own size', async () => {
    const page = await browser.context.newPage();
    try
    {
        await page.goto(fileUrl('deess-lite/verdigo-deess-lite.svg'));
        const drawn = await page.evaluate(async () => {
            const svg = document.documentElement;
            const errors = document.getElementsByTagName('parsererror').length;
            const url =
                URL.createObjectURL(new Blob([new XMLSerializer().serializeToString(svg)], { type: 'image/svg+xml' }));
            const image = new Image();
            image.src = url;
            await image.decode();
            const g = new OffscreenCanvas(image.naturalWidth, image.naturalHeight).getContext('2d');
            g.drawImage(image, 0, 0);
            const alpha = (x, y) => g.getImageData(x, y, 1, 1).data[3];
            return {
                root: svg.localName,
                errors,
                title: svg.querySelector('title')?.textContent,
                size: [image.naturalWidth, image.naturalHeight],
                corners: [alpha(8, 8), alpha(119, 8), alpha(8, 119), alpha(119, 119)],
                tile: [alpha(64, 64), alpha(6, 64), alpha(64, 6), alpha(110, 110)],
            };
        });
        assert.deepEqual({ root: drawn.root, errors: drawn.errors, title: drawn.title, size: drawn.size },
                         { root: 'svg', errors: 0, title: 'Verdigo Deess Lite', size: [128, 128] });
        assert.deepEqual(drawn.corners, [0, 0, 0, 0]);
        assert.deepEqual(drawn.tile, [255, 255, 255, 255]);
    }
    finally
    {
        await page.close();
    }
});
