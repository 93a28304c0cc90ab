/*
 * Turns the dialog's drafts into library resources. `snapshot` freezes a draft's inputs into a
 * `QueuedDraft`, and `new_resource` maps that onto the library's `NewResource`. `Committer::start`
 * builds every job on the UI thread and then spawns one task that adds them in order, posting each
 * result back through the application object. There, `landed` updates the shared
 * `AddResourceState`, and a final `finish` clears the progress and calls `on_finished`. The only
 * state the task shares is the `stop_` flag, raised when the committer is destroyed.
 */
#include "ui/components/add_resource_dialog/commit.h"

#include "diagnostics/tasks.h"

#include "domain/resource_schema.h"
#include "util/text.h"
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace components::add_resource_dialog {

namespace schema = domain::resource_schema;
namespace commands = state::library::commands;

// The kind is empty when the draft has none; the schema for that kind decides how its inputs are
// read.
QueuedDraft snapshot(const ResourceDraft& draft) {
    QueuedDraft queued;
    queued.id = draft.id;
    queued.kind = draft.kind.value_or(std::string());
    // The inputs stand for the schema's fields but the date, position by position.
    size_t position = 0;
    for (const schema::FieldDef& field : schema::fields_for(queued.kind)) {
        // Date-type fields have no input of their own, so they do not advance `position`.
        if (field.kind == schema::FieldType::Date) {
            continue;
        }
        // Stops when the draft has fewer inputs than the schema has fields.
        if (position >= draft.inputs.size()) {
            break;
        }
        std::string value = draft.inputs[position++].value();
        // A field keyed "date" still uses up its input, but the value is dropped; the date comes
        // from `date_value`.
        if (field.key == "date") {
            continue;
        }
        if (field.key == "title") {
            queued.title = std::move(value);
        } else {
            queued.metadata.emplace_back(std::string(field.key), std::move(value));
        }
    }
    for (const CustomRow& row : draft.custom_rows) {
        std::string name = util::text::trim(row.name);
        // A custom row whose name is blank after trimming is dropped; its value is kept untrimmed.
        if (!name.empty()) {
            queued.metadata.emplace_back(std::move(name), row.value);
        }
    }
    for (const CreatorEntry& entry : draft.creators) {
        // Only creators with a saved entry count; the others are skipped.
        if (entry.saved) {
            queued.creator_names.push_back(entry.saved->display_name());
        }
    }
    queued.file = draft.file;
    queued.date = date_value(draft);
    return queued;
}

commands::NewResource new_resource(const QueuedDraft& queued,
                                   const std::optional<std::string>& folder_id) {
    return {.title = queued.title,
            .kind = queued.kind,
            .authors = queued.creator_names,
            .published_at = queued.date,
            .metadata = queued.metadata,
            .source = queued.file,
            .folder_id = folder_id};
}

Committer::Committer(AddResourceState& state, QObject* parent) : QObject(parent), state_(state) {}

Committer::~Committer() {
    // The task checks this flag before each draft, so a draft already inside `add_resource` still
    // finishes; its posted result is then dropped because `self` is null.
    if (stop_) {
        stop_->store(true);
    }
}

bool Committer::start() {
    if (running() || state_.drafts.empty()) {
        return false;
    }
    std::vector<std::pair<uint64_t, commands::NewResource>> jobs;
    jobs.reserve(state_.drafts.size());
    // Every snapshot is taken here, before the task starts, and every earlier `commit_error` is
    // cleared.
    for (ResourceDraft& draft : state_.drafts) {
        jobs.emplace_back(draft.id, new_resource(snapshot(draft), state_.folder_id));
        draft.commit_error.reset();
    }
    total_ = jobs.size();
    done_ = 0;
    added_ = false;
    stop_ = std::make_shared<std::atomic<bool>>(false);
    // `committing` is set before spawning, so `running()` is already true and a second `start`
    // returns false.
    state_.committing = CommitProgress{0, total_};
    if (state_.repaint) {
        state_.repaint();
    }
    // The posted lambdas check this pointer, so no result is delivered to a committer that has
    // been destroyed.
    const QPointer<Committer> self(this);
    diagnostics::spawn(
        "task.add_resource_dialog.commit", this,
        [jobs = std::move(jobs), stop = stop_, self] {
            for (const auto& [id, resource] : jobs) {
                if (stop->load()) {
                    return;
                }
                auto answer = [&resource]() -> Added {
                    try {
                        // Any exception is caught for this draft alone and reported as a
                        // `Database` error.
                        return commands::add_resource(resource);
                    } catch (...) {
                        // One draft's failure is that draft's: the others still go in.
                        diagnostics::contain_panic("task.add_resource_dialog.commit",
                                                   std::current_exception());
                        return util::fail(commands::AddResourceError{
                            commands::AddResourceError::Kind::Database, {}, {}});
                    }
                }();
                // Queued to the application object, so `landed` runs on that object's thread in
                // the order the results were posted.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, id, answer = std::move(answer)] {
                        if (self) {
                            self->landed(id, answer);
                        }
                    },
                    Qt::QueuedConnection);
            }
        },
        // Posted after every draft's result, so it lands after them.
        [](Committer* committer) { committer->finish(); });
    return true;
}

void Committer::landed(uint64_t draft_id, const Added& result) {
    // Drafts are looked up by id because earlier removals shift the indices; a draft gone
    // meanwhile yields none, though a success still counts.
    const std::optional<size_t> index = state_.index_of(draft_id);
    if (result) {
        added_ = true;
        state_.added_any = true;
        if (index) {
            state_.remove(*index);
        }
    } else if (index) {
        std::string message = result.error().message;
        // An empty error message is replaced with a generic one.
        state_.drafts[*index].commit_error =
            message.empty() ? std::string("Couldn't add this resource.") : std::move(message);
    }
    // Every result counts toward progress, including those whose draft has gone.
    ++done_;
    state_.committing = CommitProgress{done_, total_};
    if (state_.repaint) {
        state_.repaint();
    }
}

void Committer::finish() {
    // Clearing `committing` makes `running()` false, so `start` may run again; `added_` covers
    // only this run.
    state_.committing.reset();
    if (state_.repaint) {
        state_.repaint();
    }
    if (on_finished) {
        on_finished(added_);
    }
}

} // namespace components::add_resource_dialog
