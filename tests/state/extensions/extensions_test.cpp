/*
 * Tests for the extension registry and each extension's stored state. Descriptors are a fixed
 * list. Each extension's record lives as JSON text in the app_settings row keyed "extension." plus
 * its id, and reading it is lenient: bad text gives the default record or drops only the bad
 * member. Saving rewrites that row in compact form and announces a settings change. Runtime status
 * and progress text are kept in memory per id, and install and uninstall act on the extension
 * folder and the record together.
 */
#include "state/extensions/extensions.h"

#include "db/db.h"
#include "diagnostics/log.h"
#include "library.h"
#include "state/extensions/commands.h"
#include "state/extensions/queries.h"
#include "state/extensions/service.h"
#include "state/notices.h"
#include "telemetry/runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ext = state::extensions;
using ext::ExtensionRecord;
using ext::RuntimeStatus;
using test_support::write_file;

namespace {

// The helpers read and write the raw row directly, bypassing save_record, so tests can plant
// malformed or oddly shaped JSON and then compare the exact text that a save produced.
class Extensions : public test_support::LibraryTest {
protected:
    // The upsert replaces an existing row, so a loop can call store for the same id again and
    // again without failing on the duplicate key.
    static void store(const std::string& id, const std::string& value) {
        auto conn = db::lock();
        conn->execute("INSERT INTO app_settings (key, value) VALUES (?1, ?2) "
                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                      "extension." + id, value);
    }
    // Returns the stored text unchanged, so a test can check the serialised form byte for byte and
    // not just what it parses back to.
    static std::optional<std::string> stored(const std::string& id) {
        auto conn = db::lock();
        return conn->query_text("SELECT value FROM app_settings WHERE key = ?1", "extension." + id);
    }
    // Scans the descriptor's settings for a matching key and throws when none matches, so a
    // renamed key fails the test loudly; the id passed must be one that ext::descriptor knows.
    static const ext::ExtensionSetting& setting(std::string_view id, std::string_view key) {
        for (const auto& s : ext::descriptor(id)->settings) {
            if (s.key == key) {
                return s;
            }
        }
        throw std::runtime_error("no such setting");
    }
};

} // namespace

// Fixed order and contents of the descriptor list; an unknown id gives nullptr instead of
// throwing.
TEST(ExtensionDescriptors, ThreeExtensionsInTheirOrderWithTheirSettings) {
    const auto all = ext::descriptors();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, "grobid");
    EXPECT_EQ(all[0].title, "Metadata extractor");
    EXPECT_EQ(all[1].id, "transcribe");
    EXPECT_EQ(all[1].model, "Cohere Transcribe 2.0 Nano");
    EXPECT_EQ(all[2].id, "diarize");
    EXPECT_TRUE(all[2].settings.empty());

    ASSERT_EQ(all[0].settings.size(), 2u);
    EXPECT_EQ(all[0].settings[0].key, "device");
    EXPECT_EQ(all[0].settings[0].options.size(), 2u);
    EXPECT_EQ(all[0].settings[1].label, "Analyze new PDFs automatically");
    EXPECT_EQ(all[0].settings[1].kind, ext::ExtensionSetting::Kind::Toggle);
    ASSERT_EQ(all[1].settings.size(), 2u);
    // The language setting of the second extension has 15 options, and the first, "Auto-detect",
    // comes before any language.
    EXPECT_EQ(all[1].settings[0].options.size(), 15u);
    EXPECT_EQ(all[1].settings[0].options[0].label, "Auto-detect");
    EXPECT_EQ(all[1].settings[1].label, "Transcript mode");
    EXPECT_EQ(ext::descriptor("nope"), nullptr);
}

// Text that is not a JSON object (plain text or an array) gives the default record. Inside an
// object each member is read on its own: "installed":"yes" is not a boolean and reads as false
// while the settings still load, the non-string "n":3 is dropped, unknown setting keys such as
// "custom" are kept, and unknown top-level members like "extra" are ignored.
TEST_F(Extensions, StoredValuesReadAsRecords) {
    struct Case {
        const char* stored;
        ExtensionRecord expected;
    };
    const Case cases[] = {
        {"{}", {}},
        {R"({"installed":true})", {true, {}}},
        {"not json at all", {}},
        {"[1,2]", {}},
        {R"({"installed":"yes","settings":{"device":"gpu","n":3}})", {false, {{"device", "gpu"}}}},
        {R"({"settings":{"language":"fr","custom":"kept"},"extra":1})",
         {false, {{"language", "fr"}, {"custom", "kept"}}}},
    };
    for (const Case& c : cases) {
        store("transcribe", c.stored);
        EXPECT_EQ(ext::queries::record("transcribe"), c.expected) << c.stored;
    }
    // An id with no row at all also reads as the default record.
    EXPECT_EQ(ext::queries::record("diarize"), ExtensionRecord{});
}

