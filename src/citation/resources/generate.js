#!/usr/bin/env node
// Build step: gathers what the citation module embeds and writes a Qt resource file for it.
//
//   node generate.js <resources dir> <locales dir> <citeproc.js> <out dir>
//
// <resources dir> is src/citation/resources: the built-in id list, styles/ (the built-in
// styles and their licence notice), catalog.json and the processor's scripts. Writes into
// <out dir>:
//   builtin.json  the listed built-in styles, in list order, as
//                 {"file": its file name without ".csl", "csl_id": its own id, "name": its title}
//   citation.qrc  the resource file: catalog.json, builtin.json, the built-in styles and their
//                 licence, every locale and the processor's scripts, under the prefix "/citation"
// A listed style missing from styles/ fails the build: scripts/update-csl-styles copies them.
// Outputs are rewritten only when their content changes, so an unchanged tree rebuilds nothing.
'use strict';

const fs = require('fs');
const path = require('path');

const [resourcesDir, localesDir, citeprocJs, outDir] = process.argv.slice(2);
if (!outDir) {
    console.error('usage: generate.js <resources dir> <locales dir> <citeproc.js> <out dir>');
    process.exit(2);
}
const stylesDir = path.join(resourcesDir, 'styles');

function decodeXml(text) {
    return text.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|amp|lt|gt|quot|apos);/g, (whole, ref) => {
        switch (ref) {
        case 'amp': return '&';
        case 'lt': return '<';
        case 'gt': return '>';
        case 'quot': return '"';
        case 'apos': return "'";
        }
        const code = ref[1] === 'x' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
        return String.fromCodePoint(code);
    });
}

// The title and id of a style: the first <title> and <id> inside its <info> block.
function styleInfo(file) {
    const text = fs.readFileSync(file, 'utf8');
    const info = /<info>([\s\S]*?)<\/info>/.exec(text);
    if (!info) {
        return null;
    }
    const title = /<title>([\s\S]*?)<\/title>/.exec(info[1]);
    const id = /<id>([\s\S]*?)<\/id>/.exec(info[1]);
    if (!title || !id) {
        return null;
    }
    return { title: decodeXml(title[1]).trim(), id: decodeXml(id[1]).trim() };
}

function writeIfChanged(file, content) {
    try {
        if (fs.readFileSync(file, 'utf8') === content) {
            return;
        }
    } catch (e) {
        // missing: write it
    }
    fs.writeFileSync(file, content);
}

function xmlEscape(text) {
    return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

fs.mkdirSync(outDir, { recursive: true });

const builtin = [];
const builtinList = path.join(resourcesDir, 'builtin_styles.txt');
for (const line of fs.readFileSync(builtinList, 'utf8').split('\n')) {
    const id = line.trim();
    if (id === '' || id.startsWith('#')) {
        continue;
    }
    const file = path.join(stylesDir, `${id}.csl`);
    const info = fs.existsSync(file) ? styleInfo(file) : null;
    if (!info) {
        console.error(`generate.js: ${file} is missing or has no title and id: run scripts/update-csl-styles`);
        process.exit(1);
    }
    builtin.push({ file: id, csl_id: info.id, name: info.title });
}

writeIfChanged(path.join(outDir, 'builtin.json'), JSON.stringify(builtin, null, 1) + '\n');

const entries = [
    ['catalog.json', path.resolve(resourcesDir, 'catalog.json')],
    ['builtin.json', path.resolve(outDir, 'builtin.json')],
    ['citeproc.js', path.resolve(citeprocJs)],
    ['bootstrap.js', path.resolve(resourcesDir, 'bootstrap.js')],
    ['processor.js', path.resolve(resourcesDir, 'processor.js')],
    ['styles/LICENSE.txt', path.resolve(stylesDir, 'LICENSE.txt')],
];
for (const style of builtin) {
    entries.push([`styles/${style.file}.csl`, path.resolve(stylesDir, `${style.file}.csl`)]);
}
for (const name of fs.readdirSync(localesDir).sort()) {
    if (/^locales-[A-Za-z0-9-]+\.xml$/.test(name)) {
        entries.push([`locales/${name}`, path.resolve(localesDir, name)]);
    }
}
const qrc = ['<!DOCTYPE RCC>', '<RCC version="1.0">', '<qresource prefix="/citation">']
    .concat(entries.map(([alias, file]) => `    <file alias="${xmlEscape(alias)}">${xmlEscape(file)}</file>`))
    .concat(['</qresource>', '</RCC>', ''])
    .join('\n');
writeIfChanged(path.join(outDir, 'citation.qrc'), qrc);
