#pragma once

#include "pdf/engine.h"
#include "util/result.h"

#include <QByteArray>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A copy of an open document with the reader's own marks added as standard PDF annotations,
// so that any PDF viewer shows them, written next to the user's other downloads without ever
// replacing a file there. Everything here blocks: it runs on a worker.
namespace pdf::annotated_copy {

// The failures as the reader shows them.
inline constexpr const char* BUSY = "The document is busy. Try again.";
inline constexpr const char* NO_DOWNLOADS = "The Downloads folder could not be found.";
// Followed by what went wrong.
inline constexpr const char* NOT_WRITTEN = "The file could not be written: ";
// The author every added annotation carries.
inline constexpr const char* AUTHOR = "Tavrel";

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;

    bool operator==(const Rgb&) const = default;
};

// A highlight's part on one page; rectangles in page points, origin top left, y down.
struct HighlightMark {
    uint32_t page = 0;
    Rgb color;
    std::vector<engine::Rect> rects;
};

// A note pinned at (x, y) in page points, origin top left.
struct NoteMark {
    uint32_t page = 0;
    float x = 0;
    float y = 0;
    std::string text;
};

using Mark = std::variant<HighlightMark, NoteMark>;

// The 18-point square a note's icon takes, centred on its point, in page points (top left):
// [left, top, right, bottom].
engine::Rect note_square(float x, float y);

// The open document saved with its own edits, plus `marks` as annotations: a Highlight per
// highlight mark (one quadrilateral per rectangle, the rectangles' union as its rectangle,
// its colour, no contents) and a Text annotation per note mark, each by AUTHOR and made at
// `now_unix_ms`. Marks on a page at or past `page_count` (the pages the reader knows of) or
// past the document's own pages are left out; a highlight without rectangles too. The
// document's lock is held only while it is saved. Fails with BUSY when a panic left the lock
// poisoned, engine_missing when the engine does not work, or the engine's reason.
util::Result<QByteArray> annotated_bytes(const engine::DocumentHandle& document,
                                         const std::vector<Mark>& marks, uint32_t page_count,
                                         int64_t now_unix_ms);

// The n-th name tried for a copy of `file_name`: the name itself for 0, then "stem (n).ext",
// or "stem (n)" for a name without an extension. A leading dot starts no extension (".pdf"
// is all stem); an empty name is called "document".
std::string candidate_name(std::string_view file_name, unsigned n);

// Writes `bytes` into `folder` under the first candidate name no file or folder takes, never
// replacing one, even when another program creates that name meanwhile; a failed write leaves
// nothing behind. The path written, or NOT_WRITTEN and why.
util::Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder,
                                                   std::string_view file_name,
                                                   const QByteArray& bytes);

// The user's Downloads folder when it exists; none otherwise.
std::optional<std::filesystem::path> downloads_folder();

// The whole export: annotated_bytes, then write_new_file into `downloads` (NO_DOWNLOADS
// without one).
util::Result<std::filesystem::path>
export_copy(const engine::DocumentHandle& document, const std::vector<Mark>& marks,
            uint32_t page_count, std::string_view file_name,
            const std::optional<std::filesystem::path>& downloads, int64_t now_unix_ms);

} // namespace pdf::annotated_copy
