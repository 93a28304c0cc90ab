#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QAbstractButton;
class QScrollArea;

// Dialogs and side sheets drawn inside the window: a dimmed backdrop over the whole window
// with the dialog's card on it. The window is modal to it: the backdrop takes every press
// outside the card, the keyboard focus stays inside the card (Tab goes round it), Enter
// submits while the dialog's primary button is enabled, and Escape cancels. Several dialogs
// stack, the latest on top; toasts stay above them all.
namespace components::dialog_layer {

enum class Placement : uint8_t {
    // A card centred in the window.
    Centre,
    // A panel along the window's right edge, from its top to its bottom, floating
    // theme::sheet_margin_px clear of those edges; a press on the dimmed area beside it
    // closes it (reject()), so a sheet never traps the window the way a dialog does.
    Sheet,
};

// Room kept between a centred card and the window's edges.
inline constexpr int window_margin_px = 16;

class Backdrop;

// The content of one dialog. A dialog builds its widgets into itself, then opens over a
// window; closing it (accept, reject, Escape, close()) takes the backdrop away and deletes the
// dialog once the event loop is back.
class Dialog : public QWidget {
    Q_OBJECT
public:
    // `width` is the card's width (a sheet's too); the card is as tall as the content needs,
    // within the window.
    explicit Dialog(int width, Placement placement = Placement::Centre);
    ~Dialog() override;

    // Shows the dialog over `window`'s top-level window, above every dialog already open in
    // it, and gives the keyboard focus to the card's first focusable control (the dialog
    // itself when it has none) unless `focus` names one.
    void open_over(QWidget* window, QWidget* focus = nullptr);
    bool is_open() const { return open_; }

    // Enter clicks `button` while it is enabled and shown; a focused button still takes Enter
    // for itself. Without one (and without a submit handler) Enter does nothing.
    void set_primary(QAbstractButton* button);
    // What Enter does instead of clicking the primary button.
    void set_submit(std::function<void()> submit);
    // What Escape does; by default reject().
    void set_cancel(std::function<void()> cancel);

    // Closes the dialog; `finished` tells which way.
    void accept();
    void reject();

    int card_width() const { return width_; }
    Placement placement() const { return placement_; }
    // The backdrop the dialog sits on while open.
    Backdrop* backdrop() const { return backdrop_; }

signals:
    void finished(bool accepted);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void finish(bool accepted);
    void submit();

    int width_;
    Placement placement_;
    QPointer<Backdrop> backdrop_;
    QPointer<QAbstractButton> primary_;
    std::function<void()> submit_;
    std::function<void()> cancel_;
    QPointer<QWidget> focus_before_;
    bool open_ = false;
};

// The dimmed layer over the whole window that holds one dialog's card; it follows the window's
// size and the dialog's height.
class Backdrop : public QWidget {
    Q_OBJECT
public:
    Backdrop(QWidget* window, Dialog* dialog);

    Dialog* dialog() const { return dialog_; }
    // Where the card stands in the window.
    QRect card_rect() const { return card_; }

    // Lays the card out anew for the window's size and the dialog's height.
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QWidget* window_;
    Dialog* dialog_;
    QScrollArea* scroll_;
    QRect card_;
};

// The dialogs open over `window`'s top-level window, the bottom one first.
std::vector<Dialog*> open_dialogs(const QWidget* window);
// The top one; none when no dialog is open there.
Dialog* top_dialog(const QWidget* window);
// Closes every dialog and sheet open over `window`'s top-level window, the top one first, each
// as reject() would.
void close_all(const QWidget* window);

} // namespace components::dialog_layer
