#pragma once

#include <QWidget>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace components::add_resource_dialog {

class AddResourceState;

// The Sync tab's body: a search box over the library's topic folders and their resources, each
// folder with its "Sync" chip and a checkbox that chooses all its resources, each resource
// with its own. The tree is read from the library anew at every sync, so what changed
// elsewhere shows up.
class ImportView : public QWidget {
    Q_OBJECT
public:
    explicit ImportView(AddResourceState& state, QWidget* parent = nullptr);

    // Rebuilds the rows from the state and the library.
    void sync();

    QLineEdit* search() const { return search_; }
    QScrollArea* tree() const { return tree_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void changed();
    void style_search_box();

    AddResourceState& state_;
    QWidget* search_box_ = nullptr;
    QLineEdit* search_ = nullptr;
    QScrollArea* tree_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rows_column_ = nullptr;
};

} // namespace components::add_resource_dialog
