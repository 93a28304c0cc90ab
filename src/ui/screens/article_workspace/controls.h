#pragma once

#include "ui/components/labels.h"

#include <QAbstractButton>
#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

class QWidget;

// The reader's small controls: its buttons (icon squares, text buttons, the Pan and Sticky note
// buttons, the side-panel tabs), read-outs, dividers and its shortened title.
namespace screens::article_workspace::controls {

// The text, or its first `n` characters (Unicode scalar values) followed by "…" when it has
// more.
std::string cap_chars(std::string_view text, size_t n);

// The element id "{kind}-{text}" ("hl-" and a highlight id and "-edit").
std::string eid(std::string_view kind, std::string_view text);

// Colours of a button in one of its two looks; a null background is none.
struct ButtonLook {
    const char* border;
    const char* icon;
    const char* label;
    const char* background;
};

// One of the reader's buttons: 28 pixels high, corners of 6, a 1-pixel border, an optional
// icon and label centred. While enabled it shows the pointing hand and a grey background under
// the pointer; disabled, it is drawn at 40 % opacity and ignores clicks. An active button takes
// its active look; a button that is `inert_when_active` (the shown panel's tab) then ignores
// clicks too.
class ReaderButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Face {
        std::string_view id;
        std::string_view icon; // asset path; empty for none
        int icon_px = 14;
        QString label;
        int padding = 10; // at each side; a button with an icon and no label is square
        int gap = 6;      // between icon and label
        ButtonLook idle;
        ButtonLook active;
        bool inert_when_active = false;
    };

    explicit ReaderButton(Face face, QWidget* parent = nullptr);

    void set_active(bool active);
    bool active() const { return active_; }
    // Enabled and not inert: a click acts.
    bool clickable() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void update_cursor();

    Face face_;
    bool active_ = false;
    bool hovered_ = false;
};

// A 28 x 28 button with a 14-pixel icon; blue border and icon while active.
ReaderButton* icon_btn(std::string_view id, std::string_view icon, QWidget* parent);
// A button with a 12-pixel label of weight 500.
ReaderButton* text_btn(std::string_view id, const QString& label, QWidget* parent);
// The hand icon and "Pan"; blue while active.
ReaderButton* pan_btn(std::string_view id, QWidget* parent);
// The sticky-note icon and "Sticky note"; blue on a pale blue ground while active.
ReaderButton* sticky_btn(std::string_view id, QWidget* parent);
// A side-panel tab; the shown panel's tab is pale blue and ignores clicks.
ReaderButton* panel_btn(std::string_view id, const QString& label, QWidget* parent);

// A read-out: one line of 12-pixel text, centred, at least `min_width` wide.
components::TextLine* value_label(int min_width, QWidget* parent);

// A vertical divider 1 x 16.
QWidget* vdiv(QWidget* parent);
// A horizontal rule 1 pixel high across its whole row.
QWidget* hdiv(QWidget* parent);

} // namespace screens::article_workspace::controls
