#!/usr/bin/env node
// Build step: gathers what the citation module embeds and writes a Qt resource file for it.
//
//   node generate.js <styles dir> <locales dir> <built-in id list> <citeproc.js> <processor.js> <out dir>
//
// Writes into <out dir>:
//   catalog.json  every independent style of <styles dir> as {"id", "name"}, in file-name order
//   builtin.json  the listed built-in styles that <styles dir> holds, in list order, as
//                 {"file": its file name without ".csl", "csl_id": its own id, "name": its title}
//   citation.qrc  the resource file: the two JSON files, the built-in styles, every locale and
//                 the processor's scripts, under the prefix "/citation"
// Outputs are rewritten only when their content changes, so an unchanged tree rebuilds nothing.
'use strict';

const fs = require('fs');
const path = require('path');

const [stylesDir, localesDir, builtinList, citeprocJs, processorJs, outDir] = process.argv.slice(2);
if (!outDir) {
    console.error('usage: generate.js <styles> <locales> <built-in list> <citeproc.js> <processor.js> <out>');
    process.exit(2);
}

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

const catalog = [];
const infos = new Map();
for (const name of fs.readdirSync(stylesDir).sort()) {
    const file = path.join(stylesDir, name);
    if (!name.endsWith('.csl') || !fs.statSync(file).isFile()) {
        continue;
    }
    const info = styleInfo(file);
    if (!info) {
        console.error(`generate.js: skipping ${file}: no title or id`);
        continue;
    }
    const id = name.slice(0, -'.csl'.length);
    infos.set(id, info);
    catalog.push({ id: id, name: info.title });
}
if (catalog.length === 0) {
    console.error(`generate.js: no styles in ${stylesDir}`);
    process.exit(1);
}

const builtin = [];
for (const line of fs.readFileSync(builtinList, 'utf8').split('\n')) {
    const id = line.trim();
    if (id === '' || id.startsWith('#') || !infos.has(id)) {
        continue;
    }
    builtin.push({ file: id, csl_id: infos.get(id).id, name: infos.get(id).title });
}

writeIfChanged(path.join(outDir, 'catalog.json'), JSON.stringify(catalog) + '\n');
writeIfChanged(path.join(outDir, 'builtin.json'), JSON.stringify(builtin, null, 1) + '\n');

const entries = [
    ['catalog.json', path.resolve(outDir, 'catalog.json')],
    ['builtin.json', path.resolve(outDir, 'builtin.json')],
    ['citeproc.js', path.resolve(citeprocJs)],
    ['processor.js', path.resolve(processorJs)],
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
