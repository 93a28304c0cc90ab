/*
 * Tests the window chrome: the title bar's size, its back, menu and website buttons across modes,
 * how clicks and double clicks reach the buttons or the window, and the top bar's headings and
 * per-screen controls. The Chrome fixture puts a TitleBar at the top of a shown 600x300 window and
 * waits until it is exposed, because visibility and mapped positions only settle on a shown
 * window. UrlCatcher takes http and https openings for its lifetime, so clicking the website
 * button records the address instead of starting a browser.
 */
#include "ui/components/layout/title_bar.h"
#include "ui/components/layout/top_bar.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using components::layout::title_bar::TitleBar;
using components::layout::title_bar::TitleBarMode;
using navigation::AppScreen;
using navigation::Heading;

namespace {

// Takes the addresses the program asks the desktop to open, so no browser starts.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher() {
        // QDesktopServices looks up the slot by name, so open must stay a slot for the handler to
        // be called.
        QDesktopServices::setUrlHandler("https", this, "open");
        QDesktopServices::setUrlHandler("http", this, "open");
    }
    ~UrlCatcher() override {
        // Unsetting in the destructor keeps a later test from calling into a destroyed handler.
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
    }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

class Chrome : public ::testing::Test {
protected:
    void SetUp() override {
        // The layout and the bar are parented to window and are destroyed with it.
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        bar = new TitleBar(&window);
        column->addWidget(bar);
        // The stretch takes the spare height, so the bar keeps its own height at the top of the
        // window.
        column->addStretch(1);
        window.resize(600, 300);
        window.show();
        // Geometry and visibility checks need an exposed window, so the test stops here if the
        // window never appears.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QWidget window;
    TitleBar* bar = nullptr;
    // Declared last, so it is destroyed first and its handlers are unset before the window goes.
    UrlCatcher urls;
};

} // namespace

