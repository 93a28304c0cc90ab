/*
 * Keeps the column menu's plain state (the open flag, the hovered row, when the popup last closed
 * and the button's bounds) and emits `changed` when these matter to a view. The host's hooks
 * decide which columns get rows, which rows are checked and what a toggle does. The menu keeps no
 * column state of its own, so after each click it only asks the view to redraw.
 */
#include "ui/components/column_menu/column_menu.h"

#include "ui/components/reopen_guard.h"

namespace components::column_menu {

namespace {

struct KeyTexts {
    std::string_view name;
    std::string_view label;
};

// Indexed by the key's enum value, so entries must follow the order of `ColumnKey`. For example,
// `Kind` is index 1 and gives "Type" as its label.
constexpr std::array<KeyTexts, all_keys.size()> texts = {{
    {"Action", "Action"},
    {"Kind", "Type"},
    {"Folder", "Folder"},
    {"Added", "Added at"},
    {"Tags", "Tags"},
}};

} // namespace

std::string_view name_of(ColumnKey key) {
    return texts[static_cast<std::size_t>(key)].name;
}

std::string_view label_of(ColumnKey key) {
    return texts[static_cast<std::size_t>(key)].label;
}

ColumnMenu::ColumnMenu(ColumnMenuHooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)) {}

std::vector<ColumnKey> ColumnMenu::rows() const {
    std::vector<ColumnKey> keys;
    for (const ColumnKey key : all_keys) {
        // A host without an `enabled` hook gets a row for every key.
        if (!hooks_.enabled || hooks_.enabled(key)) {
            keys.push_back(key);
        }
    }
    return keys;
}

bool ColumnMenu::visible(ColumnKey key) const {
    // Without a `visible` hook every row reads as unchecked.
    return hooks_.visible && hooks_.visible(key);
}

void ColumnMenu::button_click() {
    if (reopen_guard::swallows_click(closed_at_)) {
        return;
    }
    open_ = !open_;
    notify();
}

bool ColumnMenu::close() {
    if (!open_) {
        return false;
    }
    open_ = false;
    // Set only here and not by a button toggle, so only a close by Escape or an outside press arms
    // the reopen guard in `button_click`.
    closed_at_ = util::clock::mono_now();
    hovered_.reset();
    notify();
    return true;
}

void ColumnMenu::row_click(ColumnKey key) {
    if (hooks_.toggle) {
        hooks_.toggle(key, !visible(key));
    }
    notify();
}

void ColumnMenu::hover_enter(ColumnKey key) {
    if (hovered_ != key) {
        hovered_ = key;
        notify();
    }
}

void ColumnMenu::hover_leave(ColumnKey key) {
    if (hovered_ == key) {
        hovered_.reset();
        notify();
    }
}

void ColumnMenu::set_anchor_bounds(const QRectF& bounds) {
    // The first bounds always count as a move. Equal bounds change nothing, and a closed menu
    // stores new bounds without notifying.
    const bool moved = !anchor_bounds_ || *anchor_bounds_ != bounds;
    anchor_bounds_ = bounds;
    if (moved && open_) {
        notify();
    }
}

} // namespace components::column_menu
