// The settings tables are written once in C++ and again in the page: the worklet's settings for
// the preview engine, the face's knobs, and the chassis size. This compares the page's tables
// with the C++ ones as the deess_lite_tables program prints them, so neither side drifts alone.
import {execFileSync} from 'node:child_process';
import {readFileSync} from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';
import assert from 'node:assert/strict';

import {createWorklet, pageFunctions, root} from '../web/support/worklet-harness.mjs';

const program = process.env.QW_TABLES_PROGRAM;
const native = JSON.parse(execFileSync(program, { encoding: 'utf8' }));
const fullRow = (id) => native.full.find((row) => row.id === id);

const NUMBER = 0, CHOICE = 1, TOGGLE = 2;
const LOGARITHMIC = 2;

// The C++ rows hold 32-bit floats; the page writes the same figures as doubles.
function sameFigure(actual, expected, what)
{
    assert.ok(Math.abs(actual - expected) <= 1e-6 * Math.max(1, Math.abs(expected)),
              `${what}: page ${actual}, C++ ${expected}`);
}

// The face, run up to the point where it hands its knobs to the chassis.
function faceOptions()
{
    const { verdigoDeessMath } = pageFunctions();
    const stop = new Error('stop');
    let options = null;
    const QWLite = {
        init(o) {
            options = o;
            throw stop;
        },
    };
    const text = readFileSync(path.join(root, 'deess-lite/deess-lite.js'), 'utf8');
    try
    {
        new Function('window', 'QWLite', 'verdigoDeessMath', text)({}, QWLite, verdigoDeessMath);
    }
    catch (e)
    {
        if (e !== stop)
            throw e;
    }
    assert.ok(options, 'the face never handed its options to the chassis');
    return options;
}

test('the worklet settings match the full de-esser list', () => {
    const { processor } = createWorklet();
    // What the frame itself adds after the de-esser's settings.
    const frameOwn = ['mix', 'out'];
    const ids = [];
    for (const s of processor.list)
    {
        // The listen mode is a message, not a setting, in the native engine.
        if (s.k === 'listen')
            continue;
        const row = fullRow(s.k);
        assert.ok(row, `the worklet's "${s.k}" is not a C++ setting`);
        ids.push(s.k);
        if (s.options)
        {
            assert.equal(row.kind, CHOICE, `${s.k} is a choice in the page only`);
            assert.equal(s.options.length, row.options.length, `${s.k} options`);
            // The page names each option by a word of the C++ name ("split" for "Split band").
            s.options.forEach((word, i) => assert.ok(row.options[i].toLowerCase().includes(word),
                                                     `${s.k} option ${i}: ${word}, ${row.options[i]}`));
            assert.equal(s.options.indexOf(s.def), row.def, `${s.k} default`);
        }
        else if (s.toggle)
        {
            assert.equal(row.kind, TOGGLE, `${s.k} is a toggle in the page only`);
            assert.equal(s.def ? 1 : 0, row.def, `${s.k} default`);
        }
        else if (frameOwn.includes(s.k))
        {
            // The family frame's own rows take what any product may ask; this product's range
            // must lie within them.
            assert.equal(row.kind, NUMBER, `${s.k} is a number in the page only`);
            assert.ok(s.min <= row.min && s.max >= row.max,
                      `${s.k}: page ${s.min}...${s.max}, C++ ${row.min}...${row.max}`);
            sameFigure(s.def, row.def, `${s.k} default`);
        }
        else
        {
            assert.equal(row.kind, NUMBER, `${s.k} is a number in the page only`);
            sameFigure(s.min, row.min, `${s.k} min`);
            sameFigure(s.max, row.max, `${s.k} max`);
            sameFigure(s.def, row.def, `${s.k} default`);
        }
    }
    assert.deepEqual(ids.sort(), native.full.map((row) => row.id).sort(), 'the two lists hold the same settings');
});

test('the face knobs are the Lite rows', () => {
    const { params } = faceOptions();
    // The knobs are the Lite's number rows, in the Lite's order; bypass is the chassis' switch.
    const knobs = native.lite.filter((row) => row.kind === NUMBER);
    assert.deepEqual(params.map((p) => p.id), knobs.map((row) => row.id));
    params.forEach((p, i) => {
        const row = knobs[i];
        assert.equal(p.label, row.label, `${p.id} label`);
        assert.equal(p.unit, row.unit, `${p.id} unit`);
        sameFigure(p.min, row.min, `${p.id} min`);
        sameFigure(p.max, row.max, `${p.id} max`);
        sameFigure(p.def, row.def, `${p.id} default`);
        assert.equal(p.log === true, row.scale === LOGARITHMIC, `${p.id} logarithmic`);
    });
    assert.ok(native.lite.some((row) => row.id === 'bypass' && row.kind === TOGGLE));
});

test('the Lite rows are the full rows they stand for', () => {
    for (const row of native.lite)
    {
        const full = native.full[row.fullIndex];
        assert.equal(full.id, row.id);
        for (const field of ['kind', 'min', 'max', 'def', 'unit', 'scale'])
            assert.deepEqual(row[field], full[field], `${row.id} ${field}`);
    }
    assert.equal(native.fixed.length, native.full.length);
});

test('the chassis is designed at the editor size', () => {
    const script = readFileSync(path.join(root, 'Shared/web/qw-lite.js'), 'utf8');
    const styles = readFileSync(path.join(root, 'Shared/web/qw-lite.css'), 'utf8');
    const constant = (name) => Number(script.match(new RegExp(`const ${name} = (\\d+);`))?.[1]);
    const chassis = styles.match(/\n\.lite \{[^}]*\}/)?.[0] ?? '';
    const pixels = (name) => Number(chassis.match(new RegExp(`\\n\\s*${name}: (\\d+)px;`))?.[1]);

    assert.equal(constant('WIDTH'), native.editorWidth);
    assert.equal(constant('HEIGHT'), native.editorHeight);
    assert.equal(pixels('width'), native.editorWidth);
    assert.equal(pixels('height'), native.editorHeight);
});
