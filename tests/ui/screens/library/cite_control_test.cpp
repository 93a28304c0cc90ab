// The Cite control of the library rows and its style popup, against a real library with the
// built-in styles seeded, real formatting through the Node processor, the in-process clipboard
// and real widgets on the offscreen platform.

#include "ui/screens/library/cite_control.h"

#include "../../app/settle.h"
#include "db/db.h"
#include "library.h"
#include "manual_clock.h"
#include "screenshots.h"
#include "state/library/commands.h"
#include "state/styles/styles.h"
#include "state/user/commands.h"
#include "ui/app/root_view.h"
#include "ui/assets/assets.h"
#include "ui/components/dialog_layer.h"
#include "ui/components/labels.h"
#include "ui/components/layout/folder_switcher.h"
#include "ui/components/paragraph.h"
#include "ui/screens/library/cite_popup.h"
#include "ui/screens/library/library_view.h"
#include "ui/screens/library/row_cells.h"
#include "ui/screens/library/table_view.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using screens::library::CiteControl;
using screens::library::CiteMenu;
using screens::library::CitePart;
using screens::library::CitePopupView;
using screens::library::LibraryView;
using Outcome = CiteMenu::Outcome;

namespace {

// Ceiling in milliseconds for `finish` to wait on the copier; a copy still busy after 60 s fails
// the assertion instead of hanging the run.
constexpr auto formatting_wait_ms = 60'000;

// Each test gets a fresh library from `LibraryTest` plus the component theme and bundled fonts.
// The clipboard is seeded with "before", so a test can prove that nothing was copied by finding
// that text unchanged.
class CiteTest : public test_support::LibraryTest {
protected:
    // The base set-up runs first so the library exists before anything else is prepared; a failed
    // font registration stops the test before any widget is built.
    void SetUp() override {
        LibraryTest::SetUp();
        theme::apply_component_theme(*qApp);
        ASSERT_TRUE(assets::register_fonts());
        QGuiApplication::clipboard()->setText("before");
    }
    // Settling first lets widgets queued for deletion and posted events finish while the library
    // still exists. The application-wide style sheet is then emptied so the next test starts
    // without it.
    void TearDown() override {
        settle();
        qApp->setStyleSheet(QString());
        LibraryTest::TearDown();
    }

    // Stores the bundled styles. Tests that never call this, like
    // `WithNoStoredStylesTheListIsEmpty`, see an empty style store.
    static void seed() { state::styles::ensure_bundled_styles(); }

    // `value()` throws when the add command yields no folder, which fails the test at the call
    // site.
    std::string folder(const std::string& name) {
        return state::library::commands::add_folder(name, "topic", "").value().id;
    }

    // The built-in styles and a folder "Moss" holding "Mosses of the north" (r1) by Ada
    // Lovelace, published and described as given; the folder's id.
    std::string mosses(const std::optional<std::string>& published = "2020-01-02",
                       const std::optional<std::string>& metadata = std::nullopt) {
        // Styles are seeded before the folder exists, so the folder's default style can resolve
        // against a populated store.
        seed();
        const std::string moss = folder("Moss");
        add("r1", "Mosses of the north", moss, {"Lovelace, Ada"}, published, metadata);
        return moss;
    }

    // A resource filed in `folder`, with a publication date and metadata when given.
    void add(const std::string& id, const std::string& title, const std::string& folder_id,
             const std::vector<std::string>& authors, const std::optional<std::string>& published,
             const std::optional<std::string>& metadata = std::nullopt,
             const std::string& kind = "paper") {
        // Rows go straight into the tables through the locked connection, with a fixed `added_at`.
        // `position_` grows on every insert: the first `add` gets resource position 0 and folder
        // position 1, the second gets 2 and 3. Row order therefore follows call order.
        auto conn = db::lock();
        conn->execute("INSERT INTO resources (id, title, kind, added_at, published_at, metadata, "
                      "position) VALUES (?1, ?2, ?3, 1700000000, ?4, ?5, ?6)",
                      id, title, kind, published, metadata, position_++);
        // Author positions follow the vector's order, so `authors[0]` is the first author the
        // formatted reference starts with.
        for (std::size_t i = 0; i < authors.size(); ++i) {
            conn->execute("INSERT INTO resource_authors (resource_id, position, name) "
                          "VALUES (?1, ?2, ?3)",
                          id, static_cast<int64_t>(i), authors[i]);
        }
        // Files the resource in the folder. Without this row the folder's view would not list it.
        conn->execute("INSERT INTO resource_folders (resource_id, folder_id, position) "
                      "VALUES (?1, ?2, ?3)",
                      id, folder_id, position_++);
    }

    // `INSERT OR REPLACE` lets a test store the same id twice and keep the last name and body. A
    // `nullopt` body is bound as NULL.
    static void store_style(const std::string& id, const std::string& name,
                            const std::optional<std::string>& csl) {
        db::lock()->execute("INSERT OR REPLACE INTO citation_styles (id, name, csl, downloaded_at) "
                            "VALUES (?1, ?2, ?3, 0)",
                            id, name, csl);
    }

