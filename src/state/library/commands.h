#pragma once

#include "db/connection.h"
#include "domain/folder.h"
#include "util/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace state::library::commands {

// Folders -----------------------------------------------------------------------------------

// Creates a folder ("topic" or "research_project") with the name and description trimmed (a
// blank description is none) and seeds its evidence table, both or neither. None, after a toast,
// when the folder could not be created: a name another folder has, the hidden folder's name, or a
// database failure. Must not be called with the connection held.
std::optional<domain::FolderSummary> add_folder(std::string_view name, std::string_view kind,
                                                const std::optional<std::string>& description);

// Renames a folder and sets its description, trimmed as `add_folder` does. False, after a
// toast, when the name is taken or reserved, the folder is the hidden one or the update fails.
bool update_folder(std::string_view folder_id, std::string_view name,
                   const std::optional<std::string>& description);

// Deletes a folder with its evidence table, paraphrases, references, memberships and Zotero
// link, all or nothing. Its resources stay in the library, even those left in no folder. The
// hidden folder is refused.
void delete_folder(std::string_view folder_id);

// Memberships -------------------------------------------------------------------------------

// Files a resource into a folder on the caller's connection (held, or inside its transaction),
// at the end of the folder, marked as flowed through `reference_id` when given, and announces
// it to the Zotero outbox. True only when the row was written: false when the resource was
// already in the folder (that row is left as it was) or the insert failed (logged).
bool insert_membership(db::Connection& conn, std::string_view resource_id,
                       std::string_view folder_id,
                       std::optional<std::string_view> reference_id = std::nullopt);

// Files each resource into the folder and on into the folders that reference it. Returns how
// many were newly filed (resources already there and failed inserts do not count); what was
// filed before a failure stays, and any failure ends in one toast.
size_t attach_resources(const std::vector<std::string>& resource_ids, std::string_view folder_id);

// Takes a resource out of one folder, whether or not it flowed there, and announces it to the
// Zotero outbox. The resource stays in the library and in its other folders.
void detach_resource(std::string_view resource_id, std::string_view folder_id);

// Live folder references --------------------------------------------------------------------

// Makes `target` take every resource of `source`, now and as they join later: files what the
// target lacks and marks the target's unmarked memberships of source resources as flowed
// through the reference. Resources in `leave_out` are skipped. Returns how many source
// resources were filed or found already there (a resource that could not be filed does not
// count); 0 on failure, when nothing is kept.
size_t reference_folder(std::string_view source_folder_id, std::string_view target_folder_id,
                        const std::vector<std::string>& leave_out);

// Ends the reference from `source` into `target`. Its memberships stay as direct ones; returns
// how many lost their mark (0 when there was no reference or on failure).
size_t stop_folder_sync(std::string_view source_folder_id, std::string_view target_folder_id);

// A resource has just joined `folder_id`: files it into every folder that references that
// folder, one level deep, on the caller's connection.
void flow_resource_to_referencing_folders(db::Connection& conn, std::string_view resource_id,
                                          std::string_view folder_id);

// Start-up job: marks the unmarked memberships that a reference accounts for (a source
// resource the user also filed into the target directly). Files nothing. Returns how many
// were marked.
size_t reconcile_folder_sync_links();

// Tags --------------------------------------------------------------------------------------

// Trims each name and drops blanks and later spellings of a kept name that differ only in
// ASCII letter case; the order is kept.
std::vector<std::string> clean_tags(const std::vector<std::string>& names);

// Sets a resource's tags to the cleaned `names`, in that order, all or nothing, and notes the
// edit for Zotero once it is saved.
void replace_owner_tags(std::string_view resource_id, const std::vector<std::string>& names);

// Adding resources --------------------------------------------------------------------------

// A resource as the add dialog commits it.
struct NewResource {
    std::string title;                                         // trimmed before storing
    std::string kind;                                          // trimmed; blank means "paper"
    std::vector<std::string> authors;                          // display names, stored as given
    std::optional<std::string> published_at;                   // "%Y-%m-%d", stored as given
    std::vector<std::pair<std::string, std::string>> metadata; // form fields in form order
    std::optional<std::filesystem::path> source;               // the file to store, if any
    std::optional<std::string> folder_id;                      // none: "All folders"
};

