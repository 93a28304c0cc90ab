/*
 * Builds the application's left sidebar as Qt widgets: a brand header with a collapse toggle, then
 * either the main-screen items below the folder switcher or, for the settings screen, a back
 * button and the settings sections, then a footer with the version and the settings cog.
 * Sidebar::render stores the latest state and callbacks on every call, but rebuilds its widget
 * tree only when a drawn value changes. Every clickable element is a ChromeButton, which paints
 * its own fill, hover fill and optional bottom rule. The elements reach the callbacks through
 * lambdas that read the Sidebar's members at click time. The lookup methods find buttons by object
 * name inside the current content widget.
 */
#include "ui/components/layout/sidebar.h"

#include "ui/assets/assets.h"
#include "ui/components/labels.h"
#include "ui/theme/theme.h"
#include "ui/tour/anchors.h"
#include "util/build_info.h"
#include "version/version.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace components::layout::sidebar {

namespace {

using theme::radius_px;
using theme::rem;
// Pixel sizes; collapsed_box_px is the side of the square, icon-only item used in the collapsed
// sidebar.
constexpr int icon_px = 16;
constexpr int toggle_px = 22;
constexpr int toggle_icon_px = 14;
constexpr int item_text_px = 14;
constexpr int collapsed_box_px = 32;
constexpr int back_height_px = 37;
constexpr int title_px = 20;
constexpr int version_text_px = 11;
constexpr int dot_px = 6;

// The label is both the item's visible text and its button's object name, and Sidebar::item finds
// the button through it.
struct NavEntry {
    AppScreen screen;
    const char* label;
    const char* icon;
    // Empty for an item the tour never points at.
    std::string_view anchor;
};

// The items appear in this order; nav_entry and Sidebar::item both search this table linearly.
constexpr NavEntry nav_entries[] = {
    {AppScreen::Library, "Library", "icons/book-open.svg", "tour-nav-library"},
    {AppScreen::Annotations, "Annotations", "icons/highlighter.svg", "tour-nav-annotations"},
    {AppScreen::Paraphrases, "Paraphrases", "icons/quote.svg", "tour-nav-paraphrases"},
    {AppScreen::EvidenceTable, "Evidence Table", "icons/table-2.svg", "tour-nav-evidence"},
    {AppScreen::Dissemination, "Dissemination", "icons/megaphone.svg", {}},
};

// A section's label is not stored here: section_label derives it from the settings heading.
struct SectionEntry {
    SettingsSection section;
    const char* icon;
};

// "User" leads although Storage is the first section of the settings screen.
constexpr SectionEntry section_entries[] = {
    {SettingsSection::User, "icons/user.svg"},
    {SettingsSection::Storage, "icons/database.svg"},
    {SettingsSection::Permissions, "icons/lock.svg"},
    {SettingsSection::Telemetry, "icons/satellite-dish.svg"},
    {SettingsSection::Resources, "icons/file-text.svg"},
    {SettingsSection::Tags, "icons/tag.svg"},
    {SettingsSection::CitationStyles, "icons/book-marked.svg"},
    {SettingsSection::Zotero, "icons/library.svg"},
    {SettingsSection::Extensions, "icons/blocks.svg"},
    {SettingsSection::Migration, "icons/arrow-left-right.svg"},
};

// A screen missing from the table falls back to the first entry, so it would be drawn with the
// Library label and icon.
const NavEntry& nav_entry(AppScreen screen) {
    for (const NavEntry& entry : nav_entries) {
        if (entry.screen == screen) {
            return entry;
        }
    }
    return nav_entries[0];
}

// A section missing from the table falls back to the first entry, the User icon.
const SectionEntry& section_entry(SettingsSection section) {
    for (const SectionEntry& entry : section_entries) {
        if (entry.section == section) {
            return entry;
        }
    }
    return section_entries[0];
}

// The same string is the visible text and the object name, so Sidebar::section can find the button
// again from the section alone.
QString section_label(SettingsSection section) {
    return text_of(navigation::section_heading(section).title);
}

// Disabled is tested first, so a selected and disabled item gets the faint colour, not the accent.
const char* item_colour(bool selected, bool disabled) {
    return disabled ? theme::chrome_faint : selected ? theme::chrome_accent : theme::chrome_muted;
}

// An icon drawn as it is: a disabled item keeps its own grey rather than the style's
// disabled rendering of a label's pixmap.
class IconView : public QWidget {
public:
    // The pixmap is rendered once, at the device pixel ratio the widget reports while being
    // constructed.
    IconView(const char* path, const QColor& colour, int px, QWidget* parent)
        : QWidget(parent), pixmap_(assets::pixmap(path, colour, px, devicePixelRatioF())) {
        setFixedSize(px, px);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The asset path and the colour name are kept as dynamic properties, so the icon a widget
        // shows can be read back from it.
        setProperty("icon", QString::fromUtf8(path));
        setProperty("colour", colour.name());
    }

protected:
    // The pixmap is stretched to the widget's rect, which the constructor fixes at px by px.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawPixmap(rect(), pixmap_);
    }

private:
    QPixmap pixmap_;
};

