// The program's side of citeproc, evaluated once per engine right after citeproc.js.
// Style bodies and items arrive as text arguments and are only ever parsed as XML or JSON,
// never evaluated as code. `host` is the C++ object that serves the embedded locales.
var tavrel = (function () {
    "use strict";

    // citeproc reports recoverable oddities of a style through CSL.debug; they are no failure.
    CSL.debug = function () {};

    // The first field that a bibliography sets apart (the "[1]" of numbered styles) is recorded
    // as it is rendered, so that it can be cut off the front of the entry afterwards, with the
    // gap after it: returning an empty text here instead makes citeproc emit the field
    // undecorated.
    var margins = [];
    var plain = {};
    var text = CSL.Output.Formats.text;
    for (var key in text) {
        plain[key] = text[key];
    }
    plain["@bibliography/entry"] = function (state, str) {
        return str;
    };
    plain["@display/left-margin"] = function (state, str) {
        var field = str + " ";
        margins.push(field);
        return field;
    };
    CSL.Output.Formats["tavrel-plain"] = plain;

    var counter = 0;

    // The engine collects garbage whenever the text it holds outside its object heap has grown
    // past a limit that it sets from what it held after the last collection. Formatting makes
    // mostly short-lived text, so that limit stays small and each collection walks the whole
    // processor (tens of MB) every few entries. A lasting 4 MB text raises the limit and makes
    // formatting about twice as fast, for some 12 MB more memory per processor.
    var ballast = "x".repeat(2 * 1024 * 1024);

    function parse(xml) {
        var slot = { item: null };
        var sys = {
            retrieveLocale: function (lang) {
                return host.locale(lang);
            },
            retrieveItem: function () {
                return slot.item;
            }
        };
        var engine = new CSL.Engine(sys, xml);
        engine.setOutputFormat("tavrel-plain");
        return { engine: engine, slot: slot };
    }

    // citeproc expects a growing document whose citations it revisits, and keeps a trace of
    // every item it has seen. Each entry here is formatted alone, so that trace would only grow
    // (and every later entry would walk it): drop it once the entry is out.
    function forget(engine) {
        engine.tmp.taintedItemIDs = {};
        engine.tmp.taintedCitationIDs = {};
        engine.tmp.cite_locales = [];
        var ambiguous = engine.registry.ambigcites;
        for (var key in ambiguous) {
            if (ambiguous[key].length === 0) {
                delete ambiguous[key];
            }
        }
    }

    function render(style, itemJson) {
        var item = JSON.parse(itemJson);
        // A new id each time makes the engine drop the previous item instead of mistaking
        // the new one for an unchanged entry.
        counter += 1;
        item.id = "item-" + counter;
        style.slot.item = item;
        style.engine.updateItems([item.id]);
        margins = [];
        var bibliography = style.engine.makeBibliography();
        forget(style.engine);
        if (!bibliography || !bibliography[1] || bibliography[1].length === 0) {
            return null;
        }
        var entry = bibliography[1][0];
        if (typeof entry !== "string") {
            return null;
        }
        // A style that lays its entry out in blocks would otherwise open it with a line break.
        entry = entry.replace(/^\n+/, "");
        if (margins.length > 0 && entry.indexOf(margins[0]) === 0) {
            entry = entry.slice(margins[0].length).replace(/^\s+/, "");
        }
        return entry;
    }

    return {
        ballast: ballast,
        // An engine for the style, or null when citeproc rejects it.
        parse: function (xml) {
            try {
                return parse(xml);
            } catch (e) {
                return null;
            }
        },
        // The plain-text bibliography entry of one CSL-JSON item, or null.
        render: function (style, itemJson) {
            try {
                return render(style, itemJson);
            } catch (e) {
                return null;
            }
        }
    };
})();
