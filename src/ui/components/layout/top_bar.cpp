/*
 * Chooses the heading shown for the current screen and hosts each screen's header controls.
 * heading() uses an override first; otherwise it picks text per screen, with folder-scoped wording
 * where a folder is selected. TopBar holds a row with the heading block. show_for updates the two
 * lines only when they change and swaps the trailing controls: the previous set is hidden rather
 * than removed. A set is added to the row only the first time it is parented here, so returning to
 * a screen reuses its controls.
 */
#include "ui/components/layout/top_bar.h"

#include "ui/components/labels.h"
#include "ui/theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace components::layout::top_bar {

using navigation::AppScreen;
using navigation::Heading;

Heading heading(AppScreen screen, bool folder_selected,
                const std::optional<Heading>& title_override) {
    // An override wins on every screen, folder or not.
    if (title_override) {
        return *title_override;
    }
    switch (screen) {
    case AppScreen::Library:
        // Only Library, Annotations and Paraphrases word the subtitle by folder_selected; the
        // other screens ignore it.
        return {"Library", folder_selected ? "Access your resources in the selected folder"
                                           : "Access all of your resources across folders"};
    case AppScreen::Annotations:
        return {"Annotations", folder_selected
                                   ? "Access your annotations in the selected folder"
                                   : "Access all annotations from different projects and papers"};
    case AppScreen::Paraphrases:
        return {"Paraphrases", folder_selected
                                   ? "Access your paraphrases in the selected folder"
                                   : "Access all paraphrases from different projects and papers"};
    case AppScreen::EvidenceTable:
        return {"Evidence Table",
                "A spreadsheet for the selected folder. Rows are papers, columns track evidence."};
    case AppScreen::Dissemination:
        return {"Dissemination", "Turn your research into papers, presentations and posters"};
    case AppScreen::FolderSettings:
        return {"Folder Settings", "Rename this folder, edit its description, or delete it"};
    case AppScreen::AppSettings:
        return {"Settings", "Configure how Tavrel Research works"};
    }
    // Reached only for a value outside the listed cases; it falls back to the unscoped Library
    // heading.
    return {"Library", "Access all of your resources across folders"};
}

TopBar::TopBar(QWidget* parent) : QWidget(parent) {
    setObjectName("top-bar");
    setFixedHeight(height_px);
    // The column under the bar never gets narrower than this: a screen needs some room.
    setMinimumWidth(min_width_px);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row_ = new QHBoxLayout(this);
    // The bottom pixel is the border.
    row_->setContentsMargins(10, 0, 10, 1);
    row_->setSpacing(0);
    // The title block takes the room the controls leave, and gives way first: its lines end
    // in "…" before a control is ever cut.
    auto* block = new QWidget(this);
    block->setObjectName("top-bar-heading");
    // With an Ignored horizontal policy and stretch 1, the layout can give the block any width
    // down to its minimum, so it absorbs whatever the controls leave.
    block->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Enough for the start of a title and its "…".
    block->setMinimumWidth(heading_min_width_px);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The stretches above and below centre the two lines vertically.
    column->addStretch(1);
    title_ = new components::TextLine(
        {}, {.px = 14, .colour = theme::chrome_text, .weight = 500, .line = theme::tight_line},
        block);
    title_->setObjectName("top-bar-title");
    subtitle_ = new components::TextLine(
        {}, {.px = 12, .colour = theme::chrome_secondary, .line = theme::tight_line}, block);
    subtitle_->setObjectName("top-bar-subtitle");
    column->addWidget(title_);
    column->addWidget(subtitle_);
    column->addStretch(1);
    row_->addWidget(block, 1);
}

void TopBar::show_for(AppScreen screen, QWidget* header_controls, bool folder_selected,
                      const std::optional<Heading>& title_override) {
    const Heading shown = heading(screen, folder_selected, title_override);
    const QString title = components::text_of(shown.title);
    const QString subtitle = components::text_of(shown.subtitle);
    // The texts are compared first, so re-rendering the same screen leaves the labels untouched.
    if (title_->text() != title) {
        title_->setText(title);
    }
    if (subtitle_->text() != subtitle) {
        subtitle_->setText(subtitle);
    }
    // This covers the same controls as last time, including null twice: there is nothing to swap.
    if (header_controls == controls_) {
        return;
    }
    if (controls_ != nullptr) {
        // The controls are hidden, not removed, so they stay in the row for a later call to show
        // again.
        controls_->hide();
    }
    controls_ = header_controls;
    if (controls_ != nullptr) {
        // A widget already parented here joined the row on an earlier call; it only needs showing.
        if (controls_->parentWidget() != this) {
            // At their full size, whatever the width: the heading shortens instead.
            controls_->setMinimumWidth(std::max(0, controls_->sizeHint().width()));
            row_->addWidget(controls_, 0, Qt::AlignVCenter);
        }
        controls_->show();
    }
}

void TopBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Same painting as the title bar: the background, then the border in the bottom pixel left by
    // the layout margin.
    painter.fillRect(rect(), QColor(theme::background));
    painter.fillRect(QRect(0, height() - 1, width(), 1), QColor(theme::chrome_border));
}

} // namespace components::layout::top_bar
