// The add-resource dialog's rules without a window: drafts from files, the draft list, the
// form's values across changes of item type, dates, creators, custom fields, popups and the
// confirm button.

#include "ui/components/add_resource_dialog/form.h"
#include "ui/components/add_resource_dialog/state.h"

#include "library.h"
#include "manual_clock.h"
#include "state/library/commands.h"
#include "ui/components/resource_form.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace components::add_resource_dialog;
using components::resource_form::ChoiceDelegate;
using components::resource_form::CreatorData;
using std::chrono::milliseconds;
using std::filesystem::path;

namespace {

// Turns a millisecond count into a MonoTime, so the pager tests can pass explicit instants such as
// at(110) instead of reading a clock.
MonoTime at(int64_t ms) {
    return MonoTime(milliseconds(ms));
}

// A dialog state with its repaints counted and the PDFs offered for extraction noted.
struct Dialog {
    // Without a folder the state reports has_folder as false, and show_sync builds no import tab,
    // as the sync test expects.
    Dialog() : Dialog(std::nullopt) {}
    // The hooks and the repaint callback capture this, so a Dialog must stay where it was built;
    // the tests only create them in place. The constructor's callback counts how often the
    // on-added function handed out by take_on_added is run.
    explicit Dialog(std::optional<std::string> folder)
        : state(std::move(folder), [this] { ++added_calls; }) {
        // Counting repaints lets tests check that actions which change nothing, such as selecting
        // the selected row, do not repaint.
        state.repaint = [this] { ++repaints; };
        // Replaces automatic extraction with a log of (draft index, path) pairs, so the tests see
        // which files would be offered without running any extraction.
        state.hooks.maybe_auto_extract = [this](AddResourceState&, size_t index, const path& p) {
            offered.emplace_back(index, p);
        };
    }

    // Dereferences without a check, so callers must have a draft selected; with an empty list
    // selected_draft gives null, as the removal test shows.
    ResourceDraft& draft() { return *state.selected_draft(); }
    // The selected draft's input of `key`.
    FieldInput& input(std::string_view key) {
        // Searches the selected draft's inputs by key. The reference stays usable only until the
        // inputs are rebuilt, for example by a change of item type.
        for (FieldInput& in : draft().inputs) {
            if (in.key == key) {
                return in;
            }
        }
        // Throws instead of using FAIL(), because FAIL() returns void and cannot end a function
        // that returns a reference.
        throw std::runtime_error("no input " + std::string(key));
    }
    // Types through the state by position, since set_input_text takes the input's index rather
    // than its key, so the state's own handling of the change runs.
    void type(std::string_view key, std::string text) {
        const auto& inputs = draft().inputs;
        for (size_t i = 0; i < inputs.size(); ++i) {
            if (inputs[i].key == key) {
                state.set_input_text(i, std::move(text));
                return;
            }
        }
        // FAIL() records a fatal failure and returns from this void helper only; the calling test
        // goes on unless it checks for the failure.
        FAIL() << "no input " << key;
    }
    void choose(std::string_view kind) { state.choose_type(kind); }
    // Summarises the drafts' kinds in list order, with "-" for a draft that has none, so a whole
    // list compares in one expectation.
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& d : state.drafts) {
            out.push_back(d.kind.value_or("-"));
        }
        return out;
    }

    AddResourceState state;
    int repaints = 0;
    int added_calls = 0;
    // Each entry holds the draft's index at the time it was offered and the file's path.
    std::vector<std::pair<size_t, path>> offered;
};

} // namespace

// Drafts from files ----------------------------------------------------------------------------

