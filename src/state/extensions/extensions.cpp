/*
 * Holds the fixed descriptor table, converts stored records to and from JSON, keeps two
 * process-wide maps of live status and progress text, and routes install and uninstall by id to
 * the extension modules. Descriptors and their settings are constexpr arrays, so the spans handed
 * out stay valid for the whole run. The two maps sit behind separate poison-aware locks.
 * set_runtime_status writes the status first and then, for any non-busy status, drops the progress
 * text, so a settled job leaves no stale sentence. With a poisoned lock, readers return Idle or
 * empty and writers do nothing.
 */
#include "state/extensions/extensions.h"

#include "state/extensions/commands.h"
#include "state/extensions/diarize.h"
#include "state/extensions/grobid.h"
#include "state/extensions/queries.h"
#include "state/extensions/transcribe.h"
#include "telemetry/runtime.h"
#include "util/paths.h"
#include "util/poison_mutex.h"

#include <nlohmann/json.hpp>

#include <array>

namespace state::extensions {
namespace fs = std::filesystem;

namespace {

constexpr std::array<ChoiceOption, 2> device_options{{{"cpu", "CPU"}, {"gpu", "GPU"}}};

constexpr std::array<ChoiceOption, 15> language_options{{
    {"auto", "Auto-detect"},
    {"en", "English"},
    {"fr", "French"},
    {"de", "German"},
    {"it", "Italian"},
    {"es", "Spanish"},
    {"pt", "Portuguese"},
    {"nl", "Dutch"},
    {"pl", "Polish"},
    {"el", "Greek"},
    {"ar", "Arabic"},
    {"zh", "Chinese"},
    {"ja", "Japanese"},
    {"ko", "Korean"},
    {"vi", "Vietnamese"},
}};

constexpr std::array<ChoiceOption, 2> mode_options{{{"verbatim", "Verbatim"}, {"clean", "Clean"}}};

// Defaults are in stored form: "cpu" is one of device_options' values, and a toggle uses "true" or
// "false".
constexpr std::array<ExtensionSetting, 2> grobid_settings{{
    {ExtensionSetting::Kind::Choice, "device", "Device", device_options, "cpu"},
    {ExtensionSetting::Kind::Toggle, "auto_analyze", "Analyze new PDFs automatically", {}, "true"},
}};

constexpr std::array<ExtensionSetting, 2> transcribe_settings{{
    {ExtensionSetting::Kind::Choice, "language", "Language", language_options, "auto"},
    {ExtensionSetting::Kind::Choice, "mode", "Transcript mode", mode_options, "verbatim"},
}};

// The order here is the order descriptors() returns; the diarize entry has no settings, so its
// span is empty.
constexpr std::array<ExtensionDescriptor, 3> descriptor_table{{
    {grobid_id, "GROBID", "Metadata extractor", "GROBID",
     "Reads scholarly PDFs you uploaded and pulls the title, authors, abstract, and DOI whenever "
     "it can find them. If it finds a DOI, the paper is also looked up in the online registries "
     "to complete the missing fields. Not every DOI exists in the registries.",
     "GROBID (Apache 2.0)", grobid_settings},
    {transcribe_id, "Transcribe", "Transcribe", "Cohere Transcribe 2.0 Nano",
     "Transcribes audio files on this computer. It runs entirely on your machine: after the "
     "download, audio items get a Transcribe action that fills their transcript with "
     "timestamped text.",
     "CohereLabs/cohere-transcribe-2.0-nano (Apache 2.0)", transcribe_settings},
    {diarize_id,
     "Diarization",
     "Diarization",
     "pyannote + WeSpeaker",
     "Labels the speakers in audio, so transcripts can prefix turns with Speaker 1, Speaker 2 "
     "and so on. Runs entirely on your machine; pairs with the Transcribe extension.",
     "pyannote segmentation-3.0 (MIT), WeSpeaker ResNet34 (Apache 2.0), PLDA weights "
     "(CC BY 4.0), speaker-diarization packages (MIT or Apache-2.0)",
     {}},
}};

// The live maps, each behind its own lock; the two are never held together.
struct StatusMaps {
    util::PoisonMutex runtime_mutex;
    // std::less<> lets find take a string_view id directly, without building a std::string for
    // each lookup.
    std::map<std::string, RuntimeStatus, std::less<>> runtime;
    util::PoisonMutex progress_mutex;
    std::map<std::string, std::string, std::less<>> progress;
};

// A function-local static is built on first use, and C++11 makes that construction thread-safe, so
// every thread that calls in sees the same maps.
StatusMaps& maps() {
    static StatusMaps instance;
    return instance;
}

} // namespace

std::span<const ExtensionDescriptor> descriptors() {
    return descriptor_table;
}

// A linear scan of three entries; the pointer refers into the static table, and an unknown id
// gives nullptr.
const ExtensionDescriptor* descriptor(std::string_view id) {
    for (const ExtensionDescriptor& d : descriptor_table) {
        if (d.id == id) {
            return &d;
        }
    }
    return nullptr;
}

// A stored value wins even when it is not among the setting's options; only a missing key falls
// back to the default.
std::string ExtensionRecord::setting(const ExtensionSetting& wanted) const {
    if (auto it = settings.find(std::string(wanted.key)); it != settings.end()) {
        return it->second;
    }
    return std::string(wanted.default_value);
}

std::string serialize_record(const ExtensionRecord& record) {
    // ordered_json keeps insertion order, so installed comes before settings, and the sorted
    // std::map writes setting keys alphabetically, as in
    // {"installed":true,"settings":{"auto_analyze":"true","device":"cpu"}}.
    nlohmann::ordered_json json;
    json["installed"] = record.installed;
    // Set explicitly so that an empty map is written as {} instead of the key being left out.
    json["settings"] = nlohmann::ordered_json::object();
    for (const auto& [key, value] : record.settings) {
        json["settings"][key] = value;
    }
    // Stored texts came from this program or from a record it read, so they are UTF-8; a stray
    // byte is replaced rather than failing the save.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<ExtensionRecord> parse_record(std::string_view text) {
    // The false argument turns exceptions off: malformed text parses to a discarded value, which
    // is not an object, so the result is none.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    ExtensionRecord record;
    // A member of the wrong type is skipped rather than failing the parse, so {"installed":"yes"}
    // reads as not installed.
    if (auto it = json.find("installed"); it != json.end() && it->is_boolean()) {
        record.installed = it->get<bool>();
    }
    if (auto it = json.find("settings"); it != json.end() && it->is_object()) {
        for (const auto& [key, value] : it->items()) {
            if (value.is_string()) {
                record.settings[key] = value.get<std::string>();
            }
        }
    }
    return record;
}

bool RuntimeStatus::busy() const {
    return kind == Kind::Installing || kind == Kind::Uninstalling || kind == Kind::Starting;
}

RuntimeStatus runtime_status(std::string_view id) {
    StatusMaps& m = maps();
    auto lock = m.runtime_mutex.lock();
    if (lock.was_poisoned()) {
        return RuntimeStatus::idle();
    }
    auto it = m.runtime.find(id);
    return it == m.runtime.end() ? RuntimeStatus::idle() : it->second;
}

void set_runtime_status(std::string_view id, RuntimeStatus status) {
    StatusMaps& m = maps();
    // Taken before status is moved into the map, since the moved-from value cannot be asked
    // afterwards.
    const bool keeps_progress = status.busy();
    {
        auto lock = m.runtime_mutex.lock();
        if (lock.was_poisoned()) {
            return;
        }
        m.runtime.insert_or_assign(std::string(id), std::move(status));
    }
    if (!keeps_progress) {
        auto lock = m.progress_mutex.lock();
        if (!lock.was_poisoned()) {
            if (auto it = m.progress.find(id); it != m.progress.end()) {
                m.progress.erase(it);
            }
        }
    }
}

std::string progress(std::string_view id) {
    StatusMaps& m = maps();
    auto lock = m.progress_mutex.lock();
    if (lock.was_poisoned()) {
        return {};
    }
    auto it = m.progress.find(id);
    return it == m.progress.end() ? std::string() : it->second;
}

void set_progress(std::string_view id, std::string_view text) {
    StatusMaps& m = maps();
    auto lock = m.progress_mutex.lock();
    if (!lock.was_poisoned()) {
        m.progress.insert_or_assign(std::string(id), std::string(text));
    }
}

fs::path extension_dir(std::string_view id) {
    if (auto data = util::paths::data_dir()) {
        // With a data folder D, the diarize folder is D/extensions/diarize.
        return *data / "extensions" / id;
    }
    // Where the data folder would be, taken from the working folder.
#ifdef __APPLE__
    return fs::path(".") / "Library" / "Application Support" / "TavrelResearch" / "extensions" / id;
#else
    // Relative to ".", so this path moves with the process's working folder.
    return fs::path(".") / ".local" / "share" / "TavrelResearch" / "extensions" / id;
#endif
}

// The progress text shows during removal, and the final Idle status clears it. Removal errors are
// ignored; the record and status are updated either way.
void remove_files(std::string_view id) {
    set_progress(id, "Removing the files…");
    std::error_code ignored;
    fs::remove_all(extension_dir(id), ignored);
    // Re-read before saving so the stored settings are kept while installed turns false.
    ExtensionRecord record = queries::record(id);
    record.installed = false;
    commands::save_record(id, record);
    set_runtime_status(id, RuntimeStatus::idle());
}

util::Result<void> install(std::string_view id) {
    // Starts as a failure, so an id matching none of the three returns "Unknown extension." and is
    // reported to telemetry like any other failure.
    util::Result<void> installed = util::fail(std::string("Unknown extension."));
    if (id == grobid_id) {
        installed = grobid::install();
        if (installed) {
            // Its own status and progress report how the start went.
            (void)grobid::ensure_running();
        }
    } else if (id == transcribe_id) {
        installed = transcribe::install();
    } else if (id == diarize_id) {
        installed = diarize::install();
    }
    // Every failure, including an unknown id, goes to telemetry as ErrorKind::Io with the
    // user-facing sentence and the id.
    if (!installed) {
        telemetry::track_error(telemetry::ErrorKind::Io, "extension.install",
                               "state::extensions::install", installed.error(), std::string(id));
    }
    return installed;
}

void uninstall(std::string_view id) {
    if (id == grobid_id) {
        grobid::uninstall();
    } else if (id == transcribe_id) {
        // The worker is stopped before its folder is removed, so the files are not deleted while a
        // job is still using them.
        set_progress(id, "Stopping the worker…");
        transcribe::stop_job();
        remove_files(id);
    } else if (id == diarize_id) {
        diarize::uninstall();
    }
}

} // namespace state::extensions
