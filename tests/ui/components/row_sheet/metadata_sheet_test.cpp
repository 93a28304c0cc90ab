// The Metadata sheet of a library row, over a real library: what it opens with, its change test
// and save, the form's order, creators, custom fields, DOI lookups against registries on
// 127.0.0.1, PDF extraction, and pictures of it.

#include "ui/components/row_sheet/metadata_sheet.h"

#include "../dialog_host.h"
#include "diagnostics/log.h"
#include "http_server.h"
#include "screenshots.h"
#include "state/extensions/commands.h"
#include "state/extensions/extensions.h"
#include "state/extensions/queries.h"
#include "state/library/queries.h"
#include "store_rows.h"
#include "ui/components/add_resource_dialog/extraction_queue.h"
#include "ui/components/date_field/date_field.h"
#include "ui/components/date_field/date_field_state.h"
#include "ui/components/delete_confirm_dialog.h"
#include "ui/components/labels.h"
#include "ui/components/row_sheet/side_sheet.h"
#include "waiting.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace components::row_sheet;
using components::resource_form::CreatorPart;
using doi_metadata::FetchedAuthor;
using doi_metadata::FetchedMetadata;
using state::extensions::extraction::Extraction;
using test_support::rows_of;
using namespace std::chrono_literals;

namespace {

namespace queries = state::library::queries;
namespace confirm_dialog = components::delete_confirm_dialog;

// A resource as another writer left it; `metadata` and `published` are stored as given.
struct Stored {
    // The defaults give each test one paper "r1" titled "A Study of Things", which the
    // stored-details checks compare against.
    std::string id = "r1";
    std::string kind = "paper";
    std::string title = "A Study of Things";
    // Left unset, this and `published` are stored as NULL, and stored_details then reads them back
    // as "-", as the expectations below show.
    std::optional<std::string> metadata;
    std::optional<std::string> published;
    std::vector<std::string> authors;
    // When set, a files row "file-" + id points at this path; the sheet's extract row depends on
    // it.
    std::optional<std::string> file;
};

// Writes the row through SQL rather than through a save, so padded titles, impossible dates and
// metadata that is not an object of strings reach the sheet as given. It then returns the summary
// that list_papers builds for that id, which is what the sheet is opened with.
domain::PaperSummary store(const Stored& r) {
    {
        // The lock is held only for this block and is released before the folder query and the
        // later db::lock() call below.
        auto conn = db::lock();
        conn->execute("INSERT INTO resources (id, title, kind, added_at, position, source, "
                      "metadata, published_at) VALUES (?1, ?2, ?3, 0, 0, 'local', ?4, ?5)",
                      r.id, r.title, r.kind, r.metadata, r.published);
        // Each author's position is its vector index, so creators come back in the order given.
        for (size_t i = 0; i < r.authors.size(); ++i) {
            conn->execute("INSERT INTO resource_authors (resource_id, position, name) "
                          "VALUES (?1, ?2, ?3)",
                          r.id, i, r.authors[i]);
        }
        if (r.file) {
            conn->execute("INSERT INTO files (id, resource_id, path, added_at) "
                          "VALUES (?1, ?2, ?3, 0)",
                          "file-" + r.id, r.id, *r.file);
        }
    }
    // Files the row in the default folder. A missing folder fails the test but still inserts with
    // an empty folder id.
    const auto folder = queries::default_folder_id();
    EXPECT_TRUE(folder);
    db::lock()->execute("INSERT INTO resource_folders (resource_id, folder_id, position) "
                        "VALUES (?1, ?2, 0)",
                        r.id, folder.value_or(""));
    // Scans the whole library for the id, so tests that store several rows give each one its own
    // .id.
    for (const domain::PaperSummary& row : queries::list_papers(std::nullopt)) {
        if (std::string_view(row.id) == r.id) {
            return row;
        }
    }
    // An empty summary keeps the test running, so the expectations after it still report.
    ADD_FAILURE() << "no row " << r.id;
    return {};
}

// One string per row, columns joined by '|' with NULL shown as "-", as the expectations show.
std::vector<std::string> stored_details(const std::string& id) {
    return rows_of("SELECT title, published_at, metadata FROM resources WHERE id = ?1", id);
}

std::vector<std::string> stored_authors(const std::string& id) {
    return rows_of("SELECT name FROM resource_authors WHERE resource_id = ?1 ORDER BY position",
                   id);
}

// Index of the editable input with this key, for set_text and choose. When the key is absent it
// fails the test and returns fields.size(), one past the end.
size_t input_of(const MetadataSheetState& state, std::string_view key) {
    for (size_t i = 0; i < state.fields.size(); ++i) {
        if (state.fields[i].key == key) {
            return i;
        }
    }
    ADD_FAILURE() << "no field " << key;
    return state.fields.size();
}

std::string text_of(const MetadataSheetState& state, std::string_view key) {
    const auto* input = state.input_for(key);
    return input == nullptr ? std::string("<none>") : input->value();
}

// Changes the installed flag in GROBID's stored extension record. A state reads it when it is
// built, so call this before open_for or before opening a sheet.
void install_grobid(bool installed) {
    auto record = state::extensions::queries::record(state::extensions::grobid_id);
    record.installed = installed;
    state::extensions::commands::save_record(state::extensions::grobid_id, record);
}

FetchedMetadata record_of(std::string title, std::vector<FetchedAuthor> authors) {
    FetchedMetadata record;
    record.title = std::move(title);
    record.authors = std::move(authors);
    return record;
}

// The sheet's state over a real library ----------------------------------------------------------

class MetadataState : public test_support::LibraryTest {};

TEST_F(MetadataState, OpensWithTheRowsFieldsCreatorsAndHiddenKeys) {
    // Two paper fields, two keys no paper field has, and a "title" key that clashes with the row's
    // own title field.
    const auto row = store({.metadata = R"({"DOI":"10.1000/x","publicationTitle":"Journal",
                                           "zeta":"z","Alpha":"a","title":"ignored"})",
                            .published = "2024-03-05",
                            .authors = {"Hopper, Grace", "Plato", "Curie,Marie", "  "},
                            .file = "/store/paper.PDF"});
    const MetadataSheetState state(row, false);
    EXPECT_EQ(state.kind, "paper");
    // The paper schema lists 40 entries, but the state builds only 39 inputs from them.
    EXPECT_EQ(state.schema.size(), 40u);
    EXPECT_EQ(state.fields.size(), 39u);
    EXPECT_EQ(text_of(state, "title"), "A Study of Things");
    EXPECT_EQ(text_of(state, "DOI"), "10.1000/x");
    EXPECT_EQ(text_of(state, "publicationTitle"), "Journal");
    // "2024-03-05" from published_at becomes the date picker's value.
    EXPECT_EQ(state.date, (domain::Date{2024, 3, 5}));
    // Keys no paper field has ride along, in byte order; "title" is a paper field, so the
    // stored key of that name is not one of them.
    ASSERT_EQ(state.custom_rows.size(), 2u);
    // In byte order capitals come before lower case, so "Alpha" precedes "zeta".
    EXPECT_EQ(state.custom_rows[0].name, "Alpha");
    EXPECT_EQ(state.custom_rows[1].name, "zeta");
    // Creators in stored order, split at the first comma; a blank author text gives none.
    std::vector<std::string> names;
    for (const auto& entry : state.creators) {
        ASSERT_TRUE(entry.saved);
        names.push_back(entry.saved->display_name());
    }
    // The blank fourth author is dropped, and "Curie,Marie" is split at the comma and shown with a
    // space after it.
    EXPECT_EQ(names, (std::vector<std::string>{"Hopper, Grace", "Plato", "Curie, Marie"}));
    EXPECT_FALSE(state.editing_creator);
    // A PDF in capitals is a PDF; GROBID is not installed.
    EXPECT_TRUE(state.has_pdf);
    // The file ends in ".PDF", so it counts as a PDF; GROBID's record says it is not installed.
    EXPECT_TRUE(state.pdf_without_grobid);
    EXPECT_FALSE(state.no_fields);
    // "Curie,Marie" comes back as "Curie, Marie", the blank author goes: both differ from what
    // is stored, so Save starts enabled.
    EXPECT_TRUE(state.has_changes());

    install_grobid(true);
    // open_for reads GROBID's record afresh, unlike the state built above before the install.
    EXPECT_FALSE(MetadataSheetState::open_for(row).pdf_without_grobid);
}