// A label in its item's colour, drawn as given inside a button and on a disabled item alike.
components::TextLine* text_label(const QString& text, int px, const char* colour, QWidget* parent) {
    // Being transparent for mouse events, the label passes presses and hover through to its
    // button.
    auto* label = new components::TextLine(text, {.px = px, .colour = colour}, parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// The row has no margins or spacing and centres what it holds, so a single icon sits in the middle
// of its owner.
QHBoxLayout* centred_row(QWidget* owner) {
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->setAlignment(Qt::AlignCenter);
    return row;
}

// The connection uses the button as its context, so it is dropped once the button is destroyed;
// the clicked flag is ignored.
void on_click(ChromeButton* button, std::function<void()> action) {
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [action = std::move(action)] { action(); });
}

// The expanded look shared by main-screen items and sections: icon and label in a padded
// row with rounded corners.
ChromeButton* row_item(const QString& label, const char* icon, const char* colour,
                       ChromeButton::Look look, QWidget* parent) {
    // The object name is the label, which is how Sidebar::item and Sidebar::section locate the
    // row.
    auto* row = new ChromeButton(std::move(look), parent);
    row->setObjectName(label);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, rem(0.5), 12, rem(0.5));
    layout->setSpacing(rem(0.5));
    // The icon has stretch 0 and the label stretch 1, so the label takes all the width left in the
    // row.
    layout->addWidget(new IconView(icon, QColor(colour), icon_px, row), 0, Qt::AlignVCenter);
    layout->addWidget(text_label(label, item_text_px, colour, row), 1, Qt::AlignVCenter);
    return row;
}

// A 32 px box holding only the icon.
ChromeButton* icon_box(const QString& id, const char* icon, const char* colour,
                       ChromeButton::Look look, QWidget* parent) {
    auto* box = new ChromeButton(std::move(look), parent);
    box->setObjectName(id);
    box->setFixedSize(collapsed_box_px, collapsed_box_px);
    centred_row(box)->addWidget(new IconView(icon, QColor(colour), icon_px, box));
    return box;
}

// ChromeButton paints hover_fill in place of fill while the pointer is over it, so a look with
// neither paints nothing.
ChromeButton::Look item_look(bool selected, bool hoverable) {
    ChromeButton::Look look;
    if (selected) {
        look.fill = QColor(theme::chrome_selected);
    }
    if (hoverable) {
        look.hover_fill = QColor(theme::chrome_hover);
    }
    look.radius = radius_px;
    return look;
}

// A container drawn with a 1 px separator along its top edge.
class TopRuled : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Only the 1 px line is painted; the rest of the container stays unpainted.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width(), 1), QColor(theme::chrome_border));
    }
};

// The small circle after the version when a newer release exists.
class UpdateDot : public QWidget {
public:
    // Mouse transparency lets a press on the dot reach the version button behind it.
    explicit UpdateDot(QWidget* parent) : QWidget(parent) {
        setObjectName("sidebar-update-dot");
        setFixedSize(dot_px, dot_px);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(theme::chrome_accent));
        painter.drawEllipse(QRectF(rect()));
    }
};

// The cog takes the accent colour only while the current screen is AppSettings.
QWidget* settings_button(AppScreen screen, const SelectCallback& on_select, QWidget* parent) {
    auto* cog = new ChromeButton({}, parent);
    cog->setObjectName("sidebar-app-settings");
    cog->setCursor(Qt::PointingHandCursor);
    const bool active = screen == AppScreen::AppSettings;
    centred_row(cog)->addWidget(
        new IconView("icons/settings.svg", QColor(item_colour(active, false)), icon_px, cog));
    // Also on the settings screen itself: the root view treats it as the way back.
    on_click(cog, [on_select] { on_select(AppScreen::AppSettings); });
    // The caller receives the tour wrapper, not the cog; Sidebar::settings_button still finds the
    // cog by its object name.
    return new tour::TourTarget("tour-app-cog", cog, parent);
}

