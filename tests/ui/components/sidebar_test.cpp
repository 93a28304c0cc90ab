// The sidebar column with real widgets on the offscreen platform: what it draws for each set of
// inputs, and which callback each click reaches.

#include "ui/components/layout/sidebar.h"

#include "screenshots.h"
#include "temp_home.h"
#include "ui/assets/assets.h"
#include "ui/theme/theme.h"
#include "ui/tour/anchors.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using components::layout::sidebar::AppSettingsSidebar;
using components::layout::sidebar::ChromeButton;
using components::layout::sidebar::Sidebar;
using navigation::AppScreen;
using navigation::SettingsSection;

namespace {

// These are compared with QColor::name(), which yields lowercase "#rrggbb", so they must be
// written in that form.
constexpr const char* blue = "#2563eb";
constexpr const char* muted = "#52525b";
constexpr const char* faint = "#a1a1aa";
constexpr const char* white = "#ffffff";
constexpr const char* selected_fill = "#eff6ff";
constexpr const char* hover_fill = "#f4f4f5";

// The five navigation items, top to bottom. FolderSettings and AppSettings are not among them, so
// neither screen gives any of these items the selected state.
constexpr AppScreen nav_screens[] = {AppScreen::Library, AppScreen::Annotations,
                                     AppScreen::Paraphrases, AppScreen::EvidenceTable,
                                     AppScreen::Dissemination};

// Calls are recorded as strings, with the enum as an int, so whole sequences can be compared with
// EXPECT_EQ.
std::string select_call(AppScreen screen) {
    return "select " + std::to_string(static_cast<int>(screen));
}

std::string section_call(SettingsSection section) {
    return "section " + std::to_string(static_cast<int>(section));
}

// One render's inputs, without the callbacks (which record into the fixture).
struct Shown {
    AppScreen screen = AppScreen::Library;
    bool collapsed = false;
    bool all_folders = false;
    // Settings mode when set.
    std::optional<SettingsSection> section;
    bool update_available = false;
};

// The fixture owns one sidebar for the whole test and records every callback it fires into calls,
// in order.
class SidebarColumn : public test_support::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // Tour anchors are global and some tests assert which ones exist, so anchors left by
        // earlier tests are cleared first.
        tour::TourBounds::clear();
        // The switcher is created by the fixture, standing in for the root's widget; the QPointer
        // shows whether a rebuild deleted it.
        switcher = new QWidget(&sidebar);
        switcher->setObjectName("switcher");
        switcher->setFixedHeight(40);
        sidebar.resize(224, 680);
        sidebar.show();
    }

    // Renders the sidebar for these inputs with callbacks that log to calls, then captures a
    // frame. AppSettingsSidebar is built only when a section is set, which is what puts the column
    // into settings mode.
    void draw(const Shown& in) {
        std::optional<AppSettingsSidebar> settings;
        if (in.section) {
            settings = AppSettingsSidebar{
                .on_section = [this](SettingsSection s) { calls.push_back(section_call(s)); },
                .on_back = [this] { calls.push_back("back"); },
                .section = *in.section,
            };
        }
        sidebar.render(
            in.screen, in.collapsed, [this](AppScreen s) { calls.push_back(select_call(s)); },
            [this] { calls.push_back("toggle"); }, switcher, in.all_folders, std::move(settings),
            [this] { calls.push_back("check updates"); }, in.update_available);
        // The render may set its own width (224 or 56), so only the height is restored.
        sidebar.resize(sidebar.width(), 680);
        // Pending layout and polish events run before the grab, otherwise the frame could show the
        // previous layout.
        QCoreApplication::processEvents();
        // The frame is what background() samples until the next grab.
        frame = sidebar.grab().toImage();
    }

    // The column's colour at a point of `widget`: its background there.
    std::string background(QWidget* widget) const {
        // Samples 3 px in from the widget's left edge at mid-height, mapped into sidebar
        // coordinates because the frame covers the whole sidebar.
        const QPoint at = widget->mapTo(&sidebar, QPoint(3, widget->height() / 2));
        return frame.pixelColor(at).name().toStdString();
    }

    // The background of `button` while the pointer is over it.
    std::string hovered_background(ChromeButton* button) {
        QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
        QCoreApplication::sendEvent(button, &enter);
        // Grabs while hovered, then again after the leave, so frame is left unhovered for later
        // background() checks.
        frame = sidebar.grab().toImage();
        const std::string shown = background(button);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(button, &leave);
        frame = sidebar.grab().toImage();
        return shown;
    }

    // Whether some fully opaque pixel of `widget` has exactly `colour` (icon strokes do).
    static bool draws(QWidget* widget, const char* colour) {
        const QImage image = widget->grab().toImage();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() == 255 && c.name() == colour) {
                    return true;
                }
            }
        }
        return false;
    }

    // The path and the colour of the icon inside `widget`. Thin strokes are antialiased, so
    // the colour is read from the icon rather than from the pixels.
    static std::string icon_of(QWidget* widget) { return icon_property(widget, "icon"); }
    static std::string icon_colour(QWidget* widget) { return icon_property(widget, "colour"); }
    // Returns the property of the first descendant that has it, in findChildren order, or an empty
    // string when no child has it.
    static std::string icon_property(QWidget* widget, const char* name) {
        for (QWidget* child : widget->findChildren<QWidget*>()) {
            if (child->property(name).isValid()) {
                return child->property(name).toString().toStdString();
            }
        }
        return {};
    }

    // All labels under the widget, so an icon-only item gives an empty list.
    static QStringList texts(QWidget* widget) {
        QStringList out;
        for (QLabel* label : widget->findChildren<QLabel*>()) {
            out << label->text();
        }
        return out;
    }

    // Clicks `widget` and gives the calls it caused.
    std::vector<std::string> click(QWidget* widget) {
        // Clearing first means the result holds only what this click caused.
        calls.clear();
        QTest::mouseClick(widget, Qt::LeftButton);
        return calls;
    }

    Sidebar sidebar;
    QPointer<QWidget> switcher;
    std::vector<std::string> calls;
    QImage frame;
};

} // namespace