TEST_F(MetadataState, UnreadableStoredValuesOpenEmptyWithoutLosingWhatIsThere) {
    // Metadata that is not an object of strings reads as none; a date that does not exist
    // reads as no date.
    for (const char* metadata :
         {R"({"volume": 12, "DOI": "10.1/x"})", R"(["10.1/x"])", R"("just text")", "{not json"}) {
        // Each metadata text also serves as the row id, so the four rows stay distinct and a
        // failure names its input.
        const auto row =
            store({.id = metadata, .metadata = std::string(metadata), .published = "2024-02-30"});
        const MetadataSheetState state(row, false);
        EXPECT_EQ(text_of(state, "DOI"), "") << metadata;
        EXPECT_EQ(text_of(state, "title"), "A Study of Things") << metadata;
        EXPECT_TRUE(state.custom_rows.empty()) << metadata;
        EXPECT_FALSE(state.date) << metadata;
        // Values the sheet could not read are not counted as cleared, so Save starts disabled.
        EXPECT_FALSE(state.has_changes()) << metadata;
    }
}

TEST_F(MetadataState, TheChangeTestFollowsTheRules) {
    // A title with spaces around it and a padded volume value: a save would trim both.
    const auto row = store({.title = " Padded ",
                            .metadata = R"({"DOI":"10.1/x","extra":"kept","volume":" 7 "})",
                            .published = "2024-03-05",
                            .authors = {"Hopper, Grace"}});
    // The state compares against what a save would store, and trimming alone already differs here.
    MetadataSheetState state(row, false);
    // A stored title with spaces around it, and a padded stored value, differ from what a
    // save would store.
    EXPECT_TRUE(state.has_changes());

    // A second row, "r2", whose title, DOI, date and author are already in the form a save would
    // write, so it starts unchanged.
    const auto clean = store({.id = "r2",
                              .metadata = R"({"DOI":"10.1/x","hidden":"kept"})",
                              .published = "2024-03-05",
                              .authors = {"Hopper, Grace"}});
    MetadataSheetState s(clean, false);
    // The baseline every edit below is measured against.
    EXPECT_FALSE(s.has_changes());
    // One named change, the function that applies it, and whether has_changes() must then report a
    // difference.
    struct Edit {
        const char* what;
        std::function<void(MetadataSheetState&)> change;
        bool changed;
    };
    const Edit edits[] = {
        {"title typed and deleted",
         [](auto& m) {
             // Typing and then typing back compares equal: the test looks at values, not at the
             // history of edits.
             m.set_text(input_of(m, "title"), "A Study of ThingsX");
             m.set_text(input_of(m, "title"), "A Study of Things");
         },
         false},
        {"title padded", [](auto& m) { m.set_text(input_of(m, "title"), " A Study of Things "); },
         false},
        {"title changed", [](auto& m) { m.set_text(input_of(m, "title"), "Other"); }, true},
        {"DOI cleared", [](auto& m) { m.set_text(input_of(m, "DOI"), "  "); }, true},
        {"DOI padded", [](auto& m) { m.set_text(input_of(m, "DOI"), " 10.1/x\t"); }, false},
        {"date cleared", [](auto& m) { m.set_date(std::nullopt); }, true},
        {"same date",
         [](auto& m) {
             // Setting the stored date again is not a change.
             m.set_date(domain::Date{2024, 3, 5});
         },
         false},
        {"creator added, never confirmed",
         [](auto& m) {
             // An editor that is open but never confirmed does not count toward changes.
             m.add_creator();
             m.set_creator_text(CreatorPart::Last, "Lovelace");
         },
         false},
        {"creator confirmed",
         [](auto& m) {
             // Confirming moves the editor's text into the creator list, which now differs from
             // what is stored.
             m.add_creator();
             m.set_creator_text(CreatorPart::Last, "Lovelace");
             m.confirm_creator();
         },
         true},
        {"creator edited, not confirmed",
         [](auto& m) {
             // Edits inside an open editor on an existing creator count only once they are
             // confirmed.
             m.edit_creator(0);
             m.set_creator_text(CreatorPart::Last, "Other");
         },
         false},
        {"creator removed", [](auto& m) { m.remove_creator(0); }, true},
        {"hidden key edited", [](auto& m) { m.set_custom_value(0, "new"); }, true},
        {"blank custom row", [](auto& m) { m.add_custom_row(); }, false},
    };
    // Each edit starts from a fresh state over the clean row, so edits never stack.
    for (const Edit& e : edits) {
        MetadataSheetState m(clean, false);
        e.change(m);
        EXPECT_EQ(m.has_changes(), e.changed) << e.what;
    }
}

