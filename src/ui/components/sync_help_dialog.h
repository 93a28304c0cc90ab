#pragma once

class QWidget;

// "How folder syncing works": a short read-only help on live folder references, opened from
// the add-resource dialog's Sync tab on top of it. "Got it" closes only the help.
namespace components::sync_help_dialog {

void open_sync_help_dialog(QWidget* window);

} // namespace components::sync_help_dialog
