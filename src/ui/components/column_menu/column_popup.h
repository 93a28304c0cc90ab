#pragma once

#include "ui/components/column_menu/column_menu.h"
#include "ui/components/labels.h"
#include "ui/diagnostics/error_card.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <string_view>

class QFrame;
class QPushButton;

namespace components::floating_layer {
class InputWatcher;
}
namespace components::popup_parts {
class IconView;
class RenderRequest;
} // namespace components::popup_parts

namespace components::column_menu {

// The render guard's key.
inline constexpr std::string_view render_key = "screen.column_menu";

// The view that draws a `ColumnMenu`'s popup on the owner's window while it is open and its
// button was laid out: "Columns", a fixed Title row, then one check row per offered column;
// its top-right corner 4 px below the button's bottom-right corner. The owner creates it, as
// its child, next to the menu and keeps both for its life.
class ColumnPopupView : public QWidget {
    Q_OBJECT
public:
    ColumnPopupView(ColumnMenu* menu, QWidget* owner);
    ~ColumnPopupView() override;

    ColumnMenu& menu() const { return *menu_; }
    // One guarded render now; changes of the menu ask for one on the next turn of the loop.
    void render();

    diagnostics::GuardedView* guard() const { return guard_; }
    QFrame* popup() const { return root_; }
    QWidget* title_row() const { return title_row_; }
    QPushButton* row(ColumnKey key) const { return rows_[static_cast<std::size_t>(key)].button; }
    popup_parts::IconView* row_mark(ColumnKey key) const {
        return rows_[static_cast<std::size_t>(key)].mark;
    }

protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        QPushButton* button = nullptr;
        popup_parts::IconView* mark = nullptr;
    };

    void build();
    void request_render();
    void draw();
    // The popup shows while the menu is open, its button was laid out and the owner shows.
    bool shows() const;
    // Where a popup of `size` goes: its top-right corner 4 px below the button's bottom-right
    // corner, kept inside the window.
    QRect placed(QSize size) const;
    void dismiss();
    void clear_focus();

    QPointer<ColumnMenu> menu_;
    popup_parts::RenderRequest* render_request_;
    bool was_open_ = false;
    // A child of the owner's window while shown; the view owns it.
    QPointer<diagnostics::GuardedView> guard_;
    QFrame* root_ = nullptr;
    QWidget* title_row_ = nullptr;
    std::array<Row, all_keys.size()> rows_{};
    floating_layer::InputWatcher* watcher_ = nullptr;
};

// The 14 x 14 px mark of a row: the check in the accent colour, or an empty box of the same
// width so the labels stay aligned.
void check_icon(popup_parts::IconView* mark, bool checked);

} // namespace components::column_menu
