#pragma once

// moc cannot read the standard library's C++20 headers that these pull in; it needs no more
// than the names.
#ifndef Q_MOC_RUN
#include "citation/citation.h"
#include "domain/citation_style.h"
#include "domain/library.h"
#include "ui/screens/library/row_paint.h"
#include "util/clock.h"
#endif

#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QPainter;
class QWidget;

// The Cite control of every library row: a "Cite" button that copies the row's reference in its
// folder's default style, and a chevron beside it that opens the style popup (cite_popup.h), in
// which any stored style can be copied. The rows are painted, so the control is not a widget: the
// table paints it into a row's rectangle and hands it the clicks that land there. One control
// serves every row of a library view.
namespace screens::library {

#ifdef Q_MOC_RUN
class CiteMenu;
#endif

// The parts of a row's Cite group.
enum class CitePart : uint8_t { None, Label, Chevron };

// Formatting a reference starts a Node processor and parses the style the first time, which
// can take a second: every copy formats off the UI thread and writes the clipboard back on it.
// Only the latest request writes: a slow earlier copy that comes back after a later click must
// not replace what that click copied.
class CiteCopier : public QObject {
    Q_OBJECT
public:
    explicit CiteCopier(QObject* parent = nullptr);

    // What a copy formats in: a style by id, or the folder's default style, read when the work
    // runs.
    struct Style {
        std::optional<std::string> id;
        std::optional<std::string> folder_id;
    };
    // Formats `source` in `style` off the UI thread; when the reference is in and no later copy
    // was asked for meanwhile, writes it to the clipboard as plain text and calls `done` on the
    // UI thread. Nothing happens when it cannot be formatted.
    void copy(citation::CitationSource source, Style style, std::function<void()> done);
    bool busy() const { return pending_ > 0; }

signals:
    // A copy started or ended.
    void busy_changed();

private:
    uint64_t latest_ = 0;
    int pending_ = 0;
};

// One row of the popup's list.
struct StyleEntry {
    domain::CitationStyle style;
    // The name shortened to the row's width.
    QString label;

    bool operator==(const StyleEntry&) const = default;
};

// The popup's state and rules: for which row it is open and where, the folder's default style,
// the stored styles the search keeps, the style copied last and the row under the pointer.
class CiteMenu : public QObject {
    Q_OBJECT
public:
    // What a chevron click or a close asks of the keyboard focus.
    enum class Outcome : uint8_t {
        Focus,   // the popup opened: typing goes to its search field
        Blur,    // the popup closed: nothing keeps the focus
        Ignored, // nothing changed
    };

    // The hovered value of the default-style row.
    static constexpr const char* pinned_row = "pinned";
    // How long a style counts as copied, and when the popup draws again after a copy.
    static constexpr std::chrono::milliseconds copied_for{3000};
    static constexpr std::chrono::milliseconds copied_repaint{3100};

    // `font_source` gives the font labels are measured in; `on_folder_settings` shows a folder's
    // citation style settings (the default-style row's gear).
    CiteMenu(const QWidget* font_source, CiteCopier* copier,
             std::function<void(const std::string& folder_id)> on_folder_settings,
             QObject* parent = nullptr);

    bool open() const { return open_; }
    const std::optional<std::size_t>& open_for() const { return open_for_; }
    const std::optional<std::size_t>& closed_for() const { return closed_for_; }
    const std::optional<util::clock::MonoTime>& closed_at() const { return closed_at_; }
    const std::optional<citation::CitationSource>& source() const { return source_; }
    const std::optional<std::string>& folder_id() const { return folder_id_; }
    const std::optional<domain::CitationStyle>& pinned() const { return pinned_; }
    const QString& pinned_label() const { return pinned_label_; }
    const std::optional<std::string>& hovered() const { return hovered_; }
    const std::optional<QRectF>& anchor() const { return anchor_; }
    bool align_right() const { return align_right_; }
    const QString& query() const { return query_; }
    const std::vector<StyleEntry>& entries() const { return entries_; }
    // True while the style was copied from this opening less than 3 whole seconds ago.
    bool is_copied(const std::string& style_id) const;
    // What the open row's reference lacks; empty before the popup was first opened.
    std::vector<std::string_view> missing() const;

    // The chevron of `row`: opens the popup for it, or closes it. A click within 300 ms of a
    // close by a press outside, on the row the popup was open for, is that press's own click
    // and changes nothing. `align_right` puts the popup's right edge under the chevron's.
    Outcome chevron_click(std::size_t row, bool align_right, std::optional<std::string> folder_id,
                          citation::CitationSource source);
    // Escape, a press outside, the gear and the warning: closes an open popup, recording when.
    Outcome close();
    // Copies the open row's reference in `style` (off the UI thread) and marks it copied.
    void copy_style(const domain::CitationStyle& style);
    // The first listed style, as Enter in the search field copies it; nothing without one.
    void copy_first();
    // The default-style row: copies in the folder's default, when it is a stored style.
    void copy_pinned();
    // The search text: the list is read again from the store and filtered.
    void set_query(const QString& query);
    // The chevron bounds of a row, in window pixels, as the table last painted them.
    void record_anchor(std::size_t row, const QRectF& bounds);
    // The pointer entering or leaving a popup row ("pinned" or a style id).
    void hover_enter(const std::string& row);
    void hover_leave(const std::string& row);
    // The default-style row's gear: closes the popup and shows the folder's settings.
    void open_folder_settings();
    // The search row's warning: closes the popup and explains what the reference lacks.
    void explain_missing(QWidget* window);