TEST_F(MetadataState, AStoredChoiceOutsideTheOptionsIsKept) {
    // "presentationType" is a choice of a presentation; "Lightning" is none of its options,
    // "keynote" differs from "Keynote" only in case.
    const auto row = store(
        {.kind = "presentation", .metadata = R"({"presentationType":"Lightning","place":"Oslo"})"});
    // The stored "Lightning" is not among the options of presentationType.
    MetadataSheetState state(row, false);
    const auto& choice = state.fields[input_of(state, "presentationType")];
    ASSERT_EQ(choice.kind, components::resource_form::FieldKind::Choice);
    EXPECT_EQ(choice.value(), "Lightning");
    // The unknown stored value is appended as the last option, so the choice can show it, and it
    // does not count as a change.
    EXPECT_EQ(choice.choices.items.back().value, "Lightning");
    EXPECT_FALSE(state.has_changes());
    // An unrelated edit keeps it.
    state.set_text(input_of(state, "place"), "Bergen");
    // edit() gives what a save would write; the untouched unknown choice is in its metadata.
    const auto edit = state.edit();
    EXPECT_NE(std::find(edit.metadata.begin(), edit.metadata.end(),
                        std::pair<std::string, std::string>{"presentationType", "Lightning"}),
              edit.metadata.end());
    // Choosing nothing drops it, as for any choice.
    state.choose(input_of(state, "presentationType"), std::nullopt);
    // After choose(nullopt) the snapshot's pairs no longer hold the key.
    EXPECT_EQ(meta_pairs_map(state.snapshot().pairs).count("presentationType"), 0u);
}

TEST_F(MetadataState, CustomRowsOfASchemaLessItem) {
    const auto row =
        store({.kind = "custom", .title = "Notes", .metadata = R"({"b":"2","B":"1","a":"0"})"});
    MetadataSheetState state(row, false);
    // A "custom" item has no schema fields, so all of its metadata becomes custom rows.
    EXPECT_TRUE(state.no_fields);
    ASSERT_EQ(state.custom_rows.size(), 3u);
    // Byte order puts "B" (0x42) before "a" and "b".
    EXPECT_EQ(state.custom_rows[0].name, "B"); // capitals sort first
    EXPECT_EQ(state.custom_rows[1].name, "a");
    EXPECT_EQ(state.custom_rows[2].name, "b");
    // Blank names are not saved, names are trimmed, and a later row of the same name wins at
    // the first one's place.
    state.set_custom_name(0, "  ");
    // The new row gets index 3, after "B", "a" and "b".
    state.add_custom_row();
    // " a " names the same key as row 1 once it is trimmed.
    state.set_custom_name(3, " a ");
    state.set_custom_value(3, " later ");
    const auto edit = state.edit();
    // The title comes from the row, since a schema-less item has no title input.
    EXPECT_EQ(edit.title, "Notes");
    // Row 0's name is blank, so its pair ("B","1") is left out; the others follow in row order
    // with duplicates kept and values untrimmed. meta_pairs_map then trims the values and lets the
    // later "a" win: {a: later, b: 2}.
    EXPECT_EQ(edit.metadata, (std::vector<std::pair<std::string, std::string>>{
                                 {"a", "0"}, {"b", "2"}, {"a", " later "}}));
    EXPECT_EQ(meta_pairs_map(edit.metadata),
              (std::map<std::string, std::string>{{"a", "later"}, {"b", "2"}}));
    // Removing a row outside the list does nothing.
    state.remove_custom_row(9);
    // Four rows remain: the blank-named row is still in the list even though it is not saved.
    EXPECT_EQ(state.custom_rows.size(), 4u);
}

