#pragma once

#include "util/result.h"

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The optional extensions ("grobid", "transcribe", "diarize"): what they have in common. Their
// fixed descriptions, the stored record of each, the live status and progress text the
// settings screen shows while something runs, the folder each lives in, and the install and
// uninstall entry points that hand over to the extension's own code.
namespace state::extensions {

inline constexpr std::string_view grobid_id = "grobid";
inline constexpr std::string_view transcribe_id = "transcribe";
inline constexpr std::string_view diarize_id = "diarize";

// The key of the service switch inside a record's settings.
inline constexpr std::string_view service_enabled_key = "service_enabled";

struct ChoiceOption {
    std::string_view value; // as stored
    std::string_view label; // as shown
};

// One setting an extension's card offers.
struct ExtensionSetting {
    enum class Kind { Choice, Toggle };
    Kind kind;
    std::string_view key;
    std::string_view label;
    // Choice only, in their order.
    std::span<const ChoiceOption> options;
    // A choice's stored value; "true" or "false" for a toggle.
    std::string_view default_value;
};

struct ExtensionDescriptor {
    std::string_view id;
    std::string_view name;  // title of the detail page
    std::string_view title; // heading of the card
    std::string_view model; // the engine or model line of the card
    std::string_view description;
    std::string_view credits;
    std::span<const ExtensionSetting> settings;
};

// The three extensions in the order the settings screen lists them.
std::span<const ExtensionDescriptor> descriptors();
const ExtensionDescriptor* descriptor(std::string_view id);

// What is stored for an extension under "extension." + id in app_settings.
struct ExtensionRecord {
    bool installed = false;
    // Setting key to stored text, with "service_enabled" beside the descriptor's keys; keys
    // this program does not know are kept.
    std::map<std::string, std::string> settings;

    // The stored text for the setting, else its default.
    std::string setting(const ExtensionSetting& setting) const;

    bool operator==(const ExtensionRecord&) const = default;
};

// The record as stored: {"installed":…,"settings":{…}}, compact.
std::string serialize_record(const ExtensionRecord& record);
// A stored value read back; none when it is no JSON object. A missing "installed" is false, a
// missing "settings" an empty map; other members and non-text settings are passed over.
std::optional<ExtensionRecord> parse_record(std::string_view text);

// An extension's live state; never stored, so every launch starts Idle.
struct RuntimeStatus {
    enum class Kind { Idle, Installing, Uninstalling, Starting, Running, Failed };
    Kind kind = Kind::Idle;
    // The user-facing error of Failed; empty otherwise.
    std::string message;

    static RuntimeStatus idle() { return {}; }
    static RuntimeStatus installing() { return {Kind::Installing, {}}; }
    static RuntimeStatus uninstalling() { return {Kind::Uninstalling, {}}; }
    static RuntimeStatus starting() { return {Kind::Starting, {}}; }
    static RuntimeStatus running() { return {Kind::Running, {}}; }
    static RuntimeStatus failed(std::string message) { return {Kind::Failed, std::move(message)}; }

    // Installing, Uninstalling and Starting: the states that carry a progress text.
    bool busy() const;

    bool operator==(const RuntimeStatus&) const = default;
};

// The status of an id (Idle when none was set). From any thread.
RuntimeStatus runtime_status(std::string_view id);
// Every status but a busy one also clears the id's progress text.
void set_runtime_status(std::string_view id, RuntimeStatus status);
// The id's progress text: a fixed sentence such as "Unpacking…", or empty.
std::string progress(std::string_view id);
void set_progress(std::string_view id, std::string_view text);

// The folder of an extension: "extensions" and the id inside the data folder (relative to the
// working folder when the home folder is unknown). Not created here.
std::filesystem::path extension_dir(std::string_view id);

// Installs an extension (a blocking background job). A failure's user-facing sentence also goes
// to telemetry. GROBID's service is started right after its install.
util::Result<void> install(std::string_view id);
// Stops and removes an extension, keeping its settings; ids other than the three are ignored.
void uninstall(std::string_view id);
// The end of an uninstall: the extension's folder removed, the record marked not installed
// with its settings kept, the status Idle.
void remove_files(std::string_view id);

} // namespace state::extensions
