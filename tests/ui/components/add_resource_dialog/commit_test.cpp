// What the add-resource dialog hands on: drafts committed into a real library one after
// another, records from the registries and from GROBID written into drafts, the process-wide
// extraction queue, and the Sync tab's import.

#include "ui/components/add_resource_dialog/commit.h"
#include "ui/components/add_resource_dialog/extraction_queue.h"
#include "ui/components/add_resource_dialog/fetch.h"
#include "ui/components/add_resource_dialog/import.h"

#include "db/db.h"
#include "diagnostics/log.h"
#include "doi_metadata/doi_metadata.h"
#include "http_server.h"
#include "library.h"
#include "state/extensions/commands.h"
#include "state/library/commands.h"
#include "state/library/queries.h"
#include "state/notices.h"
#include "waiting.h"

#include <QCoreApplication>
#include <QObject>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

using namespace components::add_resource_dialog;
using doi_metadata::FetchedAuthor;
using doi_metadata::FetchedMetadata;
using state::extensions::extraction::Extraction;
using std::filesystem::path;
using namespace std::chrono_literals;

namespace {

namespace commands = state::library::commands;
namespace queries = state::library::queries;

// Runs the UI thread's queue until `done` holds (the background halves finish on their own).
bool settle_until(const std::function<bool()>& done) {
    // Each poll first drains the UI thread's pending events, so answers posted back from worker
    // threads are delivered before `done` is checked. Success or timeout is whatever
    // test_support::eventually reports.
    return test_support::eventually([&] {
        QCoreApplication::processEvents();
        return done();
    });
}

// A query that yields no integer gives -1, so it can never match an expected count of zero or
// more.
int64_t count(const std::string& sql) {
    return db::read()->query_int64(sql).value_or(-1);
}

// Fixture over a real library. It holds one AddResourceState with no target folder and a QObject
// that committers, lookups and extraction jobs are tied to. It also records every repaint together
// with the footer hint showing at that moment.
class DialogLogic : public test_support::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The hint is captured on each repaint, so later checks can find progress text such as
        // "Adding 2 of 4…" that was on screen only briefly.
        state.repaint = [this] {
            ++repaints;
            hints.push_back(state.footer_hint());
        };
    }

    path file(const std::string& name, const std::string& content = "bytes") {
        // Files go under the test home's incoming directory, whose parents are created first so
        // the stream can open. Writing the same name again overwrites its content.
        const path at = home() / "incoming" / name;
        std::filesystem::create_directories(at.parent_path());
        std::ofstream(at) << content;
        return at;
    }

    // The input of `key` in the draft at `index`.
    FieldInput& input(size_t index, std::string_view key) {
        // Returns a reference into the draft, so a test can both read and type into the field.
        for (FieldInput& in : state.drafts[index].inputs) {
            if (in.key == key) {
                return in;
            }
        }
        // A key the draft's kind has no input for throws, so a missing field fails the test
        // instead of passing quietly.
        throw std::runtime_error("no input " + std::string(key));
    }

    // Built with std::nullopt where the import test passes a target folder id; SetUp then replaces
    // the repaint hook.
    AddResourceState state{std::nullopt, [] {}};
    // A member, so it outlives every committer, lookup and queued job a test makes. The
    // closed-dialog test uses a separate owner that it destroys.
    QObject owner;
    int repaints = 0;
    std::vector<std::string> hints;
};

// A fixed record whose title alone varies: abstract, two authors (the first with an institute),
// container, volume "12" and date 2021-05-04. Tests can then tell fetched values from typed ones.
FetchedMetadata record_of(std::string title) {
    FetchedMetadata metadata;
    metadata.title = std::move(title);
    metadata.abstract_text = "What was found.";
    metadata.authors = {FetchedAuthor{"Ada", "", "Lovelace", "Analytical Society"},
                        FetchedAuthor{"Alan", "M.", "Turing", ""}};
    metadata.container = "Journal of Records";
    metadata.volume = "12";
    metadata.date = domain::Date{2021, 5, 4};
    return metadata;
}

} // namespace

// Snapshots -------------------------------------------------------------------------------------