// A read, change and save round trip drops the unknown top-level member "extra" but keeps the
// unknown setting "custom". The output has no whitespace, puts installed before settings, and
// reads back equal to the record that was saved.
TEST_F(Extensions, ARecordIsSavedCompactKeepingUnknownSettingsAndDroppingOtherMembers) {
    store("grobid", R"({"settings":{"custom":"kept"},"installed":false,"extra":{"a":1}})");
    ExtensionRecord record = ext::queries::record("grobid");
    record.installed = true;
    record.settings["device"] = "cpu";
    ext::commands::save_record("grobid", record);
    EXPECT_EQ(stored("grobid"),
              R"({"installed":true,"settings":{"custom":"kept","device":"cpu"}})");
    EXPECT_EQ(ext::queries::record("grobid"), record);
}

// set_enabled saves through the same path as save_record, and the Settings change count rises by
// exactly one for that single save.
TEST_F(Extensions, SavingARecordAnnouncesTheSettings) {
    const uint64_t before = state::notices::change_count(state::notices::Area::Settings);
    ext::service::set_enabled("grobid", false);
    EXPECT_EQ(state::notices::change_count(state::notices::Area::Settings), before + 1);
}

// pending errors are drained first so the comparison below sees only this save's message. After
// the table is dropped, the save reports one user-facing sentence and a log line tagged with the
// store step, while the read fails quietly and gives the default record.
TEST_F(Extensions, AFailedSaveTellsTheUserAndAFailedReadIsTheDefaultRecord) {
    diagnostics::take_pending_errors();
    db::lock()->execute_batch("DROP TABLE app_settings");
    ext::commands::save_record("grobid", {true, {}});
    EXPECT_EQ(diagnostics::take_pending_errors(),
              std::vector<std::string>{"Couldn't save the extension setting."});
    EXPECT_NE(errors_log().find("[extensions.store_state]"), std::string::npos);
    EXPECT_EQ(ext::queries::record("grobid"), ExtensionRecord{});
}

// ExtensionRecord::setting returns the stored value for the setting's key and otherwise the
// descriptor's default: "auto", "verbatim", "true" and "cpu" here.
TEST_F(Extensions, SettingsFallBackToTheirDefaults) {
    const ExtensionRecord empty;
    EXPECT_EQ(empty.setting(setting("transcribe", "language")), "auto");
    EXPECT_EQ(empty.setting(setting("transcribe", "mode")), "verbatim");
    EXPECT_EQ(empty.setting(setting("grobid", "auto_analyze")), "true");
    EXPECT_EQ(empty.setting(setting("grobid", "device")), "cpu");
    // The lookup goes by key alone, so one record can answer for settings of two different
    // extensions.
    const ExtensionRecord set{false, {{"language", "de"}, {"auto_analyze", "false"}}};
    EXPECT_EQ(set.setting(setting("transcribe", "language")), "de");
    EXPECT_EQ(set.setting(setting("grobid", "auto_analyze")), "false");
}

// The switch is off only when service_enabled is exactly the lowercase text "false". "False",
// "no", a missing key and a missing record all count as enabled.
TEST_F(Extensions, OnlyTheExactTextFalseTurnsTheServiceSwitchOff) {
    struct Case {
        const char* stored;
        bool enabled;
    };
    const Case cases[] = {
        {R"({"installed":true})", true},
        {R"({"settings":{"service_enabled":"true"}})", true},
        {R"({"settings":{"service_enabled":"False"}})", true},
        {R"({"settings":{"service_enabled":"no"}})", true},
        {R"({"settings":{"service_enabled":"false"}})", false},
    };
    for (const Case& c : cases) {
        store("grobid", c.stored);
        EXPECT_EQ(ext::service::enabled("grobid"), c.enabled) << c.stored;
    }
    EXPECT_TRUE(ext::service::enabled("transcribe")); // no record at all

    // set_enabled stores the switch as the string "false" or "true" under service_enabled and
    // leaves installed and the other settings as they were.
    store("grobid", R"({"installed":true,"settings":{"device":"cpu"}})");
    ext::service::set_enabled("grobid", false);
    EXPECT_FALSE(ext::service::enabled("grobid"));
    EXPECT_EQ(ext::queries::record("grobid"),
              (ExtensionRecord{true, {{"device", "cpu"}, {"service_enabled", "false"}}}));
    ext::service::set_enabled("grobid", true);
    EXPECT_TRUE(ext::service::enabled("grobid"));
}

