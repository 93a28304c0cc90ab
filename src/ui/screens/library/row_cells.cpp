/*
 * Computes the pixel boxes of one library row's action, title and tags cells, and the labels they
 * show, from the cell rectangle and measured text widths alone. Each box is laid out left to right
 * from the cell's left padding and centred vertically on the cell. QRect::right() is left + width
 * - 1, so right() + 1 is the first pixel after a box. tag_boxes measures chip text with the
 * tag_row helpers and fills the width tag_room allows.
 */
#include "ui/screens/library/row_cells.h"

#include "ui/components/labels.h"
#include "ui/components/tag_row.h"
#include "ui/theme/theme.h"

#include <algorithm>
#include <cmath>

namespace screens::library::cells {

namespace {

namespace tr = components::tag_row;
using components::text_of;

// Rounded up to whole pixels, so a chip box is never narrower than its text.
int chip_text_width(const QWidget* window, const QString& text) {
    return static_cast<int>(std::ceil(tr::text_width(window, text, theme::chips::text_px)));
}

} // namespace

ActionBoxes action_boxes(const QRect& cell) {
    ActionBoxes out;
    // Centred one pixel low: a cell centred at y 20 gives a 32 px group its top at y 5.
    const int top = cell.center().y() - group_height_px / 2 + 1;
    int x = cell.left() + theme::library::cell_padding_px;
    // Three segments with a divider between each two, inside a 1 px border.
    out.segments = QRect(x, top, 3 * segment_width_px + 4, group_height_px);
    for (int i = 0; i < 3; ++i) {
        // Segment i starts past the border and i dividers: offsets 1, 32 and 63 from x.
        out.segment[static_cast<std::size_t>(i)] = QRect(
            x + 1 + i * (segment_width_px + 1), top + 1, segment_width_px, group_height_px - 2);
    }
    x = out.segments.right() + 1 + action_gap_px;
    // 44 + 24 + 3: border, label, divider, chevron, border.
    out.cite = QRect(x, top, cite_label_width_px + chevron_width_px + 3, group_height_px);
    out.cite_label = QRect(x + 1, top + 1, cite_label_width_px, group_height_px - 2);
    // +2 steps over the divider pixel that follows the label.
    out.cite_chevron =
        QRect(out.cite_label.right() + 2, top + 1, chevron_width_px, group_height_px - 2);
    x = out.cite.right() + 1 + action_gap_px;
    out.kebab = QRect(x, top, segment_width_px + 2, group_height_px);
    return out;
}

WorkspaceFace workspace_face(const domain::PaperSummary& row) {
    // Checks run in order, so the kind wins over any web address or image. A presentation without
    // a presentation file falls through to those checks.
    if (row.kind == "dataset") {
        return {"icons/table-2.svg", "Table"};
    }
    if (row.kind == "audio") {
        return {"icons/audio-lines.svg", "Play"};
    }
    if (row.kind == "video") {
        return {"icons/video.svg", "Play"};
    }
    if (row.kind == "presentation" && row.file &&
        domain::has_extension(row.file->path.view(), domain::presentation_extensions)) {
        return {"icons/presentation.svg", "Slides"};
    }
    const bool web = row.website_url().has_value();
    const bool image = row.has_openable_image();
    // A row with both a website and an image gets the neutral "Open" label.
    if (web && image) {
        return {"icons/globe.svg", "Open"};
    }
    if (web) {
        return {"icons/globe.svg", "Open website"};
    }
    if (image) {
        return {"icons/image.svg", "View image"};
    }
    return {"icons/highlighter.svg", "Highlight"};
}

bool offers_workspace_menu(const domain::PaperSummary& row) {
    return row.has_openable_workspace() && row.website_url().has_value() &&
           row.has_openable_image();
}

TitleBoxes title_boxes(const QRect& cell) {
    const QRect inner =
        cell.adjusted(theme::library::cell_padding_px, 0, -theme::library::cell_padding_px, 0);
    // Two lines of 1.2 times their size, centred together in the row.
    const int title_h = static_cast<int>(std::ceil(14 * 1.2));
    const int authors_h = static_cast<int>(std::ceil(12 * 1.2));
    const int gap = 2;
    const int top = inner.center().y() - (title_h + gap + authors_h) / 2 + 1;
    return {QRect(inner.left(), top, inner.width(), title_h),
            QRect(inner.left(), top + title_h + gap, inner.width(), authors_h)};
}

QString joined_authors(const domain::PaperSummary& row) {
    QString out;
    for (const auto& author : row.authors) {
        if (!out.isEmpty()) {
            out += ", ";
        }
        out += text_of(author);
    }
    return out;
}

QString authors_text(const domain::PaperSummary& row) {
    return row.authors.empty() ? QString("Author unavailable") : joined_authors(row);
}

float tag_room(float tags_width) {
    // Example: a 200 px column leaves 200 - 16 - 20 - 6 = 158 px for chips.
    return tags_width - 2 * tags_padding_px - tag_add_px - tag_add_gap_px;
}

TagBoxes tag_boxes(const QWidget* window, const QRect& cell, const std::vector<std::string>& tags,
                   float tags_width) {
    TagBoxes out;
    const int h = theme::chips::height_px;
    const int top = cell.center().y() - h / 2 + 1;
    int x = cell.left() + tags_padding_px;
    out.add = QRect(x, top, tag_add_px, tag_add_px);
    // No tags: only the add box is set; chips_area stays an empty QRect.
    if (tags.empty()) {
        return out;
    }
    x += tag_add_px + tag_add_gap_px;
    const tr::Fit fit = tr::fit_tag_row(window, tags, max_tag_chips, tag_room(tags_width));
    for (const QString& label : fit.labels) {
        const int text_w = chip_text_width(window, label);
        const int w = text_w + tr::tag_chip_extra_px;
        TagChipBoxes chip;
        chip.box = QRect(x, top, w, h);
        // The label with its padding inside the border; the x part after its divider.
        chip.label = QRect(x, top, 1 + 2 * theme::chips::padding_px + text_w, h);
        chip.remove = QRect(chip.label.right() + 1, top, w - chip.label.width(), h);
        chip.text = label;
        out.chips.push_back(chip);
        x += w + theme::chips::gap_px;
    }
    // room_end is the first pixel past the chip room, using the floor of tag_room so a fractional
    // pixel never counts.
    const int room_end = cell.left() + tags_padding_px + tag_add_px + tag_add_gap_px +
                         std::max(0, static_cast<int>(std::floor(tag_room(tags_width))));
    // Without a "+N" chip the area reaches at least the room's end, even when the chips stop short
    // of it.
    int chips_end = std::max(x - theme::chips::gap_px, room_end);
    if (fit.plus) {
        out.plus_text = *fit.plus;
        out.plus = QRect(x, top, chip_text_width(window, *fit.plus) + tr::plus_chip_extra_px, h);
        // A "+N" chip that would cross room_end is pinned to end on the room's last pixel, but
        // never closer to the add button than its gap. The chips are then cut a gap before it.
        if (out.plus.right() >= room_end) {
            out.plus.moveRight(
                std::max(out.add.right() + tag_add_gap_px + out.plus.width(), room_end - 1));
            chips_end = out.plus.left() - theme::chips::gap_px;
        } else {
            chips_end = out.plus.left();
        }
    }
    const int chips_left = out.add.right() + 1 + tag_add_gap_px;
    // Width clamps to zero when the "+N" chip sits right after the add button.
    out.chips_area = QRect(chips_left, top, std::max(0, chips_end - chips_left), h);
    return out;
}

std::vector<std::string> hidden_tags(const std::vector<std::string>& tags, std::size_t shown) {
    // When the shown count reaches the tag count, nothing is hidden.
    if (shown >= tags.size()) {
        return {};
    }
    return {tags.begin() + static_cast<std::ptrdiff_t>(shown), tags.end()};
}

} // namespace screens::library::cells
