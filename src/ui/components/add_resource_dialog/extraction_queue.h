#pragma once

#include "state/extensions/extraction.h"
#include "ui/components/add_resource_dialog/state.h"
#include "util/result.h"

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

// GROBID reads one PDF at a time, so every extraction the add-resource dialogs ask for, from
// any dialog, waits in one queue of the process that a single pump works through in order.
// Results find their draft by its id; a dialog, a draft or a file that is gone by then
// leaves the result unused.
namespace components::add_resource_dialog::extraction_queue {

// One PDF waiting for GROBID, for one draft of one dialog. `owner` is the QObject whose life
// is the dialog's; `state` is only touched while it lives.
struct ExtractJob {
    std::filesystem::path path;
    QPointer<QObject> owner;
    AddResourceState* state = nullptr;
    uint64_t draft_id = 0;
    // Asked for by nobody (a new PDF): fills only what is still empty.
    bool automatic = false;
};

// Queues the PDF for the draft at `index` unless that draft is queued or running already;
// starts the pump when none runs. True when a job was queued.
bool enqueue_extraction(AddResourceState& state, QObject* owner, size_t index,
                        const std::filesystem::path& path, bool automatic);

// Whether a new PDF is to be read at once: GROBID installed, "Analyze new PDFs
// automatically" on and its service not switched off.
bool auto_extract_enabled();
// A new PDF of the draft at `index`: queued when `auto_extract_enabled`.
bool maybe_auto_extract(AddResourceState& state, QObject* owner, size_t index,
                        const std::filesystem::path& path);

// What reads a PDF (run on a background thread); by default GROBID's whole chain.
using Extractor = std::function<util::Result<state::extensions::extraction::Extraction>(
    const std::filesystem::path&)>;
void set_extractor(Extractor extractor);
// The extractor now in use; the metadata sheet reads its PDFs with it too.
Extractor extractor();

// For tests: jobs waiting, and whether a pump runs.
size_t waiting();
bool pumping();

} // namespace components::add_resource_dialog::extraction_queue
