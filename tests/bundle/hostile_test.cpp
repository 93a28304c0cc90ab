#include "bundle/export.h"
#include "bundle/import.h"
#include "state/zotero/commands.h"

#include "bundle_support.h"
#include "processes.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace bundle_test;
using bundle::import_bundle;
using bundle::ImportReport;
using bundle::inspect_bundle;
using test_support::count_rows;
using test_support::read_file;
using test_support::rows_of;
using test_support::write_file;

namespace {

class Hostile : public BundleTest {
protected:
    static std::string inspect_error(const fs::path& zip) {
        const auto result = inspect_bundle(zip);
        if (result) {
            return "(inspected)";
        }
        return result.error();
    }

    // Everything an import may leave behind, to compare before and after one that stops.
    std::string traces() const {
        std::string text;
        for (const auto& name : names_in(root())) {
            text += "stored:" + name + " ";
        }
        for (const auto& name : names_in(data_dir())) {
            if (name.starts_with("tavrel.db.bak-")) {
                text += "backup ";
            }
        }
        for (const auto& name : leftovers()) {
            text += "tmp:" + name + " ";
        }
        text += std::to_string(count_rows("SELECT count(*) FROM resources")) + " resources";
        return text;
    }
};

uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

uint16_t le16(const std::string& bytes, size_t at) {
    uint16_t value = 0;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

// Makes the archive declare `declared` uncompressed bytes for the entry `name`, in its
// directory and in its local header, whatever the entry really holds.
void declare_size(const fs::path& zip, const std::string& name, uint32_t declared) {
    std::string bytes = read_file(zip);
    const std::string central("PK\x01\x02", 4);
    bool found = false;
    for (size_t at = bytes.find(central); at != std::string::npos;
         at = bytes.find(central, at + 4)) {
        if (bytes.compare(at + 46, le16(bytes, at + 28), name) != 0) {
            continue;
        }
        std::memcpy(bytes.data() + at + 24, &declared, 4);
        std::memcpy(bytes.data() + le32(bytes, at + 42) + 22, &declared, 4);
        found = true;
    }
    ASSERT_TRUE(found) << name;
    write_file(zip, bytes);
}

// Runs in a child process: imports with written files capped at `bytes`, as on a full disk.
// 0 when the import stopped with `expected`.
int import_with_capped_files(const fs::path& zip, rlim_t bytes, const std::string& expected) {
    if (!test_support::cap_file_size(bytes)) {
        return 3;
    }
    const ImportReport report = import_bundle(zip, false);
    return report.error == expected ? 0 : 2;
}

// Runs in a child process: imports with the address space capped at what the process maps
// already plus 64 MB. 0 when the import went through.
int import_with_capped_memory(const fs::path& zip) {
    if (!test_support::cap_address_space(rlim_t{64} << 20)) {
        return 3;
    }
    const ImportReport report = import_bundle(zip, false);
    return !report.error && report.papers == 1 ? 0 : 2;
}

} // namespace

TEST_F(Hostile, BundlesThatCannotBeImportedAreRefusedBeforeAnythingChanges) {
    const Json good = manifest_with(Json::array({paper("p", "P", {{"file", "papers/p.pdf"}})}));
    const auto manifest_entry = [](const std::string& text) {
        return std::vector<ZipEntry>{{"papers/p.pdf", "p"}, {"manifest.json", text}};
    };
    Json other = good;
    other["format"] = "x";
    Json newer = good;
    newer["version"] = 2;
    Json no_id = good;
    no_id["papers"][0].erase("id");
    Json text_version = good;
    text_version["version"] = "1";
    Json negative_page = good;
    negative_page["papers"][0]["stickies"] = Json::parse(R"([{"id": "s", "page": -1}])");

    struct Case {
        std::string what;
        std::vector<ZipEntry> entries; // none: a file that is no archive
        std::string error;
    };
    const std::vector<Case> cases = {
        {"not a zip", {}, "cannot read the zip: it is not a ZIP file"},
        {"no manifest", {{"papers/p.pdf", "p"}}, "the zip has no manifest.json"},
        {"a manifest that is a link",
         {{"manifest.json", good.dump(), ZipEntry::Type::Symlink}},
         "the zip has no manifest.json"},
        // In our words; the parser's own go to errors.log.
        {"not json", manifest_entry("{\"format\": "),
         "cannot parse the manifest: it is not valid JSON (at byte 12)"},
        // Refused while it is read, before anything could recurse through it.
        {"deeply nested arrays",
         manifest_entry("{\"format\": \"tavrel-export\", \"version\": 1, \"papers\": [{\"id\": "
                        "\"p\", \"title\": \"P\", \"metadata\": " +
                        std::string(100'000, '[') + std::string(100'000, ']') + "}]}"),
         "cannot parse the manifest: it nests deeper than 128 levels"},
        {"another format", manifest_entry(other.dump()), "not a Tavrel export (format 'x')"},
        {"a newer version", manifest_entry(newer.dump()),
         "this export (version 2) is newer than this app understands; update Tavrel Research"},
        {"a required key missing", manifest_entry(no_id.dump()),
         "cannot parse the manifest: papers[0]: missing key \"id\""},
        {"a value of the wrong type", manifest_entry(text_version.dump()),
         "cannot parse the manifest: \"version\" must be an unsigned 32-bit integer"},
        {"a value out of range", manifest_entry(negative_page.dump()),
         "cannot parse the manifest: papers[0].stickies[0]: \"page\" must be an unsigned "
         "32-bit integer"},
    };
    const std::string before = traces();
    for (const Case& c : cases) {
        const fs::path zip = inbox() / "case.zip";
        if (c.entries.empty()) {
            write_file(zip, "PK but not really a zip archive");
        } else {
            write_zip(zip, c.entries);
        }
        EXPECT_EQ(inspect_error(zip), c.error) << c.what;
        // Replacing: refused before the backup, the copies and the wipe.
        const ImportReport report = import_bundle(zip, true);
        EXPECT_EQ(report.error, c.error) << c.what;
        EXPECT_EQ(report.backup, std::nullopt) << c.what;
        EXPECT_EQ(traces(), before) << c.what;
    }
    EXPECT_EQ(inspect_error(inbox() / "missing.zip"),
              "cannot open the zip: it does not exist (it may have been moved or deleted)");
    EXPECT_EQ(state::zotero::commands::epoch().load(), 0u);
}

TEST_F(Hostile, EntriesThatLeadOutOfTheBundleAreSkippedAndReported) {
    const Json papers = Json::parse(R"json([
  {"id": "good", "title": "Good", "file": "papers/good.pdf"},
  {"id": "link", "title": "Link", "file": "papers/link.pdf"},
  {"id": "climb", "title": "Climb", "file": "papers/../../evil.pdf"}])json");
    const fs::path zip = bundle_from(manifest_with(papers),
                                     {{"../evil.pdf", "evil"},
                                      {"/abs.pdf", "abs"},
                                      {"papers/../../evil.pdf", "evil"},
                                      {"a/../../b.pdf", "b"},
                                      {"papers/..", "dots"},
                                      {"papers/link.pdf", "/etc/passwd", ZipEntry::Type::Symlink},
                                      {"papers/good.pdf", "good"},
                                      {"elsewhere/ignored.txt", "ignored"}});

    ASSERT_EQ(inspect_error(zip), "(inspected)");
    const ImportReport report = import_bundle(zip, false);
    EXPECT_EQ(report.error, std::nullopt);
    EXPECT_EQ(report.warnings,
              (std::vector<std::string>{
                  "skipped the zip entry '../evil.pdf': its name leads out of the bundle",
                  "skipped the zip entry '/abs.pdf': its name leads out of the bundle",
                  "skipped the zip entry 'papers/../../evil.pdf': its name leads out of the "
                  "bundle",
                  "skipped the zip entry 'a/../../b.pdf': its name leads out of the bundle",
                  "skipped the zip entry 'papers/..': its name leads out of the bundle",
                  "skipped the zip entry 'papers/link.pdf': it is a symbolic link"}));
    EXPECT_EQ(report.papers, 3u);
    EXPECT_EQ(report.papers_without_pdf, 2u);
    EXPECT_EQ(names_in(root()), std::vector<std::string>{"good.pdf"});
    EXPECT_EQ(rows_of("SELECT resource_id FROM files"), std::vector<std::string>{"good"});
    // Nothing landed beside the extraction folder, nor anywhere above it.
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(names_in(home()),
              (std::vector<std::string>{".cache", ".config", ".local", ".runtime", "TavrelResearch",
                                        "exports", "inbox", "tmp"}));
    EXPECT_FALSE(fs::exists("/abs.pdf"));
}

TEST_F(Hostile, AStoredFileInASubFolderStopsTheImport) {
    const fs::path zip =
        bundle_from(manifest_with(Json::array({paper("p", "P", {{"file", "papers/a/b.pdf"}})})),
                    {{"papers/a/b.pdf", "nested"}});
    const ImportReport report = import_bundle(zip, false);
    EXPECT_EQ(report.error,
              "cannot extract papers/a/b.pdf: a bundle keeps its stored files directly in papers/");
    EXPECT_EQ(count_rows("SELECT count(*) FROM resources"), 0);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Hostile, AnEntryThatHoldsMoreThanItDeclaresStopsTheImport) {
    const Json papers = Json::array({paper("p", "P", {{"file", "papers/x.pdf"}})});
    const fs::path zip =
        bundle_from(manifest_with(papers), {{"papers/x.pdf", std::string(100'000, 'a')}});
    declare_size(zip, "papers/x.pdf", 10);

    // Inspection reads the manifest alone.
    EXPECT_EQ(inspect_error(zip), "(inspected)");
    const ImportReport report = import_bundle(zip, false);
    EXPECT_EQ(report.error,
              "cannot extract papers/x.pdf: a file inside the ZIP file holds more than it "
              "declares");
    EXPECT_EQ(count_rows("SELECT count(*) FROM resources"), 0);
    EXPECT_TRUE(names_in(root()).empty());
    EXPECT_TRUE(leftovers().empty());

    // The same for the manifest.
    const fs::path bomb = bundle_from(manifest_with(papers), {}, "bomb.zip");
    declare_size(bomb, "manifest.json", 5);
    EXPECT_EQ(inspect_error(bomb),
              "cannot read manifest.json: a file inside the ZIP file holds more than it declares");
}

TEST_F(Hostile, ADiskThatRunsOutStopsTheImport) {
    const Json papers = Json::array({paper("p", "P", {{"file", "papers/big.pdf"}})});
    const fs::path zip =
        bundle_from(manifest_with(papers), {{"papers/big.pdf", std::string(4 << 20, 'x')}});
    const std::string before = traces();
    ASSERT_EXIT(
        ::_exit(import_with_capped_files(zip, 1 << 20,
                                         "cannot extract papers/big.pdf: the file is too large "
                                         "for the disk")),
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(traces(), before);
}

// 160 MB, sparse so that the test costs little disk, imported with memory capped far below
// its size: the file is unpacked and copied in chunks.
TEST_F(Hostile, ALargeBundleIsImportedInChunks) {
    constexpr off_t size = off_t{160} << 20;
    write_sparse(root() / "large.wav", size);
    db::lock()->execute("INSERT INTO resources (id, title, kind, added_at, position) "
                        "VALUES ('big', 'Large', 'audio', 0, 0)");
    db::lock()->execute("INSERT INTO files (id, resource_id, path, added_at) "
                        "VALUES ('f', 'big', ?1, 0)",
                        (root() / "large.wav").string());
    auto exported = bundle::export_bundle(exports());
    ASSERT_TRUE(exported) << exported.error();
    db::lock()->execute("DELETE FROM resources");
    fs::remove(root() / "large.wav");

    const fs::path zip = exported->path;
    ASSERT_EXIT(::_exit(import_with_capped_memory(zip)), ::testing::ExitedWithCode(0), "");
    const fs::path copy = root() / "large.wav";
    EXPECT_EQ(rows_of("SELECT path FROM files"), std::vector<std::string>{copy.string()});
    ASSERT_EQ(fs::file_size(copy), static_cast<uintmax_t>(size));
    std::ifstream in(copy, std::ios::binary);
    char head[4] = {};
    char tail[4] = {};
    in.read(head, 4);
    in.seekg(size - 4);
    in.read(tail, 4);
    EXPECT_EQ(std::string(head, 4), "HEAD");
    EXPECT_EQ(std::string(tail, 4), "TAIL");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Hostile, SpecialFilesAreRefusedWithoutBeingRead) {
    const fs::path fifo = inbox() / "pipe.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(inbox() / "folder.zip");
    struct Case {
        fs::path path;
        std::string error;
    };
    // A named pipe would block the open for ever, a device would be read for ever.
    const Case cases[] = {
        {fifo, "cannot open the zip: it is a named pipe, not a file"},
        {"/dev/zero", "cannot open the zip: it is a device, not a file"},
        {inbox() / "folder.zip", "cannot open the zip: it is a folder, not a file"},
    };
    const std::string before = traces();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(inspect_error(c.path), c.error);
        EXPECT_EQ(import_bundle(c.path, false).error, c.error);
        EXPECT_EQ(traces(), before);
    }
}

// Runs in a child process: inspects with the address space capped at what the process maps
// already plus 64 MB. 0 when the inspection gave `expected`.
int inspect_with_capped_memory(const fs::path& zip, const std::string& expected) {
    if (!test_support::cap_address_space(rlim_t{64} << 20)) {
        return 3;
    }
    const auto result = inspect_bundle(zip);
    return !result && result.error() == expected ? 0 : 2;
}

// A bundle of a few megabytes whose manifest inflates to a gibibyte of spaces: refused from
// the size the archive declares, before a byte of it is read.
TEST_F(Hostile, AManifestOfAGibibyteOfSpacesIsRefusedBeforeItIsRead) {
    const fs::path zip = inbox() / "spaces.zip";
    write_zip_of_spaces(zip, "manifest.json", uint64_t{1} << 30);
    ASSERT_LT(fs::file_size(zip), uintmax_t{8} << 20);
    const std::string expected =
        "cannot read manifest.json: it is larger than the 256 MiB a manifest may have";
    ASSERT_EXIT(::_exit(inspect_with_capped_memory(zip, expected)), ::testing::ExitedWithCode(0),
                "");
    const std::string before = traces();
    const ImportReport report = import_bundle(zip, true);
    EXPECT_EQ(report.error, expected);
    EXPECT_EQ(report.backup, std::nullopt);
    EXPECT_EQ(traces(), before);
}

TEST_F(Hostile, ANulByteInAFileNameFallsBackToTheEntryNameAndKeepsTheFile) {
    const Json papers = Json::array(
        {paper("p", "P", {{"file", "papers/p.pdf"}, {"fileName", std::string("evil\0.pdf", 9)}})});
    const fs::path zip = bundle_from(manifest_with(papers), {{"papers/p.pdf", "kept"}});
    const ImportReport report = import_bundle(zip, false);
    EXPECT_EQ(report.error, std::nullopt);
    EXPECT_EQ(report.papers_without_pdf, 0u);
    EXPECT_EQ(names_in(root()), std::vector<std::string>{"p.pdf"});
    EXPECT_EQ(read_file(root() / "p.pdf"), "kept");
    EXPECT_EQ(rows_of("SELECT resource_id, path FROM files"),
              std::vector<std::string>{"p|" + (root() / "p.pdf").string()});
}
