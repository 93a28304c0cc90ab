#pragma once

#include "ui/components/annotation_filter/filter_menu.h"
#include "ui/components/labels.h"
#include "ui/diagnostics/error_card.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QScrollArea;

namespace components::date_field {
class DateField;
}
namespace components::floating_layer {
class InputWatcher;
}
namespace components::popup_parts {
class IconView;
class RenderRequest;
} // namespace components::popup_parts

// The popup in which the user edits a `FilterMenu`: a header with Reset, the date range, one
// trigger per offered section and, for the section whose trigger was clicked, a flyout list of
// its values with a search box. Drawn as floating layers over the owner's window.
namespace components::annotation_filter {

// The render guard's key, one for every screen's popup view.
inline constexpr std::string_view render_key = "screen.annotation_filter";

// A labelled block of the popup: `label` at the left and, when given, `content` at the right
// end, with 12 px above and 6 px below.
QWidget* section_label(const QString& label, QWidget* content, QWidget* parent);

class FilterPopupView;

// The values the open flyout lists.
class ValueListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ValueListModel(FilterPopupView* view);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<std::string>& values() const { return values_; }
    FilterPopupView* view() const { return view_; }
    void set_values(std::vector<std::string> values);

private:
    FilterPopupView* view_;
    std::vector<std::string> values_;
};

// The view that hosts the popup of one `FilterMenu`. Each owning screen creates one, as its
// child, right after its menu, and keeps both for its life; the view shows nothing while the
// menu's popup is closed or its anchor was never painted. The popup lies on the owner's
// window, left-aligned with the filter button and 4 px below it, moved left to end 8 px before
// the window's right edge but never past its left edge.
class FilterPopupView : public QWidget {
    Q_OBJECT
public:
    using HoveredRow = std::optional<std::pair<Section, std::string>>;

    FilterPopupView(FilterMenu* menu, QWidget* owner);
    ~FilterPopupView() override;

    FilterMenu& menu() const { return *menu_; }
    // The menu may go before the view when the owner is torn down.
    bool has_menu() const { return !menu_.isNull(); }
    // The flyout row under the pointer.
    const HoveredRow& hovered_section() const { return hovered_section_; }
    void hover_row(Section section, const std::string& value);
    void leave_row(Section section, const std::string& value);

    // One guarded render now; changes of the menu ask for one on the next turn of the loop.
    void render();

    // The parts, for hosts and tests.
    diagnostics::GuardedView* guard() const { return guard_; }
    QFrame* popup() const { return root_; }
    QFrame* flyout() const { return flyout_; }
    QPushButton* reset_link() const { return reset_; }
    components::TextLine* reset_label() const { return reset_label_; }
    date_field::DateField* date_from_field() const { return from_field_; }
    date_field::DateField* date_to_field() const { return to_field_; }
    QCheckBox* undated_box() const { return undated_box_; }
    components::TextLine* undated_label() const { return undated_label_; }
    QPushButton* segment(std::string_view id) const;
    QPushButton* trigger(Section section) const { return triggers_[index(section)].button; }
    components::TextLine* trigger_label(Section section) const {
        return triggers_[index(section)].label;
    }
    popup_parts::IconView* trigger_icon(Section section) const {
        return triggers_[index(section)].icon;
    }
    QLineEdit* search_field() const { return search_; }
    QListView* value_list() const { return list_; }
    const ValueListModel& value_model() const { return *model_; }
    QWidget* no_matches() const { return no_matches_; }

protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Trigger {
        QWidget* block = nullptr;
        QPushButton* button = nullptr;
        components::TextLine* label = nullptr;
        popup_parts::IconView* icon = nullptr;
    };
    struct Segment {
        QPushButton* button = nullptr;
        std::string id;
    };

    static std::size_t index(Section section) { return static_cast<std::size_t>(section); }
    void build_popup();
    void build_flyout();
    QWidget* segmented(const std::vector<std::pair<QString, std::string>>& segments,
                       QWidget* parent);
    void request_render();
    void draw();
    void draw_popup();
    void draw_flyout();
    void place_popup();
    void hide_layers();
    // The popup shows while the menu is open, its button was painted and the owner shows.
    bool shows() const;
    // Left-aligned with the button and 4 px below it, kept 8 px inside the window's right edge
    // but never past its left edge.
    QPoint popup_origin() const;
    void press(const QPointF& at, QObject* target);
    bool escape(QObject* target);
    bool inside_popup(const QPointF& at, QObject* target) const;
    void clear_focus();

    QPointer<FilterMenu> menu_;
    HoveredRow hovered_section_;
    popup_parts::RenderRequest* render_request_;
    bool was_open_ = false;
    std::optional<Section> shown_flyout_;

    // Children of the owner's window while shown; the view owns them.
    QPointer<diagnostics::GuardedView> guard_;
    QPointer<QFrame> flyout_;
    QFrame* root_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* body_ = nullptr;
    QPushButton* reset_ = nullptr;
    components::TextLine* reset_label_ = nullptr;
    date_field::DateField* from_field_ = nullptr;
    date_field::DateField* to_field_ = nullptr;
    QCheckBox* undated_box_ = nullptr;
    components::TextLine* undated_label_ = nullptr;
    std::vector<Segment> segments_;
    std::array<Trigger, section_count> triggers_{};
    QWidget* search_row_ = nullptr;
    QLineEdit* search_ = nullptr;
    QListView* list_ = nullptr;
    // The list's viewport, which this view watches. Compared as it is, without asking the list:
    // its last events come while the list is being destroyed.
    QObject* list_viewport_ = nullptr;
    ValueListModel* model_ = nullptr;
    QWidget* no_matches_ = nullptr;
    floating_layer::InputWatcher* watcher_ = nullptr;
};

} // namespace components::annotation_filter
