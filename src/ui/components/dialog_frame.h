#pragma once

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace components {
class TextLine;
namespace dialog_layer {
class Dialog;
}
} // namespace components

// The frame the library's dialogs share: a header band with the title and a rule below it, the
// body, and a footer band with a rule above its controls. The bands reach the card's edges; the
// body and the bands' contents keep the dialog's inset from them.
namespace components::dialog_frame {

// A band across the whole card with a 1 px rule along one edge.
class Band : public QWidget {
    Q_OBJECT
public:
    enum class Rule { Top, Bottom };
    Band(Rule rule, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Rule rule_;
};

struct Frame {
    Band* header = nullptr;
    // The title first; a dialog may add more after it.
    QHBoxLayout* header_row = nullptr;
    TextLine* title = nullptr;
    QWidget* body = nullptr;
    QVBoxLayout* body_column = nullptr;
    Band* footer = nullptr;
    QHBoxLayout* footer_row = nullptr;
};

// Lays `dialog` (which has no layout yet) out as the frame, titled `title`.
Frame build(dialog_layer::Dialog* dialog, const QString& title);

// The body's distance below the header's rule: the inset less half the theme's text size.
int body_top_margin();

enum class ButtonVariant { Default, Primary };

// A footer button: the kit's button in `variant`, at the footer's height and padding, with the
// pointing hand.
QPushButton* footer_button(const QString& id, const QString& label, ButtonVariant variant,
                           QWidget* parent);

} // namespace components::dialog_frame