TEST_F(MetadataState, TheFormsOrderAndTheAdvancedCount) {
    struct Case {
        const char* kind;
        size_t advanced;
    } cases[] = {{"paper", 31},   {"book", 24},       {"presentation", 9}, {"preprint", 15},
                 {"dataset", 13}, {"audio", 24},      {"video", 25},       {"website", 11},
                 {"custom", 0},   {"no-such-kind", 0}};
    for (const Case& c : cases) {
        MetadataSheetState state(store({.id = c.kind, .kind = c.kind}), false);
        EXPECT_EQ(state.advanced_count(), c.advanced) << c.kind;
        // The label is checked only where there are advanced fields to count.
        if (c.advanced > 0) {
            EXPECT_EQ(state.advanced_label(), "Advanced (" + std::to_string(c.advanced) + ")");
        }
    }

    // A paper with a file, so the extract row is part of the form.
    MetadataSheetState paper(store({.id = "p", .file = "/store/p.pdf"}), false);
    std::vector<std::string> order;
    for (const MetaItem& item : paper.form_items()) {
        switch (item.kind) {
        case MetaItemKind::Field:
            // A trailing "*" marks a field that spans the full width.
            order.push_back(std::string(paper.schema[item.field].key) + (item.wide ? "*" : ""));
            break;
        case MetaItemKind::ItemType:
            order.push_back("[type]");
            break;
        case MetaItemKind::Extract:
            order.push_back("[extract]");
            break;
        case MetaItemKind::Date:
            order.push_back("[date]");
            break;
        case MetaItemKind::CustomFields:
            order.push_back("[fields]");
            break;
        case MetaItemKind::Creators:
            order.push_back("[creators]");
            break;
        case MetaItemKind::AdvancedToggle:
            order.push_back("[advanced]");
            break;
        }
    }
    // The basic paper form: type, extract, then the fields, with the date after publicationTitle,
    // and creators and the toggle last.
    EXPECT_EQ(order,
              (std::vector<std::string>{"[type]", "[extract]", "DOI*", "title*", "abstractNote*",
                                        "publicationTitle", "[date]", "volume", "issue", "pages",
                                        "url*", "[creators]", "[advanced]"}));
    paper.toggle_advanced();
    // Once expanded, the label drops its count.
    EXPECT_EQ(paper.advanced_label(), "Advanced");
    // Expanding adds exactly the 31 advanced fields and nothing else.
    EXPECT_EQ(paper.form_items().size(), order.size() + 31);

    // A book's DOI is advanced, one column wide; a dataset has two identifiers on top; a
    // schema-less item has "Fields" and no date.
    MetadataSheetState book(store({.id = "b", .kind = "book"}), false);
    book.toggle_advanced();
    bool book_doi = false;
    for (const MetaItem& item : book.form_items()) {
        if (item.kind == MetaItemKind::Field && book.schema[item.field].key == "DOI") {
            // Keeps the width of the last DOI seen; a book form lists DOI once, so this records
            // whether it is one column wide.
            book_doi = !item.wide;
        }
    }
    EXPECT_TRUE(book_doi);
    MetadataSheetState dataset(store({.id = "d", .kind = "dataset"}), false);
    const auto items = dataset.form_items();
    // items[0] is the type row, so items 1 and 2 are the dataset's first two fields.
    EXPECT_EQ(dataset.schema[items[1].field].key, "identifier");
    EXPECT_EQ(dataset.schema[items[2].field].key, "DOI");
    MetadataSheetState custom(store({.id = "c", .kind = "custom"}), false);
    std::vector<MetaItemKind> kinds;
    for (const MetaItem& item : custom.form_items()) {
        kinds.push_back(item.kind);
    }
    // A schema-less form has only the type, the "Fields" block and the creators: no date and no
    // Advanced toggle.
    EXPECT_EQ(kinds, (std::vector<MetaItemKind>{MetaItemKind::ItemType, MetaItemKind::CustomFields,
                                                MetaItemKind::Creators}));
}

TEST_F(MetadataState, CreatorsAreEditedOneAtATime) {
    MetadataSheetState state(store({.authors = {"Hopper, Grace", "Plato", "Curie, Marie"}}), false);
    // Add, then Cancel: as before.
    state.add_creator();
    // Index 3 is the new, fourth entry appended after the three stored creators.
    EXPECT_EQ(state.editing_creator, 3u);
    // A second add while an editor is open leaves the count at four.
    state.add_creator(); // one editor at a time
    EXPECT_EQ(state.creators.size(), 4u);
    // Cancelling a creator that was never confirmed removes it again.
    state.cancel_creator();
    EXPECT_EQ(state.creators.size(), 3u);
    EXPECT_FALSE(state.editing_creator);
    // Spaces only cannot be confirmed.
    state.add_creator();
    state.set_creator_text(CreatorPart::First, "  ");
    state.set_creator_text(CreatorPart::Last, " \t");
    EXPECT_FALSE(state.can_confirm_creator());
    // confirm_creator does nothing while can_confirm_creator() is false, so the editor stays on
    // index 3.
    state.confirm_creator();
    EXPECT_EQ(state.editing_creator, 3u);
    state.set_creator_text(CreatorPart::Last, " Lovelace ");
    state.set_creator_text(CreatorPart::Institute, "Analytical Society");
    EXPECT_TRUE(state.can_confirm_creator());
    state.confirm_creator();
    // The display name is the trimmed last name alone; the institute is not part of it.
    EXPECT_EQ(state.snapshot().creator_names,
              (std::vector<std::string>{"Hopper, Grace", "Plato", "Curie, Marie", "Lovelace"}));
    // Cancel puts the confirmed texts back.
    state.edit_creator(0);
    state.set_creator_text(CreatorPart::Last, "Other");
    state.cancel_creator();
    // Cancel restores the last confirmed text, "Hopper" from "Hopper, Grace".
    EXPECT_EQ(state.creators[0].inputs.last, "Hopper");
    // Removing before the open editor moves it; removing the edited one closes it.
    state.edit_creator(2);
    state.remove_creator(0);
    // Removing Hopper shifts Curie from index 2 to 1, and the editor index follows it.
    EXPECT_EQ(state.editing_creator, 1u);
    state.remove_creator(1);
    // Removing Curie, the creator being edited, closes the editor.
    EXPECT_FALSE(state.editing_creator);
    // An index past the end is ignored.
    state.remove_creator(7);
    EXPECT_EQ(state.snapshot().creator_names, (std::vector<std::string>{"Plato", "Lovelace"}));
}