// Why add_resource added nothing.
struct AddResourceError {
    enum class Kind {
        NoFileName, // the source path names no file
        File,       // the source could not be read or stored in the resources folder
        Database,   // the rows could not be written
    };
    Kind kind = Kind::File;
    // The system's error (File: errno values, or util::fs::Error for a named pipe, a socket,
    // a device), invalid_argument (NoFileName), none (Database).
    std::error_code code;
    // "source has no file name", or a sentence of ours for the user ("Couldn't store the
    // file: it is a named pipe, not a file."); the system's and the database's own wording
    // goes to errors.log.
    std::string message;
};

// Adds a resource in one transaction: its row, its authors, its membership of the folder (or
// of the hidden folder for "All folders") and of the folders that reference it, and its file.
// The source (if any) is looked at before it is opened and must be a regular file; it is
// copied into the resources folder under a temporary name, which becomes a free name of its
// own ("report (2).pdf") only inside the transaction, and is removed when the transaction
// fails. Then the highlights the PDF itself carries are imported. Returns the new id, or why
// nothing was added: a failed row undoes the whole add, after a toast. A crash part-way
// leaves nothing that the start-up clean-up (staging::clean_up) does not remove. Must not be
// called with the connection held.
util::Result<std::string, AddResourceError> add_resource(const NewResource& resource);

// The name that the `n`th file called `name` takes beside the others: "report (2).pdf" for
// "report.pdf", "archive.tar (2).gz", "notes (2)" without an extension, ".bashrc (2)" when
// the only point leads the name.
std::string numbered_name(std::string_view name, uint64_t n);

// Copies `source` into `root` (created when missing) as `name`, or, while that is taken, as
// "report (2).pdf", "report (3).pdf" and so on ("notes (2)" without an extension). The name
// is reduced to its last path component, so the copy always lands directly in `root`; a name
// that leaves nothing ("", ".", "..") is refused. The source must be a regular file (looked
// at before it is opened; util::fs::open_regular). The copy is created exclusively and
// streamed, holes of a sparse source staying holes. Returns the copy's full path, or the file
// system's error, leaving no partial copy behind.
util::Result<std::filesystem::path, std::error_code>
copy_into_root_with_name(const std::filesystem::path& source, const std::filesystem::path& root,
                         std::string_view name);

// Resource edits and deletion ---------------------------------------------------------------

// The details edited in a resource's metadata sheet.
struct ResourceEdit {
    std::string id;
    std::string title;                                         // trimmed before storing
    std::optional<std::string> published_at;                   // stored as given; none stores NULL
    std::vector<std::pair<std::string, std::string>> metadata; // form fields in form order
    std::vector<std::string> authors;                          // display names, stored as given
    // Leaves the stored publication text as it is, `published_at` unused: a form whose date
    // was not touched must not erase a stored text it could not read ("2024", "2024-02-30").
    bool keep_published_at = false;
};

// Saves title, publication text and metadata (written as domain::metadata_to_json does) and
// replaces the authors, all or nothing; the kind never changes. A saved edit of a resource
// from Zotero is then noted for the outbox. An unknown resource changes nothing, silently.
// False when the write failed, which has been reported ("Couldn't save the paper details.").
bool update_resource_metadata(const ResourceEdit& edit);

// Stores the transcript as given (an empty text stays empty), or clears it when none.
void set_resource_transcript(std::string_view resource_id,
                             const std::optional<std::string>& transcript);

// What became of a bibliography save.
enum class BibliographySave : uint8_t {
    Saved,
    // The resource is no longer in that folder: nothing changed and nothing was reported.
    NoMembership,
    // The write failed and was reported ("Couldn't save the bibliography.").
    Failed,
};

// Stores the three bibliography texts of a resource in one folder, unchanged. Without that
// membership nothing changes.
BibliographySave save_annotated_bibliography(std::string_view resource_id,
                                             std::string_view folder_id, std::string_view summarize,
                                             std::string_view assess, std::string_view reflect);

// Deletes the resources with their memberships, authors, annotations, evidence rows, tags and
// file rows, and prepares their Zotero deletions, all or nothing. With `remove_files`, once
// that is done, their stored files are removed from disk (named in a staging journal first,
// so a crash in between leaves none behind); a file already gone is skipped.
void delete_resources(const std::vector<std::string>& resource_ids, bool remove_files);

} // namespace state::library::commands
