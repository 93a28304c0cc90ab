#include "ui/screens/article_workspace/note_editor.h"

#include <QKeyEvent>

namespace screens::article_workspace::note_editor {

NoteInput::NoteInput(const QString& text, QWidget* parent) : QPlainTextEdit(parent) {
    setPlaceholderText("Add a note\u2026");
    setPlainText(text);
    moveCursor(QTextCursor::End);
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (on_text) {
            on_text(toPlainText());
        }
    });
}

void NoteInput::save() {
    // Saving closes the editor, which may delete this input: the callback goes first.
    const std::function<void()> saving = std::move(on_save);
    on_save = nullptr;
    on_text = nullptr;
    if (saving) {
        saving();
    }
}

void NoteInput::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() & Qt::ShiftModifier) {
        insertPlainText("\n");
        event->accept();
        return;
    }
    if (enter || event->key() == Qt::Key_Escape) {
        // The text is saved as typed: no line break goes in where the cursor stands.
        event->accept();
        save();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void NoteInput::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    save();
}

} // namespace screens::article_workspace::note_editor