TEST_F(MetadataState, AFetchedRecordMergesIntoTheForm) {
    MetadataSheetState state(
        store({.kind = "book",
               .metadata = R"({"abstractNote":"typed","bookType":"x","series":"S"})",
               .published = "2020-01-01",
               .authors = {"Hopper, Grace"}}),
        false);
    // An open creator editor closes when a record is applied.
    state.add_creator(); // an open editor closes
    FetchedMetadata record = record_of(
        "Fetched",
        {{"Ada", "", "Lovelace", "Society"}, {"", "", "", "nobody"}, {"Alan", "M", "Turing", ""}});
    record.container = "Container";
    record.publisher = "Pub";
    // An empty ISBN in the record leaves the ISBN field empty.
    record.isbn = "";
    // The DOI passed here fills the DOI field.
    state.apply_fetched(record, std::string("10.1/book"));
    EXPECT_EQ(text_of(state, "title"), "Fetched");
    EXPECT_EQ(text_of(state, "abstractNote"), "typed"); // no abstract keeps the typed one
    EXPECT_EQ(text_of(state, "publisher"), "Pub");
    EXPECT_EQ(text_of(state, "DOI"), "10.1/book");
    EXPECT_EQ(text_of(state, "ISBN"), "");
    EXPECT_EQ(state.input_for("publicationTitle"), nullptr); // a book has none: ignored
    // Has no date: the record brings none, so the stored 2020-01-01 stays.
    EXPECT_EQ(state.date, (domain::Date{2020, 1, 1}));       // no date: kept
    EXPECT_FALSE(state.editing_creator);
    EXPECT_EQ(state.snapshot().creator_names,
              (std::vector<std::string>{"Lovelace, Ada", "Turing, Alan"}));
    // The institute is carried over to the saved creator; the record gives no email.
    EXPECT_EQ(state.creators[0].saved->institute, "Society");
    EXPECT_EQ(state.creators[0].saved->email, "");
    EXPECT_TRUE(state.custom_rows.size() == 0 || state.custom_rows.size() == 1);

    // A record without a title or authors blanks neither.
    FetchedMetadata bare = record_of("   ", {});
    bare.date = domain::Date{1999, 12, 31};
    state.apply_fetched(bare, std::nullopt);
    EXPECT_EQ(text_of(state, "title"), "Fetched");
    EXPECT_EQ(state.snapshot().creator_names.size(), 2u);
    // The record's date does replace the one in the form.
    EXPECT_EQ(state.date, (domain::Date{1999, 12, 31}));
    EXPECT_TRUE(state.has_changes());
}

// The sheet over a window ------------------------------------------------------------------------

class MetadataSheetTest : public test_support::DialogHost {
protected:
    void SetUp() override {
        DialogHost::SetUp();
        // Drains errors left from earlier tests, so later checks of take_pending_errors see only
        // this test's errors.
        diagnostics::take_pending_errors();
    }
    void TearDown() override {
        // Resets the extractor, so a fake installed by one test does not reach the next.
        components::add_resource_dialog::extraction_queue::set_extractor({});
        DialogHost::TearDown();
    }

    // Opens the side sheet with a callback that counts saves, checks its title and width, and
    // keeps its content.
    MetadataSheet* open(const domain::PaperSummary& row) {
        // Every open uses this callback, so saved_ counts saves across all sheets a test opens.
        SideSheet* sheet = open_metadata_sheet(window_.get(), row, [this] { ++saved_; });
        EXPECT_EQ(sheet->title()->text(), "Metadata");
        EXPECT_EQ(sheet->card_width(), 420);
        // sheet_ is a QPointer, so it turns null once the sheet is destroyed on close, which the
        // tests check.
        sheet_ = qobject_cast<MetadataSheet*>(sheet->content());
        settle();
        return sheet_;
    }
    template <class T>
    T* find(const char* name) const {
        return sheet_ ? sheet_->findChild<T*>(name) : nullptr;
    }
    QLineEdit* line(const char* name) const { return find<QLineEdit>(name); }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    // Replaces a field's text by typing over a selection. Empty text types nothing, so Delete is
    // needed to clear the selection.
    void type(const char* name, const QString& text) {
        QLineEdit* edit = line(name);
        ASSERT_NE(edit, nullptr) << name;
        edit->selectAll();
        QTest::keyClicks(edit, text);
        if (text.isEmpty()) {
            QTest::keyClick(edit, Qt::Key_Delete);
        }
        settle();
    }
    // Runs the UI thread until `done` holds (background halves finish on their own).
    bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        // Each poll runs settle() first, so results posted from worker threads reach the UI thread
        // before `done` is checked.
        return test_support::eventually(
            [&] {
                settle();
                return done();
            },
            limit);
    }
    // Null when the topmost dialog is of another kind or no dialog is open.
    confirm_dialog::ConfirmDialog* confirmation() const {
        return qobject_cast<confirm_dialog::ConfirmDialog*>(top());
    }

    QPointer<MetadataSheet> sheet_;
    int saved_ = 0;
};