TEST_F(SidebarColumn, NavigationItemsFollowTheScreenAndTheFolderScope) {
    struct Case {
        const char* name;
        AppScreen screen;
        bool all_folders;
        // The item drawn blue and highlighted; none for no item.
        std::optional<AppScreen> selected;
    };
    // Each case is one render; selected is the item expected in blue with the selected fill.
    const Case cases[] = {
        {"library in a folder", AppScreen::Library, false, AppScreen::Library},
        {"evidence in a folder", AppScreen::EvidenceTable, false, AppScreen::EvidenceTable},
        {"annotations across all folders", AppScreen::Annotations, true, AppScreen::Annotations},
        // Disabled wins over selected.
        {"evidence across all folders", AppScreen::EvidenceTable, true, std::nullopt},
        {"folder settings", AppScreen::FolderSettings, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        draw({.screen = c.screen, .all_folders = c.all_folders});
        EXPECT_TRUE(switcher->isVisible());
        for (const AppScreen screen : nav_screens) {
            SCOPED_TRACE(static_cast<int>(screen));
            ChromeButton* item = sidebar.item(screen);
            ASSERT_NE(item, nullptr);
            // Only Evidence Table is ever disabled, and only in all-folders scope.
            const bool disabled = screen == AppScreen::EvidenceTable && c.all_folders;
            const bool selected = c.selected == screen;
            // Disabled outranks selected: for "evidence across all folders" the item is faint even
            // though it is the current screen.
            const char* colour = disabled ? faint : selected ? blue : muted;
            EXPECT_EQ(icon_colour(item), colour);
            // Each expanded item shows a single label whose text equals the item's object name.
            EXPECT_EQ(texts(item), QStringList{item->objectName()});
            EXPECT_EQ(item->findChild<QLabel*>()
                          ->palette()
                          .color(QPalette::WindowText)
                          .name()
                          .toStdString(),
                      colour);
            // The fill depends only on the selected state; a disabled item keeps white.
            EXPECT_EQ(background(item), selected ? selected_fill : white);
            // The current screen's item and disabled items get no hover fill.
            const bool hoverable = !disabled && screen != c.screen;
            // hovered_background regrabs the frame after the leave, so background(item) gives the
            // same answer whichever argument is evaluated first.
            EXPECT_EQ(hovered_background(item), hoverable ? hover_fill : background(item));
            EXPECT_EQ(item->cursor().shape(), disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
            EXPECT_TRUE(item->toolTip().isEmpty());
            // The current item answers with its own screen too.
            EXPECT_EQ(click(item), disabled ? std::vector<std::string>{}
                                            : std::vector<std::string>{select_call(screen)});
        }
        // Blue only on the app settings screen.
        EXPECT_EQ(icon_colour(sidebar.settings_button()), muted);
        // The cog reports AppSettings through the same select callback, not a separate one.
        EXPECT_EQ(click(sidebar.settings_button()),
                  std::vector<std::string>{select_call(AppScreen::AppSettings)});
    }
}

TEST_F(SidebarColumn, OnTheAppSettingsScreenBackAndTheTenSectionsReplaceNavigation) {
    // The expected top-to-bottom order with the shown labels; Migration is labelled "Data".
    const std::vector<std::pair<SettingsSection, QString>> order = {
        {SettingsSection::User, "User"},
        {SettingsSection::Storage, "Storage"},
        {SettingsSection::Permissions, "Permissions"},
        {SettingsSection::Telemetry, "Telemetry"},
        {SettingsSection::Resources, "Resources"},
        {SettingsSection::Tags, "Tags"},
        {SettingsSection::CitationStyles, "Citation styles"},
        {SettingsSection::Zotero, "Zotero"},
        {SettingsSection::Extensions, "Extensions"},
        {SettingsSection::Migration, "Data"},
    };
    draw({.screen = AppScreen::AppSettings, .section = SettingsSection::Zotero});

    // In settings mode the switcher is hidden and the navigation items are gone.
    EXPECT_FALSE(switcher->isVisible());
    for (const AppScreen screen : nav_screens) {
        EXPECT_EQ(sidebar.item(screen), nullptr);
    }
    ASSERT_NE(sidebar.back(), nullptr);
    EXPECT_EQ(texts(sidebar.back()), QStringList{"Back"});
    EXPECT_EQ(icon_of(sidebar.back()), "icons/chevron-left.svg");
    EXPECT_EQ(click(sidebar.back()), std::vector<std::string>{"back"});

    // Each section must start strictly below the previous widget, starting from Back, which checks
    // the order rather than just the presence of each item.
    int above = sidebar.back()->mapTo(&sidebar, QPoint()).y();
    for (const auto& [section, label] : order) {
        SCOPED_TRACE(label.toStdString());
        ChromeButton* item = sidebar.section(section);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(texts(item), QStringList{label});
        const int top = item->mapTo(&sidebar, QPoint()).y();
        EXPECT_GT(top, above);
        above = top;
        const bool selected = section == SettingsSection::Zotero;
        EXPECT_EQ(icon_colour(item), selected ? blue : muted);
        EXPECT_EQ(background(item), selected ? selected_fill : white);
        // The selected section keeps its selected fill under hover; the others take the hover
        // grey.
        EXPECT_EQ(hovered_background(item), selected ? selected_fill : hover_fill);
        // Unlike a current navigation item, which keeps the pointing hand, the selected section
        // shows the arrow cursor.
        EXPECT_EQ(item->cursor().shape(), selected ? Qt::ArrowCursor : Qt::PointingHandCursor);
        // The shown section answers too.
        EXPECT_EQ(click(item), std::vector<std::string>{section_call(section)});
    }
    EXPECT_EQ(icon_of(sidebar.section(SettingsSection::Migration)), "icons/arrow-left-right.svg");
    // The cog is blue here and still answers.
    EXPECT_EQ(icon_colour(sidebar.settings_button()), blue);
    EXPECT_EQ(click(sidebar.settings_button()),
              std::vector<std::string>{select_call(AppScreen::AppSettings)});

    // Leaving the settings brings the switcher back.
    draw({.screen = AppScreen::Library});
    EXPECT_TRUE(switcher->isVisible());
    EXPECT_EQ(sidebar.back(), nullptr);
}

TEST_F(SidebarColumn, CollapsedTheColumnIsAnIconRail) {
    // The fonts are registered so the title's family check reads the bundled font, not a fallback.
    ASSERT_TRUE(assets::register_fonts());
    struct Case {
        bool collapsed;
        int width;
        QString title;
        std::string toggle_icon;
        QString tooltip;
    };
    // Expanded is 224 px with the full title and a close-panel icon; collapsed is 56 px with the
    // short mark and an open-panel icon.
    const Case cases[] = {
        {false, 224, "Tavrel Research", "icons/panel-left-close.svg", "Collapse sidebar"},
        {true, 56, "Tr", "icons/panel-left-open.svg", "Expand sidebar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.collapsed);
        // Clearing per case stops the expanded case's version anchor from satisfying the collapsed
        // case's check.
        tour::TourBounds::clear();
        draw({.screen = AppScreen::Library, .collapsed = c.collapsed});
        EXPECT_EQ(sidebar.width(), c.width);
        QLabel* title = sidebar.header()->title();
        EXPECT_EQ(title->text(), c.title);
        EXPECT_EQ(title->fontInfo().family(), "Instrument Serif");
        EXPECT_EQ(title->fontInfo().pixelSize(), 20);
        EXPECT_TRUE(title->font().bold());
        EXPECT_EQ(title->palette().color(QPalette::WindowText).name(), blue);
        EXPECT_EQ(sidebar.header()->height(), 52);
        EXPECT_EQ(icon_of(sidebar.toggle()), c.toggle_icon);
        EXPECT_EQ(sidebar.toggle()->toolTip(), c.tooltip);
        EXPECT_EQ(sidebar.toggle()->size(), QSize(22, 22));

        for (const AppScreen screen : nav_screens) {
            ChromeButton* item = sidebar.item(screen);
            // A collapsed item drops its label and becomes a 32x32 icon button; neither state sets
            // a tooltip.
            EXPECT_EQ(texts(item).isEmpty(), c.collapsed);
            EXPECT_TRUE(item->toolTip().isEmpty());
            if (c.collapsed) {
                EXPECT_EQ(item->size(), QSize(32, 32));
            }
        }
        // The footer: only the cog while collapsed, so the version has no anchor.
        EXPECT_EQ(sidebar.version_button() == nullptr, c.collapsed);
        EXPECT_TRUE(tour::TourBounds::get("tour-app-cog").has_value());
        EXPECT_TRUE(tour::TourBounds::get("tour-nav-library").has_value());
        EXPECT_TRUE(tour::TourBounds::get("tour-nav-evidence").has_value());
        EXPECT_EQ(tour::TourBounds::get("tour-version").has_value(), !c.collapsed);

        // Settings mode follows the same rule: collapsed, Back and the sections lose their labels.
        draw({.screen = AppScreen::AppSettings,
              .collapsed = c.collapsed,
              .section = SettingsSection::Storage});
        EXPECT_EQ(texts(sidebar.back()).isEmpty(), c.collapsed);
        EXPECT_EQ(texts(sidebar.section(SettingsSection::Tags)).isEmpty(), c.collapsed);
        if (c.collapsed) {
            EXPECT_EQ(sidebar.section(SettingsSection::Tags)->size(), QSize(32, 32));
        }
    }
}

TEST_F(SidebarColumn, TheCollapsedMarkGivesWayToTheExpandButtonWhileHovered) {
    draw({.collapsed = true});
    auto* header = sidebar.header();
    // The overlay exists only in the collapsed header; it holds the expand toggle.
    ASSERT_NE(header->overlay(), nullptr);
    // Wherever the platform put the pointer, it is elsewhere now.
    QEvent away(QEvent::Leave);
    // A leave event resets the hover state wherever the offscreen pointer happens to be.
    QCoreApplication::sendEvent(header, &away);
    EXPECT_TRUE(header->title()->isVisible());
    EXPECT_FALSE(sidebar.toggle()->isVisible());

    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(header, &enter);
    // Hovering swaps the mark for the toggle.
    EXPECT_FALSE(header->title()->isVisible());
    ASSERT_TRUE(sidebar.toggle()->isVisible());
    // In the place of the mark, over the whole header.
    EXPECT_EQ(header->overlay()->geometry(), header->rect());
    EXPECT_EQ(click(sidebar.toggle()), std::vector<std::string>{"toggle"});

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(header, &leave);
    EXPECT_TRUE(header->title()->isVisible());
    EXPECT_FALSE(sidebar.toggle()->isVisible());
}

TEST_F(SidebarColumn, TheToggleReachesOnlyItsOwnCallback) {
    draw({});
    // The toggle shows the same hover grey as the other chrome buttons.
    EXPECT_EQ(hovered_background(sidebar.toggle()), hover_fill);
    EXPECT_EQ(click(sidebar.toggle()), std::vector<std::string>{"toggle"});
    // The root view flips the flag; the next render draws the rail.
    draw({.collapsed = true});
    EXPECT_EQ(sidebar.width(), 56);
}

TEST_F(SidebarColumn, TheVersionShowsTheRunningReleaseAndTheUpdateHint) {
    for (const bool available : {false, true}) {
        SCOPED_TRACE(available);
        draw({.update_available = available});
        ChromeButton* version = sidebar.version_button();
        ASSERT_NE(version, nullptr);
        auto* text = version->findChild<QLabel*>("sidebar-version-text");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), "v2026.12.13.2");
        // The version text is blue when an update is available and faint otherwise.
        EXPECT_EQ(text->palette().color(QPalette::WindowText).name(), available ? blue : faint);
        auto* dot = version->findChild<QWidget*>("sidebar-update-dot");
        // The 6x6 dot exists only when an update is available, and at least one opaque pixel of it
        // is blue.
        EXPECT_EQ(dot != nullptr, available);
        if (dot != nullptr) {
            EXPECT_EQ(dot->size(), QSize(6, 6));
            EXPECT_TRUE(draws(dot, blue));
        }
        // The version sits at the left of the footer, the cog at the right.
        EXPECT_LT(version->mapTo(&sidebar, QPoint()).x(),
                  sidebar.settings_button()->mapTo(&sidebar, QPoint()).x());
        // Clicking the version always asks for an update check, with or without the hint.
        EXPECT_EQ(click(version), std::vector<std::string>{"check updates"});
    }
}

TEST_F(SidebarColumn, ClicksReachTheCallbacksOfTheLatestRender) {
    draw({.screen = AppScreen::Library});
    QPointer<ChromeButton> library = sidebar.item(AppScreen::Library);
    std::vector<std::string> latest;
    // A render that changes nothing drawn keeps the widgets and takes the new callbacks.
    sidebar.render(
        AppScreen::Library, false, [&](AppScreen s) { latest.push_back(select_call(s)); }, {},
        switcher, false, std::nullopt, {}, false);
    // The same widget pointer after the re-render.
    EXPECT_EQ(sidebar.item(AppScreen::Library), library);
    // calls stays empty because the fixture's select callback was replaced; the click reaches
    // latest instead.
    EXPECT_EQ(click(library), std::vector<std::string>{});
    EXPECT_EQ(latest, std::vector<std::string>{select_call(AppScreen::Library)});

    // The same inputs draw the same column, whatever came between.
    draw({.screen = AppScreen::AppSettings, .collapsed = true, .section = SettingsSection::Tags});
    draw({.screen = AppScreen::Library});
    EXPECT_EQ(sidebar.width(), 224);
    EXPECT_EQ(background(sidebar.item(AppScreen::Library)), selected_fill);
    EXPECT_TRUE(switcher->isVisible());
    // The switcher stays the root's: it survives every rebuild.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(switcher.isNull());
}

namespace {

// The column as the program draws it: the application's theme, style sheet included.
class ThemedSidebar : public SidebarColumn {
protected:
    // The theme is applied to the application before the base fixture shows the sidebar.
    void SetUp() override {
        theme::apply_component_theme(*qApp);
        SidebarColumn::SetUp();
    }
    void TearDown() override {
        // The style sheet is reset so tests that run later in the process draw unthemed.
        qApp->setStyleSheet(QString());
        SidebarColumn::TearDown();
    }

    // The colour the label inside `widget` is drawn in, read from the picture: `want` when
    // within a shade of it (the 11 px version never covers a pixel whole), else what it is.
    std::string drawn(QWidget* widget, const QString& text, const char* want) {
        for (auto* label : widget->findChildren<QLabel*>()) {
            if (label->text() == text) {
                const QRect area(label->mapTo(&sidebar, QPoint()), label->size());
                // The label's top-left pixel is taken as the background its ink is measured
                // against.
                const QColor under = frame.pixelColor(area.left(), area.top());
                const QColor got = test_support::ink(frame, area, under);
                const QColor wanted(want);
                // The distance is the sum of the channel differences, accepted up to 24. Example:
                // for blue #2563eb against a read of #2a66e8 it is 5 + 3 + 3 = 11, so "want" is
                // returned.
                const int off = std::abs(got.red() - wanted.red()) +
                                std::abs(got.green() - wanted.green()) +
                                std::abs(got.blue() - wanted.blue());
                return off <= 24 ? want : got.name().toStdString();
            }
        }
        // A missing label yields a string no colour can equal, so the failing check names the
        // text.
        return "no label " + text.toStdString();
    }
};

} // namespace

TEST_F(ThemedSidebar, EveryLabelIsDrawnInItsOwnColourUnderTheApplicationsStyle) {
    // Annotations is selected in all-folders scope, so Evidence Table is drawn disabled in the
    // same frame.
    draw({.screen = AppScreen::Annotations, .all_folders = true});
    EXPECT_EQ(drawn(sidebar.item(AppScreen::Annotations), "Annotations", blue), blue);
    EXPECT_EQ(drawn(sidebar.item(AppScreen::Library), "Library", muted), muted);
    EXPECT_EQ(drawn(sidebar.item(AppScreen::Dissemination), "Dissemination", muted), muted);
    // Disabled: its own faint grey, not the style's disabled text.
    EXPECT_EQ(drawn(sidebar.item(AppScreen::EvidenceTable), "Evidence Table", faint), faint);
    EXPECT_EQ(drawn(sidebar.version_button(), "v2026.12.13.2", faint), faint);
    EXPECT_EQ(drawn(sidebar.header(), "Tavrel Research", blue), blue);

    draw({.screen = AppScreen::Annotations, .all_folders = true, .update_available = true});
    EXPECT_EQ(drawn(sidebar.version_button(), "v2026.12.13.2", blue), blue);

    // In settings mode, Back and the unselected sections are muted and the selected section is
    // blue.
    draw({.screen = AppScreen::AppSettings, .section = SettingsSection::Tags});
    EXPECT_EQ(drawn(sidebar.back(), "Back", muted), muted);
    EXPECT_EQ(drawn(sidebar.section(SettingsSection::Tags), "Tags", blue), blue);
    EXPECT_EQ(drawn(sidebar.section(SettingsSection::Zotero), "Zotero", muted), muted);
    test_support::screenshot(sidebar, sidebar.size(), "sidebar-settings");

    // Collapsed with an update available: no version in the rail, the cog still there.
    draw({.screen = AppScreen::Library, .collapsed = true, .update_available = true});
    EXPECT_EQ(sidebar.version_button(), nullptr);
    EXPECT_NE(sidebar.settings_button(), nullptr);
    test_support::screenshot(sidebar, sidebar.size(), "sidebar-collapsed-update");
}
