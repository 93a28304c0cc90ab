// The program's side of citeproc, evaluated in the processor's child process right after
// citeproc.js (see bootstrap.js). It evaluates to the function that serves the channel: one
// JSON request a line in, one JSON reply a line out, first {"ready": true}. Requests:
//   {"op": "parse", "key": K, "xml": X}   parse a style and keep it under K: {"ok": bool,
//                                         "heap": bytes the process holds, garbage included}
//   {"op": "render", "key": K, "item": I} the plain-text entry of one CSL-JSON item in the
//                                         style K: {"text": string or null}, with
//                                         "dropped": true when the style was let go after a
//                                         failed run (parse it again before the next)
//   {"op": "drop", "key": K}              forget the style K: {"ok": true, "heap": bytes}
//   {"op": "measure"}                     {"heap": bytes the process holds after a collection}
// Style bodies and items are only ever parsed as XML or JSON, never evaluated as code.
(function () {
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

    var locales = {};
    var heapUsed = function () {
        return 0;
    };
    var styles = Object.create(null);
    var counter = 0;

    // The locale's XML; en-US for a locale that is not embedded, so that a style asking for an
    // unknown language still formats.
    function locale(lang) {
        if (typeof lang === "string" && Object.prototype.hasOwnProperty.call(locales, lang)) {
            return locales[lang];
        }
        return locales["en-US"] || "";
    }

    // Each engine holds one item at a time, and with one item nothing is ambiguous and there is
    // nothing to sort; yet citeproc works out every item's short form, runs the disambiguation
    // and computes sort keys on each update, about a third of an entry's time in the larger
    // styles. Those steps are skipped here; the entries come out the same (compared over every
    // built-in style and every item type).
    function oneItemAtATime(registry) {
        registry.setsortkeys = function () {
            for (var i = 0; i < this.mylist.length; i += 1) {
                this.registry[this.mylist[i]].sortkeys = [];
            }
        };
        registry.setdisambigs = function () {
            this.ambigsTouched = {};
            this.akeys = {};
        };
    }

    function sameShortForm() {
        return "one item";
    }

    function parse(xml) {
        var slot = { item: null };
        var sys = {
            retrieveLocale: locale,
            retrieveItem: function () {
                return slot.item;
            }
        };
        var engine = new CSL.Engine(sys, xml);
        engine.setOutputFormat("tavrel-plain");
        oneItemAtATime(engine.registry);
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

    function render(style, item) {
        // A new id each time makes the engine drop the previous item instead of mistaking
        // the new one for an unchanged entry.
        counter += 1;
        item.id = "item-" + counter;
        style.slot.item = item;
        // The short form only keys the disambiguation: for the update alone, every item has the
        // same one.
        var shortForm = CSL.getAmbiguousCite;
        CSL.getAmbiguousCite = sameShortForm;
        try {
            style.engine.updateItems([item.id]);
        } finally {
            CSL.getAmbiguousCite = shortForm;
        }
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

    function answer(request) {
        var key = String(request.key);
        switch (request.op) {
        case "parse":
            try {
                styles[key] = parse(String(request.xml));
                return { ok: true, heap: heapUsed(false) };
            } catch (e) {
                delete styles[key];
                return { ok: false };
            }
        case "render":
            if (!styles[key] || request.item === null || typeof request.item !== "object") {
                return { text: null };
            }
            try {
                return { text: render(styles[key], request.item) };
            } catch (e) {
                // A failed run may have left the engine's state half-updated.
                delete styles[key];
                return { text: null, dropped: true };
            }
        case "drop":
            delete styles[key];
            return { ok: true, heap: heapUsed(true) };
        case "measure":
            return { heap: heapUsed(true) };
        }
        return { error: "unknown request" };
    }

    return function serve(channel) {
        locales = channel.locales || {};
        if (typeof channel.heapUsed === "function") {
            heapUsed = channel.heapUsed;
        }
        channel.writeLine(JSON.stringify({ ready: true }));
        for (;;) {
            var line = channel.readLine();
            if (line === null) {
                return;
            }
            var reply;
            try {
                reply = answer(JSON.parse(line));
            } catch (e) {
                reply = { error: "unreadable request" };
            }
            channel.writeLine(JSON.stringify(reply));
        }
    };
})()
