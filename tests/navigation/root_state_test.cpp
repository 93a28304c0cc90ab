// The root's navigation rules, driven through recording stand-ins for its views: no window.

#include "navigation/root_state.h"

#include "library.h"
#include "state/library/commands.h"
#include "state/styles/styles.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using navigation::AppScreen;
using navigation::AppSettingsScreen;
using navigation::Body;
using navigation::FolderScope;
using navigation::FolderSettingsTab;
using navigation::RootState;
using navigation::SettingsSection;
using navigation::WorkspaceKind;
using Calls = std::vector<std::string>;

namespace {

// Every view writes what the root asked of it into one journal, in order.
struct Journal {
    Calls calls;
    void add(std::string call) { calls.push_back(std::move(call)); }
    // Hands back everything recorded since the last take and leaves the journal empty, so each
    // check sees only the calls the last step caused; a bare j.take() discards the calls made
    // while setting a test up.
    Calls take() { return std::exchange(calls, {}); }
};

// An empty scope prints as "all"; a folder prints as its id and name, so the folder {"f1",
// "Thesis"} becomes "f1/Thesis" in the journal.
std::string scope_text(const FolderScope& scope) {
    return scope ? scope->id + "/" + scope->name : "all";
}

// The id-only form of scope_text: "f1" for a present id, "all" for none.
std::string id_text(const std::optional<std::string>& id) {
    return id ? *id : "all";
}

// The test plays the user's pick by setting chosen, and the root reads it back through selected();
// nothing else feeds the switcher's choice.
class Switcher : public navigation::FolderSwitcherView {
public:
    explicit Switcher(Journal& j) : j_(j) {}
    // Public so a test can change the pick between calls to observe_scope or push.
    FolderScope chosen;
    FolderScope selected() const override { return chosen; }
    void repaint() override { j_.add("switcher.repaint"); }

private:
    Journal& j_;
};

// Records only what the root asks of the library screen; the fields the tests read, such as
// folder_id and seen_epoch, come from the base class.
class Library : public navigation::LibraryScreen {
public:
    explicit Library(Journal& j) : j_(j) {}
    void repaint() override { j_.add("library.repaint"); }
    void reload_rows() override { j_.add("library.reload_rows"); }
    // Only a change between scoped and unscoped is recorded, not a change from one folder to
    // another. The value the root passes is printed as given, which is why the render-push test
    // expects "library.set_folder_scope Thesis".
    void set_folder_scope(const std::optional<std::string>& name) override {
        if (name.has_value() != scoped_) {
            scoped_ = name.has_value();
            j_.add("library.set_folder_scope " + id_text(name));
        }
    }
    void reset_filter() override { j_.add("library.reset_filter"); }

private:
    Journal& j_;
    // Starts false to match a root that opens on all folders.
    bool scoped_ = false;
};

// One template serves the annotations and paraphrases screens, which take the same calls; name_
// prefixes each journal entry so the two can be told apart.
template <class Screen>
class ListScreen : public Screen {
public:
    ListScreen(Journal& j, std::string name) : j_(j), name_(std::move(name)) {}
    void repaint() override { j_.add(name_ + ".repaint"); }
    // A scope equal to the last one is not recorded, so an entry here means the screen was given a
    // new scope.
    void set_folder_scope(const FolderScope& scope) override {
        if (scope != scope_) {
            scope_ = scope;
            j_.add(name_ + ".set_folder_scope " + scope_text(scope));
        }
    }
    void reload() override { j_.add(name_ + ".reload"); }
    void reset_filter() override { j_.add(name_ + ".reset_filter"); }

private:
    Journal& j_;
    std::string name_;
    FolderScope scope_;
};

// Its cancel_transient call is the last of the four resets that open every screen change.
class Evidence : public navigation::EvidenceScreen {
public:
    explicit Evidence(Journal& j) : j_(j) {}
    void repaint() override { j_.add("evidence.repaint"); }
    void set_folder(const FolderScope& folder) override {
        if (folder != folder_) {
            folder_ = folder;
            j_.add("evidence.set_folder " + scope_text(folder));
        }
    }
    void cancel_transient() override { j_.add("evidence.cancel_transient"); }
    void reload() override { j_.add("evidence.reload"); }
    void sync_rows() override { j_.add("evidence.sync_rows"); }

private:
    Journal& j_;
    FolderScope folder_;
};

// Receives only the folder's id, so "dissemination.set_folder_id f1" carries no name.
class Dissemination : public navigation::DisseminationScreen {
public:
    explicit Dissemination(Journal& j) : j_(j) {}
    void repaint() override { j_.add("dissemination.repaint"); }
    void set_folder_id(const std::optional<std::string>& id) override {
        if (id != id_) {
            id_ = id;
            j_.add("dissemination.set_folder_id " + id_text(id));
        }
    }
    void reload_rows() override { j_.add("dissemination.reload_rows"); }

private:
    Journal& j_;
    std::optional<std::string> id_;
};

// The folder is public so tests can read which folder the last push gave the folder settings.
class FolderSettings : public navigation::FolderSettingsScreen {
public:
    explicit FolderSettings(Journal& j) : j_(j) {}
    void repaint() override { j_.add("folder_settings.repaint"); }
    void set_folder(const FolderScope& folder) override {
        if (folder != folder_) {
            folder_ = folder;
            j_.add("folder_settings.set_folder " + scope_text(folder));
        }
    }
    // Read directly by the target-folder test, for example to see it fall back from a deleted
    // folder to the switcher's one.
    FolderScope folder_;

private:
    Journal& j_;
};

class AppSettings : public navigation::AppSettingsScreen {
public:
    explicit AppSettings(Journal& j) : j_(j) {}
    void repaint() override { j_.add("app_settings.repaint"); }
    // Choosing the section already shown returns early, so an open extension page stays and
    // nothing is recorded. A new section clears the page before recording, which is why moving to
    // another extension page while Extensions shows yields only repaints.
    void set_section(SettingsSection s) override {
        if (s == section) {
            return;
        }
        section = s;
        extension_page.reset();
        j_.add("app_settings.set_section");
    }

private:
    Journal& j_;
};

// A workspace that records its closing duties; optionally they panic.
class Workspace : public navigation::Workspace {
public:
    // With panics set, close records its entry and then throws, which lets a test check that the
    // root contains the failure and still releases the workspace.
    Workspace(Journal& j, std::string name, bool panics = false)
        : j_(j), name_(std::move(name)), panics_(panics) {}
    // Recording comes before the throw so the journal shows the attempt even when close fails.
    void close() override {
        j_.add(name_ + ".close");
        if (panics_) {
            throw std::runtime_error("close exploded");
        }
    }
    // Records first and then deletes the object, because after delete this neither j_ nor name_
    // may be touched; release is therefore the last call the root can make on a workspace.
    void release() override {
        j_.add(name_ + ".release");
        delete this;
    }

private:
    Journal& j_;
    std::string name_;
    bool panics_;
};

class Root : public test_support::LibraryTest {
public:
    // The base set-up runs first, then a fresh onboarded root is made.
    void SetUp() override {
        LibraryTest::SetUp();
        make(true);
    }

