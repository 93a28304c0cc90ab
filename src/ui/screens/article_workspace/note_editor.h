#pragma once

#include <QPlainTextEdit>

#include <functional>

// The multi-line input of the reader's note editors (sticky notes, notes stored in the PDF).
namespace screens::article_workspace::note_editor {

// Enter (with or without Command, without Shift) saves the text as it stands, with no line
// break added where the cursor was; Shift-Enter breaks the line and editing goes on. Escape and
// losing the keyboard focus save too. Every change of the text is reported as it is typed.
class NoteInput : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit NoteInput(const QString& text, QWidget* parent = nullptr);

    // Clearing them (an editor being discarded) stops the input from saving on its way out.
    std::function<void()> on_save;
    std::function<void(const QString& text)> on_text;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void save();
};

} // namespace screens::article_workspace::note_editor