TEST_F(DialogLogic, ASnapshotTakesTheFormAsTypedWithoutTitleAndDateInTheMetadata) {
    // A fileless draft. Choosing "paper" gives it that kind's inputs, among them title, volume and
    // DOI.
    state.add_without_file();
    state.choose_type("paper");
    input(0, "title").text = "  A Title ";
    input(0, "volume").text = "7";
    state.drafts[0].date = domain::Date{2024, 3, 7};
    // The first creator comes from build_creator_entry_from and so has a saved record; the second
    // has none. The expected names hold only "Doe, Jane", so unsaved creators are left out of the
    // snapshot.
    state.drafts[0].creators = {build_creator_entry_from({"Jane", "", "Doe", "", ""}),
                                CreatorEntry{std::nullopt, {"Never", "", "Saved", "", ""}}};
    const QueuedDraft queued = snapshot(state.drafts[0]);
    EXPECT_EQ(queued.title, "  A Title ") << "trimming is the store's";
    EXPECT_EQ(queued.kind, "paper");
    // The date is written zero-padded as year-month-day: {2024, 3, 7} becomes "2024-03-07".
    EXPECT_EQ(queued.date, "2024-03-07");
    EXPECT_EQ(queued.creator_names, std::vector<std::string>{"Doe, Jane"});
    bool has_doi = false;
    // Title and date travel in their own fields, so neither key may also appear among the metadata
    // pairs.
    for (const auto& [key, value] : queued.metadata) {
        EXPECT_NE(key, "title");
        EXPECT_NE(key, "date");
        if (key == "DOI") {
            has_doi = true;
            EXPECT_EQ(value, "") << "empty values are passed; the store leaves them out";
        }
    }
    EXPECT_TRUE(has_doi);

    state.add_without_file();
    state.choose_type("custom");
    // A blank key drops its row, and keys are trimmed (" Year " becomes "Year"). Of the three
    // rows, Venue and Year are kept, with their values unchanged.
    state.drafts[1].custom_rows = {{"Venue", "Lisbon"}, {"  ", "dropped"}, {" Year ", "2024"}};
    const QueuedDraft custom = snapshot(state.drafts[1]);
    EXPECT_EQ(custom.title, "");
    EXPECT_EQ(custom.metadata, (std::vector<std::pair<std::string, std::string>>{
                                   {"Venue", "Lisbon"}, {"Year", "2024"}}));
    // No date was set on this draft, so the snapshot carries none rather than an empty string.
    EXPECT_EQ(custom.date, std::nullopt);
}

// Committing ------------------------------------------------------------------------------------