    // Four rounds let events posted by one round's handlers run in the next. `DeferredDelete`
    // events are sent explicitly so that objects released with `deleteLater` are really destroyed
    // within the round.
    static void settle() {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    static QString clipboard() { return QGuiApplication::clipboard()->text(); }

    // Waits for every copy in flight to come back.
    static void finish(const CiteControl& control) {
        // `qWaitFor` keeps processing events while it polls, so the copy's result can arrive. The
        // later `settle` runs whatever that result posted, such as row repaints.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !control.copier()->busy(); }, formatting_wait_ms));
        settle();
    }

    // Builds the row in memory only, with no database row. Its date and venue match
    // `control_source`. A `nullopt` `folder_id` stands for a row outside any folder.
    static domain::PaperSummary row_of(const std::string& id, const std::string& title,
                                       std::optional<std::string> folder_id,
                                       std::vector<std::string> authors = {"Olshausen, Bruno"}) {
        domain::PaperSummary row;
        row.id = id;
        row.title = title;
        row.kind = "paper";
        row.authors = authors;
        row.folder_id = std::move(folder_id);
        row.published = domain::Date{1996, 6, 13};
        row.metadata = domain::Metadata({{"publicationTitle", "Nature"}});
        return row;
    }

    // The library view of one folder in a window of its own.
    struct Shown {
        // The window owns the view through its layout, so the view lives exactly as long as this
        // struct.
        QWidget window;
        LibraryView* view = nullptr;
        // Ids passed to the view's `open_folder_citation_style` callback, in call order.
        std::vector<std::string> settings_opened;
    };
    std::unique_ptr<Shown> show(QSize size, const std::string& folder_id,
                                const std::string& folder_name = "Moss") {
        // The struct is heap-allocated so the raw pointer captured by the callback below stays
        // valid while the `unique_ptr` is moved out to the caller.
        auto shown = std::make_unique<Shown>();
        shown->window.setObjectName("cite-host");
        auto* column = new QVBoxLayout(&shown->window);
        column->setContentsMargins(0, 0, 0, 0);
        Shown* raw = shown.get();
        shown->view = new LibraryView({.open_resource = {},
                                       .open_resource_as = {},
                                       .open_folder_citation_style = [raw](const std::string& id) {
                                           raw->settings_opened.push_back(id);
                                       }});
        column->addWidget(shown->view, 1);
        // The collapsed sidebar and the folder id are set before `reload_rows`, so the rows load
        // for that folder.
        shown->view->sidebar_collapsed = true;
        shown->view->folder_id = folder_id;
        shown->view->reload_rows();
        shown->view->set_folder_scope(folder_name);
        shown->window.resize(size);
        shown->window.show();
        QApplication::setActiveWindow(&shown->window);
        // The result of the activation wait is discarded; the wait only gives the window time to
        // become active so focus checks work.
        static_cast<void>(QTest::qWaitForWindowActive(&shown->window));
        settle();
        // Rendering after a settle gives the table its laid-out geometry, which `part_at` reads.
        shown->view->render();
        settle();
        return shown;
    }

    // The centre of a part of a shown row's Cite group, in the table's viewport.
    static QPoint part_at(const LibraryView& view, int row, CitePart part) {
        // The action column's index depends on the current layout's columns, so it is looked up
        // rather than fixed. `EXPECT_NE` is used because gtest's `ASSERT_*` macros only work in
        // functions returning void.
        screens::library::TableView* table = view.table();
        const auto& cols = view.state().columns();
        const auto col = std::find(cols.begin(), cols.end(), screens::library::Col::Action);
        EXPECT_NE(col, cols.end());
        const QRect cell =
            table->visualRect(table->model()->index(row, static_cast<int>(col - cols.begin())));
        // The cell's rect is split into its action boxes; the cite group is then split into label
        // and chevron. The click point is the centre of the chosen part, in viewport coordinates.
        const QRect group = screens::library::cells::action_boxes(cell).cite;
        return (part == CitePart::Label ? CiteControl::label_rect(group)
                                        : CiteControl::chevron_rect(group))
            .center();
    }
    static void click_part(const LibraryView& view, int row, CitePart part) {
        QTest::mouseClick(view.table()->viewport(), Qt::LeftButton, {}, part_at(view, row, part));
        settle();
    }
    // The guard is null until the popup has first been built, so it is checked before its
    // visibility.
    static bool popup_shows(const LibraryView& view) {
        return view.cite_popup()->guard() != nullptr && view.cite_popup()->guard()->isVisible();
    }

    int64_t position_ = 0;
};

// A Cite control on its own, over the built-in styles and a folder "Moss".
class CiteControlAlone : public CiteTest {
protected:
    void SetUp() override {
        CiteTest::SetUp();
        seed();
        moss = folder("Moss");
    }

