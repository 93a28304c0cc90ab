/*
 * Tests the util::fs file helpers in a fresh temporary directory per test. read_file takes a byte
 * cap and refuses anything that is not a regular file, with the package's own Error codes or
 * std::errc values. write_atomic, rename_no_replace and copy_to_new return an error_code that is
 * empty on success, which is why success is checked with EXPECT_FALSE. describe() turns any error
 * into a short sentence.
 */
#include "util/fs.h"

#include "temp_home.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

namespace {

// path() joins a name onto the temporary directory. names() sorts the entries, so comparisons do
// not depend on the order the directory lists them.
class Files : public ::testing::Test {
protected:
    fs::path path(const std::string& name) const { return dir_.path() / name; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            out.push_back(entry.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    test_support::TempDir dir_;
};

// Gives an empty error_code on success and the error otherwise, so success and each failure can
// sit in one table of expected codes.
std::error_code error_of(const util::Result<std::string, std::error_code>& result) {
    return result ? std::error_code{} : result.error();
}

} // namespace

// The cap is inclusive: 10 bytes read with a cap of 10 but fail with a cap of 9. A symlink to a
// regular file is followed, and the template also reads into a QByteArray.
TEST_F(Files, ReadsAreCappedAndRefuseWhatIsNotARegularFile) {
    write_file(path("ten"), "0123456789");
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    fs::create_directories(path("folder"));
    fs::create_symlink(path("ten"), path("link"));

    EXPECT_EQ(util::fs::read_file(path("ten"), 10).value(), "0123456789");
    EXPECT_EQ(util::fs::read_file(path("link"), 10).value(), "0123456789");
    EXPECT_EQ(util::fs::read_file<QByteArray>(path("ten"), 10).value(), QByteArray("0123456789"));
    struct Case {
        fs::path path;
        size_t cap;
        std::error_code error;
    };
    const Case cases[] = {
        {path("ten"), 9, util::fs::Error::too_large},
        // Opening a named pipe waits for a writer; it is refused before.
        {path("pipe"), 100, util::fs::Error::fifo},
        // Never ends.
        {"/dev/zero", 100, util::fs::Error::device},
        {path("folder"), 100, std::make_error_code(std::errc::is_a_directory)},
        {path("missing"), 100, std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(error_of(util::fs::read_file(c.path, c.cap)), c.error);
    }
}

TEST_F(Files, AnAtomicWriteReplacesWholeOrNotAtAll) {
    write_file(path("config.json"), "old");
    // The longer new content replaces the old entirely, and the directory holds only the target
    // afterwards.
    ASSERT_FALSE(util::fs::write_atomic(path("config.json"), "new and longer"));
    EXPECT_EQ(read_file(path("config.json")), "new and longer");
    EXPECT_EQ(names(), std::vector<std::string>{"config.json"}) << "no temporary left";

    // When the parent directory is missing, the write fails with no_such_file_or_directory and
    // creates nothing.
    EXPECT_EQ(util::fs::write_atomic(path("absent/config.json"), "x"),
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(names(), std::vector<std::string>{"config.json"});
}

// An existing target blocks the rename and leaves both files as they were. So does a dangling
// symlink, which fs::exists reports as absent. A free name works and moves the source away.
TEST_F(Files, ARenameNeverReplacesAFile) {
    write_file(path("a"), "a");
    write_file(path("b"), "b");
    EXPECT_EQ(util::fs::rename_no_replace(path("a"), path("b")), std::errc::file_exists);
    EXPECT_EQ(read_file(path("a")), "a");
    EXPECT_EQ(read_file(path("b")), "b");
    fs::create_symlink(path("nowhere"), path("dangling"));
    EXPECT_EQ(util::fs::rename_no_replace(path("a"), path("dangling")), std::errc::file_exists);
    EXPECT_FALSE(util::fs::rename_no_replace(path("a"), path("c")));
    EXPECT_EQ(read_file(path("c")), "a");
    EXPECT_FALSE(fs::exists(path("a")));
}

TEST_F(Files, ACopyIsNewAndWhole) {
    // 3 << 20 is 3 MiB.
    const std::string content(3 << 20, 'x');
    write_file(path("source"), content);
    write_file(path("taken"), "taken");
    auto opened = util::fs::open_regular(path("source"));
    ASSERT_TRUE(opened.ok());
    const auto& source = opened.value();
    // A target that already exists is refused and keeps its content.
    EXPECT_EQ(util::fs::copy_to_new(source, path("taken")), std::errc::file_exists);
    EXPECT_EQ(read_file(path("taken")), "taken");
    // The same open file copies whole twice: the copy reads from its start each time.
    EXPECT_FALSE(util::fs::copy_to_new(source, path("first")));
    EXPECT_FALSE(util::fs::copy_to_new(source, path("second")));
    EXPECT_EQ(read_file(path("first")), content);
    EXPECT_EQ(read_file(path("second")), content);
}

// Covers the package's own codes and the listed errc values. EHWPOISON stands for any other code,
// which falls back to "the system refused (error N)" with the number.
TEST(FileErrors, AreDescribedInOurWords) {
    struct Case {
        std::error_code error;
        std::string text;
    };
    const Case cases[] = {
        {util::fs::Error::fifo, "it is a named pipe, not a file"},
        {util::fs::Error::socket, "it is a socket, not a file"},
        {util::fs::Error::device, "it is a device, not a file"},
        {util::fs::Error::too_large, "it is larger than this program accepts"},
        {std::make_error_code(std::errc::no_space_on_device), "the disk is full"},
        {std::make_error_code(std::errc::permission_denied), "permission was denied"},
        {std::make_error_code(std::errc::read_only_file_system), "the disk is read-only"},
        {std::error_code(EHWPOISON, std::generic_category()),
         "the system refused (error " + std::to_string(EHWPOISON) + ")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(util::fs::describe(c.error), c.text) << c.error.message();
    }
}
