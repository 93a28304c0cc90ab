#pragma once

#include <QJSValue>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class QJSEngine;
class QObject;

namespace citation {

// The text of an embedded citation resource (a path such as "styles/apa.csl"); none when
// there is no such resource.
std::optional<std::string> read_resource(std::string_view path);

// The CSL processor: citeproc running in a QJSEngine, with the styles it has parsed.
//
// A QJSEngine and everything made in it belong to the thread that created it, so every thread
// that formats owns its own processor: made on that thread's first use and kept, warm, until the
// thread ends (the UI thread's lives for the whole run). Nothing here is shared between threads;
// a processor and the styles it parsed must never be handed to another thread.
class Processor {
public:
    // The calling thread's processor, started on first use.
    static Processor& of_this_thread();

    ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // False when the embedded processor could not be started; every call then yields none.
    bool ready() const { return ready_; }

    // Parses a CSL style body into a style the processor can format with; none when the body
    // is not an independent CSL style or the processor rejects it.
    std::optional<QJSValue> parse(std::string_view xml);

    // The plain-text bibliography entry of one CSL-JSON item in a parsed style; none when the
    // style yields no entry.
    std::optional<std::string> render(const QJSValue& style, const std::string& item_json);

    // This processor's parsed built-in styles, by the style id they were asked for.
    std::unordered_map<std::string, QJSValue>& cache() { return cache_; }

    // How many style bodies this processor has parsed so far.
    std::size_t parse_count() const { return parse_count_; }

private:
    Processor();

    std::unique_ptr<QObject> host_;
    std::unique_ptr<QJSEngine> engine_;
    QJSValue parse_;
    QJSValue render_;
    bool ready_ = false;
    std::size_t parse_count_ = 0;
    std::unordered_map<std::string, QJSValue> cache_;
};

} // namespace citation
