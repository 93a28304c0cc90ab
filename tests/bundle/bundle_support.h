/*
 * Test helpers for bundles: they write and read zip archives with libzip, build manifest JSON,
 * list folders and make sparse files, and they set up the BundleTest fixture. An import test
 * builds a manifest with manifest_with and paper, and bundle_from writes it into the inbox through
 * write_zip. An export test reads the archive back through read_zip, entry_names or manifest_of.
 * BundleTest points TMPDIR at a folder inside the test home while a test runs, so leftovers() can
 * see what an import left there. The helpers that return void use ASSERT macros, so a failure in
 * one of them leaves only that helper, not the test.
 */
#pragma once

#include "library.h"
#include "manual_clock.h"
#include "store_rows.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// Bundles made and read by the tests themselves, with libzip directly, so that a test can
// hand the import any archive, hostile ones included.
namespace bundle_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// One entry for write_zip. A directory's content is ignored. A symlink is written like a file,
// with its target as the bytes and a link mode in its attributes.
struct ZipEntry {
    enum class Type { File, Directory, Symlink };
    std::string name;
    std::string content; // a symbolic link's target
    Type type = Type::File;
};

// Writes an archive of exactly these entries, in order, names as given.
inline void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    // ZIP_TRUNCATE replaces any archive already at the path instead of adding entries to it.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << error;
    for (const ZipEntry& entry : entries) {
        zip_int64_t index = -1;
        uint32_t mode = 0;
        if (entry.type == ZipEntry::Type::Directory) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
            mode = S_IFDIR | 0755;
        } else {
            // With freep 0, libzip does not own the bytes and reads them when the archive is
            // written, so `entries` must stay alive until zip_close below.
            zip_source_t* source =
                zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            ASSERT_NE(source, nullptr);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            mode = entry.type == ZipEntry::Type::Symlink ? S_IFLNK | 0777 : S_IFREG | 0644;
        }
        ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
        // The upper 16 bits of the external attributes carry the Unix type and permissions when
        // the system is Unix; for example, S_IFREG | 0644 is shifted into place here, and read_zip
        // shifts it back with >> 16.
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, mode << 16);
    }
    // The archive is only written at zip_close, so write errors such as a full disk show up here
    // and not at the add calls.
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Writes an archive of one entry `name` holding `size` spaces, compressed: a small file that
// inflates to as much as a test wants.
inline void write_zip_of_spaces(const fs::path& path, const std::string& name, uint64_t size) {
    // State shared with the callback: the total number of spaces to give and how many have been
    // given so far.
    struct Spaces {
        uint64_t size;
        uint64_t given = 0;
    };
    // A libzip source function: the content is made on request in read-sized pieces, so even a
    // huge entry never sits whole in memory.
    const auto callback = [](void* state, void* data, zip_uint64_t length,
                             zip_source_cmd_t command) -> zip_int64_t {
        auto& spaces = *static_cast<Spaces*>(state);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            // Each open starts again from the first byte.
            spaces.given = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // Hands out the smaller of the requested length and what remains; returning 0 ends the
            // data. With size 10, given 8 and length 4096, it gives 2, then 0.
            const uint64_t n = std::min<uint64_t>(length, spaces.size - spaces.given);
            std::memset(data, ' ', static_cast<size_t>(n));
            spaces.given += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        // Reports the uncompressed size ahead of time. Returning the struct's size tells libzip
        // that the stat was filled in.
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = spaces.size;
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        // Lists the commands handled, ending with -1. Any command not listed reaches the default
        // case and fails.
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_FREE, -1);
        default:
            return -1;
        }
    };
    // The callback reads `spaces` through a pointer until zip_close, so it must live on this frame
    // until then.
    Spaces spaces{size};
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << error;
    zip_source_t* source = zip_source_function(archive, callback, &spaces);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    // Deflate at level 1, the fastest level; runs of spaces shrink to a small entry at any level.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// An entry as read back. With the defaulted ==, a test can check the name, the bytes and the mode
// in one comparison.
struct ReadEntry {
    std::string name;
    std::string content;
    uint32_t mode = 0; // the Unix mode of the external attributes

    bool operator==(const ReadEntry&) const = default;
};

// Reads every entry in index order with its bytes and Unix mode. ZIP_CHECKCONS makes a malformed
// archive fail to open, which records a failure and returns an empty list.
inline std::vector<ReadEntry> read_zip(const fs::path& path) {
    std::vector<ReadEntry> entries;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(archive, nullptr) << path << ": " << error;
    if (archive == nullptr) {
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        // The content buffer is sized to the uncompressed size, and zip_fread fills it in one
        // call; a short read is recorded as a failure.
        ReadEntry entry{stat.name, std::string(stat.size, '\0'), 0};
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        EXPECT_EQ(zip_fread(file, entry.content.data(), stat.size),
                  static_cast<zip_int64_t>(stat.size));
        zip_fclose(file);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &system,
                                         &attributes);
        entry.mode = attributes >> 16;
        entries.push_back(std::move(entry));
    }
    // The archive was opened read-only, so it is closed without writing anything.
    zip_discard(archive);
    return entries;
}

