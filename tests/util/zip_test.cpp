#include "util/zip.h"

#include "temp_home.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>

namespace fs = std::filesystem;

namespace {

// The entries of an archive as libzip reads it, with its consistency checks on.
std::vector<std::string> entries_of(const fs::path& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(archive, nullptr) << error;
    std::vector<std::string> names;
    if (archive == nullptr) {
        return names;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        names.push_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
    }
    zip_discard(archive);
    return names;
}

} // namespace

// Past 65,535 entries the count no longer fits the classic end record: the archive carries
// the ZIP64 records, and a reader finds every entry.
TEST(ZipWriter, ManyEntriesTakeTheZip64Records) {
    test_support::TempDir dir;
    const fs::path path = dir.path() / "many.zip";
    auto created = util::zip::Writer::create(path);
    ASSERT_TRUE(created) << created.error().message;
    util::zip::Writer& writer = *created;
    constexpr int count = 70'000;
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(writer.add_directory("d" + std::to_string(i), 0755));
    }
    ASSERT_TRUE(writer.add_text("manifest.json", "{}", 0644));
    const auto duplicate = writer.add_directory("d7", 0755);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message, "two files in the archive have the same name");
    const auto closed = writer.close();
    ASSERT_TRUE(closed) << closed.error().error.message;

    const auto names = entries_of(path);
    ASSERT_EQ(names.size(), size_t{count + 1});
    EXPECT_EQ(names.front(), "d0/");
    EXPECT_EQ(names.back(), "manifest.json");
}