    // The stored styles the popup lists for a pinned id and a query, labels shortened.
    std::vector<StyleEntry> visible_style_entries(const std::optional<std::string>& pinned_id,
                                                  const QString& query) const;
    // The default-style row's text: the style's name, or "No default style".
    QString pinned_label_for(const std::optional<domain::CitationStyle>& pinned) const;

signals:
    void changed();
    // The listed styles were read again.
    void entries_changed();
    // The popup has just opened: its list starts at the top.
    void opened();

private:
    void notify() { emit changed(); }

    const QWidget* font_source_;
    CiteCopier* copier_;
    std::function<void(const std::string&)> on_folder_settings_;
    bool open_ = false;
    std::optional<std::size_t> open_for_;
    std::optional<std::size_t> closed_for_;
    std::optional<util::clock::MonoTime> closed_at_;
    std::optional<citation::CitationSource> source_;
    std::optional<std::string> folder_id_;
    std::optional<domain::CitationStyle> pinned_;
    QString pinned_label_;
    std::optional<std::pair<std::string, util::clock::MonoTime>> copied_;
    std::optional<std::string> hovered_;
    std::map<std::size_t, QRectF> anchors_;
    std::optional<QRectF> anchor_;
    bool align_right_ = false;
    QString query_;
    std::vector<StyleEntry> entries_;
};

// The control as the table uses it: it paints a row's Cite group, tells which part a point is
// on, and acts on clicks. It keeps the copied mark: the resource whose reference the Cite button
// copied last, shown as copied for 3 s + 50 ms.
class CiteControl : public QObject {
    Q_OBJECT
public:
    // How long a row shows as copied.
    static constexpr std::chrono::milliseconds copied_for{3050};

    // `window_of` is a widget of the window the popup and dialogs open in; `on_folder_settings`
    // shows a folder's citation style settings.
    CiteControl(QWidget* window_of, std::function<void(const std::string&)> on_folder_settings,
                QObject* parent = nullptr);

    CiteMenu* menu() const { return menu_; }
    CiteCopier* copier() const { return copier_; }

    // The group's size: the "Cite" button and the chevron in one bordered box.
    static QSize group_size();
    // The parts' rectangles within a group drawn at `group`.
    static QRect label_rect(const QRect& group);
    static QRect chevron_rect(const QRect& group);
    static CitePart hit(const QRect& group, const QPoint& at);

    // Paints a row's group into `group`; `hovered` is the part under the pointer. Like the
    // rest of the row's painting it sets the pen, brush and hints it needs and leaves them set;
    // after the first paint it allocates nothing.
    void paint(QPainter& painter, const QRect& group, const domain::PaperSummary& row,
               CitePart hovered) const;

    // A click on a part of the group of the shown row `index`. `compact` is the table's
    // narrow layout, in which the popup opens leftwards. `chevron_in_window` is the chevron's
    // bounds in window pixels.
    void click(CitePart part, std::size_t index, const domain::PaperSummary& row, bool compact,
               const QRectF& chevron_in_window);

    // True while the mark names the resource and is younger than 3 s + 50 ms.
    bool shows_copied(std::string_view resource_id) const;
    const std::optional<std::pair<std::string, util::clock::MonoTime>>& mark() const {
        return mark_;
    }
    // The resource whose Cite copy is being formatted, if any.
    const std::optional<std::string>& pending() const { return pending_; }

    // How long after a copy the mark is cleared; tests shorten it, since the rows' look follows
    // the program's clock anyway.
    void set_clear_delay(std::chrono::milliseconds delay) { clear_delay_ = delay; }

signals:
    // The rows' look changed (a copy marked or its mark cleared).
    void repaint_rows();

private:
    void copy_default(const domain::PaperSummary& row);

    // What painting a group keeps between paints: its outline and its shaped label, remade
    // only when the group's size or the table's font changes.
    struct Outline {
        QSize size;
        QPainterPath path;
    };
    struct Label {
        QFont base;
        int width;
        ShapedLine text;
        bool fits;
    };
    mutable std::optional<Outline> outline_;
    mutable std::optional<Label> label_;

    QPointer<QWidget> window_of_;
    CiteCopier* copier_;
    CiteMenu* menu_;
    std::optional<std::pair<std::string, util::clock::MonoTime>> mark_;
    std::optional<std::string> pending_;
    uint64_t marks_ = 0;
    std::chrono::milliseconds clear_delay_ = copied_for;
};

// The citation input of a library row.
citation::CitationSource citation_source(const domain::PaperSummary& row);

} // namespace screens::library
