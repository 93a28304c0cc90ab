#pragma once

#include "util/clock.h"

#include <QObject>
#include <QRectF>

#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

// The small popup in which the user picks the library table's optional columns. It knows
// nothing of the table: the host gives it three hooks. Plain rules without widgets; the popup
// is column_popup.h.
namespace components::column_menu {

// The optional columns, in the order of the popup's rows.
enum class ColumnKey { Action, Kind, Folder, Added, Tags };
inline constexpr std::array<ColumnKey, 5> all_keys = {
    ColumnKey::Action, ColumnKey::Kind, ColumnKey::Folder, ColumnKey::Added, ColumnKey::Tags};

// "Action", "Kind", "Folder", "Added", "Tags": the key's name, part of its row's element id.
std::string_view name_of(ColumnKey key);
// "Action", "Type", "Folder", "Added at", "Tags".
std::string_view label_of(ColumnKey key);

struct ColumnMenuHooks {
    // Whether the column shows now: the row's check mark.
    std::function<bool(ColumnKey)> visible;
    // Whether the column can be offered at all; a key it refuses gets no row.
    std::function<bool(ColumnKey)> enabled;
    // Shows (true) or hides the column.
    std::function<void(ColumnKey, bool)> toggle;
};

class ColumnMenu : public QObject {
    Q_OBJECT
public:
    explicit ColumnMenu(ColumnMenuHooks hooks, QObject* parent = nullptr);

    bool open() const { return open_; }
    const std::optional<ColumnKey>& hovered() const { return hovered_; }
    const std::optional<util::clock::MonoTime>& closed_at() const { return closed_at_; }
    const std::optional<QRectF>& anchor_bounds() const { return anchor_bounds_; }

    // The keys that get a row, in row order.
    std::vector<ColumnKey> rows() const;
    bool visible(ColumnKey key) const;

    // The opening button: within 300 ms of a close by a press, nothing (the record is consumed
    // either way); otherwise the popup opens or closes.
    void button_click();
    // Escape or a press outside: an open popup closes, recording when, and its hover goes.
    // True when it was open (the view then releases the keyboard focus).
    bool close();
    // A row clicked: its column shows or hides; the popup stays open.
    void row_click(ColumnKey key);
    // The pointer entering or leaving a row. A late leave of a row no longer hovered changes
    // nothing.
    void hover_enter(ColumnKey key);
    void hover_leave(ColumnKey key);
    // The opening button's bounds, in window pixels; a change repaints an open popup.
    void set_anchor_bounds(const QRectF& bounds);
    // After the host changed a column by other means: the popup draws again.
    void refresh() { notify(); }

signals:
    void changed();

private:
    void notify() { emit changed(); }

    ColumnMenuHooks hooks_;
    bool open_ = false;
    std::optional<ColumnKey> hovered_;
    std::optional<util::clock::MonoTime> closed_at_;
    std::optional<QRectF> anchor_bounds_;
};

} // namespace components::column_menu