TEST_F(MetadataSheetTest, SavingStoresTrimmedValuesAndCloses) {
    // The stored date is impossible, and "hidden" matches no paper field.
    const auto row = store({.metadata = R"({"DOI":"10.1/old","hidden":"kept","volume":"3"})",
                            .published = "2024-02-30",
                            .authors = {"Hopper, Grace"}});
    open(row);
    ASSERT_NE(sheet_, nullptr);
    QPushButton* save = sheet_->save_button();
    // Nothing differs from what is stored yet, so Save starts disabled.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(line("meta-field-DOI")->text(), "10.1/old");
    // Typed with spaces around it; the save stores it trimmed.
    type("meta-field-DOI", "  10.1/new ");
    // Clearing the volume removes its key from the stored metadata.
    type("meta-field-volume", "");
    EXPECT_TRUE(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    settle();
    // The untouched date keeps the text it could not show; the cleared volume goes; the key no
    // field shows survives.
    EXPECT_EQ(stored_details("r1"),
              std::vector<std::string>{
                  R"(A Study of Things|2024-02-30|{"DOI":"10.1/new","hidden":"kept"})"});
    // The author list is rewritten unchanged.
    EXPECT_EQ(stored_authors("r1"), std::vector<std::string>{"Hopper, Grace"});
    EXPECT_EQ(saved_, 1);
    // A successful save closes the sheet, which destroys it.
    EXPECT_EQ(sheet_, nullptr);
    EXPECT_EQ(open_count(), 0u);
}

TEST_F(MetadataSheetTest, APickedDateIsStoredAsYearMonthDayAndACreatorWithoutANameIsNot) {
    open(store({.authors = {"Hopper, Grace"}}));
    // Picks a date through the form's date state, as a calendar click would.
    sheet_->form()->date_state().calendar_picked(domain::Date{2024, 3, 5});
    // An editor confirmed programmatically with no name is refused; a named one goes in.
    sheet_->state().add_creator();
    settle();
    ASSERT_NE(button("meta-creators-save"), nullptr);
    // An empty editor cannot be confirmed, so its save button is disabled.
    EXPECT_FALSE(button("meta-creators-save")->isEnabled());
    type("meta-creator-first", "  ");
    EXPECT_FALSE(button("meta-creators-save")->isEnabled());
    type("meta-creator-last", "Lovelace");
    EXPECT_TRUE(button("meta-creators-save")->isEnabled());
    button("meta-creators-save")->click();
    settle();
    // card-1 is the second creator card, now showing Lovelace.
    EXPECT_NE(find<QWidget>("meta-creator-card-1"), nullptr);
    sheet_->save_button()->click();
    settle();
    // The row had no metadata keys and gains none, so the metadata column still reads "-".
    EXPECT_EQ(stored_details("r1"), std::vector<std::string>{"A Study of Things|2024-03-05|-"});
    EXPECT_EQ(stored_authors("r1"), (std::vector<std::string>{"Hopper, Grace", "Lovelace"}));
}

TEST_F(MetadataSheetTest, AFailedSaveKeepsTheSheetOpenWithWhatWasTyped) {
    open(store({.authors = {"Hopper, Grace"}}));
    type("meta-field-title", "Renamed");
    // The trigger aborts every UPDATE on resources, so the save fails inside the database.
    db::lock()->execute_batch("CREATE TRIGGER refuse BEFORE UPDATE ON resources "
                              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    sheet_->save_button()->click();
    settle();
    // The failure is reported through the diagnostics queue, not as a dialog.
    EXPECT_EQ(diagnostics::take_pending_errors(),
              std::vector<std::string>{"Couldn't save the paper details."});
    ASSERT_NE(sheet_, nullptr);
    EXPECT_EQ(saved_, 0);
    EXPECT_EQ(line("meta-field-title")->text(), "Renamed");
    // Save stays enabled, so the user can retry without typing again.
    EXPECT_TRUE(sheet_->save_button()->isEnabled());
    EXPECT_EQ(stored_details("r1"), std::vector<std::string>{"A Study of Things|-|-"});

    // With the trigger gone, the same typed text saves and the sheet closes.
    db::lock()->execute_batch("DROP TRIGGER refuse;");
    sheet_->save_button()->click();
    settle();
    EXPECT_EQ(sheet_, nullptr);
    EXPECT_EQ(saved_, 1);
    EXPECT_EQ(stored_details("r1"), std::vector<std::string>{"Renamed|-|-"});
}

TEST_F(MetadataSheetTest, TypingNeverRebuildsTheFormAndCustomRowsRenumber) {
    open(store({.kind = "custom", .metadata = R"({"a":"1","b":"2","c":"3"})"}));
    // Typing must not rebuild the form; the builds() counter stays the same.
    const uint64_t builds = sheet_->form()->builds();
    type("meta-custom-value-1", "two");
    EXPECT_EQ(sheet_->form()->builds(), builds);
    // Removes row 0 ("a"). "b", now holding the typed "two", becomes row 0, and "c" becomes row 1.
    find<QAbstractButton>("meta-custom-remove-0")->click();
    settle();
    EXPECT_EQ(line("meta-custom-name-0")->text(), "b");
    EXPECT_EQ(line("meta-custom-value-0")->text(), "two");
    EXPECT_EQ(line("meta-custom-name-1")->text(), "c");
    // Only two rows remain, so there is no remove button for index 2.
    EXPECT_EQ(find<QWidget>("meta-custom-remove-2"), nullptr);
    // The plus button adds row 2 and moves the focus to its name.
    button("meta-custom-plus")->click();
    settle();
    EXPECT_TRUE(line("meta-custom-name-2")->hasFocus());
    // A schema-less item shows no date and no Advanced toggle.
    EXPECT_EQ(find<QWidget>("meta-date"), nullptr);
    EXPECT_EQ(find<QWidget>("meta-advanced-toggle"), nullptr);
}

TEST_F(MetadataSheetTest, ExtractionWithoutGrobidOpensItsHelp) {
    open(store({.file = "/store/paper.pdf"}));
    QPushButton* extract = button("meta-extract");
    ASSERT_NE(extract, nullptr);
    // The tooltip explains why extraction cannot run yet.
    EXPECT_EQ(extract->toolTip(), "GROBID is not installed");
    extract->click();
    settle();
    ASSERT_NE(top(), nullptr);
    EXPECT_EQ(confirmation(), nullptr);
    EXPECT_NE(top(), sheet_->window()); // the help dialog, not a confirmation
    // Two open: the sheet itself and the help dialog above it.
    EXPECT_EQ(open_count(), 2u);
}

TEST_F(MetadataSheetTest, ExtractionFillsTheFormAfterAConfirmation) {
    install_grobid(true);
    // Atomic because the extractor runs on a pool thread while the test reads the count on the UI
    // thread.
    std::atomic<int> calls = 0;
    components::add_resource_dialog::extraction_queue::set_extractor(
        [&calls](const std::filesystem::path& pdf) -> util::Result<Extraction> {
            ++calls;
            // A file named broken.pdf makes the fake extractor fail, for the second sheet below.
            if (pdf.filename() == "broken.pdf") {
                return util::fail(std::string("The PDF file could not be read."));
            }
            // A header without a title or authors, with a DOI.
            Extraction found;
            // The record has no title or authors, so the form keeps its own title and creators.
            found.metadata = record_of("", {});
            found.metadata.abstract_text = "From the PDF";
            found.doi = "10.5555/pdf";
            return found;
        });
    open(store({.authors = {"Hopper, Grace"}, .file = "/store/paper.pdf"}));
    button("meta-extract")->click();
    settle();
    ASSERT_NE(confirmation(), nullptr);
    EXPECT_EQ(confirmation()->confirm_button()->text(), "Extract and replace");
    confirmation()->cancel();
    settle();
    // After a cancel the extractor is never called.
    EXPECT_EQ(calls, 0);

    button("meta-extract")->click();
    settle();
    confirmation()->confirm();
    // busy clears once the background result has been applied on the UI thread.
    ASSERT_TRUE(until([&] { return !sheet_->state().busy; }));
    EXPECT_EQ(calls, 1);
    // The extraction brought no title, so the stored one stays.
    EXPECT_EQ(line("meta-field-title")->text(), "A Study of Things");
    EXPECT_EQ(line("meta-field-DOI")->text(), "10.5555/pdf");
    EXPECT_EQ(find<QPlainTextEdit>("meta-field-abstractNote")->toPlainText(), "From the PDF");
    EXPECT_EQ(sheet_->state().snapshot().creator_names, std::vector<std::string>{"Hopper, Grace"});
    EXPECT_TRUE(sheet_->save_button()->isEnabled());
    // Closing without saving stores nothing.
    top()->reject();
    settle();
    EXPECT_EQ(stored_details("r1"), std::vector<std::string>{"A Study of Things|-|-"});

    // A second sheet on "r2", whose file makes the extractor fail.
    open(store({.id = "r2", .file = "/store/broken.pdf"}));
    button("meta-extract")->click();
    settle();
    confirmation()->confirm();
    ASSERT_TRUE(until([&] { return !sheet_->state().busy; }));
    // The failure's message shows in the same error line that DOI lookups use.
    ASSERT_NE(find<components::TextLine>("meta-doi-error"), nullptr);
    EXPECT_EQ(find<components::TextLine>("meta-doi-error")->text(),
              "The PDF file could not be read.");
}

// DOI lookups against registries on 127.0.0.1 ----------------------------------------------------

class MetadataLookup : public MetadataSheetTest {
protected:
    void SetUp() override {
        MetadataSheetTest::SetUp();
        // The handler answers on the server's own thread, holding the mutex.
        server.set_handler([this](const test_support::HttpRequest& request) {
            std::lock_guard lock(mutex);
            // A Crossref-shaped answer for the known DOI: a title, two authors, a container and
            // date-parts.
            if (request.path.starts_with("/crossref/works/10.1000/known")) {
                return test_support::HttpResponse::json(R"({"message":{
                    "title":["Registered Title"],
                    "author":[{"given":"Grace","family":"Hopper"},
                              {"given":"Ada","family":"Lovelace"}],
                    "container-title":["Computing"],
                    "published":{"date-parts":[[1952,6,1]]}}})");
            }
            // Hang mode never answers, so the lookup stays busy until its timeout or until the
            // server stops.
            if (request.path.starts_with("/crossref/works/10.1000/slow")) {
                test_support::HttpResponse slow = test_support::HttpResponse::json("{}");
                slow.mode = test_support::HttpResponse::Mode::Hang;
                return slow;
            }
            // A body that is not JSON at all.
            if (request.path.starts_with("/crossref/works/10.1000/garbage")) {
                return test_support::HttpResponse::text("<html>\x01\x02 not json");
            }
            // Any other path gets a 404.
            return test_support::HttpResponse::text("not found", 404);
        });
        doi_metadata::Registries where;
        // Every registry points at the local server. Only Crossref gets "/crossref"; the others
        // get "/other", which always returns 404, so only Crossref can know a DOI.
        for (std::string* url : {&where.arxiv, &where.crossref, &where.openalex,
                                 &where.semantic_scholar, &where.datacite, &where.unpaywall}) {
            *url = server.url(url == &where.crossref ? "/crossref" : "/other");
        }
        where.timeout = 1s;
        // Registries are set program-wide, so TearDown sets them back with an empty Registries.
        doi_metadata::set_registries(where);
    }
    void TearDown() override {
        // Stops the server before resetting the registries and tearing down the sheet.
        server.stop();
        doi_metadata::set_registries({});
        MetadataSheetTest::TearDown();
    }

    // Types `doi`, presses the fetch button and confirms when asked.
    void look_up(const QString& doi) {
        type("meta-field-DOI", doi);
        button("sheet-doi-fetch")->click();
        settle();
        // Confirms only if a confirmation appeared; a lookup the sheet refuses shows an error
        // instead.
        if (auto* asked = confirmation()) {
            EXPECT_EQ(asked->confirm_button()->text(), "Fetch and replace");
            asked->confirm();
            settle();
        }
    }
    QString error_text() const {
        auto* error = find<components::TextLine>("meta-doi-error");
        return error == nullptr ? QString() : error->text();
    }

    test_support::HttpServer server;
    std::mutex mutex;
};

