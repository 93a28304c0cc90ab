/*
 * Runs PDF extraction jobs one at a time for every add-resource dialog in the process.
 * `enqueue_extraction` marks the draft as queued and appends a job under the queue mutex. If the
 * pumping flag was down, it also calls `pump`. `pump` takes the front job, and `run` marks that
 * draft as extracting and starts the extractor as a background task. When the task finishes, the
 * result is delivered and `pump` is called again; when the queue is empty the flag drops. The
 * extractor in use sits in a slot behind its own mutex, so it can be replaced.
 */
#include "ui/components/add_resource_dialog/extraction_queue.h"

#include "diagnostics/tasks.h"
#include "state/extensions/queries.h"
#include "state/extensions/service.h"
#include "ui/components/add_resource_dialog/fetch.h"

#include <QCoreApplication>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace components::add_resource_dialog::extraction_queue {

namespace {

namespace extensions = state::extensions;
using extensions::extraction::Extraction;

struct Queue {
    std::mutex mutex;
    std::deque<ExtractJob> jobs;
};

Queue& queue() {
    // Allocated once and never deleted, so the queue is not destroyed at exit.
    static Queue* instance = new Queue;
    return *instance;
}

std::atomic<bool>& pumping_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::mutex& extractor_mutex() {
    static std::mutex mutex;
    return mutex;
}

Extractor& extractor_slot() {
    static Extractor extractor;
    return extractor;
}

// Moves the front job out under the lock; returns nullopt when no job waits.
std::optional<ExtractJob> take_front() {
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    if (q.jobs.empty()) {
        return std::nullopt;
    }
    ExtractJob job = std::move(q.jobs.front());
    q.jobs.pop_front();
    return job;
}

// The draft the job was for, while its dialog lives and the draft is still in it.
ResourceDraft* draft_of(const ExtractJob& job) {
    // `owner` reads null once the dialog's object is gone. The draft is looked up by id because
    // drafts may have been removed or reordered since the job was queued.
    if (!job.owner || job.state == nullptr) {
        return nullptr;
    }
    const std::optional<size_t> index = job.state->index_of(job.draft_id);
    return index ? &job.state->drafts[*index] : nullptr;
}

void repaint(const ExtractJob& job) {
    if (job.owner && job.state != nullptr && job.state->repaint) {
        job.state->repaint();
    }
}

void deliver(const ExtractJob& job, const util::Result<Extraction>& result) {
    ResourceDraft* draft = draft_of(job);
    if (draft == nullptr) {
        return;
    }
    // Cleared before the file check, so the spinner stops even when the result is thrown away.
    draft->extracting = false;
    if (draft->file != job.path) {
        // The draft holds another file now: what was read belongs to the old one.
        repaint(job);
        return;
    }
    // The success path needs no repaint here, since `apply_fetched` repaints.
    if (!result) {
        draft->extract_error = result.error();
        repaint(job);
        return;
    }
    draft->extract_error.reset();
    // A job nobody asked for only fills empty fields; a requested one replaces them. The id lookup
    // cannot fail, because `draft_of` found the draft just above.
    apply_fetched(*job.state, *job.state->index_of(job.draft_id), result->metadata, result->doi,
                  job.automatic ? FillMode::EmptyOnly : FillMode::Replace);
}

void pump();

void run(ExtractJob job) {
    if (ResourceDraft* draft = draft_of(job)) {
        draft->extract_queued = false;
        draft->extracting = true;
        repaint(job);
    }
    // The path is copied out before the job is moved into the completion handler.
    const std::filesystem::path path = job.path;
    diagnostics::spawn(
        "task.add_resource_dialog.pump", QCoreApplication::instance(),
        [path, extract = extractor()]() -> util::Result<Extraction> {
            try {
                return extract(path);
            } catch (...) {
                // Contained here rather than by the task, so the pump goes on with the next
                // job instead of waiting forever for this one.
                diagnostics::contain_panic("task.add_resource_dialog.pump",
                                           std::current_exception());
                return util::fail(std::string("The extraction stopped unexpectedly."));
            }
        },
        [job = std::move(job)](QCoreApplication*, util::Result<Extraction> result) {
            try {
                deliver(job, result);
            } catch (...) {
                diagnostics::contain_panic("task.add_resource_dialog.pump",
                                           std::current_exception());
            }
            // Called even after `deliver` threw, so the chain goes on to the next job.
            pump();
        });
}

// Takes the next job, or stands down when there is none. Runs on the UI thread, as does every
// enqueue, so no job can join between finding the queue empty and lowering the flag.
void pump() {
    std::optional<ExtractJob> job = take_front();
    if (!job) {
        pumping_flag().store(false);
        return;
    }
    run(std::move(*job));
}

} // namespace

bool enqueue_extraction(AddResourceState& state, QObject* owner, size_t index,
                        const std::filesystem::path& path, bool automatic) {
    // Returns false for an index past the end, and for a draft already queued or running, so
    // duplicate requests are dropped.
    if (index >= state.drafts.size()) {
        return false;
    }
    ResourceDraft& draft = state.drafts[index];
    if (draft.extract_queued || draft.extracting) {
        return false;
    }
    draft.extract_queued = true;
    draft.extract_error.reset();
    if (state.repaint) {
        state.repaint();
    }
    {
        Queue& q = queue();
        std::lock_guard lock(q.mutex);
        q.jobs.push_back({path, QPointer<QObject>(owner), &state, draft.id, automatic});
    }
    // Only the call that raises the flag starts a pump; while one runs, new jobs wait for it.
    if (!pumping_flag().exchange(true)) {
        pump();
    }
    return true;
}

bool auto_extract_enabled() {
    // False when GROBID is not installed, when its descriptor is missing, or when it declares no
    // "auto_analyze" setting. Otherwise that setting must read "true" and the service must be
    // enabled.
    const extensions::ExtensionRecord record = extensions::queries::record(extensions::grobid_id);
    if (!record.installed) {
        return false;
    }
    const extensions::ExtensionDescriptor* grobid = extensions::descriptor(extensions::grobid_id);
    if (grobid == nullptr) {
        return false;
    }
    for (const extensions::ExtensionSetting& setting : grobid->settings) {
        if (setting.key == "auto_analyze") {
            return record.setting(setting) == "true" &&
                   extensions::service::enabled(extensions::grobid_id);
        }
    }
    return false;
}

bool maybe_auto_extract(AddResourceState& state, QObject* owner, size_t index,
                        const std::filesystem::path& path) {
    // Paths that are not PDFs are never queued.
    if (!is_pdf_path(path) || !auto_extract_enabled()) {
        return false;
    }
    return enqueue_extraction(state, owner, index, path, true);
}

void set_extractor(Extractor extractor) {
    std::lock_guard lock(extractor_mutex());
    extractor_slot() = std::move(extractor);
}

// Returns a copy made under the lock. With nothing set, it runs the extension's `run_chain`.
Extractor extractor() {
    std::lock_guard lock(extractor_mutex());
    if (extractor_slot()) {
        return extractor_slot();
    }
    return [](const std::filesystem::path& pdf) { return extensions::extraction::run_chain(pdf); };
}

size_t waiting() {
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    return q.jobs.size();
}

bool pumping() {
    return pumping_flag().load();
}

} // namespace components::add_resource_dialog::extraction_queue