    // Members initialize in declaration order: `fonts` exists before `control` is built on it, and
    // `menu` is bound to the control's menu right after.
    std::string moss;
    QWidget fonts;
    CiteControl control{&fonts, {}};
    CiteMenu& menu = *control.menu();
};

// A paper with everything its reference needs.
citation::CitationSource control_source() {
    // Carries the same title, author, kind, date and venue as `row_of` builds, so the popup and
    // the Cite button format the same paper.
    return citation::CitationSource::from(
        "Emergence of simple-cell receptive field properties", {"Olshausen, Bruno"}, "paper",
        citation::Date(std::chrono::year(1996), std::chrono::June, std::chrono::day(13)),
        {{"publicationTitle", "Nature"}});
}

// Keeps the entries' order, so comparing the result to an expected vector checks order as well as
// membership.
std::vector<std::string> ids_of(const std::vector<screens::library::StyleEntry>& entries) {
    std::vector<std::string> ids;
    for (const auto& entry : entries) {
        ids.push_back(entry.style.id);
    }
    return ids;
}

} // namespace

// The popup's rules --------------------------------------------------------------------------

TEST_F(CiteControlAlone, TheListHoldsTheStoredStylesButTheDefaultAndTheSearchNarrowsItByName) {
    // "Zeta…" begins with an uppercase byte, which sorts before the lowercase "alpha…" in byte
    // order. The `EXPECT_LT` below relies on this.
    store_style("zz-own", "Zeta Own Style", "<style/>");
    store_style("aa-own", "alpha own style", "<style/>");

    // The folder has no default set here, and the pinned row is "apa". Opening returns `Focus`.
    EXPECT_EQ(menu.chevron_click(2, false, moss, control_source()), Outcome::Focus);
    ASSERT_TRUE(menu.pinned());
    EXPECT_EQ(menu.pinned()->id, "apa");
    EXPECT_EQ(menu.pinned_label(), "APA Style 7th edition");
    const auto all = ids_of(menu.entries());
    // `stored` counts every stored style, including the pinned default, which the list leaves out.
    // Hence the list holds one fewer.
    const std::size_t stored = state::styles::list_downloaded_styles().size();
    // Every stored style but the default, in the store's byte order of names.
    EXPECT_EQ(all.size(), stored - 1);
    EXPECT_EQ(std::find(all.begin(), all.end(), "apa"), all.end());
    const auto zeta = std::find(all.begin(), all.end(), "zz-own");
    const auto alpha = std::find(all.begin(), all.end(), "aa-own");
    ASSERT_NE(zeta, all.end());
    EXPECT_LT(zeta, alpha);

    struct Case {
        QString query;
        std::function<bool(const std::string& name)> keeps;
    };
    // Each case's expectation is derived from the store with the same rule the menu should apply,
    // so the test does not depend on which bundled styles exist.
    const std::vector<Case> cases = {
        // One space: only names with a space; the query is not trimmed.
        {" ", [](const std::string& name) { return name.find(' ') != std::string::npos; }},
        {"IEEE", [](const std::string& name) { return name.starts_with("IEEE"); }},
        {"own STYLE",
         [](const std::string& name) {
             return name == "Zeta Own Style" || name == "alpha own style";
         }},
        // The default's name is searched nowhere: its row stands apart.
        {"APA Style", [](const std::string&) { return false; }},
        {"no such style anywhere", [](const std::string&) { return false; }},
    };
    // `set_query` refilters at once. The pinned row survives every query, even one that empties
    // the list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        menu.set_query(c.query);
        std::vector<std::string> expected;
        // The expected ids are built in the store's listing order, so the filtered entries must
        // keep that order too.
        for (const auto& style : state::styles::list_downloaded_styles()) {
            if (style.id != "apa" && c.keeps(style.name)) {
                expected.push_back(style.id);
            }
        }
        EXPECT_EQ(ids_of(menu.entries()), expected);
        EXPECT_TRUE(menu.pinned());
    }
    // Confirms that seeding really loaded the bundled set rather than a handful of styles.
    EXPECT_GT(all.size(), 70U);

    // The query typed stays for the next opening, and filters again.
    menu.set_query("Chicago");
    // A chevron click on the row whose popup is open closes it (`Blur`). A click on row 5 reopens
    // it (`Focus`) with the earlier query still applied.
    EXPECT_EQ(menu.chevron_click(2, false, moss, control_source()), Outcome::Blur);
    EXPECT_EQ(menu.chevron_click(5, false, moss, control_source()), Outcome::Focus);
    EXPECT_EQ(menu.query(), "Chicago");
    for (const auto& entry : menu.entries()) {
        EXPECT_NE(entry.style.name.find("Chicago"), std::string::npos) << entry.style.name;
    }
}

TEST_F(CiteControlAlone, WithoutAUsableDefaultThePopupSaysSoAndListsEveryStoredStyle) {
    const std::size_t stored = state::styles::list_downloaded_styles().size();

    // A default that is neither built in nor stored, and a row without a folder.
    ASSERT_TRUE(state::styles::set_folder_default(moss, "no-such-style"));
    // Checks both a folder whose default is unknown and a row with no folder. In each case every
    // stored style, "apa" included, is listed, because nothing is pinned. The second click closes
    // the popup so the next pass opens it fresh.
    for (const std::optional<std::string>& folder_id :
         {std::optional<std::string>(moss), std::optional<std::string>()}) {
        EXPECT_EQ(menu.chevron_click(0, false, folder_id, control_source()), Outcome::Focus);
        EXPECT_FALSE(menu.pinned());
        EXPECT_EQ(menu.pinned_label(), "No default style");
        EXPECT_EQ(menu.entries().size(), stored);
        EXPECT_EQ(menu.chevron_click(0, false, folder_id, control_source()), Outcome::Blur);
    }
    // A built-in default whose row the store lost still copies from the Cite button (the
    // processor knows it), but the popup pins nothing.
    db::lock()->execute("DELETE FROM citation_styles WHERE id = 'ieee'");
    ASSERT_TRUE(state::styles::set_folder_default(moss, "ieee"));
    EXPECT_EQ(menu.chevron_click(0, false, moss, control_source()), Outcome::Focus);
    EXPECT_FALSE(menu.pinned());
    EXPECT_EQ(menu.entries().size(), stored - 1);
}

