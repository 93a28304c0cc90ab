#pragma once

#include "util/fs.h"
#include "util/result.h"

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <system_error>

// Stored files that a crash must not leave behind. A write that puts files into the resources
// folder (adding a resource, importing a bundle, deleting with the files) runs as one staging:
// a journal in the data folder ("staging-" + a new id + ".journal"), locked by its process for
// as long as the write runs, names every file the write is about to create or release before
// it does so, and a private folder beside it ("staging-" + the id) holds what the write
// unpacks. The write removes both when it ends; after a crash the start-up clean-up reads the
// journals no running process holds and removes exactly the files they name that no `files`
// row points at, never a file it merely finds lying in a folder.
namespace state::library::staging {

class Staging {
public:
    // Starts a write: writes and locks its journal. The system's error when the data folder
    // cannot take it.
    static util::Result<Staging, std::error_code> begin();
    // Ends the write: removes the staging folder with what it still holds, then the journal.
    ~Staging();
    Staging(Staging&& other) noexcept;
    Staging& operator=(Staging&&) = delete;
    Staging(const Staging&) = delete;

    // The write's private folder (0700) on the data folder's file system, created on first
    // use.
    util::Result<std::filesystem::path, std::error_code> folder();

    // Copies the open regular file `source` into `root` under a temporary name of this write
    // (".tavrel-partial-" + an id), recorded before it is created. Returns the copy's path.
    util::Result<std::filesystem::path, std::error_code>
    copy_to_temporary(const util::fs::File& source, const std::filesystem::path& root);

    // Moves the regular file `from` (a temporary copy, or a file unpacked into the staging
    // folder) into `root` as `name`, or while that is taken as "name (2)", "name (3)" and so
    // on, never replacing a file; each name is recorded before it is tried. From another file
    // system the file is copied instead (through a temporary name in `root`). `name` is
    // reduced to its last component; one that leaves nothing is invalid_argument. Returns the
    // file's new path. Until the caller's `files` row for it has committed, a crash leaves a
    // file that the clean-up removes.
    util::Result<std::filesystem::path, std::error_code> place(const std::filesystem::path& from,
                                                               const std::filesystem::path& root,
                                                               std::string_view name);

    // Records that the stored file `path` is about to lose its `files` row: should the write
    // stop between the commit and the file's removal, the clean-up removes it.
    std::error_code will_release(const std::filesystem::path& path);

private:
    Staging(util::fs::File journal, std::filesystem::path journal_path,
            std::filesystem::path folder);
    std::error_code record(std::string_view line);
    std::error_code record_place(const std::filesystem::path& from,
                                 const std::filesystem::path& target);

    util::fs::File journal_;
    std::filesystem::path journal_path_;
    std::filesystem::path folder_;
    bool folder_made_ = false;
};

// What the start-up clean-up removed.
struct CleanUp {
    size_t writes = 0;  // interrupted writes finished off (journals read)
    size_t files = 0;   // files removed from the resources folder (or wherever they were placed)
    size_t folders = 0; // staging and extraction folders removed
};

// Start-up job: finishes off the writes that a crash interrupted. For each journal that no
// running process holds it removes the temporary copies it names, the placed files it names
// that are still the same files and that no `files` row points at, and the write's staging
// folder; extraction folders that earlier versions left in the system's temporary folder
// ("tavrel-migration-" + an id) go too. A journal whose rows cannot be read is kept for the
// next start. Must not be called with the connection held.
CleanUp clean_up();

} // namespace state::library::staging