TEST_F(Chrome, TheTitleBarShowsBackOnlyForAWorkspace) {
    EXPECT_EQ(bar->height(), 28);
    EXPECT_EQ(bar->width(), 600);
    // No window buttons of its own: the window manager draws them in its frame.
    EXPECT_EQ(bar->findChild<QWidget*>("title-bar-window-buttons"), nullptr);
    EXPECT_EQ(bar->menu_button(), nullptr);
    EXPECT_EQ(bar->website()->objectName(), "title-bar-website");
    EXPECT_EQ(bar->website()->size(), QSize(22, 22));
    EXPECT_EQ(bar->website()->toolTip(), "Visit Tavrel Research");

    for (const auto& mode : {TitleBarMode::screens(), TitleBarMode::onboarding()}) {
        bar->set_mode(mode);
        // Neither the screens mode nor the onboarding mode shows a back button.
        EXPECT_FALSE(bar->back()->isVisible());
    }

    int closes = 0;
    // Back calls the callback the workspace mode carries; closes counts the calls.
    bar->set_mode(TitleBarMode::workspace([&] { ++closes; }));
    ASSERT_TRUE(bar->back()->isVisible());
    EXPECT_EQ(bar->back()->objectName(), "title-bar-back");
    EXPECT_EQ(bar->back()->height(), 22);
    // At the leading edge, 4 px in; with the application menu, right after its button.
    EXPECT_EQ(bar->back()->mapTo(bar, QPoint(0, 0)).x(), 4);
    QMenu menu("Tavrel Research");
    menu.addAction("Settings\u2026");
    bar->set_app_menu(&menu);
    // Lets the bar lay out the newly added menu button before its position is read.
    QCoreApplication::processEvents();
    ASSERT_NE(bar->menu_button(), nullptr);
    EXPECT_TRUE(bar->menu_button()->isVisible());
    EXPECT_EQ(bar->menu_button()->objectName(), "title-bar-menu");
    EXPECT_EQ(bar->menu_button()->geometry().size(), QSize(22, 22));
    EXPECT_EQ(bar->menu_button()->mapTo(bar, QPoint(0, 0)).x(), 4);
    // Back now starts at 4 px margin + 22 px menu button + 4 + 4 = 34.
    EXPECT_EQ(bar->back()->mapTo(bar, QPoint(0, 0)).x(), 4 + 22 + 4 + 4);
    // The button opens the menu under itself.
    QTest::mouseClick(bar->menu_button(), Qt::LeftButton);
    ASSERT_TRUE(menu.isVisible());
    // The menu's top is at or below the button's bottom edge (y 22 in button coordinates), so it
    // opens below the button instead of over it.
    EXPECT_GE(menu.geometry().top(), bar->menu_button()->mapToGlobal(QPoint(0, 22)).y());
    menu.hide();
    QTest::mouseClick(bar->back(), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    // Its double click never counts toward the bar's.
    QTest::mouseDClick(bar->back(), Qt::LeftButton);
    // The release completes the double click, and the back button counts it once more, so closes
    // reaches 2 while the window stays unmaximised.
    QTest::mouseRelease(bar->back(), Qt::LeftButton);
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(closes, 2);
    // The website button sits at the right edge, 4 px in.
    EXPECT_EQ(bar->website()->mapTo(bar, QPoint(22, 0)).x(), 600 - 4);
}

TEST_F(Chrome, ADoubleClickOnTheBarZoomsTheWindowAndOnTheWebsiteButtonOpensTheSite) {
    // A single click in the middle of the bar does not zoom the window; only a double click does.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_FALSE(window.isMaximized());
    QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_TRUE(window.isMaximized());
    // On the window-button slot too; a second double click brings the window back.
    QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_FALSE(window.isMaximized());
    // Zooming the window never opens an address.
    EXPECT_TRUE(urls.opened.empty());

    // A double click as the desktop delivers it: a click, then the second press as a double
    // click, then its release.
    QTest::mouseClick(bar->website(), Qt::LeftButton);
    QTest::mouseDClick(bar->website(), Qt::LeftButton);
    QTest::mouseRelease(bar->website(), Qt::LeftButton);
    // The website button keeps its double click: the window does not zoom, and the site opens.
    EXPECT_FALSE(window.isMaximized());
    ASSERT_FALSE(urls.opened.empty());
    EXPECT_EQ(urls.opened.front(), components::layout::title_bar::website_url());
    // Nothing leaves the machine until a real address is configured.
    EXPECT_EQ(urls.opened.front().host(), "tavrel.invalid");
}

TEST(TopBar, EachScreenHasItsTitleAndALineAboutIt) {
    using components::layout::top_bar::heading;
    struct Case {
        AppScreen screen;
        bool folder;
        Heading expected;
    };
    // Each case pairs a screen with whether a folder is selected; Library and Annotations change
    // their line with the folder, while Evidence Table gives the same line either way.
    const Case cases[] = {
        {AppScreen::Library, false, {"Library", "Access all of your resources across folders"}},
        {AppScreen::Library, true, {"Library", "Access your resources in the selected folder"}},
        {AppScreen::Annotations,
         false,
         {"Annotations", "Access all annotations from different projects and papers"}},
        {AppScreen::Paraphrases,
         true,
         {"Paraphrases", "Access your paraphrases in the selected folder"}},
        {AppScreen::EvidenceTable,
         false,
         {"Evidence Table",
          "A spreadsheet for the selected folder. Rows are papers, columns track evidence."}},
        {AppScreen::EvidenceTable,
         true,
         {"Evidence Table",
          "A spreadsheet for the selected folder. Rows are papers, columns track evidence."}},
        {AppScreen::Dissemination,
         true,
         {"Dissemination", "Turn your research into papers, presentations and posters"}},
        {AppScreen::FolderSettings,
         false,
         {"Folder Settings", "Rename this folder, edit its description, or delete it"}},
        {AppScreen::AppSettings, false, {"Settings", "Configure how Tavrel Research works"}},
    };
    for (const Case& c : cases) {
        // The screen number and the folder flag are streamed to label a failing case.
        EXPECT_EQ(heading(c.screen, c.folder, std::nullopt), c.expected)
            << static_cast<int>(c.screen) << c.folder;
    }
    const Heading tags{"Tags", "Search and permanently delete the tags"};
    // A given override replaces the computed heading, whatever the screen or folder flag.
    EXPECT_EQ(heading(AppScreen::AppSettings, false, tags), tags);
    EXPECT_EQ(heading(AppScreen::Library, true, tags), tags);
}

TEST(TopBar, TheBarShowsTheHeadingAndTheCurrentScreensControls) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* bar = new components::layout::top_bar::TopBar(&window);
    column->addWidget(bar);
    window.resize(800, 200);
    window.show();

    auto* library_controls = new QPushButton("Search");
    auto* other_controls = new QPushButton("Filter");
    bar->show_for(AppScreen::Library, library_controls, false, std::nullopt);
    EXPECT_EQ(bar->height(), 52);
    EXPECT_EQ(bar->title()->text(), "Library");
    EXPECT_EQ(bar->title()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(library_controls->isVisible());
    // At the right end, inside the 10 px padding.
    EXPECT_EQ(library_controls->geometry().right(),
              800 - column->contentsMargins().left() - column->contentsMargins().right() - 10 - 1);

    bar->show_for(AppScreen::Annotations, other_controls, true, std::nullopt);
    // Showing another screen's controls hides the previous ones.
    EXPECT_FALSE(library_controls->isVisible());
    EXPECT_TRUE(other_controls->isVisible());
    bar->show_for(AppScreen::FolderSettings, nullptr, true, std::nullopt);
    // A nullptr empties the controls slot and hides what was shown there.
    EXPECT_EQ(bar->header_controls(), nullptr);
    EXPECT_FALSE(other_controls->isVisible());
    EXPECT_EQ(bar->subtitle()->text(), "Rename this folder, edit its description, or delete it");
}

#include "chrome_test.moc"