TEST_F(DialogLogic, CommittingAddsEachDraftAndKeepsTheOnesThatFailedWithTheirReason) {
    // Four drafts: two files that stay, one file deleted after drafting, and a fileless book given
    // a 5000-character title.
    const path gone = file("gone.pdf");
    state.add_files({file("first.pdf", "one"), gone, file("third.csv", "a,b")});
    input(1, "title").text = "Typed before the file went";
    // The draft already exists and keeps its typed title, but the store can no longer copy its
    // file, so this is the one draft expected to fail.
    std::filesystem::remove(gone);
    state.add_without_file();
    state.choose_type("book");
    input(3, "title").text = std::string(5000, 'x');

    // The library hears of each resource as it lands, not once at the end.
    std::atomic<int> library_notices{0};
    // The subscription lasts while `watching` is in scope. The counter is atomic because notices
    // may arrive from the commit's background work as well as the UI thread.
    const util::Subscription watching = state::notices::observe([&](state::notices::Areas areas) {
        if (areas.contains(state::notices::Area::Library)) {
            ++library_notices;
        }
    });
    Committer committer(state, &owner);
    std::optional<bool> finished;
    committer.on_finished = [&](bool added) { finished = added; };
    // A second start() while one run is going returns false, and confirming stays disabled until
    // the run finishes.
    ASSERT_TRUE(committer.start());
    EXPECT_FALSE(committer.start()) << "one commit at a time";
    EXPECT_FALSE(state.confirm_enabled());
    ASSERT_TRUE(settle_until([&] { return finished.has_value(); }));

    EXPECT_TRUE(*finished);
    EXPECT_TRUE(state.added_any);
    EXPECT_FALSE(state.committing);
    // Drafts that were added leave the list; only the failed one remains, still pointing at the
    // deleted path.
    ASSERT_EQ(state.drafts.size(), 1u);
    EXPECT_EQ(state.drafts[0].file, gone);
    EXPECT_EQ(input(0, "title").text, "Typed before the file went") << "what was typed stays";
    ASSERT_TRUE(state.drafts[0].commit_error);
    EXPECT_NE(state.drafts[0].commit_error->find("Couldn't store the file"), std::string::npos)
        << *state.drafts[0].commit_error;
    // Three resources: both surviving files and the book, whose 5000-character title is stored
    // whole. Only two file rows exist, because the deleted file stored nothing.
    EXPECT_EQ(count("SELECT count(*) FROM resources"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM resources WHERE length(title) = 5000"), 1);
    // At least one Library notice per added resource, so three or more, rather than a single
    // notice at the end.
    EXPECT_GE(library_notices.load(), 3);
    EXPECT_EQ(count("SELECT count(*) FROM files"), 2);
    // The progress counted through all four, one at a time.
    for (const char* step : {"Adding 1 of 4\u2026", "Adding 2 of 4\u2026", "Adding 4 of 4\u2026"}) {
        // All four drafts are counted in the progress, including the failing second one, each with
        // its own step.
        EXPECT_NE(std::find(hints.begin(), hints.end(), step), hints.end()) << step;
    }

    // Pressed again, the draft fails again with its reason renewed; nothing more is added.
    finished.reset();
    // A new run over the single failed draft. finished reports false because nothing was added
    // this time.
    ASSERT_TRUE(committer.start());
    ASSERT_TRUE(settle_until([&] { return finished.has_value(); }));
    EXPECT_FALSE(*finished);
    EXPECT_TRUE(state.drafts[0].commit_error);
    EXPECT_EQ(count("SELECT count(*) FROM resources"), 3);
}

TEST_F(DialogLogic, AFolderOrAClashingNameIsHandledByTheStoreNotTheDialog) {
    // An existing directory is passed like a file; its draft is expected to fail in the store, not
    // to be refused by the dialog.
    const path folder = home() / "incoming" / "a-folder";
    std::filesystem::create_directories(folder);
    const path one = file("same.pdf", "first");
    const path other_dir = home() / "elsewhere";
    std::filesystem::create_directories(other_dir);
    std::ofstream(other_dir / "same.pdf") << "second";
    // Two different files share the name same.pdf. Both are stored, the second under a " (2)"
    // suffix, as the LIKE pattern below checks.
    state.add_files({folder, one, other_dir / "same.pdf"});
    state.choose_type("paper"); // the folder's draft has no kind until one is chosen

    Committer committer(state, &owner);
    bool done = false;
    committer.on_finished = [&](bool) { done = true; };
    ASSERT_TRUE(committer.start());
    ASSERT_TRUE(settle_until([&] { return done; }));
    ASSERT_EQ(state.drafts.size(), 1u);
    EXPECT_EQ(state.drafts[0].file, folder);
    EXPECT_TRUE(state.drafts[0].commit_error);
    EXPECT_EQ(count("SELECT count(*) FROM files"), 2);
    // Exactly one stored path ends in "same (2).pdf", so the clash was renamed, not overwritten or
    // refused.
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE path LIKE '%same (2).pdf'"), 1);
}

TEST_F(DialogLogic, AnUnwritableResourcesFolderFailsEveryFileDraftButNotTheFilelessOnes) {
    // A resources folder under a plain file can be made by nobody, whatever their rights.
    const path blocker = file("not-a-folder");
    // Points the resources root under a regular file, so its directory can never be created and
    // every file copy fails.
    db::lock()->execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES "
                        "('resources_root', ?1)",
                        (blocker / "store").string());
    state.add_files({file("paper.pdf")});
    state.add_without_file();
    state.choose_type("book");
    Committer committer(state, &owner);
    bool done = false;
    committer.on_finished = [&](bool) { done = true; };
    ASSERT_TRUE(committer.start());
    ASSERT_TRUE(settle_until([&] { return done; }));
    ASSERT_EQ(state.drafts.size(), 1u);
    // The paper file's draft is the one left; the fileless book still committed, giving the single
    // resource.
    EXPECT_EQ(state.drafts[0].kind, "paper");
    EXPECT_TRUE(state.drafts[0].commit_error);
    EXPECT_EQ(count("SELECT count(*) FROM resources"), 1);
}

// Records written into drafts -------------------------------------------------------------------

TEST_F(DialogLogic, AConfirmedRecordReplacesAndAnUnaskedOneFillsOnlyWhatIsEmpty) {
    // Two paper drafts with identical typed values, so Replace and EmptyOnly can be compared on
    // the same input.
    state.add_without_file();
    state.choose_type("paper");
    state.add_without_file();
    state.choose_type("paper");
    for (size_t i : {0u, 1u}) {
        input(i, "title").text = "Typed title";
        input(i, "volume").text = "3";
        state.drafts[i].creators = {build_creator_entry_from({"Own", "", "Author", "", ""})};
        state.drafts[i].date = domain::Date{2000, 1, 1};
    }
    const FetchedMetadata record = record_of("Found title");

    // Replace overwrites every field the record carries: title, volume, container, DOI, date and
    // the creator list.
    apply_fetched(state, 0, record, std::string("10.1000/xyz"), FillMode::Replace);
    EXPECT_EQ(input(0, "title").text, "Found title");
    EXPECT_EQ(input(0, "volume").text, "12");
    EXPECT_EQ(input(0, "publicationTitle").text, "Journal of Records");
    EXPECT_EQ(input(0, "DOI").text, "10.1000/xyz");
    EXPECT_EQ(state.drafts[0].date, (domain::Date{2021, 5, 4}));
    ASSERT_EQ(state.drafts[0].creators.size(), 2u);
    // Fetched authors become saved creators, and the institute is carried over from the record.
    EXPECT_EQ(state.drafts[0].creators[0].saved->institute, "Analytical Society");

    // EmptyOnly keeps the typed title, volume, date and creator. It fills only the empty
    // container, abstract and DOI.
    apply_fetched(state, 1, record, std::string("10.1000/xyz"), FillMode::EmptyOnly);
    EXPECT_EQ(input(1, "title").text, "Typed title");
    EXPECT_EQ(input(1, "volume").text, "3");
    EXPECT_EQ(input(1, "publicationTitle").text, "Journal of Records");
    EXPECT_EQ(input(1, "abstractNote").text, "What was found.");
    EXPECT_EQ(input(1, "DOI").text, "10.1000/xyz");
    EXPECT_EQ(state.drafts[1].date, (domain::Date{2000, 1, 1}));
    ASSERT_EQ(state.drafts[1].creators.size(), 1u);
    EXPECT_EQ(state.drafts[1].creators[0].saved->last, "Author");

    // An empty title: a confirmed replacement empties the field, an unasked fill never does.
    input(0, "title").text = "Kept?";
    input(1, "title").text = "";
    // A confirmed Replace with an empty title clears the field. An unasked fill given only
    // whitespace leaves the empty title empty and puts nothing non-empty in the stash.
    apply_fetched(state, 0, record_of(""), std::nullopt, FillMode::Replace);
    apply_fetched(state, 1, record_of(" "), std::nullopt, FillMode::EmptyOnly);
    EXPECT_EQ(input(0, "title").text, "");
    EXPECT_EQ(input(1, "title").text, "");
    EXPECT_EQ(state.drafts[1].stash.count("title") ? state.drafts[1].stash["title"] : "", "");

    // A value the kind has no field for waits in the stash for a kind that has.
    state.add_without_file();
    state.choose_type("book");
    // A book has no publicationTitle input, so the container waits in the stash. select(2) makes
    // draft 2 the one choose_type changes, and switching it to paper brings the value out.
    apply_fetched(state, 2, record, std::nullopt, FillMode::Replace);
    state.select(2);
    state.choose_type("paper");
    EXPECT_EQ(input(2, "publicationTitle").text, "Journal of Records");
    apply_fetched(state, 9, record, std::nullopt, FillMode::Replace); // no such draft: nothing
}

// DOI lookups -----------------------------------------------------------------------------------

class DoiLookups : public DialogLogic {
protected:
    void SetUp() override {
        DialogLogic::SetUp();
        // The handler runs on the server's thread, and the mutex serialises it. Only the Crossref
        // path for 10.1000/known returns a record; every other request gets a 404.
        server.set_handler([this](const test_support::HttpRequest& request) {
            std::lock_guard lock(mutex);
            if (request.path.starts_with("/crossref/works/10.1000/known")) {
                return test_support::HttpResponse::json(R"({"message":{
                    "title":["Registered Title"],
                    "author":[{"given":"Grace","family":"Hopper"}],
                    "container-title":["Computing"],
                    "published":{"date-parts":[[1952,6,1]]}}})");
            }
            return test_support::HttpResponse::text("not found", 404);
        });
        doi_metadata::Registries where;
        // Every registry points at the local server. Crossref gets its own prefix so the handler
        // can tell it apart, and all others share "/other", which always 404s.
        for (std::string* url : {&where.arxiv, &where.crossref, &where.openalex,
                                 &where.semantic_scholar, &where.datacite, &where.unpaywall}) {
            *url = server.url(url == &where.crossref ? "/crossref" : "/other");
        }
        where.timeout = 2s;
        // The registries are process-wide, so TearDown resets them to defaults after stopping the
        // server.
        doi_metadata::set_registries(where);
        state.add_without_file();
        state.choose_type("paper");
    }
    void TearDown() override {
        server.stop();
        doi_metadata::set_registries({});
        DialogLogic::TearDown();
    }

    // The confirm callback does not go ahead by itself. It records the button label and keeps the
    // continuation in `confirm`, so each test decides when, or whether, the fetch starts.
    DoiLookup lookup() {
        return DoiLookup(
            state,
            [this](const ConfirmCopy& copy, std::function<void()> yes) {
                asked.push_back(copy.confirm_label.toStdString());
                confirm = std::move(yes);
            },
            &owner);
    }

    test_support::HttpServer server;
    std::mutex mutex;
    std::vector<std::string> asked;
    std::function<void()> confirm;
};