QWidget* version_button(bool update_available, const Callback& on_check_updates, QWidget* parent) {
    auto* button = new ChromeButton({}, parent);
    button->setObjectName("sidebar-version");
    button->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The text is built from the build's version.
    const QString text = QString::fromStdString(version::version_label(util::build_info::version));
    auto* label = text_label(text, version_text_px,
                             update_available ? theme::chrome_accent : theme::chrome_faint, button);
    label->setObjectName("sidebar-version-text");
    // Line height 1 times the size.
    label->setFixedHeight(version_text_px + 2);
    row->addWidget(label, 0, Qt::AlignVCenter);
    // When an update exists the label turns to the accent colour and the dot follows it; otherwise
    // no dot is created.
    if (update_available) {
        row->addWidget(new UpdateDot(button), 0, Qt::AlignVCenter);
    }
    on_click(button, on_check_updates);
    return new tour::TourTarget("tour-version", button, parent);
}

} // namespace

// ChromeButton ---------------------------------------------------------------------------------

ChromeButton::ChromeButton(Look look, QWidget* parent)
    : QAbstractButton(parent), look_(std::move(look)) {
    // Without focus, clicking an item never moves keyboard focus into the sidebar.
    setFocusPolicy(Qt::NoFocus);
}

// The hover fill replaces the base fill only when the button is hovered and its look has one; with
// no fill at all, only the bottom rule can be drawn.
void ChromeButton::paintEvent(QPaintEvent*) {
    const std::optional<QColor>& fill =
        hovered_ && look_.hover_fill ? look_.hover_fill : look_.fill;
    QPainter painter(this);
    if (fill) {
        // Antialiasing is turned on only for rounded corners, so square fills keep sharp edges.
        painter.setRenderHint(QPainter::Antialiasing, look_.radius > 0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(*fill);
        painter.drawRoundedRect(QRectF(rect()), look_.radius, look_.radius);
    }
    if (look_.bottom_border) {
        painter.fillRect(QRect(0, height() - 1, width(), 1), QColor(theme::chrome_border));
    }
}

void ChromeButton::enterEvent(QEnterEvent* event) {
    // A disabled item has no hover style.
    hovered_ = isEnabled();
    // The repaint switches between the base fill and the hover fill.
    update();
    QAbstractButton::enterEvent(event);
}

void ChromeButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Brand header ---------------------------------------------------------------------------------

BrandHeader::BrandHeader(bool collapsed, const Callback& on_toggle, QWidget* parent)
    : QWidget(parent) {
    setObjectName("sidebar-brand");
    setFixedHeight(header_height_px);
    // In the collapsed sidebar the title is shortened to "Tr" to fit the narrow width.
    title_ = text_label(collapsed ? "Tr" : "Tavrel Research", title_px, theme::chrome_accent, this);
    title_->setObjectName("sidebar-brand-title");
    QFont font = assets::serif_font(title_px);
    font.setWeight(QFont::Bold);
    title_->setFont(font);
    // The height is title_px times the theme's tight line height, rounded to whole pixels.
    title_->setFixedHeight(qRound(title_px * theme::tight_line));
    // Hidden while hovered, the mark still holds its place.
    QSizePolicy keep = title_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    title_->setSizePolicy(keep);

    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    // Collapsed, the toggle lives in a hidden overlay that takes the title's place on hover;
    // expanded, the toggle sits to the right of the title at all times.
    if (collapsed) {
        // The 1 px bottom margin keeps the content clear of the separator drawn in paintEvent.
        row->setContentsMargins(0, 0, 0, 1);
        row->addWidget(title_, 0, Qt::AlignCenter);
        overlay_ = new QWidget(this);
        overlay_->setObjectName("sidebar-brand-overlay");
        toggle_ = brand_toggle(true, on_toggle, overlay_);
        centred_row(overlay_)->addWidget(toggle_);
        overlay_->hide();
    } else {
        row->setContentsMargins(rem(1), 0, rem(1), 1);
        row->addWidget(title_, 1, Qt::AlignVCenter);
        toggle_ = brand_toggle(false, on_toggle, this);
        row->addWidget(toggle_, 0, Qt::AlignVCenter);
    }
}

// The method does nothing in the expanded header, where there is no overlay.
void BrandHeader::show_group_hover(bool hovered) {
    if (overlay_ == nullptr) {
        return;
    }
    // The geometry is set again on each call so the overlay covers the header at its current size.
    overlay_->setGeometry(rect());
    overlay_->setVisible(hovered);
    if (hovered) {
        overlay_->raise();
    }
    // Hiding the title together with showing the overlay means only one of the two is visible at a
    // time.
    title_->setVisible(!hovered);
}

void BrandHeader::enterEvent(QEnterEvent* event) {
    show_group_hover(true);
    QWidget::enterEvent(event);
}

void BrandHeader::leaveEvent(QEvent* event) {
    show_group_hover(false);
    QWidget::leaveEvent(event);
}

// Keeps the overlay covering the whole header after a resize.
void BrandHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (overlay_ != nullptr) {
        overlay_->setGeometry(rect());
    }
}

void BrandHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), QColor(theme::chrome_border));
}

BrandHeader* brand_header(bool collapsed, const Callback& on_toggle, QWidget* parent) {
    return new BrandHeader(collapsed, on_toggle, parent);
}

// Only the expanded toggle gets a hover fill; the collapsed one appears inside the hover overlay
// instead.
ChromeButton* brand_toggle(bool collapsed, const Callback& on_toggle, QWidget* parent) {
    ChromeButton::Look look;
    if (!collapsed) {
        look.hover_fill = QColor(theme::chrome_hover);
    }
    look.radius = radius_px;
    auto* toggle = new ChromeButton(std::move(look), parent);
    toggle->setObjectName("sidebar-brand-toggle");
    toggle->setFixedSize(toggle_px, toggle_px);
    toggle->setCursor(Qt::PointingHandCursor);
    toggle->setToolTip(collapsed ? "Expand sidebar" : "Collapse sidebar");
    centred_row(toggle)->addWidget(
        new IconView(collapsed ? "icons/panel-left-open.svg" : "icons/panel-left-close.svg",
                     QColor(theme::chrome_muted), toggle_icon_px, toggle));
    // The button takes the press and the release itself, so the header never sees the click.
    on_click(toggle, on_toggle);
    return toggle;
}

// Footer and items -----------------------------------------------------------------------------