// No `seed` here, so the style store is empty and nothing can be pinned or listed.
TEST_F(CiteTest, WithNoStoredStylesTheListIsEmpty) {
    const std::string moss = folder("Moss");
    QWidget fonts;
    CiteControl control(&fonts, {});
    CiteMenu& menu = *control.menu();
    EXPECT_EQ(menu.chevron_click(0, false, moss, control_source()), Outcome::Focus);
    EXPECT_TRUE(menu.entries().empty());
    EXPECT_EQ(menu.pinned_label(), "No default style");
    // Enter with nothing listed copies nothing.
    menu.copy_first();
    // `copy_first` with an empty list must not start the copier.
    EXPECT_FALSE(control.copier()->busy());
}

TEST_F(CiteControlAlone, APressThatClosedThePopupOnItsOwnChevronDoesNotReopenIt) {
    // The menu's timing follows this clock while it lives, as the `advance` calls below show.
    test_support::ManualClock clock;
    // Anchors are recorded per row. `anchor()` later reports the rect recorded for whichever row
    // the popup is open on.
    menu.record_anchor(3, QRectF(100, 200, 25, 32));
    menu.record_anchor(4, QRectF(100, 252, 25, 32));

    ASSERT_EQ(menu.chevron_click(3, false, moss, control_source()), Outcome::Focus);
    EXPECT_EQ(menu.anchor(), QRectF(100, 200, 25, 32));
    // A press outside closes it; the click of that press on the same chevron 299 ms later is
    // its own click.
    EXPECT_EQ(menu.close(), Outcome::Blur);
    EXPECT_EQ(menu.close(), Outcome::Ignored);
    clock.advance(std::chrono::milliseconds(299));
    // A click on the chevron that was just closed, less than 300 ms after the close, is taken as
    // the closing press's own click and ignored. For example, a close at t is followed by a click
    // at t+299 ms.
    EXPECT_EQ(menu.chevron_click(3, false, moss, control_source()), Outcome::Ignored);
    EXPECT_FALSE(menu.open());
    // The record is used up: the next click opens.
    EXPECT_EQ(menu.chevron_click(3, false, moss, control_source()), Outcome::Focus);

    // 300 ms after the close, the click is a new one.
    EXPECT_EQ(menu.close(), Outcome::Blur);
    // At exactly 300 ms the same click counts as a new one and opens the popup.
    clock.advance(std::chrono::milliseconds(300));
    EXPECT_EQ(menu.chevron_click(3, false, moss, control_source()), Outcome::Focus);

    // Another row's chevron right after the close opens the popup there.
    EXPECT_EQ(menu.close(), Outcome::Blur);
    // The close record only covers the chevron it came from, so row 4 opens at once. The `true`
    // argument makes the popup align right.
    EXPECT_EQ(menu.chevron_click(4, true, moss, control_source()), Outcome::Focus);
    EXPECT_EQ(menu.open_for(), 4U);
    EXPECT_TRUE(menu.align_right());
    EXPECT_EQ(menu.anchor(), QRectF(100, 252, 25, 32));
    // The table moves the row: the anchor follows; another row's move does not touch it.
    menu.record_anchor(4, QRectF(100, 240, 25, 32));
    menu.record_anchor(3, QRectF(100, 188, 25, 32));
    EXPECT_EQ(menu.anchor(), QRectF(100, 240, 25, 32));

    // A chevron closes an open popup without recording a close: any next click opens it.
    EXPECT_EQ(menu.chevron_click(4, false, moss, control_source()), Outcome::Blur);
    EXPECT_FALSE(menu.closed_at());
    EXPECT_EQ(menu.chevron_click(4, false, moss, control_source()), Outcome::Focus);
}

TEST_F(CiteControlAlone, LabelsLongerThanTheRowEndInAnEllipsis) {
    const std::string long_name =
        "Journal of the International Society for the Study of Extremely Long Style Names";
    // A name far wider than a popup row. The query "extremely long" finds it whatever the case.
    store_style("long-one", long_name, "<style/>");
    menu.chevron_click(0, false, moss, control_source());
    menu.set_query("extremely long");
    ASSERT_EQ(menu.entries().size(), 1U);
    const QString label = menu.entries().front().label;
    EXPECT_TRUE(label.endsWith(QChar(0x2026))) << label.toStdString();
    // Removing the trailing ellipsis leaves a prefix of the stored name, so the label is cut at
    // its end, not in the middle.
    EXPECT_TRUE(QString::fromStdString(long_name).startsWith(label.chopped(1)));
    // A label that fits is shown as stored.
    store_style("short-one", "Qz", "<style/>");
    menu.set_query("qz");
    ASSERT_EQ(menu.entries().size(), 1U);
    EXPECT_EQ(menu.entries().front().label, "Qz");
}

// Copying ------------------------------------------------------------------------------------

