#pragma once

#include "ui/diagnostics/error_card.h"
#include "ui/screens/library/cite_control.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QWidget>

#include <string_view>

class QFrame;
class QLineEdit;
class QPushButton;

namespace components::floating_layer {
class InputWatcher;
}
namespace components::popup_parts {
class RenderRequest;
}

namespace screens::library {

// The render guard's key.
inline constexpr std::string_view cite_render_key = "screen.cite_menu";

// The default-style row: the folder's default style in blue on pale blue, or "No default style"
// in grey; while hovered with a default style, a gear at its right end leads to the folder's
// settings.
class PinnedRow : public QWidget {
    Q_OBJECT
public:
    PinnedRow(CiteMenu* menu, QWidget* parent);

    // Where the gear is drawn while it shows.
    QRect gear_rect() const;
    bool gear_shows() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<CiteMenu> menu_;
};

// The list's rows over the menu's entries.
class StyleListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit StyleListModel(CiteMenu* menu, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The entries changed: the list reads them again.
    void reset();

private:
    QPointer<CiteMenu> menu_;
};

// The stored styles other than the default, 135 px high and scrolling; "No styles found" when
// the search keeps none.
class StyleList : public QListView {
    Q_OBJECT
public:
    StyleList(CiteMenu* menu, QWidget* parent);

    StyleListModel* list_model() const { return model_; }
    // The rectangle of the row of a style id, in the list's coordinates; empty when not shown.
    QRect row_rect(const std::string& style_id) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void hover_at(const QPoint& at);

    QPointer<CiteMenu> menu_;
    StyleListModel* model_;
};

// The view that draws a `CiteMenu`'s popup on the owner's window while it is open and its row's
// chevron was painted: 4 px below the chevron, its left edge on the chevron's left edge, or its
// right edge on the chevron's right edge in the table's narrow layout. The owner creates it, as
// its child, next to the control and keeps both for its life.
class CitePopupView : public QWidget {
    Q_OBJECT
public:
    CitePopupView(CiteControl* control, QWidget* owner);
    ~CitePopupView() override;

    // One guarded render now; changes of the menu ask for one on the next turn of the loop.
    void render();

    diagnostics::GuardedView* guard() const { return guard_; }
    QFrame* popup() const { return root_; }
    QLineEdit* search() const { return search_; }
    QPushButton* warning() const { return warning_; }
    PinnedRow* pinned_row() const { return pinned_; }
    StyleList* list() const { return list_; }

protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void request_render();
    void draw();
    bool shows() const;
    QRect placed(QSize size) const;
    void dismiss();

    QPointer<CiteControl> control_;
    QPointer<CiteMenu> menu_;
    components::popup_parts::RenderRequest* render_request_;
    bool was_open_ = false;
    // A child of the owner's window while shown; the view owns it.
    QPointer<diagnostics::GuardedView> guard_;
    QFrame* root_ = nullptr;
    QLineEdit* search_ = nullptr;
    QPushButton* warning_ = nullptr;
    PinnedRow* pinned_ = nullptr;
    StyleList* list_ = nullptr;
    components::floating_layer::InputWatcher* watcher_ = nullptr;
};

} // namespace screens::library