QWidget* footer(AppScreen screen, bool collapsed, const SelectCallback& on_select,
                const Callback& on_check_updates, bool update_available, QWidget* parent) {
    // The TopRuled base draws the footer's top separator.
    auto* foot = new TopRuled(parent);
    foot->setObjectName("sidebar-footer");
    // Collapsed, the footer holds only the cog; expanded, it holds the version on the left and the
    // cog pushed to the right by a stretch.
    if (collapsed) {
        auto* column = new QVBoxLayout(foot);
        // The extra pixel in the top margin clears the 1 px rule drawn along the top.
        column->setContentsMargins(0, 10 + 1, 0, 10);
        column->addWidget(settings_button(screen, on_select, foot), 0, Qt::AlignCenter);
        return foot;
    }
    auto* row = new QHBoxLayout(foot);
    row->setContentsMargins(8, 10 + 1, 8, 10);
    row->addWidget(version_button(update_available, on_check_updates, foot), 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(settings_button(screen, on_select, foot), 0, Qt::AlignVCenter);
    return foot;
}

QWidget* nav_item(AppScreen screen, bool selected, bool disabled, bool collapsed,
                  const SelectCallback& on_select, QWidget* parent) {
    const NavEntry& entry = nav_entry(screen);
    // Disabled wins over selected.
    const bool highlighted = selected && !disabled;
    const char* colour = item_colour(highlighted, disabled);
    // An item can be hovered only when it is neither selected nor disabled, so the selected item
    // keeps its fill under the pointer.
    const auto look = item_look(highlighted, !selected && !disabled);
    ChromeButton* button = nullptr;
    QWidget* item = nullptr;
    // Collapsed, the icon box is wrapped in a plain widget that centres it; the returned item is
    // then that wrapper, not the button.
    if (collapsed) {
        item = new QWidget(parent);
        button = icon_box(entry.label, entry.icon, colour, look, item);
        centred_row(item)->addWidget(button);
    } else {
        button = row_item(entry.label, entry.icon, colour, look, parent);
        item = button;
    }
    // A disabled button gets no click handler and no pointer cursor, and its enterEvent leaves
    // hovered_ false.
    if (disabled) {
        button->setEnabled(false);
    } else {
        button->setCursor(Qt::PointingHandCursor);
        on_click(button, [on_select, screen] { on_select(screen); });
    }
    return item;
}

QWidget* section_item(SettingsSection section, bool selected, bool collapsed,
                      const SectionCallback& on_section, QWidget* parent) {
    const SectionEntry& entry = section_entry(section);
    const char* colour = item_colour(selected, false);
    // As with the main items, only unselected sections change fill on hover.
    const auto look = item_look(selected, !selected);
    const QString label = section_label(section);
    // The collapsed box is not wrapped here; the caller left-aligns it in the list.
    ChromeButton* button = collapsed ? icon_box(label, entry.icon, colour, look, parent)
                                     : row_item(label, entry.icon, colour, look, parent);
    if (!selected) {
        button->setCursor(Qt::PointingHandCursor);
    }
    // The selected section answers too: the settings screen decides what that means.
    on_click(button, [on_section, section] { on_section(section); });
    return button;
}

// Sidebar --------------------------------------------------------------------------------------

Sidebar::Sidebar(QWidget* parent) : QWidget(parent) {
    setObjectName("sidebar");
    // The width is fixed and the height follows the window; the sidebar starts at the expanded
    // width.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setFixedWidth(expanded_width_px);
    column_ = new QVBoxLayout(this);
    // The right pixel is the border.
    column_->setContentsMargins(0, 0, 1, 0);
    column_->setSpacing(0);
}

// Every argument is stored on each call, so the elements' lambdas use the newest callbacks even
// when nothing is rebuilt.
void Sidebar::render(AppScreen screen, bool collapsed, SelectCallback on_select, Callback on_toggle,
                     QWidget* folder_switcher, bool all_folders,
                     std::optional<AppSettingsSidebar> settings, Callback on_check_updates,
                     bool update_available) {
    // The snapshot holds only what changes the widgets; without settings the section is a fixed
    // Storage value, so two renders without settings compare equal.
    const Drawn drawn{screen,
                      collapsed,
                      folder_switcher,
                      all_folders,
                      settings.has_value(),
                      settings ? settings->section : SettingsSection::Storage,
                      update_available};
    screen_ = screen;
    collapsed_ = collapsed;
    on_select_ = std::move(on_select);
    on_toggle_ = std::move(on_toggle);
    folder_switcher_ = folder_switcher;
    all_folders_ = all_folders;
    settings_ = std::move(settings);
    on_check_updates_ = std::move(on_check_updates);
    update_available_ = update_available;
    // Callback changes alone never rebuild: the stored callbacks are already used through the
    // lambdas.
    if (drawn_ == drawn) {
        return;
    }
    drawn_ = drawn;
    rebuild();
}

void Sidebar::rebuild() {
    // The switcher belongs to the root view: keep it out of the widgets about to go.
    if (folder_switcher_ != nullptr) {
        folder_switcher_->hide();
        folder_switcher_->setParent(this);
    }
    if (content_ != nullptr) {
        // A click handler of the old widgets may still be running.
        content_->hide();
        content_->deleteLater();
    }
    // The width is reset on every rebuild, since the collapsed state may be what changed.
    setFixedWidth(collapsed_ ? collapsed_width_px : expanded_width_px);

    // The elements call the callbacks of the latest render, whichever render built them.
    const SelectCallback select = [this](AppScreen screen) {
        if (on_select_) {
            on_select_(screen);
        }
    };
    const Callback toggle = [this] {
        if (on_toggle_) {
            on_toggle_();
        }
    };
    const Callback check_updates = [this] {
        if (on_check_updates_) {
            on_check_updates_();
        }
    };

    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(brand_header(collapsed_, toggle, content_));

    // The folder switcher and the main items show only when no settings sidebar is given.
    if (!settings_) {
        if (folder_switcher_ != nullptr) {
            column->addWidget(folder_switcher_);
            folder_switcher_->show();
        }
        auto* list = new QWidget(content_);
        auto* items = new QVBoxLayout(list);
        items->setContentsMargins(8, 0, 8, 0);
        items->setSpacing(2);
        for (const NavEntry& entry : nav_entries) {
            // Evidence Table is disabled while the scope is all folders.
            const bool disabled = entry.screen == AppScreen::EvidenceTable && all_folders_;
            QWidget* item =
                nav_item(entry.screen, entry.screen == screen_, disabled, collapsed_, select, list);
            // Only items with a tour anchor are wrapped; Dissemination is added as it is.
            if (!entry.anchor.empty()) {
                item = new tour::TourTarget(entry.anchor, item, list);
            }
            items->addWidget(item);
        }
        column->addWidget(list);
    } else {
        // The back and section lambdas read settings_ when clicked, so they follow later renders
        // as well.
        const Callback back_action = [this] {
            if (settings_ && settings_->on_back) {
                settings_->on_back();
            }
        };
        const SectionCallback choose = [this](SettingsSection section) {
            if (settings_ && settings_->on_section) {
                settings_->on_section(section);
            }
        };
        ChromeButton::Look back_look;
        back_look.hover_fill = QColor(theme::chrome_hover);
        back_look.bottom_border = true;
        auto* back = new ChromeButton(back_look, content_);
        back->setObjectName("settings-back");
        back->setFixedHeight(back_height_px);
        back->setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(back);
        row->setSpacing(rem(0.5));
        const QColor muted(theme::chrome_muted);
        // Collapsed, the back button shows only the chevron; expanded, the chevron and "Back".
        if (collapsed_) {
            // The 1 px bottom margin clears the border drawn by bottom_border.
            row->setContentsMargins(0, 0, 0, 1);
            row->setAlignment(Qt::AlignCenter);
            row->addWidget(new IconView("icons/chevron-left.svg", muted, icon_px, back));
        } else {
            row->setContentsMargins(12, 0, 12, 1);
            row->addWidget(new IconView("icons/chevron-left.svg", muted, icon_px, back), 0,
                           Qt::AlignVCenter);
            row->addWidget(text_label("Back", item_text_px, theme::chrome_muted, back), 1,
                           Qt::AlignVCenter);
        }
        on_click(back, back_action);
        column->addWidget(back);

        auto* list = new QWidget(content_);
        auto* sections = new QVBoxLayout(list);
        sections->setContentsMargins(8, 8, 8, 8);
        sections->setSpacing(2);
        for (const SectionEntry& entry : section_entries) {
            // Collapsed, the fixed 32 px boxes align left; expanded, the default alignment lets
            // each row fill the list's width.
            sections->addWidget(section_item(entry.section, entry.section == settings_->section,
                                             collapsed_, choose, list),
                                0, collapsed_ ? Qt::AlignLeft : Qt::Alignment());
        }
        column->addWidget(list);
    }
    // The stretch pushes the footer to the bottom of the sidebar.
    column->addStretch(1);
    column->addWidget(
        footer(screen_, collapsed_, select, check_updates, update_available_, content_));
    column_->addWidget(content_);
    // The new content is shown explicitly because the sidebar may already be visible when it is
    // created.
    content_->show();
}

// The search goes through all descendants of the current content by object name; before the first
// render there is no content and the result is null.
ChromeButton* Sidebar::find(const QString& id) const {
    return content_ != nullptr ? content_->findChild<ChromeButton*>(id) : nullptr;
}

// The header is found by type, since each rebuild creates exactly one BrandHeader.
BrandHeader* Sidebar::header() const {
    return content_ != nullptr ? content_->findChild<BrandHeader*>() : nullptr;
}

ChromeButton* Sidebar::toggle() const {
    return find("sidebar-brand-toggle");
}

// The label is the object name, so in the collapsed sidebar this returns the icon box inside its
// centring wrapper.
ChromeButton* Sidebar::item(AppScreen screen) const {
    for (const NavEntry& entry : nav_entries) {
        if (entry.screen == screen) {
            return find(entry.label);
        }
    }
    return nullptr;
}

ChromeButton* Sidebar::section(SettingsSection section) const {
    return find(section_label(section));
}

ChromeButton* Sidebar::back() const {
    return find("settings-back");
}

ChromeButton* Sidebar::settings_button() const {
    return find("sidebar-app-settings");
}

ChromeButton* Sidebar::version_button() const {
    return find("sidebar-version");
}

// The fill covers the whole sidebar, then the rightmost pixel, left free by the column's right
// margin, becomes the border.
void Sidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(theme::background));
    painter.fillRect(QRect(width() - 1, 0, 1, height()), QColor(theme::chrome_border));
}

} // namespace components::layout::sidebar
