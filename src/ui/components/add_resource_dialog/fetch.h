#pragma once

#ifndef Q_MOC_RUN
#include "doi_metadata/mapping.h"
#include "ui/components/add_resource_dialog/state.h"
#endif

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

class QWidget;

// Metadata from elsewhere written into a draft: a DOI's record from the registries, or what
// GROBID read from the draft's PDF.
namespace components::add_resource_dialog {

enum class FillMode : uint8_t {
    // The user confirmed the replacement: every field the record has takes its value, the
    // title even when the record's is empty, and the creators are the record's.
    Replace,
    // Nobody asked: only fields still empty are filled, never with an empty text, and the
    // creators only when the draft has none.
    EmptyOnly,
};

// Writes the record into the draft at `index` (nothing when there is none): the text inputs
// of the record's keys, the stash under those keys (so a field the kind lacks shows up after
// a change of kind), the date, the creators. `doi` becomes the "DOI" field. Repaints.
void apply_fetched(AddResourceState& state, size_t index,
                   const doi_metadata::FetchedMetadata& metadata,
                   const std::optional<std::string>& doi, FillMode mode);

// The texts of a confirmation before something replaces what the user typed.
struct ConfirmCopy {
    QString title;
    QString body;
    QString confirm_label;
};
// Asks the user; `confirmed` runs only when they agree.
using Confirm = std::function<void(const ConfirmCopy& copy, std::function<void()> confirmed)>;
// The window's confirmation dialog.
Confirm confirm_over(QWidget* window);

ConfirmCopy doi_confirm_copy();
ConfirmCopy extract_confirm_copy();

// The DOI button of one dialog: checks the typed DOI, asks before replacing, looks it up on a
// background thread and writes the answer into the draft it was asked for, found by id. A
// lookup still running when the dialog goes is dropped with it.
class DoiLookup : public QObject {
    Q_OBJECT
public:
    DoiLookup(AddResourceState& state, Confirm confirm, QObject* parent);

    // The fetch button of the draft at `index`.
    void fetch(size_t index);

private:
    void start(uint64_t draft_id, const std::string& doi);

    AddResourceState& state_;
    Confirm confirm_;
};

} // namespace components::add_resource_dialog
