/*
 * Gives each test its own home folder. TempHome saves the home and XDG variables and points them
 * at a fresh TempDir. On teardown it closes the library, puts the variables back and deletes the
 * folder, in that order. read_file and write_file read and write files byte for byte, for files
 * the tests inspect or seed.
 */
#include "temp_home.h"

#include "db/db.h"

#include <QThreadPool>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {
namespace {

const char* const home_variables[] = {"HOME",           "XDG_DATA_HOME",  "XDG_CONFIG_HOME",
                                      "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};

} // namespace

// A library opened in a temporary home closes with it, so the next case in the same process
// opens its own. Background tasks may still hold the connection: they end first.
struct LibraryReset {
    // Waits for every task in the global thread pool before clearing db_cell, because a running
    // task may still use the connection.
    static void close() {
        QThreadPool::globalInstance()->waitForDone();
        db::db_cell.clear();
    }
};

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder for its owner only, so `pattern`
    // then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void point_home_at(const std::filesystem::path& home) {
    const std::pair<const char*, std::filesystem::path> folders[] = {
        {"XDG_DATA_HOME", home / ".local/share"}, {"XDG_CONFIG_HOME", home / ".config"},
        {"XDG_CACHE_HOME", home / ".cache"},      {"XDG_STATE_HOME", home / ".local/state"},
        {"XDG_RUNTIME_DIR", home / ".runtime"},
    };
    ::setenv("HOME", home.c_str(), 1);
    for (const auto& [name, folder] : folders) {
        std::filesystem::create_directories(folder);
        ::setenv(name, folder.c_str(), 1);
    }
    // The runtime folder is made owner-only, as the XDG rules require of XDG_RUNTIME_DIR.
    std::filesystem::permissions(home / ".runtime", std::filesystem::perms::owner_all);
}

void TempHome::SetUp() {
    for (const char* name : home_variables) {
        const char* value = std::getenv(name);
        // nullopt records an unset variable, so TearDown unsets it instead of leaving an empty
        // value.
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    dir_.emplace();
    point_home_at(dir_->path());
}

void TempHome::TearDown() {
    // The library closes first, while its files and the variables pointing at them still exist.
    LibraryReset::close();
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    // The temporary home is deleted last, after nothing refers to it any more.
    dir_.reset();
}

std::filesystem::path TempHome::data_dir() const {
    return home() / ".local/share/TavrelResearch";
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened gives an empty string rather than an exception.
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    // trunc replaces any old content, and binary mode keeps newlines untranslated.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

} // namespace test_support
