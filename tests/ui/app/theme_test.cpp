/*
 * Tests what `apply_component_theme` does to the running application: the palette and font it
 * installs, and how its style sheet paints primary buttons, line edits and frames, read back as
 * pixels from grabbed images. SetUp applies the theme before each test and TearDown clears the
 * application style sheet, so that its rules do not carry into other tests.
 */
#include "ui/theme/theme.h"

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

class Theme : public ::testing::Test {
protected:
    void SetUp() override { theme::apply_component_theme(*qApp); }
    void TearDown() override { qApp->setStyleSheet(QString()); }
};

QString color_at(QWidget& widget, QPoint at) {
    // Renders the widget into an image and returns one pixel as lowercase "#rrggbb", the form the
    // expectations compare against.
    return widget.grab().toImage().pixelColor(at).name();
}

} // namespace

TEST_F(Theme, TheLightPaletteCarriesTheProgramsColours) {
    const QPalette p = QApplication::palette();
    EXPECT_EQ(p.color(QPalette::Window).name(), "#ffffff");
    EXPECT_EQ(p.color(QPalette::Base).name(), "#ffffff");
    EXPECT_EQ(p.color(QPalette::WindowText).name(), "#18181b");
    EXPECT_EQ(p.color(QPalette::Text).name(), "#18181b");
    EXPECT_EQ(p.color(QPalette::PlaceholderText).name(), "#71717a");
    EXPECT_EQ(p.color(QPalette::Highlight).name(), "#dbeafe");
    EXPECT_EQ(p.color(QPalette::Link).name(), "#a1a1aa");
    EXPECT_EQ(QApplication::font().pixelSize(), 13);
}

TEST_F(Theme, APrimaryButtonIsBlueAndDarkensUnderThePointerAndWhilePressed) {
    QPushButton button("Try again");
    button.setProperty("variant", "primary");
    button.resize(140, 36);
    button.show();
    // The button is made the active, shown window so that hover and pressed states are drawn as
    // they would be on screen.
    QApplication::setActiveWindow(&button);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&button));
    const QPoint edge(4, 18); // inside the fill, clear of the text
    EXPECT_EQ(color_at(button, edge), "#2563eb");
    EXPECT_EQ(button.palette().color(QPalette::ButtonText).name(), "#ffffff");

    // Moving the pointer to the middle sets the hover state; processing events lets the new state
    // apply before the grab.
    QTest::mouseMove(&button, QPoint(70, 18));
    QApplication::processEvents();
    EXPECT_EQ(color_at(button, edge), "#1d4ed8");
    // `setDown` shows the pressed look without a click, so the fill can be read while it is held.
    button.setDown(true);
    EXPECT_EQ(color_at(button, edge), "#1e40af");

    // Buttons without the variant keep the kit's own look.
    QPushButton plain("Cancel");
    plain.resize(140, 36);
    // `grab` renders even a widget that was never shown, so the unstyled button can be compared.
    EXPECT_NE(color_at(plain, edge), "#2563eb");
}

TEST_F(Theme, InputsHaveAGreyBorderAndPlainContainersNone) {
    QWidget host;
    host.resize(300, 120);
    auto* layout = new QVBoxLayout(&host);
    auto* input = new QLineEdit(&host);
    auto* frame = new QFrame(&host);
    frame->setFrameShape(QFrame::Box);
    frame->setMinimumHeight(40);
    layout->addWidget(input);
    layout->addWidget(frame);
    host.show();
    const QImage image = host.grab().toImage();

    const QRect field = input->geometry();
    // The top row of the line edit is its border, so it carries the border colour.
    EXPECT_EQ(image.pixelColor(field.center().x(), field.top()).name(), "#e4e4e7");
    const QRect box = frame->geometry();
    // The frame's top and left edges show the window colour, so a Box shape draws no border under
    // the theme.
    EXPECT_EQ(image.pixelColor(box.center().x(), box.top()).name(), "#ffffff");
    EXPECT_EQ(image.pixelColor(box.left(), box.center().y()).name(), "#ffffff");
}