TEST_F(CiteControlAlone, TheCiteButtonCopiesInTheFolderDefaultAndMarksTheRowFor3050Ms) {
    test_support::ManualClock clock;
    // The mark goes by the clock; its timer only repaints once it is over.
    control.set_clear_delay(std::chrono::hours(1));
    const auto row = row_of("r1", "Emergence of simple-cell receptive field properties", moss);
    // `pending` holds the row id from the click until the formatted text arrives; `finish` then
    // empties it.
    control.click(CitePart::Label, 0, row, false, {});
    EXPECT_EQ(control.pending(), "r1");
    finish(control);
    EXPECT_FALSE(control.pending());
    EXPECT_TRUE(clipboard().startsWith("Olshausen, B. (1996). Emergence of simple-cell"))
        << clipboard().toStdString();
    EXPECT_TRUE(control.shows_copied("r1"));
    EXPECT_FALSE(control.shows_copied("r2"));
    // The mark lasts 3050 ms: at 3049 ms it still shows, and 1 ms later it is gone.
    clock.advance(std::chrono::milliseconds(3049));
    EXPECT_TRUE(control.shows_copied("r1"));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(control.shows_copied("r1"));

    // In another default style, another reference.
    ASSERT_TRUE(state::styles::set_folder_default(moss, "ieee"));
    control.click(CitePart::Label, 0, row, false, {});
    finish(control);
    EXPECT_TRUE(clipboard().startsWith("B. Olshausen, \u201cEmergence"))
        << clipboard().toStdString();
}

TEST_F(CiteControlAlone, ACopyThatCannotBeFormattedCopiesNothingAndMarksNothing) {
    // One body that cannot be parsed, and one that only links to a parent style and has no
    // formatting of its own.
    store_style("broken", "Broken style", "<style><this is not CSL");
    store_style("parent-only", "Borrowing style",
                R"(<?xml version="1.0" encoding="utf-8"?>
<style xmlns="http://purl.org/net/xbiblio/csl" class="in-text" version="1.0">
  <info><title>Borrowing</title><id>x</id>
    <link href="http://www.zotero.org/styles/apa" rel="independent-parent"/></info>
</style>)");
    struct Case {
        const char* name;
        std::optional<std::string> folder_id;
        std::optional<std::string> default_style;
    };
    // Defaults are set on Moss one after another and are never reset; the "no folder" row ignores
    // them because it names no folder.
    const Case cases[] = {
        {"no folder", std::nullopt, std::nullopt},
        {"unknown default", moss, "no-such-style"},
        {"stored body that does not parse", moss, "broken"},
        {"stored dependent style", moss, "parent-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.default_style) {
            ASSERT_TRUE(state::styles::set_folder_default(moss, *c.default_style));
        }
        control.click(CitePart::Label, 0, row_of("r1", "A title", c.folder_id), false, {});
        finish(control);
        // After each failed copy the clipboard still holds the sentinel from `SetUp`, and no mark
        // or pending row is left.
        EXPECT_EQ(clipboard(), "before");
        EXPECT_FALSE(control.mark());
        EXPECT_FALSE(control.pending());
    }
    // The popup's copy in a broken style neither copies nor shows "Copied".
    menu.chevron_click(0, false, moss, control_source());
    menu.copy_style({"broken", "Broken style"});
    finish(control);
    EXPECT_EQ(clipboard(), "before");
    EXPECT_FALSE(menu.is_copied("broken"));
}

TEST_F(CiteControlAlone, ThePopupCopiesInTheChosenStyleAndTheHintFollowsTheLastCopy) {
    test_support::ManualClock clock;
    // Before any opening there is no row to copy.
    menu.copy_style({"ieee", "IEEE"});
    EXPECT_FALSE(control.copier()->busy());

    menu.chevron_click(0, false, moss, control_source());
    menu.set_query("IEEE");
    // After the "IEEE" filter, the first listed entry is "ieee", which is the style that gets
    // copied.
    menu.copy_first();
    finish(control);
    EXPECT_TRUE(clipboard().startsWith("B. Olshausen")) << clipboard().toStdString();
    EXPECT_TRUE(menu.is_copied("ieee"));
    // The default-style row copies in the default, and shows no hint of its own.
    menu.copy_pinned();
    finish(control);
    EXPECT_TRUE(clipboard().startsWith("Olshausen, B. (1996)")) << clipboard().toStdString();
    EXPECT_FALSE(menu.is_copied("ieee"));
    EXPECT_TRUE(menu.is_copied("apa"));
    // The popup's hint lasts 3000 ms: at 2999 ms it still shows, and at 3000 ms it is gone.
    clock.advance(std::chrono::milliseconds(2999));
    EXPECT_TRUE(menu.is_copied("apa"));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(menu.is_copied("apa"));

    // Opening again clears the hint of the last opening.
    menu.copy_style({"ieee", "IEEE"});
    finish(control);
    EXPECT_TRUE(menu.is_copied("ieee"));
    // The first click closes the open popup and the second reopens it; reopening drops the earlier
    // hint.
    menu.chevron_click(0, false, moss, control_source());
    menu.chevron_click(0, false, moss, control_source());
    EXPECT_FALSE(menu.is_copied("ieee"));
}

TEST_F(CiteControlAlone, RapidClicksAcrossRowsLeaveTheLastClickedRowOnTheClipboard) {
    const std::string ferns = folder("Ferns");
    // Ferns formats in another default style, so r2's copy may take a different time than r1's and
    // r3's.
    ASSERT_TRUE(state::styles::set_folder_default(ferns, "nature"));
    control.set_clear_delay(std::chrono::hours(1));
    int repaints = 0;
    // Counts `repaint_rows` emissions to show that finishing copies asks the table to repaint.
    QObject::connect(&control, &CiteControl::repaint_rows, [&] { ++repaints; });
    // Different styles, so an earlier copy may well come back after a later one.
    control.click(CitePart::Label, 0, row_of("r1", "First title", moss), false, {});
    control.click(CitePart::Label, 1, row_of("r2", "Second title", ferns), false, {});
    control.click(CitePart::Label, 2, row_of("r3", "Third title", moss), false, {});
    EXPECT_EQ(control.pending(), "r3");
    finish(control);
    EXPECT_TRUE(clipboard().contains("Third title")) << clipboard().toStdString();
    ASSERT_TRUE(control.mark());
    EXPECT_EQ(control.mark()->first, "r3");
    EXPECT_FALSE(control.shows_copied("r1"));
    EXPECT_GT(repaints, 0);

    // Each copy's timer clears its own mark only.
    control.set_clear_delay(std::chrono::milliseconds(0));
    control.click(CitePart::Label, 0, row_of("r1", "First title", moss), false, {});
    finish(control);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !control.mark(); }, 5000));
}