TEST(AddResourceDrafts, AFileTakesTheKindItsExtensionGives) {
    // Each case pairs a path with the kind its draft should take, or none when the extension names
    // no kind.
    struct Case {
        const char* name;
        std::optional<std::string> kind;
    };
    // The extension is matched without regard to case (".PdF", ".CSV", ".FLAC"), and only the
    // final one counts, so "archive.pdf.zip" takes no kind and a ".pdf" on a folder name does not
    // reach the file "inner".
    const Case cases[] = {
        {"/a/A.pdf", "paper"},
        {"/a/notes.PdF", "paper"},
        {"/a/b.CSV", "dataset"},
        {"/a/sheet.xlsx", "dataset"},
        {"/a/c.mp3", "audio"},
        {"/a/c.FLAC", "audio"},
        {"/a/d.MOV", "video"},
        {"/a/clip.m2ts", "video"},
        {"/a/e.key", "presentation"},
        {"/a/deck.odp", "presentation"},
        {"/a/f.txt", std::nullopt},
        // The only point leads the name: no extension at all.
        {"/a/.pdf", std::nullopt},
        {"/a/archive.pdf.zip", std::nullopt},
        {"/a/a.", std::nullopt},
        {"/a/README", std::nullopt},
        {"/a/folder.pdf.d/inner", std::nullopt},
        // An extension that is no valid UTF-8 matches nothing; a valid one after an invalid
        // name still counts.
        {"/a/x.p\xff", std::nullopt},
        {"/a/caf\xe9.pdf", "paper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // build_file_draft works on a lone draft outside any dialog state.
        const ResourceDraft draft = build_file_draft(c.name);
        EXPECT_EQ(draft.kind, c.kind);
        EXPECT_EQ(draft.file, path(c.name));
        // Numbering is left to the state: a draft built here has id 0, while add_files numbers its
        // drafts from 1.
        EXPECT_EQ(draft.id, 0u);
        // A kind comes with its schema's inputs, all empty; none without one.
        if (c.kind) {
            EXPECT_FALSE(draft.inputs.empty());
            for (const FieldInput& in : draft.inputs) {
                EXPECT_EQ(in.value(), "");
            }
        } else {
            EXPECT_TRUE(draft.inputs.empty());
        }
    }
    // is_audio_path is also case-blind, and it does not accept an .mp4.
    EXPECT_TRUE(is_audio_path("x.WAV"));
    EXPECT_FALSE(is_audio_path("x.mp4"));
}

TEST(AddResourceDrafts, DroppedFilesBecomeDraftsInOrderAndOnlyPdfsAreOffered) {
    Dialog d;
    // Set by hand so the drop can be seen to clear it.
    d.state.drag_over = true;
    // Six files, one of each kind plus a .txt with none. The kinds come back in drop order.
    d.state.add_files(
        {"/in/A.pdf", "/in/b.CSV", "/in/c.mp3", "/in/d.MOV", "/in/e.key", "/in/f.txt"});
    EXPECT_EQ(d.kinds(), (std::vector<std::string>{"paper", "dataset", "audio", "video",
                                                   "presentation", "-"}));
    // The first dropped file is selected.
    EXPECT_EQ(d.state.selected, 0u);
    EXPECT_FALSE(d.state.drag_over);
    // Only the PDF is passed to maybe_auto_extract, with its index 0 in the list.
    EXPECT_EQ(d.offered, (std::vector<std::pair<size_t, path>>{{0, "/in/A.pdf"}}));
    // Numbered from 1 in the order they came.
    for (size_t i = 0; i < d.state.drafts.size(); ++i) {
        EXPECT_EQ(d.state.drafts[i].id, i + 1);
    }

    // Two more PDFs after the six: indices 6 and 7.
    d.offered.clear();
    // A later drop appends. With six drafts already listed, the new PDFs sit at indices 6 and 7,
    // and ".PDF" counts as a PDF too.
    d.state.add_files({"/in/g.pdf", "/in/h.PDF"});
    EXPECT_EQ(d.offered,
              (std::vector<std::pair<size_t, path>>{{6, "/in/g.pdf"}, {7, "/in/h.PDF"}}));
    // Adding to a non-empty list leaves the selection where it was.
    EXPECT_EQ(d.state.selected, 0u);
}

TEST(AddResourceDrafts, AnEmptyDropOrCancelledPanelChangesNothing) {
    Dialog d;
    // With nothing listed and no drag look to end, an empty drop neither adds a draft nor
    // repaints.
    d.state.add_files({});
    EXPECT_TRUE(d.state.drafts.empty());
    EXPECT_EQ(d.repaints, 0);
    // An empty drop still ends the drag look.
    d.state.set_drag_over(true);
    // Reset after set_drag_over, so only the repaints caused by the drop are counted: exactly one.
    d.repaints = 0;
    d.state.add_files({});
    EXPECT_FALSE(d.state.drag_over);
    EXPECT_EQ(d.repaints, 1);
    EXPECT_TRUE(d.state.drafts.empty());
}

TEST(AddResourceDrafts, AnUntouchedBlankDraftGivesWayToDroppedFiles) {
    Dialog d;
    // A file-less draft gets id 1 and is selected, like the first dropped file.
    d.state.add_without_file();
    ASSERT_EQ(d.state.drafts.size(), 1u);
    EXPECT_EQ(d.state.selected, 0u);
    EXPECT_EQ(d.state.drafts[0].id, 1u);
    // The blank draft stays in the list. Because it has no kind, the selection moves to the
    // dropped file at index 1, which is also the index offered for extraction.
    d.state.add_files({"/in/A.pdf"});
    ASSERT_EQ(d.state.drafts.size(), 2u);
    EXPECT_EQ(d.state.selected, 1u);
    EXPECT_EQ(d.offered, (std::vector<std::pair<size_t, path>>{{1, "/in/A.pdf"}}));

    // Once the blank draft has a kind it keeps the selection.
    Dialog typed;
    typed.state.add_without_file();
    // Choosing a kind is enough to count as touched, so the later drop no longer takes the
    // selection.
    typed.choose("book");
    typed.state.add_files({"/in/A.pdf"});
    EXPECT_EQ(typed.state.selected, 0u);
}

TEST(AddResourceDrafts, ReplacingAFileKeepsAKindOrTakesOneFromTheFile) {
    Dialog d;
    d.state.add_without_file();
    d.choose("book");
    d.type("title", "Kept");
    d.type("ISBN", "978");
    // inputs_generation is read before the file changes, so an unchanged value afterwards shows
    // the inputs were not rebuilt.
    const uint64_t generation = d.draft().inputs_generation;
    // The draft already has a kind, so the new file's extension does not change it, and the typed
    // values stay.
    d.state.replace_file_chosen(0, "/in/new.pdf");
    EXPECT_EQ(d.draft().kind, "book");
    EXPECT_EQ(d.draft().file, path("/in/new.pdf"));
    EXPECT_EQ(d.input("title").value(), "Kept");
    EXPECT_EQ(d.input("ISBN").value(), "978");
    EXPECT_EQ(d.draft().inputs_generation, generation);
    // Replacing the file with a PDF offers it for extraction under the draft's index.
    EXPECT_EQ(d.offered, (std::vector<std::pair<size_t, path>>{{0, "/in/new.pdf"}}));

    // A draft without a kind becomes a paper whose inputs come back from its stash.
    Dialog untyped;
    untyped.state.add_without_file();
    // Values written straight into the stash, keyed by field key, reappear as inputs once the PDF
    // gives the draft the kind paper.
    untyped.draft().stash["title"] = "From before";
    untyped.draft().stash["DOI"] = "10.1/x";
    untyped.state.set_draft_file(0, "/in/paper.PDF");
    EXPECT_EQ(untyped.draft().kind, "paper");
    EXPECT_EQ(untyped.input("title").value(), "From before");
    EXPECT_EQ(untyped.input("DOI").value(), "10.1/x");

    // A file that names no kind leaves the draft without one; an index past the list does
    // nothing.
    Dialog none;
    none.state.add_without_file();
    // The file is recorded even though its extension names no kind.
    none.state.set_draft_file(0, "/in/notes.txt");
    EXPECT_FALSE(none.draft().kind);
    EXPECT_EQ(none.draft().file, path("/in/notes.txt"));
    none.repaints = 0;
    // Index 5 is past the one-draft list, so nothing changes and nothing repaints.
    none.state.set_draft_file(5, "/in/a.pdf");
    EXPECT_EQ(none.repaints, 0);
}

// The draft list -------------------------------------------------------------------------------

TEST(AddResourceDraftList, RowsShowTheFileNameOrTheTitleOrUntitled) {
    Dialog d;
    // The last path, "/", has no file name, so its row falls back to the title rule and shows
    // "Untitled".
    d.state.add_files({"/some/folder/paper.pdf", "/x/caf\xe9.pdf", "/"});
    EXPECT_EQ(draft_label(d.state.drafts[0]).text, "paper.pdf");
    EXPECT_TRUE(draft_label(d.state.drafts[0]).from_file);
    // The name's invalid byte is replaced in the label, so the row still shows a readable name.
    EXPECT_EQ(draft_label(d.state.drafts[1]).text, "caf\xef\xbf\xbd.pdf");
    EXPECT_EQ(draft_label(d.state.drafts[2]).text, "Untitled");

    d.state.add_without_file();
    EXPECT_EQ(draft_label(d.draft()).text, "Untitled");
    EXPECT_FALSE(draft_label(d.draft()).from_file);
    d.choose("paper");
    // A title of spaces only counts as none. The title is trimmed, so "  On Drafts " shows as "On
    // Drafts".
    d.type("title", "   ");
    EXPECT_EQ(draft_label(d.draft()).text, "Untitled");
    d.type("title", "  On Drafts ");
    EXPECT_EQ(draft_label(d.draft()).text, "On Drafts");
    // A draft with a file keeps its name whatever its title.
    d.state.select(0);
    // Typing a title into the file draft does not change its row, whose label stays taken from the
    // file.
    d.type("title", "Another");
    EXPECT_EQ(draft_label(d.draft()).text, "paper.pdf");
}

TEST(AddResourceDraftList, RemovingKeepsTheIndexWithinTheList) {
    // Each case selects one of three drafts A, B and C and removes one. It then gives the expected
    // selection and the rows left, read from the first letter of each label.
    struct Case {
        size_t selected;
        size_t removed;
        size_t selected_after;
        const char* left;
    };
    // The last case removes index 7, past the list, so nothing goes and the selection stays.
    const Case cases[] = {
        {2, 0, 1, "BC"}, // C stays selected: index 2 is past the end, the last draft is C
        {0, 2, 0, "AB"}, // A stays selected
        {1, 0, 1, "BC"}, // the index stays: C, which followed B, is selected
        {1, 7, 1, "ABC"},
    };
    for (const Case& c : cases) {
        Dialog d;
        // Dropped one at a time, so the drafts are A, B and C in that order.
        for (const char* name : {"/A.pdf", "/B.pdf", "/C.pdf"}) {
            d.state.add_files({name});
        }
        d.state.select(c.selected);
        d.state.remove(c.removed);
        std::string left;
        for (const auto& draft : d.state.drafts) {
            left += draft_label(draft).text.substr(0, 1);
        }
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(d.state.selected, c.selected_after);
    }
    Dialog one;
    one.state.add_without_file();
    // Removing the only draft leaves selected at 0 with nothing under it, so selected_draft
    // returns null.
    one.state.remove(0);
    EXPECT_TRUE(one.state.drafts.empty());
    EXPECT_EQ(one.state.selected, 0u);
    EXPECT_EQ(one.state.selected_draft(), nullptr);
    // Selecting what is already selected, or nothing, does not repaint.
    one.state.add_without_file();
    one.repaints = 0;
    one.state.select(0);
    // Index 3 is past the one-draft list.
    one.state.select(3);
    EXPECT_EQ(one.repaints, 0);
}

// Footer and tabs ------------------------------------------------------------------------------

TEST(AddResourceFooter, TheConfirmButtonWantsDraftsThatAllHaveAType) {
    Dialog d;
    // With no drafts the button is labelled but disabled.
    EXPECT_EQ(d.state.confirm_label(), "Add resources");
    EXPECT_FALSE(d.state.confirm_enabled());
    EXPECT_EQ(d.state.footer_hint(), "Drag files anywhere here, or");
    d.state.add_without_file();
    EXPECT_FALSE(d.state.confirm_enabled());
    EXPECT_EQ(d.state.footer_hint(), "Drag files anywhere here, or");
    // Any kind, even custom, is enough to enable the button for this single draft.
    d.choose("custom");
    EXPECT_TRUE(d.state.confirm_enabled());
    // The .txt draft has no kind, and one kindless draft disables the button for all. The hint now
    // reads "more" once a file is listed.
    d.state.add_files({"/in/notes.txt"});
    EXPECT_FALSE(d.state.confirm_enabled());
    EXPECT_EQ(d.state.footer_hint(), "Drag more files anywhere here, or");
    d.state.select(1);
    // With both drafts typed the button is enabled again, although no field has been filled.
    d.choose("paper");
    // Every title empty: still enabled.
    EXPECT_TRUE(d.state.confirm_enabled());

    // Without a commit the button does nothing and the callback waits.
    EXPECT_FALSE(d.state.confirm(false));
    // The commit hook returns true after counting, so confirm reports success and runs the hook
    // once.
    int committed = 0;
    d.state.hooks.commit = [&](AddResourceState&) { return ++committed > 0; };
    EXPECT_TRUE(d.state.confirm(false));
    EXPECT_EQ(committed, 1);
    // take_on_added hands over the constructor's callback. Running it counts one added call, and a
    // second take returns an empty function.
    auto on_added = d.state.take_on_added();
    ASSERT_TRUE(on_added);
    on_added();
    EXPECT_EQ(d.added_calls, 1);
    EXPECT_FALSE(d.state.take_on_added());
}

TEST(AddResourceFooter, ThePopupTriggerIgnoresTheClickThatFollowsItsOwnClose) {
    // The closed_at checks compare against util::clock::mono_now, which the test expects to follow
    // this clock's advance calls.
    test_support::ManualClock clock;
    Dialog d;
    d.state.click_target_button();
    EXPECT_TRUE(d.state.target_menu_open);
    // The press on the button closes the menu; its click 120 ms later is swallowed.
    d.state.target_menu_press_outside();
    // The press closes the menu and stamps target_menu_closed_at. The click that ends the same
    // press, 120 ms on, falls inside the ignore window and is dropped.
    clock.advance(milliseconds(120));
    d.state.click_target_button();
    EXPECT_FALSE(d.state.target_menu_open);
    // The ignored click also clears the stamp, so only one click is swallowed: the next one, 10 ms
    // later, opens the menu.
    EXPECT_FALSE(d.state.target_menu_closed_at);
    clock.advance(milliseconds(10));
    d.state.click_target_button();
    EXPECT_TRUE(d.state.target_menu_open);
    // Held past 300 ms: closed at the press, open again at the release.
    d.state.target_menu_press_outside();
    // At 300 ms the click falls outside the ignore window and reopens the menu. The window
    // therefore ends after 120 ms and no later than 300 ms.
    clock.advance(milliseconds(300));
    d.state.click_target_button();
    EXPECT_TRUE(d.state.target_menu_open);
    // Its entry closes it and changes nothing else.
    d.state.choose_target_entry();
    EXPECT_FALSE(d.state.target_menu_open);
    EXPECT_EQ(d.state.target_menu_closed_at, util::clock::mono_now());
    // A press outside a closed menu records nothing.
    d.state.target_menu_closed_at.reset();
    d.state.target_menu_press_outside();
    EXPECT_FALSE(d.state.target_menu_closed_at);
}

// Runs the sync test on the library fixture that the folder commands below write to.
class AddResourceSync : public test_support::LibraryTest {};

TEST_F(AddResourceSync, TheSyncTabIsBuiltOnceAndItsButtonFollowsThePicks) {
    namespace commands = state::library::commands;
    const auto target = commands::add_folder("Target", "topic", std::nullopt);
    const auto source = commands::add_folder("Source", "topic", std::nullopt);
    const auto other = commands::add_folder("Other", "topic", std::nullopt);
    ASSERT_TRUE(target && source && other);
    // Links Source to Target, so the import state later starts with Source alone in synced.
    commands::reference_folder(source->id, target->id, {});

    Dialog all_folders;
    EXPECT_FALSE(all_folders.state.has_folder);
    // Without a folder, show_sync switches nothing and builds no import state.
    all_folders.state.show_sync();
    EXPECT_FALSE(all_folders.state.import_tab);
    EXPECT_FALSE(all_folders.state.import);

    // With Target as the folder, show_sync builds the import state, ends the drag look and turns
    // the button into "Import".
    Dialog d(target->id);
    EXPECT_TRUE(d.state.has_folder);
    d.state.drag_over = true;
    d.state.show_sync();
    ASSERT_TRUE(d.state.import);
    EXPECT_TRUE(d.state.import_tab);
    EXPECT_FALSE(d.state.drag_over);
    EXPECT_EQ(d.state.confirm_label(), "Import");
    EXPECT_EQ(d.state.import->synced, (std::set<std::string>{source->id}));
    // Other, not yet linked, starts expanded, while the already synced Source does not.
    EXPECT_TRUE(d.state.import->expanded.contains(other->id));
    EXPECT_FALSE(d.state.import->expanded.contains(source->id));
    // Nothing has changed from the starting links and nothing is picked, so the button stays off.
    EXPECT_FALSE(d.state.confirm_enabled());

    // Adding Other enables the button and removing it disables it again. A picked resource on its
    // own enables it too.
    d.state.import->synced.insert(other->id);
    EXPECT_TRUE(d.state.confirm_enabled());
    d.state.import->synced.erase(other->id);
    EXPECT_FALSE(d.state.confirm_enabled());
    d.state.import->picked.insert("some resource");
    EXPECT_TRUE(d.state.confirm_enabled());

    // Back and forth keeps the picks; the state is never built again.
    d.state.show_manual();
    EXPECT_FALSE(d.state.import_tab);
    EXPECT_EQ(d.state.confirm_label(), "Add resources");
    // Returning to sync finds the earlier pick, because show_sync does not build the state a
    // second time.
    d.state.show_sync();
    EXPECT_TRUE(d.state.import->picked.contains("some resource"));
}

// The form across changes of item type ---------------------------------------------------------

TEST(AddResourceForm, ValuesFollowTheirKeysAcrossTypes) {
    Dialog d;
    d.state.add_without_file();
    // Values are kept per field key, so a key that two kinds share carries its value across a
    // change of type.
    d.choose("paper");
    d.type("title", "Shared title");
    d.type("publicationTitle", "Journal");
    d.type("DOI", "10.1000/abc");
    d.choose("book");
    EXPECT_EQ(d.input("title").value(), "Shared title");
    // publicationTitle has no input in book, yet its value is kept and returns with paper.
    EXPECT_EQ(d.draft().input_for("publicationTitle"), nullptr);
    // Book keeps its DOI among the advanced fields.
    EXPECT_EQ(d.input("DOI").value(), "10.1000/abc");
    d.choose("paper");
    EXPECT_EQ(d.input("publicationTitle").value(), "Journal");

    // An emptied field empties the stash too.
    d.choose("book");
    // Clearing the title in book writes the empty value to the stash, so paper gets "" back rather
    // than "Shared title".
    d.type("title", "");
    d.choose("paper");
    EXPECT_EQ(d.input("title").value(), "");
}

TEST(AddResourceForm, ChoicesCarryOnlyToOptionsThatHoldThem) {
    Dialog d;
    d.state.add_without_file();
    d.choose("paper");
    // thesisType is looked up by key and must be a choice input for choose_option to apply.
    FieldInput& thesis = d.input("thesisType");
    ASSERT_EQ(thesis.kind, FieldKind::Choice);
    const auto& inputs = d.draft().inputs;
    // The input's position in the vector, derived from its address, is the index that
    // choose_option takes.
    const size_t thesis_at = static_cast<size_t>(&thesis - inputs.data());
    d.state.choose_option(thesis_at, 1);
    // Option 1 of thesisType is "PhD thesis".
    EXPECT_EQ(d.input("thesisType").value(), "PhD thesis");
    // An option past the list chooses nothing.
    d.state.choose_option(thesis_at, 9);
    EXPECT_EQ(d.input("thesisType").value(), "");
    // Chosen again and taken through book, which has no thesisType, and back: the value returns
    // because it still names one of the options.
    d.state.choose_option(thesis_at, 1);
    d.choose("book");
    d.choose("paper");
    EXPECT_EQ(d.input("thesisType").value(), "PhD thesis");

    // A dataset's format is text; book's is a choice without that value.
    d.choose("dataset");
    // Free text goes into dataset's format, which is a text field.
    d.type("format", "CSV files");
    d.choose("book");
    // In book the same key is a choice. "CSV files" matches no option, so nothing is selected.
    EXPECT_EQ(d.input("format").kind, FieldKind::Choice);
    EXPECT_EQ(d.input("format").value(), "");
    d.choose("dataset");
    // Back in dataset the text is gone too, so the trip through book's choice left an empty value
    // for format.
    EXPECT_EQ(d.input("format").value(), "");
    // A stashed value that differs from an option only in case selects nothing.
    d.draft().stash["format"] = "paperback";
    d.choose("book");
    EXPECT_EQ(d.input("format").value(), "");
}

TEST(AddResourceForm, ChoosingTheCurrentTypeKeepsTheInputsAndClosesTheMenu) {
    test_support::ManualClock clock;
    Dialog d;
    d.state.add_without_file();
    d.choose("paper");
    d.type("title", "T");
    const uint64_t generation = d.draft().inputs_generation;
    // Opens the type menu so that choosing a row can be seen to close it.
    d.state.click_type_button();
    ASSERT_TRUE(d.state.type_menu_open);
    // Choosing the type the draft already has closes the menu and stamps its close time. It does
    // not rebuild the inputs: the generation and the typed title both stay.
    d.state.choose_type("paper");
    EXPECT_FALSE(d.state.type_menu_open);
    EXPECT_EQ(d.state.type_menu_closed_at, util::clock::mono_now());
    EXPECT_EQ(d.draft().inputs_generation, generation);
    EXPECT_EQ(d.input("title").value(), "T");
    // The date, creators and file never change with the type.
    d.state.pick_date({2024, 3, 7});
    d.state.add_creator();
    d.state.set_creator_text(CreatorPart::Last, "Doe");
    d.state.save_creator();
    d.choose("video");
    EXPECT_EQ(date_value(d.draft()), "2024-03-07");
    EXPECT_EQ(d.draft().saved_creators(), 1u);
    // With no draft selected a row only closes the menu.
    Dialog empty;
    empty.state.type_menu_open = true;
    // choose_type with no drafts at all only closes the menu.
    empty.state.choose_type("paper");
    EXPECT_FALSE(empty.state.type_menu_open);
}

TEST(AddResourceForm, CustomRowsSurviveATripThroughAnotherType) {
    Dialog d;
    d.state.add_without_file();
    // custom has no schema inputs and starts with one blank row.
    d.choose("custom");
    ASSERT_EQ(d.draft().custom_rows.size(), 1u);
    EXPECT_TRUE(d.draft().inputs.empty());
    // Removing that row leaves none, so the three rows added next start at index 0.
    d.state.remove_custom_row(0);
    EXPECT_TRUE(d.draft().custom_rows.empty());
    d.state.add_custom_row();
    d.state.add_custom_row();
    d.state.add_custom_row();
    d.state.set_custom_name(0, "  Venue ");
    d.state.set_custom_value(0, " Lisbon ");
    // Row 1's name is only spaces, and the row is removed anyway, leaving Venue and Year.
    d.state.set_custom_name(1, "   ");
    d.state.set_custom_value(1, "lost");
    d.state.set_custom_name(2, "Year");
    d.state.set_custom_value(2, "2024");
    d.state.remove_custom_row(1);
    ASSERT_EQ(d.draft().custom_rows.size(), 2u);
    EXPECT_EQ(d.draft().custom_rows[1].name, "Year");
    // Blanks Year's name, so only Venue is left with a name worth keeping.
    d.state.set_custom_name(1, " ");

    // Leaving custom clears the rows. Returning restores only rows whose name is not blank after
    // trimming, and keeps their texts as typed, untrimmed.
    d.choose("paper");
    EXPECT_TRUE(d.draft().custom_rows.empty());
    d.choose("custom");
    ASSERT_EQ(d.draft().custom_rows.size(), 1u);
    EXPECT_EQ(d.draft().custom_rows[0].name, "  Venue ");
    EXPECT_EQ(d.draft().custom_rows[0].value, " Lisbon ");
}

TEST(AddResourceForm, TheDatePopupOpensClosesAndTakesAPick) {
    test_support::ManualClock clock;
    Dialog d;
    // With no draft selected the date button does nothing and does not repaint.
    d.state.click_date_button();
    EXPECT_EQ(d.repaints, 0);
    d.state.add_files({"/in/a.pdf", "/in/b.pdf"});
    // A new draft has no date.
    EXPECT_FALSE(date_value(d.draft()));
    d.state.click_date_button();
    EXPECT_TRUE(d.draft().date_open);
    d.state.pick_date({2024, 3, 7});
    EXPECT_FALSE(d.draft().date_open);
    // The picked date is stored as year-month-day on the selected draft only; the second draft has
    // none.
    EXPECT_EQ(date_value(d.draft()), "2024-03-07");
    EXPECT_EQ(date_value(d.state.drafts[1]), std::nullopt);

    // A press on the button closes it once; the press on another row closes it as well.
    d.state.click_date_button();
    // As with the target menu, a press outside records the close. The click 100 ms later is
    // swallowed, and one a further 400 ms on reopens the popup.
    d.state.date_press_outside();
    clock.advance(milliseconds(100));
    d.state.click_date_button();
    EXPECT_FALSE(d.draft().date_open);
    clock.advance(milliseconds(400));
    d.state.click_date_button();
    EXPECT_TRUE(d.draft().date_open);
    d.state.date_press_outside();
    // Selecting another draft leaves the popup closed on both the old draft and the new one.
    d.state.select(1);
    EXPECT_FALSE(d.state.drafts[0].date_open);
    EXPECT_FALSE(d.draft().date_open);
    // A file-less draft's popup closes on a pick too.
    d.state.add_without_file();
    d.state.click_date_button();
    d.state.pick_date({1999, 12, 31});
    EXPECT_FALSE(d.draft().date_open);
    EXPECT_EQ(date_value(d.draft()), "1999-12-31");
}

// Creators -------------------------------------------------------------------------------------

TEST(AddResourceCreators, OnlyANameWorthSavingIsSaved) {
    Dialog d;
    d.state.add_without_file();
    // add_creator opens a blank entry and sets editing_creator to its index, 0.
    d.state.add_creator();
    ASSERT_EQ(d.draft().editing_creator, 0u);
    EXPECT_FALSE(d.state.can_save_creator());
    d.state.set_creator_text(CreatorPart::First, " \t ");
    // A no-break space and tabs count as blank too, so neither part makes the name worth saving.
    d.state.set_creator_text(CreatorPart::Last, "\u00a0 ");
    EXPECT_FALSE(d.state.can_save_creator());
    // Saving a blank name does nothing: the entry stays open and no creator is counted as saved.
    d.state.save_creator();
    EXPECT_EQ(d.draft().editing_creator, 0u);
    EXPECT_EQ(d.draft().saved_creators(), 0u);
    // A second "Add creator" while one is edited adds nothing.
    d.state.add_creator();
    EXPECT_EQ(d.draft().creators.size(), 1u);
    // A last name alone is enough to save, and the display name is then just "Doe".
    d.state.set_creator_text(CreatorPart::Last, "Doe");
    EXPECT_TRUE(d.state.can_save_creator());
    d.state.save_creator();
    EXPECT_FALSE(d.draft().editing_creator);
    ASSERT_TRUE(d.draft().creators[0].saved);
    EXPECT_EQ(d.draft().creators[0].saved->display_name(), "Doe");

    // Cancelling a never-saved entry removes it; cancelling edits restores the saved texts.
    d.state.add_creator();
    // Cancelling the new, never-saved entry removes it, leaving the one saved creator.
    d.state.cancel_creator();
    EXPECT_EQ(d.draft().creators.size(), 1u);
    d.state.edit_creator(0);
    // While editing, only the inputs change; saved keeps its texts until the next save.
    d.state.set_creator_text(CreatorPart::Last, "Changed");
    EXPECT_EQ(d.draft().creators[0].saved->last, "Doe");
    d.state.cancel_creator();
    EXPECT_EQ(d.draft().creators[0].inputs.last, "Doe");
    EXPECT_FALSE(d.draft().editing_creator);
}

TEST(AddResourceCreators, ThePagerShowsThreeCardsAndSlidesBetweenThem) {
    Dialog d;
    d.state.add_without_file();
    // Adds and saves a creator with only a last name.
    const auto add = [&](const char* last) {
        d.state.add_creator();
        d.state.set_creator_text(CreatorPart::Last, last);
        d.state.save_creator();
    };
    for (const char* name : {"A", "B", "C"}) {
        add(name);
    }
    EXPECT_EQ(d.draft().creator_offset, 0u);
    // With four creators and three cards shown, the offset becomes 1, the largest offset that
    // keeps the last card in view.
    add("D");
    // The fourth save shows the last three at once, without a slide.
    EXPECT_EQ(d.draft().creator_offset, 1u);
    EXPECT_FALSE(d.draft().creator_slide);
    // Going back from offset 1 sets offset 0 at once and starts a slide at time 0, so the pager
    // reports the new offset right away.
    d.state.pager_previous(at(0));
    CreatorPager pager = d.state.creator_pager(at(0));
    EXPECT_EQ(pager.offset, 0u);
    EXPECT_FALSE(pager.can_go_back);
    EXPECT_TRUE(pager.can_go_on);
    // The slide eases out over 220 ms: halfway in time it has gone 7/8 of the way.
    EXPECT_DOUBLE_EQ(d.state.creator_pager(at(110)).position, 1.0 - 0.875);
    EXPECT_TRUE(d.state.creator_pager(at(110)).sliding);
    EXPECT_DOUBLE_EQ(d.state.creator_pager(at(220)).position, 0.0);
    EXPECT_FALSE(d.state.creator_pager(at(220)).sliding);
    // A click during a slide goes on from where the cards stand.
    d.state.pager_next(at(1000));
    d.state.pager_previous(at(1110));
    EXPECT_DOUBLE_EQ(d.draft().creator_slide->from, 0.875);

    add("E");
    // With five creators the offset is 5 - 3 = 2, the last page.
    EXPECT_EQ(d.draft().creator_offset, 2u);
    pager = d.state.creator_pager(at(5000));
    EXPECT_FALSE(pager.can_go_on);
    EXPECT_TRUE(pager.can_go_back);
    d.repaints = 0;
    // On the last page, next does nothing: the offset does not change and no slide starts.
    d.state.pager_next(at(5000));
    EXPECT_EQ(d.draft().creator_offset, 2u);
    EXPECT_FALSE(d.draft().creator_slide);

    // Removing on the last page pulls the offset back; without creators nothing is left.
    d.state.remove_creator(4);
    // The four creators left allow offsets up to 4 - 3 = 1, so the offset drops from 2 to 1.
    EXPECT_EQ(d.draft().creator_offset, 1u);
    for (int i = 0; i < 4; ++i) {
        d.state.remove_creator(0);
    }
    EXPECT_TRUE(d.draft().creators.empty());
    EXPECT_EQ(d.draft().creator_offset, 0u);

    // Under reduced motion the pager jumps.
    d.state.reduced_motion = true;
    for (const char* name : {"A", "B", "C", "D"}) {
        add(name);
    }
    d.state.pager_previous(at(0));
    EXPECT_FALSE(d.draft().creator_slide);
    EXPECT_DOUBLE_EQ(d.state.creator_pager(at(1)).position, 0.0);
}

TEST(AddResourceCreators, RemovingAnEarlierCreatorKeepsTheEditedOne) {
    Dialog d;
    d.state.add_without_file();
    for (const char* name : {"A", "B", "C"}) {
        d.state.add_creator();
        d.state.set_creator_text(CreatorPart::Last, name);
        d.state.save_creator();
    }
    // Opens the third card, C, for editing.
    d.state.edit_creator(2);
    // Another card cannot be taken up meanwhile; its remove button still works.
    d.state.edit_creator(1);
    // edit_creator on another card is ignored while one is open.
    EXPECT_EQ(d.draft().editing_creator, 2u);
    d.state.remove_creator(0);
    // Removing an earlier creator shifts the edited index down with its card, from 2 to 1, so it
    // still points at C.
    EXPECT_EQ(d.draft().editing_creator, 1u);
    EXPECT_EQ(d.draft().creators[1].saved->last, "C");
    d.state.remove_creator(1);
    // Removing the edited creator itself ends the editing.
    EXPECT_FALSE(d.draft().editing_creator);
}

// The form's layout ----------------------------------------------------------------------------

namespace {

// The form as "Item type, DOI*, Title*, ..." (* for a field across both columns).
std::string form_of(const ResourceDraft& draft) {
    namespace schema = domain::resource_schema;
    // The schema's fields for the draft's kind, or for "" when it has none. A field item's field
    // index points into this list and its input index into draft.inputs.
    const auto fields = schema::fields_for(draft.kind.value_or(""));
    std::string out;
    // form_items gives the form's rows in display order.
    for (const FormItem& item : form_items(draft)) {
        if (!out.empty()) {
            out += ", ";
        }
        switch (item.kind) {
        case FormItemKind::ItemType:
            out += "Item type";
            break;
        case FormItemKind::ExtractError:
            out += "error";
            break;
        case FormItemKind::Field:
            out += schema::field_label(fields[item.field].key);
            // Checks that an item's field index and input index name the same key, because the two
            // lists are indexed separately.
            EXPECT_EQ(draft.inputs[item.input].key, fields[item.field].key);
            break;
        case FormItemKind::Date:
            out += "Date";
            break;
        case FormItemKind::CustomFields:
            out += "Fields";
            break;
        case FormItemKind::Creators:
            out += "Creators";
            break;
        case FormItemKind::AdvancedToggle:
            // While the toggle is closed, its label carries the count of advanced fields, as
            // advanced_label gives it.
            out += advanced_label(draft);
            break;
        }
        // Only field items get the wide mark here.
        if (item.wide && item.kind == FormItemKind::Field) {
            out += "*";
        }
    }
    return out;
}

} // namespace

TEST(AddResourceFormLayout, EachTypeShowsItsFieldsInOrder) {
    struct Case {
        const char* kind;
        const char* form;
    };
    // "Advanced (N)" counts the kind's advanced fields: the open presentation form in the next
    // test lists nine fields after its toggle, matching "(9)".
    const Case cases[] = {
        {"paper", "Item type, DOI*, Title*, Abstract Note*, Publication Title, Date, Volume, "
                  "Issue, Pages, URL*, Creators, Advanced (31)"},
        {"dataset", "Item type, Identifier*, DOI*, Title*, Abstract Note*, Version Number, "
                    "Date, Repository, URL*, Creators, Advanced (13)"},
        {"presentation", "Item type, Title*, Abstract Note*, Presentation Type, Date, "
                         "Meeting Name, Place, URL*, Creators, Advanced (9)"},
        {"website", "Item type, Title*, Abstract Note*, Website Title, Website Type, Date, "
                    "URL*, Creators, Advanced (11)"},
        {"custom", "Item type, Fields, Creators"},
        {"unknown", "Item type, Creators"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Built by hand with the kind's inputs left empty, so each layout depends on the kind
        // alone.
        ResourceDraft draft = build_draft();
        draft.kind = c.kind;
        draft.inputs = build_field_inputs(domain::resource_schema::fields_for(c.kind), {});
        EXPECT_EQ(form_of(draft), c.form);
    }
    // Without a kind: the item type and the creators alone.
    EXPECT_EQ(form_of(build_draft()), "Item type, Creators");
    // No kind means no type label, and the description asks the user to choose one.
    EXPECT_EQ(type_label(build_draft()), std::nullopt);
    EXPECT_EQ(type_description(build_draft()),
              "Choose the type that best describes this resource.");
}

TEST(AddResourceFormLayout, AdvancedFieldsAndErrorsTakeTheirPlaces) {
    ResourceDraft draft = build_file_draft("/in/talk.key");
    // With advanced_open set, the toggle loses its count and the advanced fields follow it. The
    // extraction error sits right after the item type.
    draft.advanced_open = true;
    draft.extract_error = "GROBID stopped responding.";
    const std::string form = form_of(draft);
    EXPECT_EQ(form, "Item type, error, Title*, Abstract Note*, Presentation Type, Date, Meeting "
                    "Name, Place, URL*, Creators, Advanced, Series, Session Title, DOI, "
                    "Citation Key, Access Date, Short Title, Language, Rights, Extra");
    // A .key file gives the presentation kind, as in the extension cases.
    EXPECT_EQ(type_label(draft), "Presentation");
    EXPECT_EQ(type_description(draft), "A talk or poster given at a conference or meeting.");
}

TEST(AddResourceFormLayout, InputsStartEmptyWithTheirPlaceholders) {
    namespace schema = domain::resource_schema;
    std::map<std::string, std::string> placeholders;
    // Collects each paper field's placeholder by its key.
    for (const auto& field : schema::fields_for("paper")) {
        placeholders[std::string(field.key)] = placeholder_for(field);
    }
    // Some fields show a sample value; others, such as volume and publicationTitle, show their
    // label, and the choice field shows "Select".
    EXPECT_EQ(placeholders["DOI"], "10.1000/xyz123");
    EXPECT_EQ(placeholders["url"], "https://");
    EXPECT_EQ(placeholders["title"], "The principal title");
    EXPECT_EQ(placeholders["abstractNote"], "Short description of the work");
    EXPECT_EQ(placeholders["volume"], "Volume");
    EXPECT_EQ(placeholders["publicationTitle"], "Publication Title");
    EXPECT_EQ(placeholders["thesisType"], "Select");
}

// Form records -----------------------------------------------------------------------------------

TEST(ResourceFormRecords, CreatorsShowLastCommaFirst) {
    struct Case {
        CreatorData data;
        const char* shown;
    };
    const Case cases[] = {
        {{" Jane ", "Q", " Doe", "Uni", "j@d"}, "Doe, Jane"},
        {{"Jane", "", "", "", ""}, "Jane"},
        {{"", "Middle", "Doe", "", ""}, "Doe"},
        {{"", "M", "", "Institute", "e@x"}, "Unnamed creator"},
        {{"  ", "", "\t", "", ""}, "Unnamed creator"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.data.display_name(), c.shown);
    }
    // Duplicate options are kept, giving three items. match returns the first index for "A", is
    // case-sensitive, and finds nothing for the empty string.
    constexpr std::string_view options[] = {"A", "B", "A"};
    const ChoiceDelegate choices = ChoiceDelegate::from_options(options);
    ASSERT_EQ(choices.items.size(), 3u);
    EXPECT_EQ(choices.match("A"), 0u);
    EXPECT_EQ(choices.match("a"), std::nullopt);
    EXPECT_EQ(choices.match(""), std::nullopt);
    EXPECT_TRUE(ChoiceDelegate::from_options({}).items.empty());
}
