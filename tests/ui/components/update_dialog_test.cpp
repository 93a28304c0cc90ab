// The Updates dialog with real widgets, following the update check against a release server on
// 127.0.0.1.

#include "ui/components/update_dialog.h"

#include "http_server.h"
#include "screenshots.h"
#include "temp_home.h"
#include "ui/components/dialog_layer.h"
#include "waiting.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using components::update_dialog::UpdatesDialog;
using state::updates::LatestRelease;
using state::updates::UpdateStatus;
using test_support::HttpResponse;
using Kind = UpdateStatus::Kind;

// Stands in for the system's browser: records the addresses it is handed.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Each address handed to open, in call order. The tests check its size and its first entry,
    // and an empty vector means Download handed nothing over.
    std::vector<QUrl> opened;
public slots:
    // setUrlHandler names this slot by the string "open", so renaming it or changing its signature
    // would stop the Download clicks from reaching the catcher.
    void open(const QUrl& url) { opened.push_back(url); }
};

namespace {

// Each test gets a temporary home, a local release server whose address is put in
// TAVREL_UPDATE_URL, a catcher for https, http and file addresses, and a shown 1024x680 window the
// dialog opens into.
class Updates : public test_support::TempHome {
protected:
    void SetUp() override {
        // The base set-up runs first, so the temporary home exists before the update state or the
        // server is touched.
        TempHome::SetUp();
        ::setenv("TAVREL_UPDATE_URL", releases.url("/latest.json").c_str(), 1);
        // This is the default answer, and it matches the installed version v2026.12.13.2. Tests
        // that need another answer call serve again to replace it.
        serve(R"({"version":"2026.12.13-2","url":"https://downloads.example.test/t.dmg"})");
        // File addresses are routed to the catcher as well, so DownloadOpensOnlyAWebAddress can
        // see that one was refused instead of it reaching the system handler.
        for (const char* scheme : {"https", "http", "file"}) {
            QDesktopServices::setUrlHandler(scheme, &browser, "open");
        }
        // The fixed size is what the backdrop geometry and the saved button positions are compared
        // against.
        window.resize(1024, 680);
        window.show();
    }
    // Handlers are unset before the fixture's catcher is destroyed, and the server is stopped
    // before the temporary home is removed.
    void TearDown() override {
        for (const char* scheme : {"https", "http", "file"}) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
        ::unsetenv("TAVREL_UPDATE_URL");
        releases.stop();
        TempHome::TearDown();
    }

    // This replaces the JSON answer for GET /latest.json. A delay holds the answer back, so a test
    // can observe the Checking state while the request is still in flight.
    void serve(const std::string& body, std::chrono::milliseconds delay = 0ms) {
        HttpResponse response = HttpResponse::json(body);
        response.delay = delay;
        releases.on("GET", "/latest.json", response);
    }

    // Events are processed on each poll, so whatever the check posts to this thread is handled
    // while waiting. The kind returned is whatever the status settled on once it left Checking.
    static Kind finish() {
        test_support::eventually([] {
            QCoreApplication::processEvents();
            return state::updates::status().kind != Kind::Checking;
        });
        return state::updates::status().kind;
    }

    // Sets a status as a finished check would (the status exists after a first check).
    static void show_status(UpdateStatus status) {
        // A status of Unreachable means no check has run yet. One is run against the fixture's
        // server, and finish waits for it so its result can't overwrite the status set next.
        if (state::updates::status().kind == Kind::Unreachable) {
            state::updates::check();
            finish();
        }
        // repaint follows set_status, so a dialog that is already open (as in the long-notes test)
        // shows the new status.
        state::updates::set_status(std::move(status));
        state::updates::repaint();
    }

    // The texts of the status section, top to bottom.
    static QStringList section_texts(UpdatesDialog* dialog) {
        QStringList texts;
        // Every label must be plain text, so text from the server is never rendered as markup. The
        // expected line lists depend on the order findChildren returns the labels in.
        for (auto* label : dialog->status_section()->findChildren<QLabel*>()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            texts << label->text();
        }
        return texts;
    }

    // Members are destroyed in reverse order: the window first, then the catcher, then the server.
    test_support::HttpServer releases;
    UrlCatcher browser;
    QWidget window;
};

} // namespace

TEST_F(Updates, EachStatusShowsItsLinesAndButtons) {
    // latest is the expected text of the Latest field, lines the status-section labels,
    // check_enabled the Check button's state, and download whether Download is visible.
    struct Case {
        const char* name;
        UpdateStatus status;
        QString latest;
        QStringList lines;
        bool check_enabled;
        bool download;
    };
    // Version text is normalised: "2026.12.13-2" reads v2026.12.13.2, and "2027.1.5" reads
    // v2027.01.05.0, with month and day padded and a missing build shown as 0. Empty notes and an
    // empty date add no lines.
    const Case cases[] = {
        {"unreachable",
         UpdateStatus{},
         "Unknown",
         {"Couldn't reach the release server.",
          "Dev builds often run before the release bucket exists; try again later."},
         true,
         false},
        {"checking",
         UpdateStatus{Kind::Checking, std::nullopt},
         "Checking\u2026",
         {"Checking for updates\u2026"},
         false,
         false},
        {"up to date",
         UpdateStatus{Kind::UpToDate, std::nullopt},
         "v2026.12.13.2",
         {"You're on the latest version."},
         true,
         false},
        {"available",
         UpdateStatus::available(
             {"2026.12.14-1", "https://d.test/t.dmg", "Faster search.", "December 14, 2026"}),
         "v2026.12.14.1",
         {"Tavrel Research v2026.12.14.1 is available.", "Faster search.",
          "Released December 14, 2026"},
         true,
         true},
        {"available without notes or date",
         UpdateStatus::available({"2027.1.5", "https://d.test/t.dmg", "", ""}),
         "v2027.01.05.0",
         {"Tavrel Research v2027.01.05.0 is available."},
         true,
         true},
    };
    // This is empty for the first case, so value_or(at) makes the first comparison pass trivially.
    // Every later case is compared with the first case's position.
    std::optional<QPoint> check_at;
    for (const Case& c : cases) {
        // The status is set before the dialog opens, so the dialog is built from it.
        show_status(c.status);
        // QPointer becomes null when the dialog is deleted, which is how closing is verified
        // below.
        QPointer<UpdatesDialog> dialog = components::update_dialog::open_updates_dialog(&window);
        // Processing events lets the show and layout settle before any geometry is read.
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog->isVisible()) << c.name;
        // Inside the window, over a backdrop that covers all of it.
        ASSERT_NE(dialog->backdrop(), nullptr);
        EXPECT_EQ(dialog->window(), &window);
        // The backdrop must cover the whole window, while the card inside it stays 420 pixels
        // wide.
        EXPECT_EQ(dialog->backdrop()->geometry(), window.rect()) << c.name;
        EXPECT_EQ(dialog->backdrop()->card_rect().width(), 420) << c.name;
        EXPECT_EQ(components::dialog_layer::top_dialog(&window), dialog) << c.name;
        // "Check for updates" stands in one place whatever the status says.
        const QPoint at = dialog->check_again()->mapTo(&window, QPoint(0, 0));
        EXPECT_EQ(at, check_at.value_or(at)) << c.name;
        check_at = at;
        EXPECT_EQ(dialog->installed_value()->text(), "v2026.12.13.2") << c.name;
        EXPECT_EQ(dialog->latest_value()->text(), c.latest) << c.name;
        EXPECT_EQ(section_texts(dialog), c.lines) << c.name;
        // The spinner is present exactly when the status is Checking.
        EXPECT_EQ(dialog->status_section()->findChild<QWidget*>("updates-spinner") != nullptr,
                  c.status.kind == Kind::Checking)
            << c.name;
        EXPECT_EQ(dialog->check_again()->isEnabled(), c.check_enabled) << c.name;
        EXPECT_EQ(dialog->download()->isVisible(), c.download) << c.name;
        EXPECT_TRUE(dialog->close_button()->isVisible());
        // Closing schedules a deferred delete. Sending DeferredDelete events runs it now, so each
        // case starts with no dialog left over.
        QTest::mouseClick(dialog->close_button(), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(dialog.isNull()) << c.name;
    }
}

TEST_F(Updates, TheOpenDialogFollowsARunningCheckInPlace) {
    // The 300ms delay keeps the status at Checking long enough for the assertions below. The notes
    // deliberately carry markup.
    serve(R"({"version":"2026.12.14","url":"https://downloads.example.test/t.dmg",)"
          R"("notes":"<b>Bold</b> claims <img src='file:///etc/passwd'>"})",
          300ms);
    // The check starts before the dialog opens, so the dialog must pick up a check that is already
    // running.
    state::updates::check();
    QPointer<UpdatesDialog> dialog = components::update_dialog::open_updates_dialog(&window);
    QCoreApplication::processEvents();
    // The card and button positions are recorded in Checking state; in_place compares them again
    // after each status change.
    const QRect card = dialog->backdrop()->card_rect();
    const QPoint check_at = dialog->check_again()->mapTo(&window, QPoint(0, 0));
    // The card and its buttons keep their places while the status changes under them.
    const auto in_place = [&] {
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog->backdrop()->card_rect(), card);
        EXPECT_EQ(dialog->check_again()->mapTo(&window, QPoint(0, 0)), check_at);
    };
    EXPECT_EQ(dialog->latest_value()->text(), "Checking\u2026");
    EXPECT_FALSE(dialog->check_again()->isEnabled());
    EXPECT_NE(dialog->status_section()->findChild<QWidget*>("updates-spinner"), nullptr);