// No fixture is used because status and progress live in memory, not in the database. An id starts
// idle with empty progress, and setting a status is what decides whether the progress text
// survives.
TEST(ExtensionStatus, BusyStatesKeepTheProgressTextAndOthersClearIt) {
    EXPECT_EQ(ext::runtime_status("grobid"), RuntimeStatus::idle());
    EXPECT_EQ(ext::progress("grobid"), "");

    // Progress is set before the status because set_runtime_status is where clearing happens;
    // starting keeps the text and running then clears it.
    ext::set_progress("grobid", "Starting the service…");
    ext::set_runtime_status("grobid", RuntimeStatus::starting());
    EXPECT_EQ(ext::progress("grobid"), "Starting the service…");
    ext::set_runtime_status("grobid", RuntimeStatus::running());
    EXPECT_EQ(ext::runtime_status("grobid"), RuntimeStatus::running());
    EXPECT_EQ(ext::progress("grobid"), "");

    // Progress is set again on each pass so each busy status, installing and uninstalling, is
    // shown to keep it on its own.
    for (const RuntimeStatus& busy : {RuntimeStatus::installing(), RuntimeStatus::uninstalling()}) {
        ext::set_progress("transcribe", "Unpacking…");
        ext::set_runtime_status("transcribe", busy);
        EXPECT_EQ(ext::progress("transcribe"), "Unpacking…");
    }
    // A failed status clears progress but carries its own message, readable through
    // runtime_status().message.
    ext::set_runtime_status("transcribe", RuntimeStatus::failed("The bundle could not be read."));
    EXPECT_EQ(ext::progress("transcribe"), "");
    EXPECT_EQ(ext::runtime_status("transcribe").message, "The bundle could not be read.");
    // Each id has its own entries.
    EXPECT_EQ(ext::runtime_status("grobid"), RuntimeStatus::running());
    // Any id never touched reads as idle.
    EXPECT_EQ(ext::runtime_status("anything"), RuntimeStatus::idle());
}

// With HOME set, the folder sits under the data folder at extensions/<id>. Without HOME, the same
// relative layout is resolved against "." instead.
TEST_F(Extensions, ExtensionFoldersLieInTheDataFolderOrRelativeWithoutAHome) {
    EXPECT_EQ(ext::extension_dir("diarize"), data_dir() / "extensions" / "diarize");
    ::unsetenv("HOME");
    EXPECT_EQ(ext::extension_dir("diarize"),
              std::filesystem::path(".") / ".local/share/TavrelResearch/extensions/diarize");
}

// The queue is cleared first so the count of exactly one event belongs to this install. The
// event's chain carries the rejected id, and the reported kind is Io.
TEST_F(Extensions, InstallingAnUnknownIdFailsAndIsReported) {
    auto& queue = telemetry::runtime().queue;
    queue.clear();
    const auto installed = ext::install("whisper");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Unknown extension.");
    const auto events = queue.drain(telemetry::queue::Queue::all);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, "extension.install");
    EXPECT_EQ(events[0].kind, telemetry::ErrorKind::Io);
    EXPECT_EQ(events[0].message, "Unknown extension.");
    EXPECT_EQ(events[0].chain, "whisper");

    // Uninstalling an unknown id does nothing, and its status stays idle.
    ext::uninstall("whisper"); // ignored
    EXPECT_EQ(ext::runtime_status("whisper"), RuntimeStatus::idle());
}

// Uninstall removes the whole extension folder, nested files included. It sets installed to false
// but keeps the settings, and it resets status to idle and progress to empty even when it starts
// from uninstalling.
TEST_F(Extensions, UninstallingTranscriptionKeepsItsSettingsAndRemovesItsFolder) {
    store("transcribe", R"({"installed":true,"settings":{"language":"fr","mode":"clean"}})");
    const auto dir = ext::extension_dir("transcribe");
    write_file(dir / "runtime" / "bin" / "python3", "#!");
    ext::set_runtime_status("transcribe", RuntimeStatus::uninstalling());

    ext::uninstall("transcribe");
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_EQ(ext::queries::record("transcribe"),
              (ExtensionRecord{false, {{"language", "fr"}, {"mode", "clean"}}}));
    EXPECT_EQ(ext::runtime_status("transcribe"), RuntimeStatus::idle());
    EXPECT_EQ(ext::progress("transcribe"), "");
}
