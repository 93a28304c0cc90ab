#pragma once

#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QMenu;
class QPushButton;

// The strip across the top of the main window, inside the frame the window manager draws: the
// application menu's button at its leading edge, Back while a workspace is open, and the
// button that opens the product website. It shows no title; dragging its empty part moves the
// window and a double click there zooms it.
namespace components::layout::title_bar {

struct TitleBarMode {
    enum class Kind : uint8_t { Screens = 0, Workspace = 1, Onboarding = 2 };

    Kind kind = Kind::Screens;
    // Workspace only: what Back does.
    std::function<void()> close_workspace;

    static TitleBarMode screens() { return {Kind::Screens, {}}; }
    static TitleBarMode workspace(std::function<void()> close) {
        return {Kind::Workspace, std::move(close)};
    }
    static TitleBarMode onboarding() { return {Kind::Onboarding, {}}; }
};

inline constexpr int height_px = 28;

// The product website: a build setting, on a reserved host that never resolves until a real
// address is configured.
QUrl website_url();

// The bar. Built once; the root view's render hands it the mode.
class TitleBar : public QWidget {
    Q_OBJECT
public:
    explicit TitleBar(QWidget* parent = nullptr);

    // Shows the pieces of `mode`; Back calls the mode's close callback.
    void set_mode(TitleBarMode mode);
    TitleBarMode::Kind kind() const { return mode_.kind; }

    // Puts the application menu in a button at the bar's leading edge; none takes it away.
    // The bar does not own the menu.
    void set_app_menu(QMenu* menu);
    // None until a menu is given.
    QPushButton* menu_button() const { return menu_button_; }
    QPushButton* back() const { return back_; }
    QPushButton* website() const { return website_; }

protected:
    // A double click on the bar itself zooms the window; clicks on its buttons stay theirs.
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TitleBarMode mode_;
    QWidget* menu_box_;
    QPushButton* menu_button_ = nullptr;
    QWidget* back_box_;
    QPushButton* back_;
    QPushButton* website_;
    // Where a press on the bar's empty part began, until it turns into a move or ends.
    std::optional<QPoint> press_at_;
};

// The button that opens `menu` under itself.
QPushButton* menu_button(QWidget* parent, QMenu* menu);
// "Back" with its chevron; `on_click` runs on a click.
QPushButton* back_button(QWidget* parent, std::function<void()> on_click);
// The button that opens website_url() in the default browser.
QPushButton* website_button(QWidget* parent);

} // namespace components::layout::title_bar
