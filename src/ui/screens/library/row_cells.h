#pragma once

#include "domain/library.h"

#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QWidget;

// Where the controls of one library row stand inside its cells, and what they show. The delegate
// paints from these boxes and the table hit-tests against the same boxes, so what is drawn is
// what is clicked. Nothing here is a widget: a row costs only its paint.
namespace screens::library::cells {

// The controls of a row.
enum class Part : uint8_t {
    None,
    Title,
    SegMetadata,
    SegBibliography,
    SegWorkspace,
    CiteLabel,
    CiteChevron,
    Kebab,
    TagAdd,
    TagLabel,
    TagRemove,
    TagPlus,
};

// A control under the pointer: its part, the shown row, the chip index for a tag part, and its
// box in the table's viewport.
struct Hit {
    Part part = Part::None;
    int row = -1;
    int chip = -1;
    QRect box;

    bool operator==(const Hit&) const = default;
};

// Sizes of the action cell.
inline constexpr int group_height_px = 32;
inline constexpr int segment_width_px = 30;
inline constexpr int action_gap_px = 8;
inline constexpr int cite_label_width_px = 44;
inline constexpr int chevron_width_px = 24;
inline constexpr int icon_px = 16;
inline constexpr int small_icon_px = 14;

// The action cell's boxes inside the cell: the segment group (three segments, 1 px dividers),
// the Cite group (label and chevron) and the kebab, 8 px apart from the cell's left padding.
struct ActionBoxes {
    QRect segments;
    std::array<QRect, 3> segment;
    QRect cite;
    QRect cite_label;
    QRect cite_chevron;
    QRect kebab;
};
ActionBoxes action_boxes(const QRect& cell);

// The workspace segment's icon and tooltip, from the row's kind, file and web address.
struct WorkspaceFace {
    const char* icon;
    const char* label;
};
WorkspaceFace workspace_face(const domain::PaperSummary& row);
// The row can open in a workspace and has both a web address and an image: its workspace
// segment offers the two in a menu.
bool offers_workspace_menu(const domain::PaperSummary& row);

// The title cell: the title's line and, below it, the authors' ("Author unavailable" when
// there are none).
struct TitleBoxes {
    QRect title;
    QRect authors;
};
TitleBoxes title_boxes(const QRect& cell);
QString authors_text(const domain::PaperSummary& row);
QString joined_authors(const domain::PaperSummary& row);

// The tags cell: the add button first, 6 px before the chips (4 px apart), the "+N" chip last.
inline constexpr int tags_padding_px = 8;
inline constexpr int tag_add_px = 20;
inline constexpr int tag_add_gap_px = 6;
inline constexpr unsigned max_tag_chips = 5;

struct TagChipBoxes {
    QRect box;
    QRect label;
    QRect remove;
    QString text;
};

struct TagBoxes {
    QRect add;
    std::vector<TagChipBoxes> chips;
    // Empty when every tag shows.
    QRect plus;
    QString plus_text;
    // Where the tag chips may draw: a first chip wider than the room is cut before the "+N" chip
    // rather than pushing it out of the cell.
    QRect chips_area;
};

// The width the chips may take in a Tags column of `tags_width`.
float tag_room(float tags_width);
// The boxes of `tags` in the tags cell `cell` of a Tags column `tags_width` wide, measured in
// `window`'s text style.
TagBoxes tag_boxes(const QWidget* window, const QRect& cell, const std::vector<std::string>& tags,
                   float tags_width);
// The tags the "+N" chip stands for: those after the `shown` first ones.
std::vector<std::string> hidden_tags(const std::vector<std::string>& tags, std::size_t shown);

} // namespace screens::library::cells
