#pragma once

#include "ui/components/dialog_layer.h"

#include <QString>

#include <functional>
#include <optional>

class QPlainTextEdit;
class QPushButton;

namespace components {
class TextLine;
}

// The small dialog that corrects one text: a highlight's quote ("Edit highlight") or a note
// ("Edit note"). It writes nothing itself: it hands the text back to its opener, as typed
// (line breaks and surrounding spaces kept, empty or unchanged alike), or the wish to go back
// to the original, and closes.
namespace components::edit_value_dialog {

// "Revert to original": offered when the value has an original; it acts only while the value
// differs from it (`edited`), and is drawn faint otherwise.
struct Revert {
    bool edited = false;
    std::function<void()> action;
};

// Stores the text as typed.
using Update = std::function<void(const QString& text)>;

// The text area's height in a window `window_height` pixels high: the height less 288, kept
// between 96 and 160.
int area_height(int window_height);

// The dialog as it stands open (object name "edit-value-dialog").
class EditValueDialog : public dialog_layer::Dialog {
    Q_OBJECT
public:
    EditValueDialog(const QString& title, const QString& text, std::optional<Revert> revert,
                    Update update);

    QPlainTextEdit* input() const { return input_; }
    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* update_button() const { return update_; }
    // None without a revert part.
    TextLine* revert_button() const { return revert_button_; }

    // What the three controls do, as a click on them does.
    void update_value();
    void revert_value();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fit_area();

    std::optional<Revert> revert_;
    Update update_action_;
    QPlainTextEdit* input_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* update_ = nullptr;
    TextLine* revert_button_ = nullptr;
};

// Opens the dialog over `window` holding `text` and returns at once; the outcome arrives
// through `revert` and `update`.
EditValueDialog* open_edit_value_dialog(QWidget* window, const QString& title, const QString& text,
                                        std::optional<Revert> revert, Update update);

} // namespace components::edit_value_dialog