TEST_F(CiteTest, ClosingTheWindowBeforeTheCopyOrItsRepaintIsHarmless) {
    const std::string moss = mosses();
    enum class Close { WhileFormatting, BeforeTheMarkClears, BeforeTheHintRepaint };
    // Closes the window while the formatting is in flight, after the copy while the row mark still
    // shows, and after a popup copy while its hint shows.
    for (const Close when :
         {Close::WhileFormatting, Close::BeforeTheMarkClears, Close::BeforeTheHintRepaint}) {
        SCOPED_TRACE(static_cast<int>(when));
        auto shown = show({900, 600}, moss);
        CiteControl* control = shown->view->cite();
        if (when == Close::BeforeTheHintRepaint) {
            click_part(*shown->view, 0, CitePart::Chevron);
            control->menu()->copy_style({"ieee", "IEEE"});
            finish(*control);
            ASSERT_TRUE(control->menu()->is_copied("ieee"));
        } else {
            click_part(*shown->view, 0, CitePart::Label);
            if (when == Close::BeforeTheMarkClears) {
                finish(*control);
                ASSERT_TRUE(control->mark());
            }
        }
        // The copy's answer and the timers find nobody there.
        shown.reset();
        QThreadPool::globalInstance()->waitForDone();
        settle();
    }
}

// The popup on the screen --------------------------------------------------------------------

