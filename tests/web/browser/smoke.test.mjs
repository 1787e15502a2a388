import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from '../support/browser.mjs';

test('headless Chromium runs an AudioContext without a sound card', async () => {
    const { context, close } = await launch();
    try {
        const page = await context.newPage();
        await page.setContent('<p>ok</p>');
        const state = await page.evaluate(async () => {
            const ctx = new AudioContext();
            await ctx.resume();
            const s = ctx.state;
            await ctx.close();
            return s;
        });
        assert.equal(state, 'running');
    } finally {
        await close();
    }
});
