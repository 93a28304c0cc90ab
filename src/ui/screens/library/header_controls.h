#pragma once

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <functional>

class QLineEdit;
class QMenu;
class QPushButton;

namespace components::annotation_filter {
class FilterMenu;
}
namespace components::column_menu {
class ColumnMenu;
}
namespace components::floating_layer {
class InputWatcher;
}
namespace components::popup_parts {
class IconView;
}

// The library's controls in the top bar: the bulk delete button while rows are selected, the
// column picker and the filter trigger (folded into one "More" button below 720 px), the search
// box and the add-resources button.
namespace screens::library {

// What the controls show; every render hands them the current one.
struct HeaderInputs {
    std::size_t selected = 0;
    // The width left for the screen: wide at 720 px and up.
    int available_width = 0;
    bool filter_active = false;
};

bool is_wide(int available_width);

class HeaderControls : public QWidget {
    Q_OBJECT
public:
    HeaderControls(components::annotation_filter::FilterMenu* filter,
                   components::column_menu::ColumnMenu* columns);
    ~HeaderControls() override;

    void render(const HeaderInputs& inputs);

    // The bulk delete button clicked.
    std::function<void()> on_bulk_delete;
    // The add-resources button clicked.
    std::function<void()> on_add;
    // The search text changed, as typed.
    std::function<void(const QString&)> on_search;

    QPushButton* bulk_delete() const { return bulk_delete_; }
    QPushButton* column_picker() const { return column_picker_; }
    QPushButton* filter_trigger() const { return filter_trigger_; }
    QPushButton* overflow() const { return overflow_; }
    QWidget* overflow_dot() const { return dot_; }
    QMenu* overflow_menu() const { return menu_; }
    QFrame* search_box() const { return search_box_; }
    QLineEdit* search() const { return search_; }
    QPushButton* add_resources() const { return add_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill_menu();

    QPointer<components::annotation_filter::FilterMenu> filter_;
    QPointer<components::column_menu::ColumnMenu> columns_;
    HeaderInputs shown_;
    bool rendered_ = false;
    QPushButton* bulk_delete_;
    components::popup_parts::IconView* bulk_icon_;
    QWidget* bulk_label_;
    QPushButton* column_picker_;
    QPushButton* filter_trigger_;
    components::popup_parts::IconView* filter_icon_;
    QWidget* overflow_wrap_;
    QPushButton* overflow_;
    QWidget* dot_;
    QMenu* menu_;
    QFrame* search_box_;
    QLineEdit* search_;
    QPushButton* add_;
    QWidget* add_label_;
    QWidget* add_target_;
    components::floating_layer::InputWatcher* watcher_;
};

} // namespace screens::library
