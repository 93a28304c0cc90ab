// The citation processor's child process starts here (node -e): it reads its setup from the
// first line of its standard input (citeproc's and processor.js's source and the CSL locales),
// evaluates the two scripts and hands the channel to processor.js, which answers one request
// line with one reply line until the input ends. Requests carry style bodies and items only as
// JSON data; no text from them is ever evaluated as code.
'use strict';
const fs = require('fs');
const vm = require('vm');

// citeproc may report through the console; standard output carries only replies.
for (const name of ['log', 'info', 'warn', 'debug', 'trace']) {
    console[name] = () => {};
}

const chunk = Buffer.alloc(1 << 16);
const nap = new Int32Array(new SharedArrayBuffer(4));
let pending = Buffer.alloc(0);

// The next line of input as text, or null once the input has ended.
function readLine() {
    for (;;) {
        const end = pending.indexOf(10);
        if (end >= 0) {
            const line = pending.subarray(0, end).toString('utf8');
            pending = pending.subarray(end + 1);
            return line;
        }
        let count;
        try {
            count = fs.readSync(0, chunk, 0, chunk.length, null);
        } catch (e) {
            if (e.code === 'EAGAIN') {
                Atomics.wait(nap, 0, 0, 5);
                continue;
            }
            if (e.code === 'EOF') {
                return null;
            }
            throw e;
        }
        if (count === 0) {
            return null;
        }
        pending = Buffer.concat([pending, chunk.subarray(0, count)]);
    }
}

function writeLine(text) {
    const bytes = Buffer.from(text + '\n', 'utf8');
    let written = 0;
    while (written < bytes.length) {
        try {
            written += fs.writeSync(1, bytes, written);
        } catch (e) {
            if (e.code !== 'EAGAIN') {
                throw e;
            }
            Atomics.wait(nap, 0, 0, 5);
        }
    }
}

const first = readLine();
if (first === null) {
    process.exit(0);
}
const setup = JSON.parse(first);
globalThis.module = { exports: {} };
vm.runInThisContext(setup.citeproc, { filename: 'citeproc.js' });
const serve = vm.runInThisContext(setup.processor, { filename: 'processor.js' });
// What the process holds, for the program to let the styles it used least go before the child
// grows too large; after a collection (tens of milliseconds) when `collect`, else with whatever
// garbage is still about.
function heapUsed(collect) {
    if (collect && typeof globalThis.gc === 'function') {
        globalThis.gc();
    }
    return process.memoryUsage().heapUsed;
}
serve({ readLine: readLine, writeLine: writeLine, locales: setup.locales, heapUsed: heapUsed });
process.exit(0);