TEST_F(MetadataLookup, TextThatIsNoDoiIsRefusedWithoutAskingAnyone) {
    open(store({}));
    // All refused: empty or blank text, prose, a prefix with no suffix, resolver text with no
    // scheme or with no suffix, a "Doi:" label with no suffix, and a prefix not starting with
    // "10.".
    for (const char* typed :
         {"", "   ", "not a doi", "10.1/", "doi.org/10.1000/known", "DOI.ORG/10.1000/known",
          "Doi: 10.1/", "HTTPS://DOI.ORG/10.1000", "11.1000/known"}) {
        type("meta-field-DOI", typed);
        button("sheet-doi-fetch")->click();
        settle();
        EXPECT_EQ(confirmation(), nullptr) << typed;
        EXPECT_EQ(error_text(), "This does not look like a DOI.") << typed;
    }
    // No refused text reached the server.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(MetadataLookup, AResolverAddressIsLookedUpAndTheFormFilled) {
    open(store({.authors = {"Someone, Else"}}));
    // A resolver address with spaces around it is reduced to the bare DOI.
    look_up("  https://doi.org/10.1000/known ");
    ASSERT_TRUE(until([&] { return !sheet_->state().busy; }));
    EXPECT_EQ(line("meta-field-DOI")->text(), "10.1000/known");
    EXPECT_EQ(line("meta-field-title")->text(), "Registered Title");
    EXPECT_EQ(line("meta-field-publicationTitle")->text(), "Computing");
    // Crossref's date-parts 1952, 6, 1 become the picked date.
    EXPECT_EQ(sheet_->form()->date_state().picked(), (domain::Date{1952, 6, 1}));
    EXPECT_NE(find<QWidget>("meta-creator-card-1"), nullptr);
    EXPECT_EQ(sheet_->state().snapshot().creator_names,
              (std::vector<std::string>{"Hopper, Grace", "Lovelace, Ada"}));
    EXPECT_EQ(error_text(), "");
    sheet_->save_button()->click();
    settle();
    // The metadata is stored with publicationTitle before DOI.
    EXPECT_EQ(stored_details("r1"),
              std::vector<std::string>{R"(Registered Title|1952-06-01|{"publicationTitle":)"
                                       R"("Computing","DOI":"10.1000/known"})"});
    EXPECT_EQ(stored_authors("r1"), (std::vector<std::string>{"Hopper, Grace", "Lovelace, Ada"}));
}

