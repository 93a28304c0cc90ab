/*
 * Exercises ext::install for the "transcribe" extension against bundles the TranscribeTest fixture
 * serves. Each install unpacks the archive into dir(), reads the revision pin, and runs the
 * bundled fetch_weights.py under the bundle's python to fill dir()/hf, after which model.json
 * names the pin. Every fetch leaves a JSON record that fetch_runs() returns, so tests can count
 * fetches and inspect their arguments and environment. A reinstall keeps weights whose model.json
 * already names the pin. The last two suites call weights_marker and last_lines directly.
 */
#include "state/extensions/transcribe.h"

#include "state/extensions/bundle.h"
#include "state/extensions/commands.h"
#include "state/extensions/queries.h"
#include "telemetry/runtime.h"
#include "transcribe_files.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace ext = state::extensions;
namespace transcribe = state::extensions::transcribe;
namespace fs = std::filesystem;
using namespace extension_tests;
using ext::RuntimeStatus;
using test_support::read_file;
using test_support::write_file;

namespace {

class TranscribeInstall : public TranscribeTest {
protected:
    // at() throws when fewer than i+1 fetches were recorded, which fails the test instead of
    // reading past the end.
    nlohmann::json fetch_run(size_t i) const { return nlohmann::json::parse(fetch_runs().at(i)); }

    // The inode tells whether a reinstall kept the same weights file, which comparing contents
    // cannot show because a refetch of the same pin writes the same text.
    ino_t inode_of(const fs::path& path) const {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_ino;
    }

    // The test fetch script writes the revision it was given into this file, so its contents name
    // the pin the weights belong to.
    fs::path weights() const { return dir() / "hf" / "models--fake" / "weights.bin"; }

    // error_of gives nullopt on success; an ASSERT inside a helper returns only from the helper,
    // so the caller continues with the test already marked failed.
    void install_ok() { ASSERT_EQ(error_of(ext::install("transcribe")), std::nullopt); }
};

} // namespace