inline std::vector<std::string> entry_names(const fs::path& path) {
    std::vector<std::string> names;
    for (const ReadEntry& entry : read_zip(path)) {
        names.push_back(entry.name);
    }
    return names;
}

// Returns the bytes of the first entry named "manifest.json". With none, it records a failure and
// returns an empty text, which manifest_of's Json::parse then throws on.
inline std::string manifest_text(const fs::path& path) {
    for (const ReadEntry& entry : read_zip(path)) {
        if (entry.name == "manifest.json") {
            return entry.content;
        }
    }
    ADD_FAILURE() << "no manifest.json in " << path;
    return {};
}

inline Json manifest_of(const fs::path& path) {
    return Json::parse(manifest_text(path));
}

// A manifest with the given papers and folders, as a bundle of the first version.
inline Json manifest_with(Json papers, Json folders = Json::array()) {
    Json manifest = Json::object();
    manifest["format"] = "tavrel-export";
    manifest["version"] = 1;
    manifest["exportedAt"] = 1'781'000'000;
    manifest["folders"] = std::move(folders);
    manifest["papers"] = std::move(papers);
    return manifest;
}

// A paper object with only its required keys and the given others.
inline Json paper(const std::string& id, const std::string& title, Json more = Json::object()) {
    // The id and title come first, then the extra keys in their own order. An extra "id" or
    // "title" overwrites the value in place.
    Json p = Json::object();
    p["id"] = id;
    p["title"] = title;
    for (auto& [key, value] : more.items()) {
        p[key] = value;
    }
    return p;
}

// The error_code overload turns a missing folder into an empty list instead of an exception.
// Sorting makes the result comparable, since directory order is unspecified.
inline std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A file of `size` bytes that costs no disk: "HEAD" at its start, "TAIL" at its end.
inline void write_sparse(const fs::path& path, off_t size) {
    // The parent is created so the file can lie in a sub-folder that does not exist yet.
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "HEAD", 4, 0), 4);
    // Writing past the end extends the file and leaves a hole in between. `size` should be at
    // least 8: below that, TAIL overwrites part of HEAD, and below 4 the offset is negative and
    // the write fails.
    ASSERT_EQ(::pwrite(fd, "TAIL", 4, size - 4), 4);
    ::close(fd);
}

// The library opened in a temporary home, the resources folder and the system's temporary
// folder inside it, and a clock that stands still.
class BundleTest : public test_support::LibraryTest {
protected:
    // TMPDIR is saved first and then pointed at tmp() with overwrite on. Temporary folders made by
    // the code under test then land where leftovers() looks.
    void SetUp() override {
        LibraryTest::SetUp();
        const char* tmpdir = std::getenv("TMPDIR");
        saved_tmpdir_ = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
        fs::create_directories(tmp());
        ::setenv("TMPDIR", tmp().c_str(), 1);
        fs::create_directories(exports());
        fs::create_directories(inbox());
    }

    // Restores TMPDIR before the base class tears down. If TMPDIR was unset before the test, it is
    // unset again.
    void TearDown() override {
        if (saved_tmpdir_) {
            ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        LibraryTest::TearDown();
    }

    fs::path root() const { return home() / "TavrelResearch"; }
    fs::path tmp() const { return home() / "tmp"; }
    fs::path exports() const { return home() / "exports"; }
    fs::path inbox() const { return home() / "inbox"; }

    // What an import may leave of its unpacking: folders in the temporary folder, and staging
    // folders and journals in the data folder.
    std::vector<std::string> leftovers() const {
        // Every name in the temporary folder, plus any data-folder name containing "staging-". An
        // empty list means the import cleaned up after itself.
        std::vector<std::string> names = names_in(tmp());
        for (const std::string& name : names_in(data_dir())) {
            if (name.find("staging-") != std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    }

    // The archive holds a leading "papers/" directory entry, then `files` in order, then
    // manifest.json dumped with a two-space indent. A second call with the same name replaces the
    // earlier archive.
    fs::path bundle_from(const Json& manifest, std::vector<ZipEntry> files = {},
                         const std::string& name = "bundle.zip") const {
        files.insert(files.begin(), {"papers/", "", ZipEntry::Type::Directory});
        files.push_back({"manifest.json", manifest.dump(2)});
        const fs::path path = inbox() / name;
        write_zip(path, files);
        return path;
    }

    // The clock's milliseconds divided by 1000 give the seconds that manifest_with writes as
    // exportedAt and that the export tests expect.
    test_support::ManualClock clock{1'781'000'000'000}; // 2026-06-09 10:13:20 UTC

private:
    // nullopt means TMPDIR was unset before SetUp.
    std::optional<std::string> saved_tmpdir_;
};

} // namespace bundle_test