    // Resetting the old root first lets it drop any workspace it holds, running that workspace's
    // closing duties, before a new root is built over the same views.
    void make(bool onboarded) {
        root.reset();
        // The final argument is the root's own repaint request, which shows in the journal as
        // "root.repaint".
        root = std::make_unique<RootState>(RootState::Views{switcher, library, annotations,
                                                            paraphrases, evidence, dissemination,
                                                            folder_settings, app_settings},
                                           onboarded, [this] { j.add("root.repaint"); });
        // The first render's pushes.
        root->push(0);
        // Discards the first render's calls so each test starts from an empty journal.
        j.take();
    }

    // The Workspace is made with new and handed to adopt_workspace; it is freed by its own
    // release, never by the test.
    void open(const std::string& name, WorkspaceKind kind = WorkspaceKind::Article) {
        root->install_workspace({kind, navigation::adopt_workspace(kind, new Workspace(j, name))});
    }

    // The journal is declared before the views that hold references to it, and root after all of
    // them, so members destroyed in reverse order take root down before the views it was given.
    Journal j;
    Switcher switcher{j};
    Library library{j};
    ListScreen<navigation::AnnotationsScreen> annotations{j, "annotations"};
    ListScreen<navigation::ParaphrasesScreen> paraphrases{j, "paraphrases"};
    Evidence evidence{j};
    Dissemination dissemination{j};
    FolderSettings folder_settings{j};
    AppSettings app_settings{j};
    std::unique_ptr<RootState> root;
};

// Every real screen change starts with these four calls in this order, before any reloads and the
// repaint.
const Calls resets = {"annotations.reset_filter", "paraphrases.reset_filter",
                      "library.reset_filter", "evidence.cancel_transient"};

// Joins journals into one expected sequence; a is taken by value, so the left operand is never
// changed. For example, resets + Calls{"paraphrases.reload"} + Calls{"root.repaint"} has six
// entries.
Calls operator+(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// A fresh onboarded root shows the library over all folders, with no workspace and no heading
// override.
TEST_F(Root, AWindowWithAProfileOpensOnTheLibraryWithAllFolders) {
    EXPECT_EQ(root->screen(), AppScreen::Library);
    EXPECT_EQ(root->settings_return(), std::nullopt);
    EXPECT_FALSE(root->workspace());
    EXPECT_FALSE(root->sidebar_collapsed());
    EXPECT_EQ(root->body(), Body::Screens);
    EXPECT_EQ(root->title_override(), std::nullopt);
    EXPECT_EQ(library.folder_id, std::nullopt);

    // Without onboarding, the onboarding body hides even an installed workspace; completing
    // onboarding then shows that workspace and flags the shell's entry.
    make(false);
    EXPECT_EQ(root->body(), Body::Onboarding);
    open("article");
    EXPECT_EQ(root->body(), Body::Onboarding);
    root->complete_onboarding();
    EXPECT_EQ(root->body(), Body::Workspace);
    EXPECT_TRUE(root->shell_entering());
}

// Only screens that list rows reload; settings and the library get the resets and one repaint.
TEST_F(Root, ChoosingAScreenResetsFiltersEndsTableEditsAndReloadsWhatItShows) {
    struct Case {
        AppScreen screen;
        Calls reloads;
    };
    // Each case starts from the screen of the one before it, so every select is a real change; the
    // last case is Library, which the end of the test selects again.
    const Case cases[] = {
        {AppScreen::EvidenceTable, {"evidence.reload", "evidence.sync_rows"}},
        {AppScreen::Dissemination, {"dissemination.reload_rows"}},
        {AppScreen::Paraphrases, {"paraphrases.reload"}},
        {AppScreen::Annotations, {"annotations.reload"}},
        {AppScreen::FolderSettings, {}},
        {AppScreen::AppSettings, {}},
        {AppScreen::Library, {}},
    };
    // SCOPED_TRACE prints the screen's number in any failure, so a failing case can be told apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.screen));
        root->select(c.screen);
        EXPECT_EQ(root->screen(), c.screen);
        // For EvidenceTable this expects seven entries: the four resets, evidence.reload,
        // evidence.sync_rows and root.repaint.
        EXPECT_EQ(j.take(), resets + c.reloads + Calls{"root.repaint"});
    }
    // The current screen chosen again changes nothing.
    root->select(AppScreen::Library);
    EXPECT_EQ(j.take(), Calls{});
}

// Entering the app settings remembers the screen shown before, and back returns to it.
TEST_F(Root, TheSettingsLeadBackToTheScreenShownBefore) {
    root->select(AppScreen::Paraphrases);
    root->select(AppScreen::AppSettings);
    EXPECT_EQ(root->settings_return(), AppScreen::Paraphrases);
    j.take();
    // Going back clears the remembered screen and records only the root's repaint.
    root->back();
    EXPECT_EQ(root->screen(), AppScreen::Paraphrases);
    EXPECT_EQ(root->settings_return(), std::nullopt);
    // Neither a reset nor a reload on the way back.
    EXPECT_EQ(j.take(), Calls{"root.repaint"});

    // The settings button twice leads back.
    root->select(AppScreen::AppSettings);
    // Selecting AppSettings while it already shows acts like back.
    root->select(AppScreen::AppSettings);
    EXPECT_EQ(root->screen(), AppScreen::Paraphrases);

    // Entering twice in a row keeps the screen from before the first entry.
    root->select(AppScreen::AppSettings);
    // Further settings entries while the settings show keep the screen from before the first
    // entry.
    root->navigate_to_zotero();
    root->open_citation_styles("apa");
    EXPECT_EQ(root->settings_return(), AppScreen::Paraphrases);

    // With no screen remembered, back leads to the library.
    root->back();
    j.take();
    // The first back returned to Paraphrases with nothing remembered; this second back goes to the
    // library.
    root->back();
    EXPECT_EQ(root->screen(), AppScreen::Library);
    EXPECT_EQ(j.take(), Calls{"root.repaint"});
}

// Each settings section sets its own title and subtitle for the top bar.
TEST_F(Root, EverySettingsSectionTitlesTheTopBar) {
    root->select(AppScreen::AppSettings);
    root->choose_section(SettingsSection::Zotero);
    ASSERT_TRUE(root->title_override());
    EXPECT_EQ(*root->title_override(),
              (navigation::Heading{"Zotero", "Connect your Zotero account for folder sync"}));
    root->choose_section(SettingsSection::Migration);
    EXPECT_EQ(root->title_override()->title, "Data");
    root->choose_section(SettingsSection::Tags);
    EXPECT_EQ(root->title_override()->subtitle, "Search and permanently delete the tags");
}

// A push with nothing changed records nothing.
TEST_F(Root, RenderPushesCompareFirstAndCarryTheScopeIntoEveryScreen) {
    root->push(0);
    EXPECT_EQ(j.take(), Calls{});

    // One push carries a newly chosen folder to every screen that takes a scope, after reloading
    // the library's rows.
    switcher.chosen = domain::FolderSummary{"f1", "Thesis"};
    root->push(0);
    EXPECT_EQ(library.folder_id, "f1");
    EXPECT_EQ(j.take(),
              (Calls{"library.reload_rows", "library.set_folder_scope Thesis",
                     "annotations.set_folder_scope f1/Thesis",
                     "paraphrases.set_folder_scope f1/Thesis", "dissemination.set_folder_id f1",
                     "evidence.set_folder f1/Thesis", "folder_settings.set_folder f1/Thesis"}));
    root->push(0);
    EXPECT_EQ(j.take(), Calls{});

    // After the sidebar toggle, the next push repaints the switcher and the four screens listed,
    // and sets their collapsed flags.
    root->toggle_sidebar();
    j.take();
    root->push(0);
    EXPECT_EQ(j.take(), (Calls{"switcher.repaint", "library.repaint", "annotations.repaint",
                               "paraphrases.repaint", "dissemination.repaint"}));
    EXPECT_TRUE(switcher.collapsed);
    EXPECT_TRUE(dissemination.sidebar_collapsed);

    // On the folder settings, the push marks the switcher's settings entry active, and only the
    // switcher repaints.
    root->select(AppScreen::FolderSettings);
    j.take();
    root->push(0);
    EXPECT_TRUE(switcher.settings_active);
    EXPECT_EQ(j.take(), Calls{"switcher.repaint"});
}

// A pick whose id is the hidden folder's id leaves the scope empty, and nothing is recorded.
TEST_F(Root, TheHiddenFolderIsNeverAScope) {
    switcher.chosen = domain::FolderSummary{std::string(domain::hidden_folder_id),
                                            std::string(domain::hidden_folder_id)};
    root->observe_scope();
    root->push(0);
    EXPECT_EQ(root->scope(), std::nullopt);
    EXPECT_EQ(library.folder_id, std::nullopt);
    EXPECT_EQ(j.take(), Calls{});
}

// The push's argument is the sync epoch: going from 0 to 3 reloads the library's rows once, even
// though the evidence table shows, and a second push of 3 does nothing.
TEST_F(Root, ARaisedSyncEpochReloadsTheLibraryOnceWhateverScreenShows) {
    root->select(AppScreen::EvidenceTable);
    j.take();
    root->push(3);
    EXPECT_EQ(library.seen_epoch, 3u);
    EXPECT_EQ(j.take(), Calls{"library.reload_rows"});
    root->push(3);
    EXPECT_EQ(j.take(), Calls{});
}

// observe_scope acts only when the switcher's pick differs from the scope the root holds.
TEST_F(Root, TheScopeObserverActsOnAChangedScopeOnly) {
    // A repaint of the switcher that leaves the scope alone.
    root->observe_scope();
    EXPECT_EQ(j.take(), Calls{});

    switcher.chosen = domain::FolderSummary{"f1", "Thesis"};
    root->observe_scope();
    EXPECT_EQ(root->scope_folder_id(), "f1");
    EXPECT_EQ(j.take(), Calls{"root.repaint"});

    // Back to "All folders" from the evidence table leads to the library...
    root->select(AppScreen::EvidenceTable);
    // Clearing the pick plays the choice of "All folders".
    switcher.chosen.reset();
    root->observe_scope();
    EXPECT_EQ(root->screen(), AppScreen::Library);
    // ... and from the annotations it stays.
    switcher.chosen = domain::FolderSummary{"f1", "Thesis"};
    root->observe_scope();
    root->select(AppScreen::Annotations);
    switcher.chosen.reset();
    root->observe_scope();
    EXPECT_EQ(root->screen(), AppScreen::Annotations);

    // Another folder on the folder settings: the screen stays and the target is dropped.
    switcher.chosen = domain::FolderSummary{"f1", "Thesis"};
    root->observe_scope();
    // Targets folder f9 for the folder settings; choosing another switcher folder afterwards keeps
    // the screen but drops the target.
    root->open_folder_citation_style("f9");
    switcher.chosen = domain::FolderSummary{"f2", "Review"};
    root->observe_scope();
    EXPECT_EQ(root->screen(), AppScreen::FolderSettings);
    EXPECT_EQ(root->settings_folder_id(), std::nullopt);
}

// The folder settings show the target folder while it exists, and otherwise the switcher's folder.
TEST_F(Root, TheFolderSettingsShowTheTargetFolderWhileItExists) {
    const auto thesis = state::library::commands::add_folder("Thesis", "topic", std::nullopt);
    const auto review = state::library::commands::add_folder("Review", "topic", std::nullopt);
    ASSERT_TRUE(thesis && review);
    switcher.chosen = thesis;
    root->observe_scope();
    root->select(AppScreen::Library);

    root->open_folder_citation_style(review->id);
    EXPECT_EQ(root->screen(), AppScreen::FolderSettings);
    EXPECT_EQ(folder_settings.tab, FolderSettingsTab::CitationStyle);
    EXPECT_EQ(root->settings_return(), std::nullopt);
    root->push(0);
    EXPECT_EQ(folder_settings.folder_, review);

    // Deleted meanwhile, or the hidden folder: the switcher's folder.
    state::library::commands::delete_folder(review->id);
    // The target was just deleted, so this push hands the folder settings the switcher's folder;
    // targeting the hidden folder's id falls back the same way.
    root->push(0);
    EXPECT_EQ(folder_settings.folder_, thesis);
    root->open_folder_citation_style(std::string(domain::hidden_folder_id));
    root->push(0);
    EXPECT_EQ(folder_settings.folder_, thesis);
    // Neither fallback logs an error.
    EXPECT_EQ(errors_log(), "");
}

// Opening citation styles remembers the screen shown before, opens the CitationStyles section with
// a pending search, and reads the set of downloaded style ids.
TEST_F(Root, OpeningCitationStylesSearchesThemInTheSettings) {
    state::styles::ensure_bundled_styles();
    root->select(AppScreen::Annotations);
    root->open_citation_styles("apa");
    EXPECT_EQ(root->screen(), AppScreen::AppSettings);
    EXPECT_EQ(root->settings_return(), AppScreen::Annotations);
    EXPECT_EQ(app_settings.section, SettingsSection::CitationStyles);
    EXPECT_EQ(app_settings.pending_style_search, "apa");
    EXPECT_EQ(app_settings.downloaded_style_ids, state::styles::downloaded_ids());
    EXPECT_FALSE(app_settings.downloaded_style_ids.empty());

    // Already on the section: the set is not read again, the search still applies.
    app_settings.downloaded_style_ids.clear();
    // The section already shows, so the cleared set stays empty, while the new search still
    // replaces "apa".
    root->open_citation_styles("chicago");
    EXPECT_TRUE(app_settings.downloaded_style_ids.empty());
    EXPECT_EQ(app_settings.pending_style_search, "chicago");
    EXPECT_EQ(root->settings_return(), AppScreen::Annotations);
}

// Opening an extension page closes the workspace and remembers the screen shown before.
TEST_F(Root, NavigationShowsTheExtensionPageAskedFor) {
    open("audio", WorkspaceKind::Audio);
    root->select(AppScreen::Dissemination);
    j.take();
    root->navigate_to_extension("transcribe");
    EXPECT_FALSE(root->workspace());
    EXPECT_EQ(root->screen(), AppScreen::AppSettings);
    EXPECT_EQ(root->settings_return(), AppScreen::Dissemination);
    EXPECT_EQ(app_settings.section, SettingsSection::Extensions);
    EXPECT_EQ(app_settings.extension_page, "transcribe");
    // The order here is the workspace's close and release, a repaint, the section change with its
    // own repaint, then another root repaint.
    EXPECT_EQ(j.take(),
              (Calls{"audio.close", "audio.release", "root.repaint", "app_settings.set_section",
                     "app_settings.repaint", "root.repaint"}));

    // Another page while the section shows: the page switches, nothing is re-read.
    root->navigate_to_extension("diarize");
    EXPECT_EQ(app_settings.extension_page, "diarize");
    EXPECT_EQ(j.take(), (Calls{"app_settings.repaint", "root.repaint"}));
    // The list while a page is open leaves the page.
    root->navigate_to_extensions();
    EXPECT_EQ(app_settings.extension_page, "diarize");
    // Any other id: the list.
    for (const char* id : {"GROBID", "", "grobid "}) {
        root->navigate_to_extension(id);
        EXPECT_EQ(app_settings.extension_page, std::nullopt) << id;
    }
    EXPECT_EQ(root->settings_return(), AppScreen::Dissemination);
    root->back();
    EXPECT_EQ(root->screen(), AppScreen::Dissemination);
    EXPECT_FALSE(root->workspace());
}

// Unlike the extension pages and the settings menu, the Zotero page keeps an open workspace.
TEST_F(Root, TheZoteroPageLeavesAWorkspaceOpen) {
    open("video", WorkspaceKind::Video);
    root->navigate_to_zotero();
    EXPECT_TRUE(root->workspace());
    EXPECT_EQ(root->screen(), AppScreen::AppSettings);
    EXPECT_EQ(app_settings.section, SettingsSection::Zotero);
    // A second entry keeps Library as the screen to return to.
    root->navigate_to_zotero();
    EXPECT_EQ(root->settings_return(), AppScreen::Library);
}

// Opening the settings from the menu closes the workspace and remembers the screen; a second call,
// or a root not yet onboarded, records nothing.
TEST_F(Root, SettingsFromTheMenuOnlyWhenOnboardedAndNotShownAlready) {
    open("article");
    root->select(AppScreen::Annotations);
    j.take();
    root->open_app_settings();
    EXPECT_EQ(root->screen(), AppScreen::AppSettings);
    EXPECT_EQ(root->settings_return(), AppScreen::Annotations);
    EXPECT_EQ(j.take(),
              (Calls{"article.close", "article.release", "root.repaint", "root.repaint"}));
    // The settings already show, so nothing happens.
    root->open_app_settings();
    EXPECT_EQ(j.take(), Calls{});

    make(false);
    root->open_app_settings();
    EXPECT_EQ(root->screen(), AppScreen::Library);
    EXPECT_EQ(j.take(), Calls{});
}

// Each road that drops a workspace must call its close exactly once and first, then release it,
// then make that road's own calls.
TEST_F(Root, EveryRoadThatDropsAWorkspaceRunsItsClosingDutiesOnce) {
    struct Road {
        const char* name;
        std::function<void(Root&)> drop;
        Calls after; // what follows the release
    };
    const Road roads[] = {
        {"another opened", [](Root& t) { t.open("next"); }, {"root.repaint"}},
        {"settings menu",
         [](Root& t) { t.root->open_app_settings(); },
         {"root.repaint", "root.repaint"}},
        {"extension page", [](Root& t) { t.root->navigate_to_extension("grobid"); }, {}},
        {"extensions", [](Root& t) { t.root->navigate_to_extensions(); }, {}},
        {"back",
         [](Root& t) { t.root->close_article(); },
         {"root.repaint", "dissemination.reload_rows", "root.repaint"}},
        {"released", [](Root& t) { t.root->release_workspace(); }, {"root.repaint"}},
        {"state gone", [](Root& t) { t.root.reset(); }, {}},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // Every road starts from a fresh onboarded root with a Writing workspace, and the setup
        // calls are discarded.
        make(true);
        open("first", WorkspaceKind::Writing);
        j.take();
        road.drop(*this);
        Calls calls = j.take();
        // A road records at least the close and the release.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "first.close"), 1);
        EXPECT_EQ(calls[0], "first.close");
        EXPECT_EQ(calls[1], "first.release");
        // An empty tail means only the close and the release are checked for that road.
        if (!road.after.empty()) {
            EXPECT_EQ(
                Calls(calls.begin() + 2, calls.begin() + 2 + static_cast<long>(road.after.size())),
                road.after);
        }
    }
}

// The close throws, yet the workspace is still released and the root carries on as with any other
// close.
TEST_F(Root, APanicInAWorkspacesDutiesIsContainedAndTheWorkspaceStillGoes) {
    root->install_workspace(
        {WorkspaceKind::Writing,
         navigation::adopt_workspace(WorkspaceKind::Writing, new Workspace(j, "writing", true))});
    j.take();
    root->close_article();
    EXPECT_FALSE(root->workspace());
    EXPECT_EQ(j.take(), (Calls{"writing.close", "writing.release", "root.repaint",
                               "dissemination.reload_rows", "root.repaint"}));
    // The thrown message is logged under the writing workspace's tag.
    EXPECT_NE(errors_log().find("[screen.writing_workspace] close exploded"), std::string::npos);
}

// Closing with no workspace open still reloads the dissemination rows before the repaint.
TEST_F(Root, BackWithoutAWorkspaceStillReloadsTheDisseminationRows) {
    root->close_article();
    EXPECT_EQ(j.take(), (Calls{"dissemination.reload_rows", "root.repaint"}));
}

// The tour starts only after onboarding, does not restart while it shows, and ignores every move
// once its end has begun.
TEST_F(Root, TheTourStartsOnceStaysInRangeAndIgnoresMovesWhileEnding) {
    make(false);
    root->start_tour();
    EXPECT_EQ(root->tour_step(), std::nullopt); // not before onboarding
    root->complete_onboarding();
    root->start_tour();
    EXPECT_EQ(root->tour_step(), 0);
    root->tour_back();
    EXPECT_EQ(root->tour_step(), 0);
    // Each tour_next from 1 to 9 moves one step and returns false while a next step exists,
    // leaving the tour on step 9.
    for (int k = 1; k < 10; ++k) {
        EXPECT_FALSE(root->tour_next());
        EXPECT_EQ(root->tour_step(), k);
    }
    root->start_tour(); // a tour that shows is not restarted
    EXPECT_EQ(root->tour_step(), 9);
    // Past the last step the step stays at 9 and the true result tells the caller to end the tour.
    EXPECT_TRUE(root->tour_next()); // past the last step: the caller ends the tour
    EXPECT_EQ(root->tour_step(), 9);

    // begin_tour_end succeeds once; while the tour is closing, back and next leave step 9 in place
    // until finish_tour clears it.
    EXPECT_TRUE(root->begin_tour_end());
    EXPECT_FALSE(root->begin_tour_end());
    root->tour_back();
    EXPECT_FALSE(root->tour_next());
    EXPECT_EQ(root->tour_step(), 9);
    EXPECT_TRUE(root->tour_closing());
    root->finish_tour();
    EXPECT_EQ(root->tour_step(), std::nullopt);
    EXPECT_FALSE(root->tour_closing());
    EXPECT_FALSE(root->begin_tour_end());
}