TEST_F(DoiLookups, TextThatIsNoDoiIsRefusedWithoutAskingAnyone) {
    DoiLookup doi = lookup();
    // Empty, a bare prefix, a suffix-less "10.1/", a non-resolver URL and a "11." prefix are all
    // refused locally.
    for (const char* typed : {"", "   ", "10.1/", "doi:", "Doi: 10.1/",
                              "https://example.org/10.1000/known", "11.1000/known"}) {
        input(0, "DOI").text = typed;
        // Cleared before each fetch, so the check sees the error from this input, not one left by
        // the previous input.
        state.drafts[0].doi_error.reset();
        doi.fetch(0);
        EXPECT_EQ(state.drafts[0].doi_error, "This does not look like a DOI.") << typed;
    }
    EXPECT_TRUE(asked.empty());
    // No confirmation was asked and no request reached the server for any refused input.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(DoiLookups, AConfirmedLookupFillsItsDraftFoundById) {
    DoiLookup doi = lookup();
    // Surrounding spaces and the doi.org URL form are accepted. The DOI field ends up holding the
    // bare "10.1000/known".
    input(0, "DOI").text = " https://doi.org/10.1000/known ";
    input(0, "title").text = "Mine";
    doi.fetch(0);
    ASSERT_EQ(asked, std::vector<std::string>{"Fetch and replace"});
    EXPECT_EQ(input(0, "title").text, "Mine") << "nothing changes before the confirmation";
    // A draft joins in front of it meanwhile: the answer still finds its own.
    state.drafts.insert(state.drafts.begin(), build_draft());
    state.drafts[0].id = 99;
    confirm();
    // The fetching flag is set as soon as the confirmation runs, before any answer.
    EXPECT_TRUE(state.drafts[1].doi_fetching);
    ASSERT_TRUE(settle_until([&] { return !state.drafts[1].doi_fetching; }));
    EXPECT_EQ(input(1, "title").text, "Registered Title");
    EXPECT_EQ(input(1, "DOI").text, "10.1000/known");
    EXPECT_EQ(input(1, "publicationTitle").text, "Computing");
    EXPECT_EQ(state.drafts[1].creators.size(), 1u);
    EXPECT_FALSE(state.drafts[1].doi_error);
    // The inserted draft was never given a kind, so it has no inputs, and the answer left it that
    // way.
    EXPECT_TRUE(state.drafts[0].inputs.empty());
}