    // Version 2026.12.14 reads v2026.12.14.0, which is newer than the installed v2026.12.13.2, so
    // the check ends Available.
    EXPECT_EQ(finish(), Kind::Available);
    QCoreApplication::processEvents();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_EQ(dialog->latest_value()->text(), "v2026.12.14.0");
    in_place();
    EXPECT_TRUE(dialog->check_again()->isEnabled());
    EXPECT_TRUE(dialog->download()->isVisible());
    // Release notes from the server are shown as they are, never as markup.
    auto* notes = dialog->status_section()->findChild<QLabel*>("updates-notes");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->textFormat(), Qt::PlainText);
    // The text matches the server's string character for character: tags are not stripped and not
    // rendered.
    EXPECT_EQ(notes->text(), "<b>Bold</b> claims <img src='file:///etc/passwd'>");

    // Download hands the address to the browser and leaves the dialog open.
    QTest::mouseClick(dialog->download(), Qt::LeftButton);
    // Exactly one address was handed over, so a single click opens the browser once.
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(browser.opened[0], QUrl("https://downloads.example.test/t.dmg"));
    EXPECT_TRUE(dialog->isVisible());

    // Checking again from the dialog; a version that does not parse counts as up to date.
    serve(R"({"version":"latest","url":"https://downloads.example.test/t.dmg"})", 200ms);
    QTest::mouseClick(dialog->check_again(), Qt::LeftButton);
    // The status switches to Checking as soon as the click is handled, before the server answers.
    EXPECT_EQ(state::updates::status().kind, Kind::Checking);
    EXPECT_EQ(dialog->latest_value()->text(), "Checking\u2026");
    EXPECT_EQ(finish(), Kind::UpToDate);
    QCoreApplication::processEvents();
    EXPECT_EQ(section_texts(dialog), QStringList{"You're on the latest version."});
    in_place();
    EXPECT_FALSE(dialog->download()->isVisible());
    // The two requests are the explicit check at the start and the Check for updates click;
    // opening the dialog made none.
    EXPECT_EQ(releases.request_count(), 2u);

    // Escape closes it; a check keeps running without it.
    QTest::keyClick(dialog, Qt::Key_Escape);
    // The deferred delete is flushed so that the QPointer is null when it is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(Updates, LongReleaseNotesScrollInTheirPlaceAndEnterCloses) {
    // The dialog first opens on a short status, so the card size recorded next has no notes in it.
    show_status(UpdateStatus{Kind::UpToDate, std::nullopt});
    QPointer<UpdatesDialog> dialog = components::update_dialog::open_updates_dialog(&window);
    QCoreApplication::processEvents();
    const QRect card = dialog->backdrop()->card_rect();

    QString notes;
    // Eighty copies of a 56-character sentence come to about 4,480 characters, far more than the
    // status section can show at once.
    for (int i = 0; i < 80; ++i) {
        notes += "Faster search, fewer crashes and a new evidence table. ";
    }
    // The status changes while the dialog is open; repaint inside show_status updates it in place.
    show_status(UpdateStatus::available(
        {"2026.12.14", "https://d.test/t.dmg", notes.toStdString(), "December 14, 2026"}));
    QCoreApplication::processEvents();
    // The card keeps its size, so long notes don't grow it.
    EXPECT_EQ(dialog->backdrop()->card_rect(), card);
    auto* scroller = dialog->status_section()->findChild<QScrollArea*>("updates-notes-scroll");
    ASSERT_NE(scroller, nullptr);
    // The scroll area is shorter than the notes label would need at the viewport's width, so the
    // notes scroll instead of pushing content down.
    EXPECT_LT(scroller->height(), dialog->status_section()
                                      ->findChild<QLabel*>("updates-notes")
                                      ->heightForWidth(scroller->viewport()->width()));
    // The date still shows under the notes.
    EXPECT_TRUE(section_texts(dialog).contains("Released December 14, 2026"));
    test_support::screenshot(window, window.size(), "updates-long-notes");

    // Enter is the dialog's confirm: it closes, and never downloads.
    QTest::keyClick(dialog, Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
    EXPECT_TRUE(browser.opened.empty());
}

TEST_F(Updates, DownloadOpensOnlyAWebAddress) {
    // The release address uses the file scheme, and the catcher is registered for file, so an
    // empty list shows that the dialog itself refused to open it.
    show_status(UpdateStatus::available({"2026.12.14", "file:///etc/passwd", "", ""}));
    auto* dialog = components::update_dialog::open_updates_dialog(&window);
    QTest::mouseClick(dialog->download(), Qt::LeftButton);
    EXPECT_TRUE(browser.opened.empty());
    dialog->close();
}

#include "update_dialog_test.moc"
