// Starts the system's Chromium (found on PATH, or CHROMIUM) headless for the page tests.
import {execFileSync} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {pathToFileURL, fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export function chromiumPath()
{
    if (process.env.CHROMIUM)
        return process.env.CHROMIUM;
    for (const name of ['chromium', 'chromium-browser'])
    {
        try
        {
            return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
        }
        catch
        {
            // try the next name
        }
    }
    throw new Error('Chromium was not found on PATH; set CHROMIUM to its path');
}

// This machine's network is closed: the background services would only knock on it.
const quietFlags = [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--autoplay-policy=no-user-gesture-required',
    '--use-fake-ui-for-media-stream',
    '--use-fake-device-for-media-stream',
];

export async function launch(extraArgs = [])
{
    const profile = mkdtempSync(path.join(tmpdir(), 'verdigo-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: chromiumPath(),
        headless: true,
        args: [...quietFlags, ...extraArgs],
        ignoreDefaultArgs: ['--mute-audio'],
    });
    const close = async () => {
        await context.close();
        rmSync(profile, { recursive: true, force: true });
    };
    return { context, close };
}

export function fileUrl(relative)
{
    return pathToFileURL(path.join(root, relative)).href;
}
