/*
 * Writes fetched metadata into drafts and drives each dialog's DOI button. `apply_fetched` merges
 * a record into a draft's text inputs, stash, date and creators. It either overwrites (`Replace`)
 * or fills only the gaps (`EmptyOnly`). `DoiLookup::fetch` checks the typed DOI, then asks through
 * the `Confirm` callback. Only on agreement does `start` mark the draft as fetching and run the
 * lookup in the background. The answer is applied with `Replace` to the draft found again by id.
 * `confirm_over` builds that callback on a window's confirmation dialog.
 */
#include "ui/components/add_resource_dialog/fetch.h"

#include "diagnostics/tasks.h"
#include "doi_metadata/doi_metadata.h"
#include "ui/components/delete_confirm_dialog.h"
#include "util/text.h"

#include <utility>
#include <vector>

namespace components::add_resource_dialog {

namespace {

bool blank(std::string_view text) {
    return util::text::trim(text).empty();
}

} // namespace

void apply_fetched(AddResourceState& state, size_t index,
                   const doi_metadata::FetchedMetadata& metadata,
                   const std::optional<std::string>& doi, FillMode mode) {
    if (index >= state.drafts.size()) {
        return;
    }
    ResourceDraft& draft = state.drafts[index];
    const bool replace = mode == FillMode::Replace;
    for (const auto& [key, text] : resource_form::fetched_updates(metadata, doi)) {
        if (!replace && blank(text)) {
            // Never an empty value where nobody asked for one: not even the title.
            continue;
        }
        bool typed_here = false;
        for (FieldInput& input : draft.inputs) {
            // Choice inputs are never written by fetched text.
            if (input.key != key || input.kind == FieldKind::Choice) {
                continue;
            }
            // In `EmptyOnly`, an input that already holds text is kept and marks the key as typed
            // by the user.
            if (!replace && !blank(input.text)) {
                typed_here = true;
                continue;
            }
            input.text = text;
        }
        // `Replace` always writes the stash. `EmptyOnly` writes it only when no input held text
        // and the stash has nothing, or a blank, under the key. For example, with a fetched title
        // "X": a blank title input becomes "X" and so does an empty stash entry. If the input held
        // "Mine", both stay as they were.
        if (replace) {
            draft.stash[key] = text;
        } else if (!typed_here) {
            auto known = draft.stash.find(key);
            if (known == draft.stash.end() || blank(known->second)) {
                draft.stash[key] = text;
            }
        }
    }
    // Even in `Replace`, a record with no date leaves the draft's date in place.
    if (metadata.date && (replace || !draft.date)) {
        draft.date = metadata.date;
        draft.date_open = false;
    }
    // Creator editing, scroll and slide state are reset because they refer to the old list. In
    // `Replace`, an empty record empties the creators.
    if (replace || draft.creators.empty()) {
        draft.creators = resource_form::fetched_creators(metadata);
        draft.editing_creator.reset();
        draft.creator_offset = 0;
        draft.creator_slide.reset();
    }
    if (state.repaint) {
        state.repaint();
    }
}

Confirm confirm_over(QWidget* window) {
    // Guarded so that a window destroyed before the question is asked opens nothing.
    const QPointer<QWidget> over(window);
    return [over](const ConfirmCopy& copy, std::function<void()> confirmed) {
        if (!over) {
            return;
        }
        delete_confirm_dialog::open_confirm_dialog(
            over, copy.title, copy.body, copy.confirm_label, false, nullptr,
            [confirmed = std::move(confirmed)](QWidget*) { confirmed(); }, {});
    };
}

ConfirmCopy doi_confirm_copy() {
    return {"Fetch metadata from this DOI?",
            "This form's fields will be replaced with what the registries return for this DOI. "
            "Your current entries in the replaced fields will be lost.",
            "Fetch and replace"};
}

ConfirmCopy extract_confirm_copy() {
    return {"Extract metadata from the PDF?",
            "This form's fields will be replaced with what the PDF contains. Your current "
            "entries in the replaced fields will be lost.",
            "Extract and replace"};
}

DoiLookup::DoiLookup(AddResourceState& state, Confirm confirm, QObject* parent)
    : QObject(parent), state_(state), confirm_(std::move(confirm)) {}

void DoiLookup::fetch(size_t index) {
    if (index >= state_.drafts.size()) {
        return;
    }
    ResourceDraft& draft = state_.drafts[index];
    // A second press while a lookup runs for this draft does nothing.
    if (draft.doi_fetching) {
        return;
    }
    const FieldInput* input = draft.input_for("DOI");
    std::optional<std::string> doi =
        doi_metadata::normalize_doi(input == nullptr ? std::string_view() : input->text);
    // An invalid DOI sets the error without asking or fetching anything.
    if (!doi) {
        // Nothing that is not a DOI goes out to the registries.
        draft.doi_error = std::string(doi_metadata::message(doi_metadata::FetchError::InvalidDoi));
        if (state_.repaint) {
            state_.repaint();
        }
        return;
    }
    const QPointer<DoiLookup> self(this);
    // The draft is captured by id, not by index, because drafts can move while the question is
    // open. `self` guards against this lookup being destroyed first.
    confirm_(doi_confirm_copy(), [self, id = draft.id, doi = std::move(*doi)] {
        if (self) {
            self->start(id, doi);
        }
    });
}

void DoiLookup::start(uint64_t draft_id, const std::string& doi) {
    const std::optional<size_t> index = state_.index_of(draft_id);
    // Checked again because two confirmations could both be accepted before either lookup ends.
    if (!index || state_.drafts[*index].doi_fetching) {
        return;
    }
    ResourceDraft& draft = state_.drafts[*index];
    draft.doi_fetching = true;
    draft.doi_error.reset();
    if (state_.repaint) {
        state_.repaint();
    }
    // The completion uses this object as its context, so an answer for a dialog that is gone is
    // dropped. A draft removed in the meantime drops it too. The normalized DOI becomes the
    // draft's "DOI" field.
    diagnostics::spawn(
        "task.add_resource_dialog.3", this, [doi] { return doi_metadata::fetch(doi); },
        [draft_id,
         doi](DoiLookup* self,
              util::Result<doi_metadata::FetchedMetadata, doi_metadata::FetchError> answer) {
            AddResourceState& state = self->state_;
            const std::optional<size_t> at = state.index_of(draft_id);
            if (!at) {
                return;
            }
            state.drafts[*at].doi_fetching = false;
            if (!answer) {
                state.drafts[*at].doi_error = std::string(doi_metadata::message(answer.error()));
                if (state.repaint) {
                    state.repaint();
                }
                return;
            }
            apply_fetched(state, *at, *answer, doi, FillMode::Replace);
        });
}

} // namespace components::add_resource_dialog