TEST_F(CiteTest, TheChevronOpensThePopupUnderItAndEscapeOrAPressOutsideClosesIt) {
    test_support::ManualClock clock;
    // With a date and a venue present, the popup has nothing to warn about.
    const std::string moss = mosses("2020-01-02", R"({"publicationTitle": "Bryology"})");
    add("r2", "Ferns in shade", moss, {"Anning, Mary"}, "2021-03-04",
        R"({"publicationTitle": "Ferns"})");
    auto shown = show({1200, 600}, moss);
    LibraryView& view = *shown->view;
    CitePopupView& popup = *view.cite_popup();

    click_part(view, 0, CitePart::Chevron);
    ASSERT_TRUE(popup_shows(view));
    EXPECT_TRUE(popup.search()->hasFocus());
    EXPECT_EQ(popup.search()->placeholderText(), "Search styles\u2026");
    // Complete metadata: no warning.
    EXPECT_FALSE(popup.warning()->isVisible());
    // Left edge on the chevron's, 4 px below it.
    const QRectF anchor = *view.cite()->menu()->anchor();
    const QRect placed = popup.guard()->geometry();
    EXPECT_EQ(placed.left(), static_cast<int>(anchor.left()));
    EXPECT_EQ(placed.top(), static_cast<int>(anchor.bottom()) + 4);
    EXPECT_EQ(placed.width(), 224);

    // Typing searches; Escape closes and leaves no focus.
    QTest::keyClicks(popup.search(), " ");
    settle();
    EXPECT_EQ(view.cite()->menu()->query(), " ");
    QTest::keyClick(popup.search(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(popup_shows(view));
    EXPECT_EQ(shown->window.focusWidget(), nullptr);
    // Too soon after a close, the same chevron's click is taken for the closing press's own.
    click_part(view, 0, CitePart::Chevron);
    EXPECT_FALSE(popup_shows(view));

    // A press on the same chevron closes the popup and its click does not reopen it.
    click_part(view, 0, CitePart::Chevron);
    ASSERT_TRUE(popup_shows(view));
    // Here the press on the open popup's own chevron closes it, and the click of that same press
    // does not reopen it.
    click_part(view, 0, CitePart::Chevron);
    EXPECT_FALSE(popup_shows(view));
    // A press on another row's chevron moves the popup there in one click.
    clock.advance(std::chrono::milliseconds(300));
    click_part(view, 0, CitePart::Chevron);
    ASSERT_TRUE(popup_shows(view));
    // One click on another row's chevron both closes and reopens, leaving the popup open on row 1.
    click_part(view, 1, CitePart::Chevron);
    ASSERT_TRUE(popup_shows(view));
    EXPECT_EQ(view.cite()->menu()->open_for(), 1U);
    // A press anywhere else closes it.
    QTest::mouseClick(view.table()->viewport(), Qt::LeftButton, {},
                      view.table()->viewport()->rect().bottomRight() - QPoint(20, 20));
    settle();
    EXPECT_FALSE(popup_shows(view));
}

TEST_F(CiteTest, AClickOnAListedStyleCopiesItAndShowsCopied) {
    auto shown = show({1200, 600}, mosses("2020-01-02", R"({"publicationTitle": "Bryology"})"));
    LibraryView& view = *shown->view;
    CitePopupView& popup = *view.cite_popup();
    click_part(view, 0, CitePart::Chevron);
    QTest::keyClicks(popup.search(), "IEEE");
    settle();
    // The row's rect comes from the list itself; an empty rect would mean "ieee" is not listed
    // under the filter.
    const QRect ieee = popup.list()->row_rect("ieee");
    ASSERT_FALSE(ieee.isEmpty());
    // The pointer is moved over the row first so the menu records it as hovered before the click.
    QTest::mouseMove(popup.list()->viewport(), ieee.center());
    settle();
    EXPECT_EQ(view.cite()->menu()->hovered(), "ieee");
    QTest::mouseClick(popup.list()->viewport(), Qt::LeftButton, {}, ieee.center());
    finish(*view.cite());
    EXPECT_TRUE(clipboard().startsWith("A. Lovelace, \u201cMosses of the north"))
        << clipboard().toStdString();
    EXPECT_TRUE(view.cite()->menu()->is_copied("ieee"));
    // The popup stays open, "Copied" in green at the row's right end.
    EXPECT_TRUE(popup_shows(view));
    const QImage picture = popup.list()->viewport()->grab().toImage();
    // A 56 px strip ending a few pixels before the row's right edge, where the hint text is drawn.
    const QRect hint(ieee.right() - 60, ieee.top(), 56, ieee.height());
    // Green, give or take the text's smoothing.
    const QColor green = test_support::ink(picture, hint, QColor("#ffffff"));
    EXPECT_LT(std::abs(green.red() - 0x16) + std::abs(green.green() - 0xa3) +
                  std::abs(green.blue() - 0x4a),
              24)
        << green.name().toStdString();
}

TEST_F(CiteTest, TheWarningExplainsWhatIsMissingAndTheGearOpensTheFolderSettings) {
    test_support::ManualClock clock;
    // A paper without a date or a venue.
    const std::string moss = mosses(std::nullopt);
    auto shown = show({1200, 600}, moss);
    LibraryView& view = *shown->view;
    CitePopupView& popup = *view.cite_popup();

    click_part(view, 0, CitePart::Chevron);
    ASSERT_TRUE(popup.warning()->isVisible());
    // Clicking the warning closes the popup and opens the info dialog on the window's dialog
    // layer.
    QTest::mouseClick(popup.warning(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(popup_shows(view));
    auto* dialog = components::dialog_layer::top_dialog(&shown->window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), "info-dialog");
    EXPECT_EQ(dialog->findChild<components::TextLine*>("dialog-title")->text(),
              "Citation is missing information");
    EXPECT_EQ(dialog->findChild<components::Paragraph*>("info-lead")->text(),
              "This resource's citation is missing some metadata. Add it to cite completely:");
    QStringList rows;
    for (auto* text : dialog->findChildren<components::Paragraph*>("info-text")) {
        rows << text->text();
    }
    // The missing fields are listed one per paragraph, year before venue.
    EXPECT_EQ(rows, (QStringList{"Publication year", "Journal or venue"}));
    components::dialog_layer::close_all(&shown->window);
    settle();
    // The popup was last closed by a click, so time moves past 300 ms so the next chevron click
    // opens it.
    clock.advance(std::chrono::milliseconds(300));

    // The gear shows only while the default-style row is hovered.
    click_part(view, 0, CitePart::Chevron);
    ASSERT_TRUE(popup_shows(view));
    screens::library::PinnedRow& pinned = *popup.pinned_row();
    EXPECT_FALSE(pinned.gear_shows());
    // Besides moving the pointer, `hover_enter` is called on the pinned row directly; the gear
    // check follows that call.
    QTest::mouseMove(&pinned, pinned.rect().center());
    view.cite()->menu()->hover_enter(CiteMenu::pinned_row);
    settle();
    ASSERT_TRUE(pinned.gear_shows());
    QTest::mouseClick(&pinned, Qt::LeftButton, {}, pinned.gear_rect().center());
    settle();
    EXPECT_FALSE(popup_shows(view));
    // The gear closes the popup and hands the row's folder id to the callback, exactly once.
    EXPECT_EQ(shown->settings_opened, std::vector<std::string>{moss});

    // Without a default style the row is grey and has no gear.
    ASSERT_TRUE(state::styles::set_folder_default(moss, "no-such-style"));
    // The clock moves on again so the chevron click after the gear's close opens the popup.
    clock.advance(std::chrono::milliseconds(300));
    click_part(view, 0, CitePart::Chevron);
    view.cite()->menu()->hover_enter(CiteMenu::pinned_row);
    settle();
    EXPECT_FALSE(pinned.gear_shows());
    // With no usable default, a click where the gear would be is inert: the popup stays open, the
    // callback is not called and no copy starts.
    QTest::mouseClick(&pinned, Qt::LeftButton, {}, pinned.gear_rect().center());
    settle();
    EXPECT_TRUE(popup_shows(view));
    EXPECT_EQ(shown->settings_opened.size(), 1U);
    EXPECT_FALSE(view.cite()->copier()->busy());
}

TEST_F(CiteTest, InTheNarrowLayoutThePopupOpensLeftwardsFromTheChevron) {
    auto shown = show({700, 500}, mosses());
    LibraryView& view = *shown->view;
    // At 700x500 the view is in its compact layout, which makes the popup align right.
    ASSERT_TRUE(view.state().compact());
    click_part(view, 0, CitePart::Chevron);
    ASSERT_TRUE(popup_shows(view));
    EXPECT_TRUE(view.cite()->menu()->align_right());
    const QRectF anchor = *view.cite()->menu()->anchor();
    const QRect placed = view.cite_popup()->guard()->geometry();
    // In that layout the popup's right edge meets the anchor's right edge, within a pixel of
    // rounding.
    EXPECT_NEAR(placed.left() + placed.width(), anchor.left() + anchor.width(), 1);
}

TEST_F(CiteTest, TheGearInTheProgramWindowOpensTheFolderOnItsCitationStyleTab) {
    seed();
    test_support::ManualClock clock;
    // Past onboarding, so the library shows.
    state::user::commands::create_user("Ada", "Physics", "Tavrel Institute", "#2563eb");
    // Created through the command with no parent, so the folder switcher can choose it.
    const auto thesis = state::library::commands::add_folder("Thesis", "topic", std::nullopt);
    add("r1", "Mosses of the north", thesis->id, {"Lovelace, Ada"}, "2020-01-02");
    app::RootView root;
    root.resize(1200, 700);
    root.show();
    root.folder_switcher()->choose(*thesis);
    test_support::settle(root);
    // The root's library screen is cast to the library view; a null result means it is some other
    // widget and stops the test.
    auto* view = dynamic_cast<LibraryView*>(root.library());
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->state().row_count(), 1U);
    click_part(*view, 0, CitePart::Chevron);
    ASSERT_TRUE(popup_shows(*view));
    view->cite()->menu()->hover_enter(CiteMenu::pinned_row);
    settle();
    screens::library::PinnedRow& pinned = *view->cite_popup()->pinned_row();
    QTest::mouseClick(&pinned, Qt::LeftButton, {}, pinned.gear_rect().center());
    test_support::settle(root);
    // The gear leads the full program to the folder settings screen for that folder, opened on its
    // citation style tab, with the popup closed.
    EXPECT_EQ(root.state().screen(), navigation::AppScreen::FolderSettings);
    EXPECT_EQ(root.state().settings_folder_id(), thesis->id);
    EXPECT_EQ(root.folder_settings()->tab, navigation::FolderSettingsTab::CitationStyle);
    EXPECT_FALSE(popup_shows(*view));
}

// Pictures -----------------------------------------------------------------------------------

TEST_F(CiteTest, Pictures) {
    seed();
    test_support::ManualClock clock;
    const std::string moss = folder("Reading group");
    add("r1", "Emergence of simple-cell receptive field properties by learning a sparse code", moss,
        {"Olshausen, Bruno", "Field, David"}, "1996-06-13",
        R"({"publicationTitle": "Nature", "DOI": "10.1038/381607a0"})");
    // This row has no date and no metadata, so its popup shows the warning in the pictures.
    add("r2", "Mosses of the northern hemisphere", moss, {"Lovelace, Ada"}, std::nullopt);
    add("r3", "Shade tolerance in ferns", moss, {"Anning, Mary"}, "2021-03-04",
        R"({"publicationTitle": "Ferns"})");
    store_style("long-one",
                "Journal of the International Society for the Study of Extremely Long Style Names",
                "<style/>");
    // Each scene is captured at a wide and a narrow size; file names carry the size, such as
    // "900x600".
    for (const QSize size : {QSize(900, 600), QSize(560, 400)}) {
        const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
        auto shown = show(size, moss, "Reading group");
        LibraryView& view = *shown->view;
        // The long delay keeps row 0's "Copied" mark in the picture however slow rendering is.
        view.cite()->set_clear_delay(std::chrono::hours(1));
        // A row just copied, a row with the pointer on its chevron.
        click_part(view, 0, CitePart::Label);
        finish(*view.cite());
        QTest::mouseMove(view.table()->viewport(), part_at(view, 2, CitePart::Chevron));
        settle();
        test_support::render_png(shown->window, size,
                                 test_support::screenshot_folder() / ("cite-rows-" + at + ".png"));

        // The popup of a row that lacks metadata, its default row hovered with the gear.
        click_part(view, 1, CitePart::Chevron);
        view.cite()->menu()->hover_enter(CiteMenu::pinned_row);
        settle();
        test_support::render_png(shown->window, size,
                                 test_support::screenshot_folder() /
                                     ("cite-popup-warning-" + at + ".png"));
        // A list row hovered after its copy; a search that finds nothing.
        QTest::keyClicks(view.cite_popup()->search(), "ieee");
        settle();
        // The copy is made through the menu rather than by a click, and the row is then hovered so
        // the picture shows the hint together with the hover.
        view.cite()->menu()->copy_style({"ieee", "IEEE"});
        finish(*view.cite());
        view.cite()->menu()->hover_enter("ieee");
        settle();
        test_support::render_png(shown->window, size,
                                 test_support::screenshot_folder() /
                                     ("cite-popup-copied-" + at + ".png"));
        // A query that matches no stored style, for the picture of an empty list.
        view.cite_popup()->search()->setText("zzz");
        settle();
        test_support::render_png(shown->window, size,
                                 test_support::screenshot_folder() /
                                     ("cite-popup-empty-" + at + ".png"));
        // The search is cleared so the next size starts with an unfiltered list.
        view.cite_popup()->search()->clear();
        // The warning's dialog.
        view.cite()->menu()->explain_missing(&shown->window);
        settle();
        test_support::render_png(shown->window, size,
                                 test_support::screenshot_folder() /
                                     ("cite-missing-dialog-" + at + ".png"));
        // Closing every dialog leaves the window bare before it is destroyed at the end of the
        // pass.
        components::dialog_layer::close_all(&shown->window);
        settle();
    }
}
