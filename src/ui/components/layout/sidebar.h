#pragma once

#include "navigation/screens.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <tuple>

class QLabel;
class QVBoxLayout;

// The left column of the main window: the brand with the collapse toggle, navigation (the
// folder switcher and the five main screens, or on the app settings screen Back and the ten
// settings sections) and a footer with the running version and the app settings cog. It
// keeps no state: everything it draws follows the inputs of the last render, and every click
// goes back to the root view through a callback.
namespace components::layout::sidebar {

using navigation::AppScreen;
using navigation::SettingsSection;

using SelectCallback = std::function<void(AppScreen)>;
using SectionCallback = std::function<void(SettingsSection)>;
using Callback = std::function<void()>;

// What the column needs on the app settings screen; its presence selects settings mode.
struct AppSettingsSidebar {
    SectionCallback on_section;
    Callback on_back;
    SettingsSection section = SettingsSection::Storage;
};

inline constexpr int expanded_width_px = 224;
inline constexpr int collapsed_width_px = 56;
inline constexpr int header_height_px = 52;

// A clickable piece of the column drawn by itself: an optional background with rounded
// corners, a hover background while the pointer is over it, an optional bottom border. The
// icon and text inside are plain children that let the mouse through.
class ChromeButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        std::optional<QColor> fill;
        std::optional<QColor> hover_fill;
        int radius = 0;
        bool bottom_border = false;
    };

    ChromeButton(Look look, QWidget* parent);

    bool hovered() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Look look_;
    bool hovered_ = false;
};

// The brand header: the pointer anywhere over it counts as over its hover group, which turns
// the collapsed mark into the expand button.
class BrandHeader : public QWidget {
    Q_OBJECT
public:
    BrandHeader(bool collapsed, const Callback& on_toggle, QWidget* parent);

    QLabel* title() const { return title_; }
    ChromeButton* toggle() const { return toggle_; }
    // Collapsed only: the layer over the header that holds the toggle.
    QWidget* overlay() const { return overlay_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void show_group_hover(bool hovered);

    QLabel* title_;
    ChromeButton* toggle_;
    QWidget* overlay_ = nullptr;
};

// The pieces of the column. Each builds its widgets anew from its arguments.
BrandHeader* brand_header(bool collapsed, const Callback& on_toggle, QWidget* parent);
ChromeButton* brand_toggle(bool collapsed, const Callback& on_toggle, QWidget* parent);
QWidget* footer(AppScreen screen, bool collapsed, const SelectCallback& on_select,
                const Callback& on_check_updates, bool update_available, QWidget* parent);
// One main-screen item; collapsed, the clickable box sits centred in a full-width row.
QWidget* nav_item(AppScreen screen, bool selected, bool disabled, bool collapsed,
                  const SelectCallback& on_select, QWidget* parent);
QWidget* section_item(SettingsSection section, bool selected, bool collapsed,
                      const SectionCallback& on_section, QWidget* parent);

class Sidebar : public QWidget {
    Q_OBJECT
public:
    explicit Sidebar(QWidget* parent = nullptr);

    // Draws the column for these inputs. The root view builds new callbacks on every render,
    // so the widgets are rebuilt only when something drawn changed; a click always reaches the
    // callbacks of the last render. `folder_switcher` is placed in main mode and kept hidden
    // in settings mode; the column becomes its parent.
    void render(AppScreen screen, bool collapsed, SelectCallback on_select, Callback on_toggle,
                QWidget* folder_switcher, bool all_folders,
                std::optional<AppSettingsSidebar> settings, Callback on_check_updates,
                bool update_available);

    BrandHeader* header() const;
    ChromeButton* toggle() const;
    // The element carrying a main screen's item id; none in settings mode.
    ChromeButton* item(AppScreen screen) const;
    // A section's item; none in main mode.
    ChromeButton* section(SettingsSection section) const;
    ChromeButton* back() const;
    ChromeButton* settings_button() const;
    // None while collapsed.
    ChromeButton* version_button() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What the widgets show; the callbacks are not part of it.
    using Drawn = std::tuple<AppScreen, bool, QWidget*, bool, bool, SettingsSection, bool>;

    void rebuild();
    ChromeButton* find(const QString& id) const;

    AppScreen screen_ = AppScreen::Library;
    bool collapsed_ = false;
    SelectCallback on_select_;
    Callback on_toggle_;
    QPointer<QWidget> folder_switcher_;
    bool all_folders_ = true;
    std::optional<AppSettingsSidebar> settings_;
    Callback on_check_updates_;
    bool update_available_ = false;

    std::optional<Drawn> drawn_;
    QVBoxLayout* column_;
    QWidget* content_ = nullptr;
};

} // namespace components::layout::sidebar
