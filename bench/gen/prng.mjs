// A small seeded PRNG (mulberry32) and helpers, so the generated inputs are the same bytes on every
// machine and every run.
export function mulberry32(seed) {
    let a = seed >>> 0;
    return function next() {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

export function helpers(rand) {
    const int = (lo, hi) => lo + Math.floor(rand() * (hi - lo + 1));  // lo..hi inclusive
    const pick = (list) => list[Math.floor(rand() * list.length)];
    // A price with `decimals` decimals between lo and hi, as a JS number (JSON prints it shortest).
    const price = (lo, hi, decimals = 2) => {
        const scale = 10 ** decimals;
        return Math.round((lo + rand() * (hi - lo)) * scale) / scale;
    };
    return { int, pick, price };
}