TEST_F(DoiLookups, FailuresSayWhyAndAnAnswerForARemovedDraftIsDropped) {
    DoiLookup doi = lookup();
    // As short as a DOI can be: it goes out, and nobody knows it.
    for (const char* typed : {"10.1/x", "DOI:10.1000/unknown", "http://dx.doi.org/10.1000/no",
                              "Doi:10.1000/unknown", "HTTPS://DX.DOI.ORG/10.1000/no"}) {
        // Every prefix form, in any letter case, is accepted and sent. None of these is the known
        // DOI, so every registry answers 404.
        input(0, "DOI").text = typed;
        doi.fetch(0);
        ASSERT_TRUE(confirm) << typed;
        // std::exchange clears `confirm` before calling it, so the assertion in the next round
        // proves that a fresh confirmation was asked.
        std::exchange(confirm, nullptr)();
        ASSERT_TRUE(settle_until([&] { return !state.drafts[0].doi_fetching; }));
        EXPECT_EQ(state.drafts[0].doi_error, "No registry knows this DOI.") << typed;
    }
    EXPECT_EQ(input(0, "title").text, "") << "a failed lookup changes no field";

    // With the server stopped the lookup cannot connect, which gives a different message from a
    // DOI nobody knows.
    server.stop();
    doi.fetch(0);
    confirm();
    EXPECT_FALSE(state.drafts[0].doi_error) << "a new lookup clears the last failure";
    ASSERT_TRUE(settle_until([&] { return !state.drafts[0].doi_fetching; }));
    EXPECT_EQ(state.drafts[0].doi_error, "The registries were unreachable.");

    input(0, "DOI").text = "10.1000/known";
    doi.fetch(0);
    confirm();
    // The draft is removed after confirming, while its lookup is in flight.
    state.remove(0);
    const int before = repaints;
    // The lookup ends and its answer reaches the UI thread's queue: it finds no draft.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(state.drafts.empty());
    EXPECT_EQ(repaints, before);
}

