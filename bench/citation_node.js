#!/usr/bin/env node
// The peer of citation_bench: citeproc-js on Node formatting the same items, one bibliography
// entry at a time, as a Node program would.
//
//   node citation_node.js <citeproc.js> <styles dir> <locales dir> <items.jsonl> <style id> [processor.js]
//
// Prints one JSON line:
//   first_ms   from the start of this process to its first entry (loading citeproc, parsing
//              the style, formatting one item)
//   plain_ms   the 1,000 (or however many) items with citeproc's own API: one engine for the
//              style, then for each item updateItems([id]) and makeBibliography()
//   plain_cpu_ms  the CPU time of that, this process's threads together
//   bridge_ms  the same items through the program's own processor.js, when it is given: the
//              program's code without its pipe
'use strict';

const fs = require('fs');
const path = require('path');
const vm = require('vm');
const { performance } = require('perf_hooks');

const [citeprocJs, stylesDir, localesDir, itemsFile, styleId, processorJs] = process.argv.slice(2);
if (!styleId) {
    console.error('usage: citation_node.js <citeproc.js> <styles dir> <locales dir> <items.jsonl> <style id> [processor.js]');
    process.exit(2);
}

const CSL = require(path.resolve(citeprocJs));
const locales = {};
for (const name of fs.readdirSync(localesDir)) {
    const match = /^locales-([A-Za-z0-9-]+)\.xml$/.exec(name);
    if (match) {
        locales[match[1]] = fs.readFileSync(path.join(localesDir, name), 'utf8');
    }
}
const retrieveLocale = (lang) => locales[lang] || locales['en-US'];
const xml = fs.readFileSync(path.join(stylesDir, `${styleId}.csl`), 'utf8');
const items = fs.readFileSync(itemsFile, 'utf8').split('\n').filter((line) => line !== '')
    .map((line, i) => Object.assign(JSON.parse(line), { id: `item-${i}` }));
const byId = new Map(items.map((item) => [item.id, item]));

const engine = new CSL.Engine({ retrieveLocale, retrieveItem: (id) => byId.get(id) }, xml);
engine.setOutputFormat('text');
function entry(item) {
    engine.updateItems([item.id]);
    return engine.makeBibliography()[1][0];
}
entry(items[0]);
const result = { style: styleId, first_ms: performance.now() };

let start = performance.now();
const cpu = process.cpuUsage();
for (const item of items) {
    entry(item);
}
result.plain_ms = performance.now() - start;
const spent = process.cpuUsage(cpu);
result.plain_cpu_ms = (spent.user + spent.system) / 1000;

if (processorJs) {
    globalThis.CSL = CSL;
    const serve = vm.runInThisContext(fs.readFileSync(processorJs, 'utf8'), { filename: 'processor.js' });
    const requests = [JSON.stringify({ op: 'parse', key: 'style', xml: xml })];
    for (const line of fs.readFileSync(itemsFile, 'utf8').split('\n')) {
        if (line !== '') {
            requests.push(`{"op":"render","key":"style","item":${line}}`);
        }
    }
    let next = 0;
    let replies = 0;
    const channel = {
        locales: locales,
        readLine: () => (next < requests.length ? requests[next++] : null),
        writeLine: () => {
            replies += 1;
            // The ready line and the parse reply come before the entries are timed.
            if (replies === 2) {
                start = performance.now();
            }
        },
    };
    serve(channel);
    result.bridge_ms = performance.now() - start;
}
console.log(JSON.stringify(result));
