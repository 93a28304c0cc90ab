#pragma once

#ifndef Q_MOC_RUN
#include "state/library/commands.h"
#include "ui/components/add_resource_dialog/state.h"
#endif

#include <QObject>

#include <atomic>
#include <memory>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// "Add resources": every draft becomes a resource of the library, one after another on a
// background thread, so the window keeps drawing while large files are copied.
namespace components::add_resource_dialog {

// A draft as it stood when "Add resources" was pressed: what is typed later changes nothing.
struct QueuedDraft {
    uint64_t id = 0;
    // The "title" input as typed; empty when the kind has none.
    std::string title;
    std::string kind;
    // The schema fields in order (but title and date), then the named custom rows.
    std::vector<std::pair<std::string, std::string>> metadata;
    // The display names of the saved creators, in card order.
    std::vector<std::string> creator_names;
    std::optional<std::filesystem::path> file;
    // "YYYY-MM-DD"; none without a picked day.
    std::optional<std::string> date;

    bool operator==(const QueuedDraft&) const = default;
};

QueuedDraft snapshot(const ResourceDraft& draft);
state::library::commands::NewResource new_resource(const QueuedDraft& queued,
                                                   const std::optional<std::string>& folder_id);

// Works through the drafts of one dialog. A draft that became a resource leaves the list; one
// that failed stays with everything typed and its reason in `commit_error`. The state shows
// the progress in `committing` until the last draft was handled. One background task adds
// the drafts one after another and hands each result to the UI thread as it lands, so the
// next draft never waits for the window.
class Committer : public QObject {
    Q_OBJECT
public:
    // `state` outlives the committer (both belong to the dialog).
    Committer(AddResourceState& state, QObject* parent);
    // The drafts not yet started are left alone once the committer goes.
    ~Committer() override;

    // Snapshots every draft and starts with the first; false (and nothing happens) while a
    // commit runs or when there are no drafts.
    bool start();
    bool running() const { return state_.committing.has_value(); }

    // After the last draft: whether any draft was added in this run.
    std::function<void(bool added)> on_finished;

private:
    // A draft's new resource id, or why it was not added.
    using Added = util::Result<std::string, state::library::commands::AddResourceError>;

    void landed(uint64_t draft_id, const Added& result);
    void finish();

    AddResourceState& state_;
    size_t total_ = 0;
    size_t done_ = 0;
    bool added_ = false;
    // Raised when the committer goes: the task stops before its next draft.
    std::shared_ptr<std::atomic<bool>> stop_;
};

} // namespace components::add_resource_dialog
