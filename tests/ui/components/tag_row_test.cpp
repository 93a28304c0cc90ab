// The tag chip row: how many chips fit a width, the "+N" chip, and the row as drawn.

#include "ui/components/tag_row.h"

#include "screenshots.h"
#include "ui/assets/assets.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using components::tag_row::Chip;
using components::tag_row::Fit;
using components::tag_row::TagRow;
namespace tag_row = components::tag_row;

namespace {

constexpr QChar ellipsis(0x2026);

class TagRows : public ::testing::Test {
protected:
    void SetUp() override {
        theme::apply_component_theme(*qApp);
        ASSERT_TRUE(assets::register_fonts());
        window_ = std::make_unique<QWidget>();
        window_->resize(900, 600);
    }
    void TearDown() override {
        window_.reset();
        qApp->setStyleSheet(QString());
    }

    float width_of(const QString& text) const {
        return tag_row::text_width(window_.get(), text, theme::chips::text_px);
    }
    // A tag chip's width for `tag` as the fit measures it.
    float chip(const QString& label) const {
        return width_of(label) + static_cast<float>(tag_row::tag_chip_extra_px);
    }
    Fit fit(const std::vector<std::string>& tags, qreal width, unsigned max = 5) const {
        return tag_row::fit_tag_row(window_.get(), tags, max, width);
    }

    std::unique_ptr<QWidget> window_;
};

std::vector<std::string> numbered(int count) {
    std::vector<std::string> tags;
    for (int i = 0; i < count; ++i) {
        tags.push_back("tag" + std::to_string(i));
    }
    return tags;
}

} // namespace

