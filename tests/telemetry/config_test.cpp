/*
 * Checks the telemetry settings file that telemetry::config reads and writes in the temporary
 * home's data folder. Each test runs in a TempHome fixture, so the file starts out absent. Loading
 * must fall back to a freshly generated default on missing, malformed or wrongly typed content,
 * and must never write. Saving must produce one fixed pretty layout and leave only that single
 * file behind. Without HOME the config has no path, and a save does not persist.
 */
#include "telemetry/config.h"

#include "temp_home.h"

#include <gtest/gtest.h>

#include <regex>

using telemetry::config::Config;
using test_support::read_file;
using test_support::write_file;

namespace {

// Gives each test its own home; file() is where load and save are expected to place the config.
class TelemetryConfig : public test_support::TempHome {
protected:
    std::filesystem::path file() const { return data_dir() / "telemetry.json"; }
};

// Recognizes a default by its shape rather than its value, so the check does not depend on which
// id was generated. The id must be a lowercase UUID with version digit 7 and variant digit 8, 9, a
// or b, consent must be on, and no version may be stored.
bool is_fresh_default(const Config& c) {
    static const std::regex v7(
        "[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(c.install_id, v7) && c.enabled && !c.last_version;
}

} // namespace

TEST_F(TelemetryConfig, LoadsWhatIsStoredOrElseAFreshDefault) {
    EXPECT_TRUE(is_fresh_default(telemetry::config::load())) << "no file";
    EXPECT_FALSE(std::filesystem::exists(file())) << "loading never writes";

    // Each row pairs raw file content with the Config that load should return; an empty expected
    // means the content is rejected, which must surface as a fresh default.
    struct Case {
        std::string content;
        std::optional<Config> expected; // none: the default
    };
    // Unknown keys are ignored and a null last_version counts as absent. A wrong type or a null
    // for enabled, a non-string or missing id, a non-object top level, invalid UTF-8, non-JSON and
    // an empty file each reject the whole file rather than patching single fields.
    const Case cases[] = {
        {R"({"install_id":"abc"})", Config{"abc", true, std::nullopt}},
        {R"({"install_id":"abc","enabled":false,"last_version":"2026.11.30-1","x":[1]})",
         Config{"abc", false, "2026.11.30-1"}},
        {R"({"install_id":"abc","last_version":null})", Config{"abc", true, std::nullopt}},
        {R"({"install_id":"abc","enabled":"yes"})", std::nullopt},
        {R"({"install_id":"abc","enabled":null})", std::nullopt},
        {R"({"install_id":"abc","last_version":7})", std::nullopt},
        {R"({"install_id":7})", std::nullopt},
        {R"({"enabled":false})", std::nullopt},
        {R"(["install_id"])", std::nullopt},
        {"{\"install_id\":\"a\xff\"}", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        write_file(file(), c.content);
        const Config loaded = telemetry::config::load();
        if (c.expected) {
            EXPECT_EQ(loaded, *c.expected) << c.content;
        } else {
            EXPECT_TRUE(is_fresh_default(loaded)) << c.content;
        }
        // Checked after every case, so neither accepting nor rejecting the content may rewrite or
        // repair the file.
        EXPECT_EQ(read_file(file()), c.content) << "loading never writes";
    }
}

TEST_F(TelemetryConfig, SavesTwoSpacePrettyJsonInAFixedKeyOrder) {
    // Three hundred junk bytes are longer than either output, so a save that overwrote in place
    // without truncating would leave trailing bytes and fail the exact comparison.
    write_file(file(), std::string(300, 'x'));
    telemetry::config::save(Config{"0190b2c3-0000-7000-8000-000000000000", true, std::nullopt});
    EXPECT_EQ(read_file(file()), "{\n"
                                 "  \"install_id\": \"0190b2c3-0000-7000-8000-000000000000\",\n"
                                 "  \"enabled\": true,\n"
                                 "  \"last_version\": null\n"
                                 "}");
    const Config stored{"id", false, "2026.12.13-2"};
    telemetry::config::save(stored);
    EXPECT_EQ(read_file(file()), "{\n"
                                 "  \"install_id\": \"id\",\n"
                                 "  \"enabled\": false,\n"
                                 "  \"last_version\": \"2026.12.13-2\"\n"
                                 "}");
    EXPECT_EQ(telemetry::config::load(), stored);
    // Exactly one entry in the data folder means the save left no side file behind, such as a
    // temporary used while writing.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_dir()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left behind";
}

// With HOME unset, path() is empty and save must not fail; the next load still returns a fresh
// default, so nothing is kept between the two calls.
TEST_F(TelemetryConfig, WithoutAHomeItLivesInMemoryOnly) {
    ::unsetenv("HOME");
    EXPECT_FALSE(telemetry::config::path());
    telemetry::config::save(Config{"abc", false, std::nullopt});
    EXPECT_TRUE(is_fresh_default(telemetry::config::load()));
    EXPECT_FALSE(std::filesystem::exists(file()));
}
