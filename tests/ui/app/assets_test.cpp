/*
 * Checks the bundled assets: the program's own stroke icons load as valid SVG and render in a
 * requested colour. An Assets object built over another Source serves its own icons before falling
 * through to that source for other paths. Listing merges the own icons and the source's icons
 * without duplicates. The serif face registers with the font database, and the application icon
 * decodes as an image. KitSource keeps its files in a map and counts list calls, so a test can
 * tell whether listing reached the second source.
 */
#include "ui/assets/assets.h"

#include <QFontDatabase>
#include <QImage>
#include <QRawFont>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <map>
#include <set>

using assets::Assets;

namespace {

// Stands in for a second source of icons behind the program's own.
class KitSource : public assets::Source {
public:
    // Keys are full relative paths such as "icons/kit-only.svg"; load and list both read this map.
    std::map<std::string, QByteArray> files;

    // Exact key lookup, so case matters and a stray slash misses; a miss gives nullopt, not an
    // empty array.
    std::optional<QByteArray> load(std::string_view path) const override {
        auto it = files.find(std::string(path));
        return it == files.end() ? std::nullopt : std::optional<QByteArray>(it->second);
    }
    std::vector<std::string> list(std::string_view dir) const override {
        ++lists;
        std::vector<std::string> out;
        for (const auto& [path, bytes] : files) {
            // rfind at position 0 is a prefix test: with dir "icons", "icons/a.svg" matches but
            // "iconsx/a.svg" does not. The map iterates by key, so the output comes back sorted.
            if (path.rfind(std::string(dir) + "/", 0) == 0) {
                out.push_back(path);
            }
        }
        return out;
    }
    // Mutable because list is const; the fallthrough test resets it to prove that some listings
    // never reach the kit.
    mutable int lists = 0;
};

// Counts every pixel with any alpha, so a blank render gives 0 whatever the size.
int painted_pixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            n += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        }
    }
    return n;
}

} // namespace

TEST(Assets, EveryOwnIconIsAStrokeIconThatRenders) {
    const auto paths = assets::own_icon_paths();
    ASSERT_EQ(paths.size(), 65u);
    EXPECT_EQ(paths.front(), "icons/folder.svg");
    EXPECT_EQ(paths.back(), "icons/arrow-down.svg");
    EXPECT_EQ(std::set<std::string_view>(paths.begin(), paths.end()).size(), 65u);

    for (const std::string_view path : paths) {
        SCOPED_TRACE(std::string(path));
        const auto bytes = assets::assets().load(path);
        ASSERT_TRUE(bytes);
        EXPECT_TRUE(bytes->contains("viewBox=\"0 0 24 24\""));
        EXPECT_TRUE(bytes->contains("stroke=\"currentColor\""));
        EXPECT_TRUE(QSvgRenderer(*bytes).isValid());

        // Renders at 24 px in the asked colour; more than 10 touched pixels rules out an empty or
        // clipped drawing.
        const QImage drawn = assets::pixmap(path, QColor("#2563eb"), 24).toImage();
        ASSERT_EQ(drawn.size(), QSize(24, 24));
        EXPECT_GT(painted_pixels(drawn), 10);
        // Strokes take the asked colour.
        bool blue = false;
        for (int y = 0; y < 24 && !blue; ++y) {
            for (int x = 0; x < 24 && !blue; ++x) {
                const QColor c = drawn.pixelColor(x, y);
                // Anti-aliased edges blend alpha, so only a fully opaque pixel can be compared
                // exactly; one such pixel is enough.
                blue = c.alpha() == 255 && c.name() == "#2563eb";
            }
        }
        EXPECT_TRUE(blue);
    }
}

TEST(Assets, OwnIconsComeFirstAndOtherPathsFallThrough) {
    KitSource kit;
    kit.files["icons/folder.svg"] = "kit folder";
    kit.files["icons/kit-only.svg"] = "kit only";
    kit.files["fonts/kit.ttf"] = "kit font";
    const Assets source(kit);

    const auto own = source.load("icons/folder.svg");
    ASSERT_TRUE(own);
    // The own copy wins even though the kit holds the same path.
    EXPECT_NE(*own, "kit folder");
    EXPECT_TRUE(own->contains("lucide-folder"));
    EXPECT_EQ(source.load("icons/kit-only.svg"), QByteArray("kit only"));
    EXPECT_EQ(source.load("Icons/folder.svg"), std::nullopt);
    EXPECT_EQ(source.load("icons/no-such.svg"), std::nullopt);
    EXPECT_EQ(source.load(""), std::nullopt);

    const auto listed = source.list("icons");
    // 65 own icons plus the kit-only one make 66; the kit's folder.svg repeats an own path and is
    // dropped.
    ASSERT_EQ(listed.size(), 66u);
    for (size_t i = 0; i < 65; ++i) {
        EXPECT_EQ(listed[i], assets::own_icon_paths()[i]);
    }
    EXPECT_EQ(listed[65], "icons/kit-only.svg");

    kit.lists = 0;
    EXPECT_TRUE(source.list("fonts").empty());
    EXPECT_TRUE(source.list("icons/").empty());
    EXPECT_TRUE(source.list("").empty());
    // "fonts", "icons/" and "" all come back empty without a single list call on the kit.
    EXPECT_EQ(kit.lists, 0);
}

TEST(Assets, TheProgramSourceListsItsIconsOnceOverTheResources) {
    const auto listed = assets::assets().list("icons");
    // The own icons in their order, then the kit's few others (the chrome's chevron, external
    // link and menu, the date fields' calendar, the add-resource dialog's information icon), each
    // once.
    ASSERT_EQ(listed.size(), 70u);
    EXPECT_EQ(listed[1], "icons/book-open.svg");
    EXPECT_EQ(listed[62], "icons/link.svg");
    EXPECT_EQ(listed[64], "icons/arrow-down.svg");
    EXPECT_EQ(std::set<std::string>(listed.begin() + 65, listed.end()),
              (std::set<std::string>{"icons/chevron-left.svg", "icons/external-link.svg",
                                     "icons/menu.svg", "icons/calendar.svg", "icons/info.svg"}));
    // A set as large as the list proves that no path repeats.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());
    EXPECT_TRUE(assets::assets().load("licenses/lucide.txt"));
    EXPECT_TRUE(assets::assets().load("licenses/instrument-serif.txt"));
}

TEST(Assets, TheSerifFaceRegistersWithLatinExtendedLetters) {
    ASSERT_TRUE(assets::register_fonts());
    EXPECT_TRUE(QFontDatabase::families().contains("Instrument Serif"));

    const QRawFont raw = QRawFont::fromFont(QFont("Instrument Serif", 20));
    EXPECT_EQ(raw.familyName(), "Instrument Serif");
    for (const char16_t c : {u'A', u'z', u'é', u'Ł', u'ő', u'Ś'}) {
        EXPECT_TRUE(raw.supportsCharacter(QChar(c))) << int(c);
    }
}

TEST(Assets, TheApplicationIconIsA192PixelPng) {
    const QByteArray png = assets::app_icon_png();
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    const QImage image = QImage::fromData(png, "PNG");
    EXPECT_EQ(image.size(), QSize(192, 192));
    EXPECT_TRUE(image.hasAlphaChannel());
    // The corner pixel is fully transparent, so the drawing does not fill its square.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(image.pixelColor(24, 96).name(), "#2563eb");
}
