/*
 * Shows one row's tags as a wrapping flow of fixed-size chips under the two subject lines. Which
 * tags are chosen is never kept here: a click hands the tag to on_tag, then refresh asks
 * active_tags and repaints only the chips whose mark changed. chips_ and input_.tags share
 * indexes, so chip i always stands for tag i.
 */
#include "ui/components/row_sheet/tags_sheet.h"

#include "ui/components/flow_layout.h"
#include "ui/components/labels.h"
#include "ui/components/row_sheet/side_sheet.h"
#include "ui/theme/theme.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace components::row_sheet {

namespace {

constexpr int chip_gap_px = 6;
constexpr int body_gap_px = 12;
constexpr int chip_height_px = 20;
constexpr int chip_padding_px = 5;
constexpr int chip_text_px = 10;

// The colours of a chip's face in one state; `chosen` adds the blue border and text.
struct Look {
    const char* background;
    const char* hover;
    const char* border;
    const char* text;
};
constexpr Look plain{"#f4f4f5", "#e4e4e7", "#e4e4e7", "#3f3f46"};
constexpr Look chosen{"#eff6ff", "#dbeafe", "#2563eb", "#2563eb"};

// One tag in full: it never shrinks and never shortens its name.
class SheetChip : public QAbstractButton {
public:
    SheetChip(const QString& id, const QString& tag, QWidget* parent) : QAbstractButton(parent) {
        setObjectName(id);
        setText(tag);
        QFont small = font();
        small.setPixelSize(chip_text_px);
        setFont(small);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        // Clicking a chip leaves the keyboard focus where it was, with the sheet or a field.
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The width is the text rounded up plus padding and border on both sides: an advance of
        // 37.2 px gives 38 + 10 + 2 = 50 px.
        const int text_w = static_cast<int>(std::ceil(QFontMetricsF(small).horizontalAdvance(tag)));
        setFixedSize(text_w + 2 * chip_padding_px + 2, chip_height_px);
    }

    bool selected = false;

protected:
    void paintEvent(QPaintEvent*) override {
        const Look& look = selected ? chosen : plain;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(look.border), 1));
        painter.setBrush(QColor(underMouse() ? look.hover : look.background));
        // The half-pixel inset puts the 1 px pen on whole pixels inside the chip.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter.setPen(QColor(look.text));
        // The text starts after the 1 px border and 5 px padding, matching the width worked out in
        // the constructor.
        painter.drawText(rect().adjusted(1 + chip_padding_px, 0, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
};

} // namespace

TagsSheet::TagsSheet(TagsSheetInput input, QWidget* parent)
    : QWidget(parent), input_(std::move(input)) {
    setObjectName("tags");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(body_gap_px);
    column->addWidget(sheet_subject(input_.first_line, input_.second_line, this));
    auto* list = new QWidget(this);
    list->setObjectName("sheet-tag-list");
    auto* flow = new FlowLayout(chip_gap_px, chip_gap_px, list);
    flow->setContentsMargins(0, 0, 0, 0);
    for (std::size_t i = 0; i < input_.tags.size(); ++i) {
        // The tag is copied so each click handler keeps its own name, apart from input_.
        const std::string tag = input_.tags[i];
        auto* chip =
            new SheetChip(QString("sheet-tag-%1").arg(i), QString::fromStdString(tag), list);
        flow->addWidget(chip);
        chips_.push_back(chip);
        // on_tag can close and delete the sheet, so the handler checks the QPointer again before
        // refreshing.
        const QPointer<TagsSheet> self(this);
        connect(chip, &QAbstractButton::clicked, this, [self, tag] {
            if (!self) {
                return;
            }
            if (self->input_.on_tag) {
                self->input_.on_tag(tag);
            }
            // The handler may have closed the sheet.
            if (self) {
                self->refresh();
            }
        });
    }
    column->addWidget(list);
    column->addStretch(1);
    refresh();
}

void TagsSheet::refresh() {
    // Without active_tags no chip is marked.
    const std::set<std::string> active =
        input_.active_tags ? input_.active_tags() : std::set<std::string>{};
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        auto* chip = static_cast<SheetChip*>(chips_[i]);
        // The name exactly: case and spaces count.
        const bool on = active.contains(input_.tags[i]);
        if (chip->selected != on) {
            chip->selected = on;
            chip->update();
        }
    }
}

SideSheet* open_tags_sheet(QWidget* window, TagsSheetInput input) {
    auto* sheet = new SideSheet("tags-sheet", "Tags");
    // The content is created without a parent; set_content puts it in the sheet's holder, and the
    // sheet deletes it when it closes.
    sheet->set_content(new TagsSheet(std::move(input)));
    open_side_sheet(window, sheet);
    return sheet;
}

} // namespace components::row_sheet