// The record starts as not installed with a German language setting; success must flip only the
// installed flag, keep the settings, and leave the status idle with no progress text.
TEST_F(TranscribeInstall, TheBundleIsUnpackedAndTheWeightsFetchedForItsPin) {
    ext::commands::save_record("transcribe", {false, {{"language", "de"}}});
    ext::set_runtime_status("transcribe", RuntimeStatus::installing());
    install_ok();

    EXPECT_TRUE(fs::is_regular_file(dir() / "python" / "bin" / "python3"));
    EXPECT_EQ(read_file(weights()), "rev-1");
    EXPECT_EQ(read_file(dir() / "model.json"), R"({"revision":"rev-1"})");
    EXPECT_EQ(transcribe::weights_marker(dir()), "rev-1");
    // Exactly one fetch ran, given the script path and the pin, with the recorded hf_home at the
    // extension's hf folder and "xet" set to "1".
    ASSERT_EQ(fetch_runs().size(), 1u);
    const nlohmann::json run = fetch_run(0);
    EXPECT_EQ(run["argv"], nlohmann::json::array({(dir() / "fetch_weights.py").string(), "rev-1"}));
    EXPECT_EQ(run["hf_home"], (dir() / "hf").string());
    EXPECT_EQ(run["xet"], "1");

    EXPECT_EQ(ext::queries::record("transcribe"),
              (ext::ExtensionRecord{true, {{"language", "de"}}}));
    EXPECT_EQ(ext::runtime_status("transcribe"), RuntimeStatus::idle());
    EXPECT_EQ(ext::progress("transcribe"), "");
    // The download folder is gone.
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

// model.json is removed and written again with the same text, so the second install can learn only
// from its contents that the weights match the pin.
TEST_F(TranscribeInstall, AReinstallKeepsWeightsOfTheSamePinAndFetchesForANewOne) {
    install_ok();
    const ino_t first = inode_of(weights());
    fs::remove(dir() / "model.json");
    write_file(dir() / "model.json", R"({"revision":"rev-1"})");

    install_ok();
    // The unchanged fetch count and inode show the weights stayed in place rather than being
    // refetched or copied.
    EXPECT_EQ(fetch_runs().size(), 1u); // nothing fetched
    EXPECT_EQ(inode_of(weights()), first);
    EXPECT_EQ(read_file(dir() / "model.json"), R"({"revision":"rev-1"})");

    // A pin of "rev-2\n" is fetched as "rev-2", so whitespace around the pin is trimmed first.
    serve_runtime("rev-2\n");
    install_ok();
    ASSERT_EQ(fetch_runs().size(), 2u);
    EXPECT_EQ(fetch_run(1)["argv"][1], "rev-2");
    EXPECT_EQ(read_file(weights()), "rev-2");
    EXPECT_EQ(transcribe::weights_marker(dir()), "rev-2");
    // The weights set aside for the comparison are gone, and never lay in the temporary folder.
    for (const auto& entry : fs::directory_iterator(dir().parent_path())) {
        EXPECT_EQ(entry.path().filename().string().find("weights"), std::string::npos)
            << entry.path();
    }
    const nlohmann::json parent = fetch_run(1)["parent"];
    EXPECT_EQ(parent, nlohmann::json::array({"transcribe"}));
}

// A checkout whose dist folder holds the bundle and its .sha256 is installed from there; TMPDIR
// points at a folder that does not exist, yet the rev-1 weights must survive.
TEST_F(TranscribeInstall, WeightsWaitBesideTheExtensionFolderNotInTheTemporaryFolder) {
    // A development copy needs no temporary folder, and the temporary folder cannot be
    // written: weights moved there would be lost.
    install_ok();
    const ino_t first = inode_of(weights());
    test_support::TempDir checkout;
    const fs::path dist = checkout.path() / "extensions" / "transcribe" / "dist";
    const std::string tar = make_tar_gz(fake_runtime_entries("rev-1"));
    write_file(dist / transcribe::bundle_file_name(), tar);
    write_file(dist / (transcribe::bundle_file_name() + ".sha256"), sha256_hex(tar));
    ext::bundle::set_dev_checkout(checkout.path());
    ScopedEnv unusable("TMPDIR", (temp.path() / "missing" / "folder").string());
    // A folder a crashed reinstall left behind is cleared.
    write_file(dir().parent_path() / "tavrel-transcribe-weights-1" / "x", "old");

    // An unchanged request count shows nothing was downloaded from storage.
    const auto requests = storage.request_count();
    install_ok();
    EXPECT_EQ(storage.request_count(), requests);
    EXPECT_EQ(fetch_runs().size(), 1u);
    EXPECT_EQ(inode_of(weights()), first);
    EXPECT_FALSE(fs::exists(dir().parent_path() / "tavrel-transcribe-weights-1"));
}

// Only the rev-9 bundle is present, without its .sha256, so install refuses and revision.txt and
// the weights still name rev-1.
TEST_F(TranscribeInstall, ADevelopmentCopyWithoutItsChecksumChangesNothing) {
    install_ok();
    test_support::TempDir checkout;
    const fs::path dist = checkout.path() / "extensions" / "transcribe" / "dist";
    write_file(dist / transcribe::bundle_file_name(), make_tar_gz(fake_runtime_entries("rev-9")));
    ext::bundle::set_dev_checkout(checkout.path());
    EXPECT_EQ(error_of(ext::install("transcribe")),
              "The bundle's checksum file is missing; refusing to install unverified.");
    EXPECT_EQ(read_file(dir() / "revision.txt"), "rev-1");
    EXPECT_EQ(read_file(weights()), "rev-1");
}

// After a good rev-1 install, each case serves a broken bundle: a pin of only whitespace counts as
// empty, a missing revision.txt is reported on its own, and a bundle without python/bin/python3
// fails on its layout.
TEST_F(TranscribeInstall, ABrokenPinFailsAndPutsThePreviousWeightsBack) {
    install_ok();
    const struct {
        std::vector<TarEntry> entries;
        std::string error;
    } cases[] = {
        {{folder("./"), file("./python/bin/python3", fake_python, 0755),
          file("./fetch_weights.py", fake_fetch_py), file("./revision.txt", " \n\t ")},
         "The bundle's revision pin is empty; the bundle is broken."},
        {{folder("./"), file("./python/bin/python3", fake_python, 0755),
          file("./fetch_weights.py", fake_fetch_py)},
         "The bundle's revision pin is missing; the bundle is broken."},
        {{folder("./"), file("./worker.py", fake_worker_py), file("./revision.txt", "rev-1")},
         "The bundle's layout is unexpected (no python/bin/python3)."},
    };
    // After every refusal the weights still hold rev-1, no further fetch ran, and the record stays
    // installed.
    for (const auto& c : cases) {
        serve("transcribe", transcribe::bundle_file_name(), make_tar_gz(c.entries));
        EXPECT_EQ(error_of(ext::install("transcribe")), c.error);
        EXPECT_EQ(read_file(weights()), "rev-1") << c.error;
    }
    EXPECT_EQ(fetch_runs().size(), 1u);
    EXPECT_EQ(ext::queries::record("transcribe").installed, true); // from the first install
}

// TAVREL_FAKE_FETCH_EXIT=1 makes every fetch here fail after writing the file named by
// TAVREL_FAKE_FETCH_STDERR to its error output. Ten lines yield their last six; empty or blank
// output yields a fixed sentence; invalid bytes come back as UTF-8 replacement characters.
TEST_F(TranscribeInstall, AFailedFetchNamesTheLastSixLinesOfItsErrorOutput) {
    ScopedEnv fail("TAVREL_FAKE_FETCH_EXIT", "1");
    std::string ten;
    for (int i = 1; i <= 10; ++i) {
        ten += "line " + std::to_string(i) + "\n";
    }
    const struct {
        std::string errors;
        std::string details;
    } cases[] = {
        {ten, "line 5\nline 6\nline 7\nline 8\nline 9\nline 10"},
        {"", "The worker gave no details."},
        {"\n\n", "The worker gave no details."},
        {"one\ntwo", "one\ntwo"},
        {"bad \xff\xfe bytes\n", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
    };
    for (const auto& c : cases) {
        write_file(files.path() / "stderr", c.errors);
        ScopedEnv errors("TAVREL_FAKE_FETCH_STDERR", (files.path() / "stderr").string());
        EXPECT_EQ(error_of(ext::install("transcribe")),
                  "The model download failed.\n\n" + c.details);
    }
    // No install succeeds in this test, so the record is never marked installed and no model.json
    // remains.
    EXPECT_FALSE(ext::queries::record("transcribe").installed);
    EXPECT_FALSE(fs::exists(dir() / "model.json"));
}

// The interpreter is packed with mode 0644, without execute bits, so the fetch cannot start and
// the system's error text is quoted.
TEST_F(TranscribeInstall, AnInterpreterThatCannotRunFailsTheStartOfTheDownload) {
    serve("transcribe", transcribe::bundle_file_name(),
          make_tar_gz({folder("./"), file("./python/bin/python3", fake_python, 0644),
                       file("./fetch_weights.py", fake_fetch_py), file("./revision.txt", "r")}));
    EXPECT_EQ(error_of(ext::install("transcribe")),
              "The model download could not start (Permission denied).");
}

// A 404 for the bundle's public path is reported with its status code, and the download folder
// under temp is left empty.
TEST_F(TranscribeInstall, AMissingBundleIsAFailedDownload) {
    storage.on("GET",
               "/public/tavrel-research/desktop/transcribe/" + transcribe::bundle_file_name(),
               test_support::HttpResponse::text("no", 404));
    const std::string expected =
        "The Transcribe bundle could not be downloaded (the server answered 404). Check your "
        "connection and try again.";
    EXPECT_EQ(error_of(ext::install("transcribe")), expected);
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

// Entries whose names begin with "._" are removed at any depth, folders with their contents; names
// that merely contain "._" or begin with a plain dot are kept.
TEST_F(TranscribeInstall, CompanionFilesGoAnywhereInTheFolder) {
    serve_runtime("rev-1",
                  {file("./._worker.py", "junk"), folder("./lib/"), folder("./lib/._folder/"),
                   file("./lib/._folder/x", "junk"), file("./lib/deep/._x.py", "junk"),
                   file("./lib/.hidden", "stays"), file("./lib/deep/a._b", "stays")});
    install_ok();
    EXPECT_FALSE(fs::exists(dir() / "._worker.py"));
    EXPECT_FALSE(fs::exists(dir() / "lib" / "._folder"));
    EXPECT_FALSE(fs::exists(dir() / "lib" / "deep" / "._x.py"));
    EXPECT_EQ(read_file(dir() / "lib" / ".hidden"), "stays");
    EXPECT_EQ(read_file(dir() / "lib" / "deep" / "a._b"), "stays");
    EXPECT_TRUE(fs::exists(dir() / "worker.py"));
}

// A link in hf leads to a folder holding a "._" file; the cleanup removes hf/._stale but keeps the
// link and does not descend through it.
TEST_F(TranscribeInstall, TheCleanUpWalkDoesNotFollowLinks) {
    test_support::TempDir outside;
    write_file(outside.path() / "._keep-me", "outside the extension");
    install_ok();
    // The weights survive a reinstall, and with them a link into another folder.
    fs::create_directory_symlink(outside.path(), dir() / "hf" / "outside");
    write_file(dir() / "hf" / "._stale", "junk");
    install_ok();
    EXPECT_FALSE(fs::exists(dir() / "hf" / "._stale"));
    EXPECT_TRUE(fs::is_symlink(dir() / "hf" / "outside"));
    EXPECT_EQ(read_file(outside.path() / "._keep-me"), "outside the extension");
}

// Only a JSON string "revision" member of an object counts, returned untrimmed; other types,
// another key, a non-object, unparsable or empty text, and a folder named model.json give nullopt.
TEST(TranscribeMarkers, TheWeightsMarkerIsTheRevisionTextOfModelJson) {
    test_support::TempDir folder;
    EXPECT_EQ(transcribe::weights_marker(folder.path()), std::nullopt);
    const struct {
        std::string json;
        std::optional<std::string> marker;
    } cases[] = {
        {R"({"revision":"abc"})", "abc"},     {R"({"revision":" abc ","other":1})", " abc "},
        {R"({"revision":12})", std::nullopt}, {R"({"revision":null})", std::nullopt},
        {R"({"rev":"abc"})", std::nullopt},   {R"(["abc"])", std::nullopt},
        {"not json", std::nullopt},           {"", std::nullopt},
    };
    for (const auto& c : cases) {
        write_file(folder.path() / "model.json", c.json);
        EXPECT_EQ(transcribe::weights_marker(folder.path()), c.marker) << c.json;
    }
    fs::remove(folder.path() / "model.json");
    fs::create_directory(folder.path() / "model.json");
    EXPECT_EQ(transcribe::weights_marker(folder.path()), std::nullopt);
}

// Splits on "\n" alone: a final newline adds no empty line, an inner empty line still counts
// ("a\n\nc\n" with 2 gives "\nc"), "\r" stays on its line, and lines are rejoined without a
// trailing "\n".
TEST(TranscribeMarkers, TheLastLinesOfAnOutputKeepTheirOrder) {
    EXPECT_EQ(transcribe::last_lines("a\nb\nc\n", 2), "b\nc");
    EXPECT_EQ(transcribe::last_lines("a\nb\nc", 6), "a\nb\nc");
    EXPECT_EQ(transcribe::last_lines("a\n\nc\n", 2), "\nc");
    EXPECT_EQ(transcribe::last_lines("", 6), "");
    EXPECT_EQ(transcribe::last_lines("\n", 6), "");
    EXPECT_EQ(transcribe::last_lines("a\r\nb\r\n", 1), "b\r");
}