TEST_F(MetadataLookup, RegistriesThatKnowNothingOrAnswerGarbageOrHangSayWhy) {
    open(store({}));
    // Every registry answers 404, which reads as no registry knowing the DOI.
    look_up("10.1000/unknown");
    ASSERT_TRUE(until([&] { return !sheet_->state().busy; }));
    EXPECT_EQ(error_text(), "No registry knows this DOI.");
    // An answer that does not parse gets the same message and leaves the form untouched.
    look_up("10.1000/garbage");
    ASSERT_TRUE(until([&] { return !sheet_->state().busy; }));
    EXPECT_EQ(error_text(), "No registry knows this DOI.");
    EXPECT_EQ(line("meta-field-title")->text(), "A Study of Things");

    // With the server stopped, connections fail, which reads as unreachable; the 20-second limit
    // allows for every registry to fail.
    server.stop();
    look_up("10.1000/known");
    ASSERT_TRUE(until([&] { return !sheet_->state().busy; }, 20s));
    EXPECT_EQ(error_text(), "The registries were unreachable.");
    EXPECT_EQ(line("meta-field-title")->text(), "A Study of Things");
    // The row had no creators, and the failed lookup adds none.
    EXPECT_EQ(sheet_->state().snapshot().creator_names, std::vector<std::string>{});
}

TEST_F(MetadataLookup, ClosingTheSheetDuringALookupSavesNothing) {
    install_grobid(true);
    open(store({.file = "/store/paper.pdf"}));
    // The slow DOI hangs, so the sheet is still busy after the confirmation.
    look_up("10.1000/slow");
    ASSERT_TRUE(sheet_->state().busy);
    // Both sources wait: the fetch button turns, the extract row would too.
    EXPECT_NE(find<QWidget>("sheet-doi-fetch-spinner"), nullptr);
    EXPECT_FALSE(button("sheet-doi-fetch")->isEnabled());
    // A second lookup is refused while the first one runs.
    EXPECT_FALSE(sheet_->state().doi_click("10.1000/known"));
    EXPECT_NE(find<QWidget>("meta-extract-spinner"), nullptr);
    EXPECT_FALSE(button("meta-extract")->isEnabled());
    // Extraction is ignored while busy, so no confirmation opens.
    sheet_->extract(); // ignored while busy: no confirmation
    settle();
    EXPECT_EQ(confirmation(), nullptr);
    // Waits until the request has reached the server, so the close below happens during the
    // lookup.
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    // Closing destroys the sheet while its lookup is still running.
    top()->reject();
    settle();
    EXPECT_EQ(sheet_, nullptr);
    // The registries' answers end; the result finds no sheet.
    server.stop();
    // Waits for every pool thread to finish, so the late result is delivered after the sheet is
    // gone.
    ASSERT_TRUE(until([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 20s));
    settle();
    // The late result neither saved nor changed the row.
    EXPECT_EQ(saved_, 0);
    EXPECT_EQ(stored_details("r1"), std::vector<std::string>{"A Study of Things|-|-"});
    EXPECT_EQ(open_count(), 0u);
}

// Pictures -------------------------------------------------------------------------------------

// Scrolls the sheet's body so that `widget` shows, from its top.
void reveal(QWidget* widget) {
    // Walks up from the widget to the nearest scroll area, scrolls it, and stops.
    ASSERT_NE(widget, nullptr);
    for (QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            // The widget's offset inside the scrolled content; scrolling to 8 pixels above it
            // leaves a small margin at the top.
            const QPoint at = widget->mapTo(scroll->widget(), QPoint(0, 0));
            scroll->verticalScrollBar()->setValue(at.y() - 8);
            return;
        }
    }
}

TEST_F(MetadataSheetTest, Pictures) {
    const QSize sizes[] = {{900, 600}, {440, 420}};
    const auto paper = store({.metadata = R"({"DOI":"10.1000/xyz123","publicationTitle":
                                             "Journal of Things","volume":"12","issue":"3",
                                             "pages":"1-20","abstractNote":"A short abstract.",
                                             "language":"en","publisher":"Society Press"})",
                              .published = "2024-03-05",
                              .authors = {"Hopper, Grace", "Lovelace, Ada", "Turing, Alan"},
                              .file = "/store/paper.pdf"});
    for (const QSize size : sizes) {
        // Names the custom row per size, so each pass stores a distinct id.
        const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
        window_->resize(size);
        open(paper);
        const QImage picture = test_support::screenshot(*window_, size, "metadata-sheet-paper");
        EXPECT_EQ(picture.size(), size);
        // The sheet is white beside the dimmed window.
        EXPECT_GT(picture.pixelColor(size.width() - 200, size.height() / 2).lightness(), 200);
        EXPECT_LT(picture.pixelColor(8, size.height() / 2).lightness(), 200);

        reveal(find<QWidget>("meta-creators"));
        settle();
        test_support::screenshot(*window_, size, "metadata-sheet-creators");

        // Expands the advanced fields before scrolling to them for the picture.
        find<QAbstractButton>("meta-advanced-toggle")->click();
        settle();
        reveal(find<QWidget>("meta-advanced-toggle"));
        settle();
        test_support::screenshot(*window_, size, "metadata-sheet-advanced");
        top()->reject();
        settle();

        open(paper);
        // Opens the editor on the second creator, Lovelace, so the picture shows an editor in
        // place.
        sheet_->state().edit_creator(1);
        settle();
        reveal(find<QWidget>("meta-creators"));
        settle();
        test_support::screenshot(*window_, size, "metadata-sheet-creator-editor");
        top()->reject();
        settle();

        // A schema-less item, to picture its custom rows.
        open(store({.id = "custom-" + at,
                    .kind = "custom",
                    .title = "Field notes",
                    .metadata = R"({"Recorder":"Zoom H5","location":"Oslo"})"}));
        test_support::screenshot(*window_, size, "metadata-sheet-custom");
        top()->reject();
        settle();
    }
}

} // namespace
