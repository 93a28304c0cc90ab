#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace test_support {

// A fresh temporary folder for the life of the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Points HOME and the XDG folders at a fresh temporary folder for one test and puts the
// previous values back afterwards, so no test touches the real home.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& home() const { return dir_->path(); }
    // The program's data folder inside the temporary home.
    std::filesystem::path data_dir() const;

private:
    std::optional<TempDir> dir_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Sets HOME and the XDG variables to folders inside `home` (created as needed).
void point_home_at(const std::filesystem::path& home);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

} // namespace test_support