// The extraction queue --------------------------------------------------------------------------

class Extractions : public DialogLogic {
protected:
    void SetUp() override {
        DialogLogic::SetUp();
        // The fake extractor counts overlapping calls and sleeps 20 ms to widen any overlap. It
        // records file order, and returns an error, throws or returns a record by file stem.
        extraction_queue::set_extractor([this](const path& pdf) -> util::Result<Extraction> {
            const int now = ++running;
            // Lock-free maximum: compare_exchange_weak reloads `seen` when it fails, and may fail
            // spuriously, so it retries until `widest` is at least `now`.
            int seen = widest.load();
            while (now > seen && !widest.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(20ms);
            {
                std::lock_guard lock(mutex);
                order.push_back(pdf.filename().string());
            }
            --running;
            const std::string name = pdf.stem().string();
            if (name == "broken") {
                return util::fail(std::string("GROBID could not process the file (status 500)."));
            }
            if (name == "panics") {
                throw std::runtime_error("extractor fell over");
            }
            // "untitled" gets an empty title. Any other stem gives "Read from <stem>" with DOI
            // "10.1000/<stem>", e.g. a.pdf gives "Read from a" and "10.1000/a".
            return Extraction{record_of(name == "untitled" ? "" : "Read from " + name),
                              std::string("10.1000/" + name)};
        });
    }
    void TearDown() override {
        // Waits until the queue stops pumping before the extractor is reset, so no job is still
        // waiting when the next test installs its own.
        settle_until([] { return !extraction_queue::pumping(); });
        extraction_queue::set_extractor({});
        DialogLogic::TearDown();
    }

    // Idle means the queue has stopped and no draft of this state is still queued or extracting.
    bool idle() const {
        return !extraction_queue::pumping() &&
               std::none_of(state.drafts.begin(), state.drafts.end(),
                            [](const auto& d) { return d.extract_queued || d.extracting; });
    }

    std::atomic<int> running{0};
    std::atomic<int> widest{0};
    std::mutex mutex;
    std::vector<std::string> order;
};

TEST_F(Extractions, PdfsAreReadOneAtATimeInOrderAndEachResultReachesItsDraft) {
    // b.PDF checks that an upper-case extension is still read as a PDF.
    state.add_files(
        {file("a.pdf"), file("b.PDF"), file("broken.pdf"), file("panics.pdf"), file("d.pdf")});
    for (size_t i = 0; i < state.drafts.size(); ++i) {
        extraction_queue::enqueue_extraction(state, &owner, i, *state.drafts[i].file, false);
    }
    // The first job starts at once and the rest wait their turn, which the flags show before any
    // event is processed.
    EXPECT_TRUE(state.drafts[0].extracting);
    EXPECT_TRUE(state.drafts[1].extract_queued);
    EXPECT_FALSE(
        extraction_queue::enqueue_extraction(state, &owner, 1, *state.drafts[1].file, false))
        << "a draft is never queued twice";
    // A draft that goes while it waits: its job still runs, its result is dropped.
    state.remove(1);
    ASSERT_TRUE(settle_until([&] { return idle(); }));

    // A widest overlap of 1 proves the queue never ran two extractions at once.
    EXPECT_EQ(widest.load(), 1);
    // b.PDF still appears in the order: its draft was removed while it waited, but the job ran
    // anyway.
    EXPECT_EQ(order,
              (std::vector<std::string>{"a.pdf", "b.PDF", "broken.pdf", "panics.pdf", "d.pdf"}));
    EXPECT_EQ(input(0, "title").text, "Read from a");
    EXPECT_EQ(input(0, "DOI").text, "10.1000/a");
    EXPECT_EQ(state.drafts[1].extract_error, "GROBID could not process the file (status 500).");
    EXPECT_TRUE(state.drafts[2].extract_error) << "a failing extractor ends its job, not the queue";
    EXPECT_EQ(input(3, "title").text, "Read from d");

    // Queued again, the error goes as soon as the job is queued.
    extraction_queue::enqueue_extraction(state, &owner, 1, *state.drafts[1].file, false);
    // The old error is cleared at enqueue time, before the new job has produced anything.
    EXPECT_FALSE(state.drafts[1].extract_error);
    ASSERT_TRUE(settle_until([&] { return idle(); }));
}

TEST_F(Extractions, AnUnaskedExtractionFillsOnlyEmptyFieldsAndNeverAnEmptyTitle) {
    state.add_files({file("typed.pdf"), file("untitled.pdf")});
    input(0, "title").text = "My own title";
    input(0, "volume").text = "";
    // With true as the last argument, the result fills only empty fields. The typed title stays,
    // the empty volume takes "12", and the untitled PDF's empty title writes nothing.
    extraction_queue::enqueue_extraction(state, &owner, 0, *state.drafts[0].file, true);
    extraction_queue::enqueue_extraction(state, &owner, 1, *state.drafts[1].file, true);
    ASSERT_TRUE(settle_until([&] { return idle(); }));
    EXPECT_EQ(input(0, "title").text, "My own title");
    EXPECT_EQ(input(0, "volume").text, "12");
    EXPECT_EQ(input(1, "title").text, "");
    EXPECT_EQ(input(1, "publicationTitle").text, "Journal of Records");
}

TEST_F(Extractions, AResultForAReplacedFileOrAClosedDialogIsDropped) {
    state.add_files({file("old.pdf")});
    auto gone_owner = std::make_unique<QObject>();
    AddResourceState other(std::nullopt, [] {});
    other.add_files({file("other.pdf")});
    extraction_queue::enqueue_extraction(state, &owner, 0, *state.drafts[0].file, false);
    extraction_queue::enqueue_extraction(other, gone_owner.get(), 0, *other.drafts[0].file, false);
    // Replacing the file while old.pdf is in the queue means its result no longer belongs to this
    // draft. The result is dropped, but the extracting flag is still cleared.
    state.set_draft_file(0, file("new.pdf"));
    // Destroying the other job's owner before it runs: the job still runs, as the order shows, but
    // its result never touches `other`.
    gone_owner.reset();
    ASSERT_TRUE(settle_until([&] { return idle(); }));
    EXPECT_EQ(input(0, "title").text, "") << "what old.pdf holds is not new.pdf's";
    EXPECT_FALSE(state.drafts[0].extracting);
    EXPECT_EQ(order, (std::vector<std::string>{"old.pdf", "other.pdf"}));
    EXPECT_TRUE(other.drafts[0].extract_queued) << "a closed dialog's state is left alone";
}

TEST_F(Extractions, NewPdfsAreReadAtOnceOnlyWhileGrobidIsInstalledSwitchedOnAndEnabled) {
    namespace ext = state::extensions;
    struct Case {
        bool installed;
        std::map<std::string, std::string> settings;
        bool expected;
    };
    // GROBID must be installed. A missing setting counts as on, and only an exact lower-case
    // "true" enables, so "TRUE" turns reading off.
    const Case cases[] = {
        {false, {}, false},
        {true, {}, true},
        {true, {{"auto_analyze", "false"}}, false},
        {true, {{"auto_analyze", "TRUE"}}, false},
        {true, {{"service_enabled", "false"}}, false},
        {true, {{"auto_analyze", "true"}, {"service_enabled", "true"}}, true},
    };
    for (const Case& c : cases) {
        // Each case overwrites the GROBID record. The last case leaves it enabled for the rest of
        // the test.
        ext::commands::save_record(ext::grobid_id, {c.installed, c.settings});
        EXPECT_EQ(extraction_queue::auto_extract_enabled(), c.expected)
            << c.installed << " " << c.settings.size();
    }
    state.add_files({file("paper.pdf"), file("notes.txt")});
    // notes.txt is not a PDF and is not queued. paper.pdf is queued, and asking again for it
    // returns false because it is already waiting or running.
    EXPECT_FALSE(extraction_queue::maybe_auto_extract(state, &owner, 1, *state.drafts[1].file));
    EXPECT_TRUE(extraction_queue::maybe_auto_extract(state, &owner, 0, *state.drafts[0].file));
    EXPECT_FALSE(extraction_queue::maybe_auto_extract(state, &owner, 0, *state.drafts[0].file));
    ASSERT_TRUE(settle_until([&] { return idle(); }));
}

// Import ----------------------------------------------------------------------------------------

TEST_F(DialogLogic, ImportCountsWrittenMembershipsAndNewLiveReferences) {
    // The resource lives in Topic only, so importing it into Target is a new membership.
    const auto target = commands::add_folder("Target", "research_project", std::nullopt);
    const auto topic = commands::add_folder("Topic", "topic", std::nullopt);
    const auto empty = commands::add_folder("Empty", "topic", std::nullopt);
    ASSERT_TRUE(target && topic && empty);
    const auto added = commands::add_resource({.title = "Shared", .folder_id = topic->id});
    ASSERT_TRUE(added.ok());
    const std::string resource = added.value();

    AddResourceState dialog(target->id, [] {});
    // Opening the Sync tab creates the import state that the rest of the test edits.
    dialog.show_sync();
    ASSERT_TRUE(dialog.import);
    EXPECT_FALSE(import_selected(dialog)) << "nothing chosen";

    dialog.import->picked = {resource};
    EXPECT_TRUE(import_selected(dialog));
    // Importing the same resource again writes nothing, so import_selected reports no change.
    EXPECT_FALSE(import_selected(dialog)) << "already a member: nothing written";

    dialog.import->picked.clear();
    // A folder marked as synced becomes a live reference, which counts as a change even though it
    // holds no resources.
    dialog.import->synced.insert(empty->id);
    EXPECT_TRUE(import_selected(dialog)) << "a live reference is a change even with no resource";
    EXPECT_EQ(queries::list_folder_sync_sources(target->id).size(), 1u);
    EXPECT_FALSE(import_selected(dialog)) << "the same reference again changes nothing";
}

TEST(ImportTree, SearchKeepsMatchingResourcesAndTheCheckboxFollowsTheChoice) {
    using Node = domain::ImportNode;
    const Node folder{Node::Folder{
        "f",
        "Smith papers",
        {Node{Node::Resource{"r1", "smith-2020.pdf", std::nullopt, "icons/file.svg"}},
         Node{Node::Resource{"r2", "x.pdf", std::string("On SMITH"), "icons/file.svg"}},
         Node{Node::Resource{"r3", "other.pdf", std::string("Else"), "icons/file.svg"}}}}};
    // The query is trimmed and lower-cased before matching.
    EXPECT_EQ(import_query("  SmItH "), "smith");
    // r1 matches by file name and r2 by title, both case-insensitively. r3 matches neither and is
    // dropped, leaving two children.
    const auto kept = prune_import_tree("smith", folder);
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::get<Node::Folder>(kept->node).children.size(), 2u);
    // Only resources are matched, so a folder with no matching child prunes to nothing.
    EXPECT_FALSE(prune_import_tree("papers", folder)) << "the folder's own name is not matched";

