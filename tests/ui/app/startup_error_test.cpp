/*
 * Tests the start-up error screen: `note_text` builds the closing note from whether the library
 * was left unchanged, the data folder and the home folder, and `open_startup_error` builds a
 * fixed-size window whose heading, message and note labels are stacked and centred. The note tests
 * compare strings only. The window tests read each label's text, text format and geometry right
 * after the window is built.
 */
#include "ui/screens/startup_error.h"

#include <QFontMetrics>
#include <QLabel>

#include <gtest/gtest.h>

using screens::startup_error::note_text;
using screens::startup_error::open_startup_error;

TEST(StartupErrorNote, SaysTheLibraryWasNotChangedOnlyWhenThatHolds) {
    const std::filesystem::path home = "/home/ada";
    const std::filesystem::path data = "/home/ada/.local/share/TavrelResearch";
    EXPECT_EQ(note_text(true, data, home),
              "Your library is stored on this computer and was not changed. Quit and reopen the "
              "app, and if the problem persists check errors.log in "
              "~/.local/share/TavrelResearch.");
    EXPECT_EQ(note_text(false, data, home),
              "Your library is stored on this computer. Quit and reopen the app, and if the "
              "problem persists check errors.log in ~/.local/share/TavrelResearch.");
}

// Home is matched as whole path components: "/home/adam" under home "/home/ada" keeps its full
// path, a trailing slash on home still gives "~", no home gives the full path, and no data folder
// gives a generic phrase.
TEST(StartupErrorNote, NamesTheRealDataFolder) {
    struct Case {
        std::optional<std::filesystem::path> data;
        std::optional<std::filesystem::path> home;
        const char* shown;
    };
    const Case cases[] = {
        {"/data/xdg/TavrelResearch", "/home/ada", "/data/xdg/TavrelResearch"},
        {"/home/adam/TavrelResearch", "/home/ada", "/home/adam/TavrelResearch"},
        {"/home/ada/TavrelResearch", "/home/ada/", "~/TavrelResearch"},
        {"/home/ada/TavrelResearch", std::nullopt, "/home/ada/TavrelResearch"},
        {std::nullopt, "/home/ada", "the TavrelResearch data folder"},
    };
    for (const Case& c : cases) {
        const std::string note = note_text(true, c.data, c.home);
        // Searching for "errors.log in " plus the folder plus a full stop checks that the folder
        // ends the sentence.
        EXPECT_NE(note.find(std::string("errors.log in ") + c.shown + "."), std::string::npos)
            << note;
    }
}

TEST(StartupErrorWindow, ALongErrorWrapsAndTheLinesStayCentred) {
    std::string message = "failed to open the database:";
    // Thirty repeats make the message far wider than 520 px, so it has to wrap.
    for (int i = 0; i < 30; ++i) {
        message += " unable to open database file";
    }
    auto view = open_startup_error(message, true);
    EXPECT_EQ(view->size(), QSize(560, 320));
    EXPECT_EQ(view->heading_label()->text(), "Tavrel Research could not start");
    EXPECT_EQ(view->message_label()->textFormat(), Qt::PlainText);

    QLabel* body = view->message_label();
    EXPECT_LE(body->width(), 520);
    // A height above two font lines shows the text really wrapped instead of being clipped to one
    // line.
    EXPECT_GT(body->height(), 2 * QFontMetrics(body->font()).height());
    const int centre = view->width() / 2;
    int below = 0;
    for (QLabel* label : {view->heading_label(), view->message_label(), view->note_label()}) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_NEAR(label->geometry().center().x(), centre, 1);
        // Every line gets the height its wrapped text needs, below the one before it.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        EXPECT_GE(label->y(), below);
        // QRect::bottom() is the last row inside the rectangle, so adding 1 gives the first row
        // the next label may start on.
        below = label->geometry().bottom() + 1;
    }
}

TEST(StartupErrorWindow, AnEmptyErrorKeepsHeadingAndNoteInTheirPlaces) {
    auto view = open_startup_error("", true);
    EXPECT_TRUE(view->heading_label()->isVisible());
    EXPECT_TRUE(view->note_label()->isVisible());
    EXPECT_EQ(view->message_label()->text(), "");
    EXPECT_LT(view->heading_label()->geometry().bottom(), view->message_label()->geometry().top());
    // LE rather than LT leaves room for an empty message label that has no height.
    EXPECT_LE(view->message_label()->geometry().bottom(), view->note_label()->geometry().top());
    EXPECT_NE(view->note_label()->text().indexOf("errors.log"), -1);
}

TEST(StartupErrorWindow, MarkupInTheErrorIsShownAsText) {
    // With plain text, tags and entities show as typed, so the label's text equals the input
    // unchanged.
    auto view = open_startup_error("<b>bold</b> &amp;", true);
    EXPECT_EQ(view->message_label()->text(), "<b>bold</b> &amp;");
    EXPECT_EQ(view->message_label()->textFormat(), Qt::PlainText);
}
