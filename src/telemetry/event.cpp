/*
 * Turns telemetry batches into compact JSON with ordered_json, so keys keep the order they are set
 * in. encode builds the batch header, an optional profile object and one object per event through
 * to_json, and turns any exception into Encoded's error text. kind_word gives the wire word for an
 * ErrorKind, profile_from trims and caps the profile texts, and os_name and arch_name are fixed at
 * compile time.
 */
#include "telemetry/event.h"

#include "util/text.h"

#include <nlohmann/json.hpp>

namespace telemetry::event {
namespace {

using Json = nlohmann::ordered_json;

constexpr size_t profile_text_limit = 120;

std::optional<std::string> profile_text(std::string_view text) {
    // Counting decoded code points rather than bytes keeps the cut from splitting a UTF-8
    // sequence: 130 accented letters (260 bytes) become 120 letters (240 bytes).
    std::u32string chars = util::text::decode_utf8(util::text::trim(text));
    if (chars.empty()) {
        return std::nullopt;
    }
    if (chars.size() > profile_text_limit) {
        chars.resize(profile_text_limit);
    }
    return util::text::encode_utf8(chars);
}

Json to_json(const ErrorEvent& e) {
    Json j;
    j["id"] = e.id;
    j["name"] = e.name;
    j["ts"] = e.ts;
    j["fingerprint"] = e.fingerprint;
    j["kind"] = kind_word(e.kind);
    j["code"] = e.code;
    j["location"] = e.location;
    j["thread"] = e.thread;
    j["fatal"] = e.fatal;
    j["uptime_ms"] = e.uptime_ms;
    // Optional texts are left out entirely rather than written as null.
    if (e.message) {
        j["message"] = *e.message;
    }
    if (e.backtrace) {
        j["backtrace"] = *e.backtrace;
    }
    if (e.chain) {
        j["chain"] = *e.chain;
    }
    if (e.db_schema) {
        j["db_schema"] = *e.db_schema;
    }
    return j;
}

} // namespace

std::string_view kind_word(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Panic:
        return "panic";
    case ErrorKind::Db:
        return "db";
    case ErrorKind::Io:
        return "io";
    case ErrorKind::Network:
        return "network";
    case ErrorKind::Parse:
        return "parse";
    case ErrorKind::Other:
        // Other falls through to the shared return, which also covers any value outside the listed
        // enumerators.
        break;
    }
    return "other";
}

std::optional<Profile> profile_from(std::string_view field, std::string_view institution) {
    Profile profile{profile_text(field), profile_text(institution)};
    // Both blank gives none, which keeps the "profile" key out of the batch.
    if (!profile.field && !profile.institution) {
        return std::nullopt;
    }
    return profile;
}

std::string_view os_name() {
#if defined(__APPLE__)
    return "macos";
#elif defined(__linux__)
    return "linux";
#elif defined(_WIN32)
    return "windows";
#else
    return "unknown";
#endif
}

std::string_view arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

Encoded encode(const Batch& batch) {
    try {
        Json j;
        j["schema"] = batch.schema;
        j["install_id"] = batch.install_id;
        j["session_id"] = batch.session_id;
        j["app_version"] = batch.app_version;
        j["build_sha"] = batch.build_sha;
        j["os"] = batch.os;
        j["os_version"] = batch.os_version;
        j["arch"] = batch.arch;
        j["sent_at"] = batch.sent_at;
        if (batch.previous_version) {
            j["previous_version"] = *batch.previous_version;
        }
        if (batch.profile) {
            // An explicit object, so a profile holding neither text is still written as {} rather
            // than null.
            Json profile = Json::object();
            if (batch.profile->field) {
                profile["field"] = *batch.profile->field;
            }
            if (batch.profile->institution) {
                profile["institution"] = *batch.profile->institution;
            }
            j["profile"] = std::move(profile);
        }
        // An explicit array, so a batch with no events still carries "events": [].
        Json events = Json::array();
        for (const ErrorEvent& e : batch.events) {
            events.push_back(to_json(e));
        }
        j["events"] = std::move(events);
        // Texts are masked into valid UTF-8 already; replacing keeps a stray byte from
        // costing the whole batch.
        return {j.dump(-1, ' ', false, Json::error_handler_t::replace), {}};
    } catch (const std::exception& e) {
        // Any std::exception thrown while building or dumping becomes the error text, and no JSON
        // is returned.
        return {std::nullopt, e.what()};
    }
}

} // namespace telemetry::event