    ImportState import;
    const auto& f = std::get<Node::Folder>(folder.node);
    // Toggling walks Unchecked, then Checked. Clearing one child gives Partial, which a toggle
    // turns back to Checked, and a further toggle to Unchecked.
    EXPECT_EQ(folder_check_state(folder_child_selection(f, import)), CheckState::Unchecked);
    toggle_folder_check(import, f);
    EXPECT_EQ(folder_check_state(folder_child_selection(f, import)), CheckState::Checked);
    set_resource_chosen(import, "r2", false);
    EXPECT_EQ(folder_check_state(folder_child_selection(f, import)), CheckState::Partial);
    toggle_folder_check(import, f);
    EXPECT_EQ(folder_check_state(folder_child_selection(f, import)), CheckState::Checked);
    toggle_folder_check(import, f);
    EXPECT_EQ(folder_check_state(folder_child_selection(f, import)), CheckState::Unchecked);

    // Synced: everything counts as chosen until left out.
    ImportState synced;
    // A synced folder counts all its children as chosen until one is explicitly left out, which
    // gives Partial.
    synced.synced = {"f"};
    EXPECT_EQ(folder_check_state(folder_child_selection(f, synced)), CheckState::Checked);
    set_resource_chosen(synced, "r3", false);
    EXPECT_EQ(folder_check_state(folder_child_selection(f, synced)), CheckState::Partial);
}
