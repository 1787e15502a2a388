// The page and its scripts and styles are served without a charset, which the plug-in's web view
// reads as Latin-1 whatever the page declares: written in ASCII alone, with escapes for anything
// else (\u in scripts, \ in styles, character references in the page), they read the same in
// every web view.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import path from 'node:path';
import {root} from '../support/worklet-harness.mjs';

const page = path.join(root, 'deess-lite/index.html');

function servedScriptsAndStyles()
{
    const html = readFileSync(page, 'utf8');
    const found = [...html.matchAll(/<(?:script\s[^>]*src|link\s[^>]*href)="([^"]+\.(?:js|css))"/g)].map((m) => m[1]);
    return found.map((relative) => path.resolve(path.dirname(page), relative));
}

test('the page loads its eight scripts and two styles', () => {
    const names = servedScriptsAndStyles().map((f) => path.basename(f)).sort();
    assert.deepEqual(names, [
        'deess-dsp.js', 'deess-lite.css', 'deess-lite.js', 'qw-host.js', 'qw-lite.css', 'qw-lite.js', 'qw-window.js',
        'verdigo-audio.js', 'verdigo-worklet.js', 'verdigo.js'
    ].sort());
});

test('the page and every script and style it loads are ASCII', () => {
    for (const file of [page, ...servedScriptsAndStyles()])
    {
        const bytes = readFileSync(file);
        const at = bytes.findIndex((b) => b > 0x7f);
        const line = at < 0 ? 0 : bytes.subarray(0, at).toString('latin1').split('\n').length;
        assert.equal(at, -1, `${path.relative(root, file)} has a byte 0x${bytes[at]?.toString(16)} on line ${line}`);
    }
});
