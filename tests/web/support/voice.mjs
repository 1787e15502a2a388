// The preview's voice rendered here on its own, from its recipe: a reference for the face's
// rendering and a sibilant test signal. 4.8 s, stereo: vowels on a hum in phrases of 1.2 s, with
// five sibilants made from the seeded noise (seed 99), each a band of it at its centre.

// Start and length in seconds, centre in Hz.
export const SIBILANTS =
    [[0.55, 0.18, 7200], [1.35, 0.14, 5600], [2.15, 0.22, 7600], [3.05, 0.12, 4800], [3.9, 0.2, 8200]];

function smoothstep(a, b, x)
{
    const s = Math.min(1, Math.max(0, (x - a) / (b - a)));
    return s * s * (3 - 2 * s);
}

// The family's generator in exact integer arithmetic.
function generator(seed)
{
    let s = BigInt(seed);
    return () => {
        s = (s * 1103515245n + 12345n) & 0x7fffffffn;
        return Number(s) / 0x3fffffff - 1;
    };
}

export function voiceReference(rate)
{
    const n = Math.round(4.8 * rate);
    const left = new Float32Array(n);
    const right = new Float32Array(n);
    const next = generator(99);
    // Two band-pass stages (state-variable filters, damping 0.25) in a row, kept across sibilants.
    const stages = [{ band: 0, low: 0 }, { band: 0, low: 0 }];
    const bandOf = (stage, x, k) => {
        stage.band += k * (x - stage.low - 0.25 * stage.band);
        stage.low += k * stage.band;
        return stage.band;
    };
    let cycles = 0, lp = 0;
    for (let i = 0; i < n; i++)
    {
        const t = i / rate;
        const w = t - 1.2 * Math.floor(t / 1.2);
        const envelope = smoothstep(0.02, 0.12, w) * (1 - smoothstep(0.85, 1.1, w));
        let vowel = 0;
        for (let h = 1; h <= 14; h++)
            vowel += ((h === 3 || h === 5) ? 0.6 : 0.32) / h * Math.sin(2 * Math.PI * h * cycles);
        vowel *= envelope * 0.42;
        cycles += (150 + 18 * Math.sin(2 * Math.PI * 0.7 * t)) / rate;

        const x = next();
        lp += 0.18 * (x - lp);
        let sibilance = 0;
        for (const [start, length, centre] of SIBILANTS)
        {
            if (t >= start && t < start + length)
            {
                // Centres above a fifth of the rate are held there.
                const k = 2 * Math.sin(Math.PI * Math.min(centre, rate / 5) / rate);
                const u = Math.sin(Math.PI * (t - start) / length);
                const band = bandOf(stages[1], bandOf(stages[0], x, k), k);
                sibilance += band * 0.027 * u * u + (x - lp) * 0.12 * u;
            }
        }
        left[i] = vowel + sibilance;
        right[i] = 0.96 * vowel + 0.94 * sibilance;
    }
    return { left, right };
}
