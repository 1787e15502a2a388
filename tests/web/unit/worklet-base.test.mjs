// The frame's building blocks: the sample cleaner, the memory cleaner and the transform.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {frameScope, noise} from '../support/worklet-harness.mjs';

const { B } = frameScope();

test('the sample cleaner zeroes non-numbers and denormal-small values and limits to ±64', () => {
    const cases = [
        [NaN, 0], [Infinity, 64], [-Infinity, -64], [1e-21, 0], [-9.9e-21, 0], [1e-20, 1e-20], [-1e-20, -1e-20],
        [0.5, 0.5], [-64, -64], [64.5, 64], [-1e9, -64], [undefined, 0]
    ];
    for (const [x, expected] of cases)
        assert.equal(B.tiny(x), expected, `tiny(${x})`);
});

test('the memory cleaner zeroes broken and denormal-small numbers in place', () => {
    const m = new Float64Array([NaN, Infinity, -Infinity, 1e-21, -1e-21, 1e-19, 5, -5, 0]);
    B.flush(m);
    assert.deepEqual(Array.from(m), [0, 0, 0, 0, 0, 1e-19, 5, -5, 0]);
});

test('the plan holds the bit-reversed order and the twiddles', () => {
    const plan = B.fftPlan(8);
    assert.equal(plan.n, 8);
    assert.deepEqual(Array.from(plan.rev), [0, 4, 2, 6, 1, 5, 3, 7]);
    assert.equal(plan.cos.length, 4);
    for (let k = 0; k < 4; k++)
    {
        assert.ok(Math.abs(plan.cos[k] - Math.cos(2 * Math.PI * k / 8)) < 1e-15);
        assert.ok(Math.abs(plan.sin[k] - Math.sin(2 * Math.PI * k / 8)) < 1e-15);
    }
});

test('the transform equals the direct sum with the kernel e^(-2 pi i k n / N), unscaled', () => {
    for (const n of [2, 8, 64, 512])
    {
        const xr = noise(n, n + 1), xi = noise(n, n + 2);
        const re = Float64Array.from(xr), im = Float64Array.from(xi);
        B.fft(re, im, B.fftPlan(n));
        for (const k of [0, 1, n / 2 - 1, n / 2, n - 1])
        {
            let sr = 0, si = 0;
            for (let t = 0; t < n; t++)
            {
                const a = -2 * Math.PI * k * t / n;
                sr += xr[t] * Math.cos(a) - xi[t] * Math.sin(a);
                si += xr[t] * Math.sin(a) + xi[t] * Math.cos(a);
            }
            assert.ok(Math.abs(re[k] - sr) < 1e-9 * n && Math.abs(im[k] - si) < 1e-9 * n, `N ${n}, bin ${k}`);
        }
    }
});

test('a glide step moves by its share and takes the target within the tolerance', () => {
    const cases = [
        [0, 1, 0.5, 1e-5, 0.5], [1, -1, 0.25, 1e-5, 0.5], [0.99999, 1, 0.5, 1e-5, 1], [0.9999, 1, 0.5, 1e-5, 0.99995],
        [0.9999, 1, 0.5, 1e-4, 1], [-14, -14, 0.1, 1e-3, -14]
    ];
    for (const [value, target, k, tolerance, expected] of cases)
        assert.ok(Math.abs(B.glide(value, target, k, tolerance) - expected) < 1e-12,
                  `glide(${value}, ${target}, ${k}, ${tolerance})`);
    assert.equal(B.glide(0.99999, 1, 0.5, 1e-5), 1);
});
