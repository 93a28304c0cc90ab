#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

namespace citation {

// The text of an embedded citation resource (a path such as "styles/apa.csl"); none when
// there is no such resource.
std::optional<std::string> read_resource(std::string_view path);

// The CSL processor: citeproc-js running in Node child processes ("processors"), each served by
// a thread of ours over JSON lines on its standard input and output.
//
// A style is parsed in one processor and kept there, so every thread that formats in it shares
// that one parsed style; a processor keeps the styles it used last (`max_styles`, and no more
// than `max_heap_bytes` of them). A processor starts on first use; another starts only when a
// reference in a style new to the engine is asked for while every running processor is busy or
// already keeps `max_styles` styles, up to `max_processes`, so that formatting from several
// threads in different styles runs side by side and styles used in turn do not push each other
// out (parsing ahead never starts another). A processor that dies or stops answering is ended and
// started afresh on the next request, parsing its styles again as they are asked for.
namespace engine {

struct Settings {
    // The Node program; empty: "node" (or else "nodejs") on the PATH.
    std::string program;
    // Real time, not the program's clock: these bound a child's answers on a pipe.
    std::chrono::milliseconds start_timeout{30'000};
    std::chrono::milliseconds request_timeout{30'000};
    size_t max_processes = 4;
    // The most styles one processor keeps parsed, and the most memory they may take (a parsed
    // style takes from 1 MB to some 150 MB); past either, the one unused the longest is let go.
    size_t max_styles = 12;
    size_t max_heap_bytes = size_t{512} << 20;
};

Settings settings();
// Ends the running processors, then uses these settings from the next request on.
void set_settings(Settings settings);

// A style as the engine keeps it.
struct Style {
    // What the parsed style is kept under: the same key is the same body.
    std::string key;
    // For a style whose body may change (a stored one): the style id. A new key of the same
    // family lets the previous key's parsed style go.
    std::optional<std::string> family;
    // The body; called on a processor's thread, only when the style must be parsed there.
    std::function<std::optional<std::string>()> xml;
};

// The plain-text bibliography entry of one CSL-JSON item (without an "id") in the style; none
// when the style is not an independent CSL style, the processor rejects it or yields no entry,
// or no processor can run. Blocks until the answer is in.
std::optional<std::string> render(const Style& style, const std::string& item_json);

// Starts a processor and parses the style there in the background; returns at once. The
// future tells whether the style was parsed; nobody needs to wait for it.
std::future<bool> prepare(Style style);

// How many style bodies the processors have been asked to parse since the start.
size_t parse_count();

// Ends every processor and the threads that serve them; a later request starts afresh.
void shut_down();

} // namespace engine
} // namespace citation
