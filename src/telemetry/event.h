#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What telemetry sends: error events, the batch that carries them, and its JSON form.
namespace telemetry::event {

enum class ErrorKind { Panic, Db, Io, Network, Parse, Other };

// "panic", "db", "io", "network", "parse" or "other".
std::string_view kind_word(ErrorKind kind);

// One reported error or panic. Every text in it has been masked and cut to its limit.
struct ErrorEvent {
    std::string id;
    std::string name = "error";
    int64_t ts = 0; // unix milliseconds
    std::string fingerprint;
    ErrorKind kind = ErrorKind::Other;
    std::string code;
    std::string location;
    std::string thread;
    bool fatal = false;
    uint64_t uptime_ms = 0;
    std::optional<std::string> message;
    std::optional<std::string> backtrace;
    std::optional<std::string> chain;
    std::optional<std::string> db_schema;
};

// What a batch tells of the local profile; never both absent.
struct Profile {
    std::optional<std::string> field;
    std::optional<std::string> institution;
};

// The profile of a batch: each text trimmed and cut to 120 characters, blank ones left out;
// none when both are blank.
std::optional<Profile> profile_from(std::string_view field, std::string_view institution);

struct Batch {
    uint32_t schema = 2;
    std::string install_id;
    std::string session_id;
    std::string app_version;
    std::string build_sha;
    std::string os;
    std::string os_version;
    std::string arch;
    int64_t sent_at = 0; // unix milliseconds
    std::optional<std::string> previous_version;
    std::optional<Profile> profile;
    std::vector<ErrorEvent> events;
};

// The operating system and processor architecture this build runs on ("linux", "macos";
// "x86_64", "aarch64").
std::string_view os_name();
std::string_view arch_name();

// The batch as compact JSON, keys in their fixed order; on failure the error's text.
struct Encoded {
    std::optional<std::string> json;
    std::string error;
};
Encoded encode(const Batch& batch);

} // namespace telemetry::event