TEST_F(TagRows, FitsTheFirstChipAlwaysAndCountsTheRest) {
    const std::vector<std::string> six = numbered(6);
    const float one = chip("tag0");
    // All of them with room to spare, and a running width exactly equal to the width.
    const qreal exact = 6 * one + 5 * 4;
    EXPECT_EQ(fit(numbered(4), exact), (Fit{{"tag0", "tag1", "tag2", "tag3"}, std::nullopt}));
    EXPECT_EQ(fit(six, exact, 6).labels.size(), 6);
    EXPECT_FALSE(fit(six, exact, 6).plus);
    // One pixel less and the last one goes, and the plus chip takes its place.
    const Fit short_of_one = fit(six, exact - 1, 6);
    EXPECT_LT(short_of_one.labels.size(), 6);
    EXPECT_EQ(short_of_one.plus, QString("+%1").arg(6 - short_of_one.labels.size()));

    struct Case {
        std::vector<std::string> tags;
        qreal width;
        Fit expected;
    };
    const Case cases[] = {
        {{}, 300, {}},
        {{}, 0, {}},
        // A width too small for one chip still shows the first one.
        {{"tag0"}, 1, {{"tag0"}, std::nullopt}},
        {six, 1, {{"tag0"}, "+5"}},
        // Seven that would all fit: five chips and "+2".
        {numbered(7), 2000, {{"tag0", "tag1", "tag2", "tag3", "tag4"}, "+2"}},
        // The first pass keeps four of six; room for "+2" leaves three, and the chip says "+3".
        {six, 4 * one + 3 * 4, {{"tag0", "tag1", "tag2"}, "+3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tags.size()) + " tags in " + std::to_string(c.width));
        EXPECT_EQ(fit(c.tags, c.width), c.expected);
    }
}

TEST_F(TagRows, ALabelWiderThan64PixelsIsShortenedTo64) {
    // Grow a tag a letter at a time: up to 64 px it stays whole, past it it ends in "…".
    QString tag;
    bool shortened_seen = false;
    for (int i = 0; i < 40; ++i) {
        tag += QChar(u'a' + i % 26);
        const QStringList labels = fit({tag.toStdString()}, 1000).labels;
        ASSERT_EQ(labels.size(), 1);
        if (width_of(tag) <= 64) {
            EXPECT_EQ(labels[0], tag);
        } else {
            shortened_seen = true;
            EXPECT_TRUE(labels[0].endsWith(ellipsis)) << labels[0].toStdString();
            EXPECT_LE(width_of(labels[0]), 64);
            EXPECT_TRUE(tag.startsWith(labels[0].chopped(1)));
        }
    }
    EXPECT_TRUE(shortened_seen);
    // Wide glyphs and scripts are cut at whole characters.
    const QString cjk = QString::fromUtf8("機械学習と深層学習の比較研究についての論文");
    const QString label = fit({cjk.toStdString()}, 1000).labels[0];
    EXPECT_TRUE(label.endsWith(ellipsis));
    EXPECT_TRUE(cjk.startsWith(label.chopped(1)));
}

TEST_F(TagRows, TheRowLaysOutTheFitWithTheAddButtonAlwaysInSight) {
    std::vector<std::string> removed;
    std::vector<std::vector<std::string>> plus_clicks;
    int adds = 0;
    TagRow::Options options;
    options.add_id = "ann-tags-7";
    options.on_add = [&] { ++adds; };
    options.plus_id = "ann-tag-plus-7";
    options.on_plus = [&](const std::vector<std::string>& hidden) {
        plus_clicks.push_back(hidden);
    };
    options.highlighted = [](const std::string& tag) { return tag == "Vision"; };
    options.make_chip = [&](int index, const QString& label, const std::string& tag,
                            QWidget* parent) -> QWidget* {
        return tag_row::removable_only_tag_chip(
            QString("tag-x-7-%1").arg(index), label, [&removed, tag] { removed.push_back(tag); },
            parent);
    };
    auto* row = new TagRow(options, window_.get());
    window_->show();
    row->setGeometry(10, 10, 300, 20);
    row->set_tags({"Machine learning", "NLP", "Vision", "Surveys", "Ethics", "Robotics"});

    for (const int width : {900, 300, 160, 60, 20}) {
        SCOPED_TRACE(width);
        row->resize(width, 20);
        QCoreApplication::processEvents();
        const Fit expected = fit(row->tags(), std::max(0, width - 26));
        EXPECT_EQ(row->fit(), expected);
        const QList<QWidget*> chips = row->chip_widgets();
        ASSERT_EQ(chips.size(), expected.labels.size() + (expected.plus ? 1 : 0));
        // Each chip as wide as its label plus its parts, 4 px after the one before while the
        // row has room for them all.
        int x = 0;
        int needed = -4;
        for (QWidget* shown : chips) {
            needed += shown->width() + 4;
        }
        const bool roomy = needed + 4 + 20 <= width;
        for (qsizetype i = 0; i < chips.size(); ++i) {
            auto* shown = qobject_cast<Chip*>(chips[i]);
            ASSERT_NE(shown, nullptr);
            const bool plus = expected.plus && i == chips.size() - 1;
            EXPECT_EQ(shown->label(), plus ? *expected.plus : expected.labels[i]);
            EXPECT_EQ(shown->width(),
                      static_cast<int>(width_of(shown->label())) +
                          (plus ? tag_row::plus_chip_extra_px : tag_row::tag_chip_extra_px));
            EXPECT_EQ(shown->height(), 20);
            if (roomy) {
                EXPECT_EQ(shown->mapTo(row, QPoint()).x(), x);
            }
            x += shown->width() + 4;
        }
        // The add button stands in the row, whole, at every width, and so does the plus chip
        // when the row is wide enough for the two; the tag chips give way.
        QAbstractButton* add = row->add_button();
        EXPECT_EQ(add->objectName(), "ann-tags-7");
        EXPECT_EQ(add->size(), QSize(20, 20));
        EXPECT_TRUE(row->rect().contains(add->geometry())) << add->x();
        EXPECT_TRUE(add->isVisible());
        if (expected.plus && width >= chips.back()->width() + 4 + 20) {
            const QRect plus(chips.back()->mapTo(row, QPoint()), chips.back()->size());
            EXPECT_TRUE(row->rect().contains(plus));
            EXPECT_LE(plus.right() + 4, add->x());
        }
    }

    // A highlighted tag behind the plus chip highlights it; one shown as a chip does not.
    row->resize(160, 20);
    QCoreApplication::processEvents();
    ASSERT_EQ(row->fit().labels.size(), 1);
    auto* plus = row->findChild<Chip*>("ann-tag-plus-7");
    ASSERT_NE(plus, nullptr);
    EXPECT_EQ(plus->look().background, tag_row::highlighted_plus_look().background);
    plus->click();
    ASSERT_EQ(plus_clicks.size(), 1u);
    EXPECT_EQ(plus_clicks[0],
              (std::vector<std::string>{"NLP", "Vision", "Surveys", "Ethics", "Robotics"}));
    row->resize(900, 20);
    QCoreApplication::processEvents();
    plus = row->findChild<Chip*>("ann-tag-plus-7");
    ASSERT_NE(plus, nullptr);
    EXPECT_EQ(row->fit().plus, "+1");
    EXPECT_EQ(plus->look().background, tag_row::plus_look().background);

    // The x part removes the full tag, not its shortened label.
    auto* x = row->findChild<QAbstractButton*>("tag-x-7-0");
    ASSERT_NE(x, nullptr);
    EXPECT_NE(row->fit().labels[0], "Machine learning");
    x->click();
    EXPECT_EQ(removed, std::vector<std::string>{"Machine learning"});
    row->add_button()->click();
    EXPECT_EQ(adds, 1);
}

TEST_F(TagRows, NoTagsShowOnlyTheAddButton) {
    TagRow::Options options;
    options.add_id = "add-tag-0";
    options.on_add = [] {};
    options.add_first = true;
    options.add_gap_px = 6;
    auto* row = new TagRow(options, window_.get());
    window_->show();
    row->setGeometry(0, 0, 200, 20);
    row->set_tags({});
    EXPECT_TRUE(row->chip_widgets().isEmpty());
    EXPECT_EQ(row->add_button()->geometry(), QRect(0, 0, 20, 20));
    // With tags, the chips follow the add button 6 px on.
    row->set_tags({"a"});
    ASSERT_EQ(row->chip_widgets().size(), 1);
    EXPECT_EQ(row->chip_widgets()[0]->mapTo(row, QPoint()).x(), 26);
}

TEST_F(TagRows, PicturesOfRowsAtTheirWidths) {
    auto host = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(host.get());
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"Machine learning", "NLP", "Vision", "Ethics", "Robotics", "Surveys", "Datasets"},
        {"A tag far wider than any row could ever show in full"},
        {"Épistémologie", "機械学習", "مراجعة", "emoji 🧪", "ml", "ML"},
    };
    std::vector<TagRow*> made;
    for (const auto& tags : rows) {
        TagRow::Options options;
        options.add_id = "add";
        options.on_add = [] {};
        options.plus_id = "plus";
        options.on_plus = [](const std::vector<std::string>&) {};
        options.highlighted = [](const std::string& tag) { return tag == "Datasets"; };
        auto* row = new TagRow(options, host.get());
        row->set_tags(tags);
        column->addWidget(row);
        made.push_back(row);
    }
    column->addStretch(1);
    host->setAutoFillBackground(true);
    for (const QSize size : {QSize(900, 140), QSize(140, 140)}) {
        const QImage picture = test_support::screenshot(*host, size, "tag-row");
        // The chips' grey and border, and every add button inside its row.
        const Chip* first = made[1]->findChild<Chip*>("tag-chip");
        ASSERT_NE(first, nullptr);
        const QPoint inside = first->mapTo(host.get(), QPoint(2, 10));
        EXPECT_EQ(picture.pixelColor(inside), QColor(theme::chips::background));
        const QPoint edge = first->mapTo(host.get(), QPoint(first->width() / 2, 0));
        EXPECT_EQ(picture.pixelColor(edge), QColor(theme::chips::border));
        for (TagRow* row : made) {
            EXPECT_TRUE(row->rect().contains(row->add_button()->geometry()));
        }
    }
}
