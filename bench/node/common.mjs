// What the Node peers share: timing repetitions (wall and process CPU time, as the C++ runners do)
// and the RESULT line bench/run.sh reads.
export function timeRuns(reps, pass) {
    const wall = [];
    const cpu = [];
    for (let i = 0; i < reps; ++i) {
        const cpuStart = process.cpuUsage();
        const wallStart = process.hrtime.bigint();
        pass();
        const used = process.cpuUsage(cpuStart);
        wall.push(Number(process.hrtime.bigint() - wallStart) / 1e9);
        cpu.push((used.user + used.system) / 1e6);
    }
    return { wall, cpu };
}

export function median(values) {
    const v = [...values].sort((a, b) => a - b);
    const n = v.length;
    return n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

export function printResult(name, timing, bytes, messages) {
    const cpu = median(timing.cpu);
    const wall = median(timing.wall);
    console.log(
        `RESULT ${name} reps=${timing.cpu.length} cpu_s=${cpu.toFixed(6)} wall_s=${wall.toFixed(6)} bytes=${bytes} ` +
            `messages=${messages} mb_s=${(bytes / cpu / 1e6).toFixed(2)} msg_s=${(messages / cpu).toFixed(0)}`,
    );
}

export const repetitions = (arg) => Math.max(1, Number(arg ?? 5) || 5);
