/*
 * Reads bundled files from the Qt resource system, where "icons/x.svg" is looked up as
 * ":/icons/x.svg". It also turns SVG icons into tinted pixmaps and icons. Assets serves a path
 * from the resources only when it appears in the generated own_paths list, and uses the fallback
 * Source otherwise or when that read fails. Listing "icons" merges the own list with the
 * fallback's entries without repeats. pixmap replaces currentColor before rendering, and icon
 * combines 1x and 2x renders of it.
 */
#include "ui/assets/assets.h"

#include "ui/theme/theme.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <algorithm>

namespace assets {
namespace {

constexpr std::string_view own_paths[] = {
#include "ui/assets/icon_paths.inc"
};

constexpr const char* serif_font_file = ":/fonts/InstrumentSerif-Regular.ttf";

QString resource_path(std::string_view path) {
    return ":/" + QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}

bool is_own(std::string_view path) {
    return std::find(std::begin(own_paths), std::end(own_paths), path) != std::end(own_paths);
}

} // namespace

// An empty path and a file that cannot be opened both give nullopt.
std::optional<QByteArray> ResourceSource::load(std::string_view path) const {
    if (path.empty()) {
        return std::nullopt;
    }
    QFile file(resource_path(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

// Entries are files only, sorted by name, and carry the dir prefix but not ":/", so they can be
// passed back to load. For example, "a.svg" in "icons" comes back as "icons/a.svg".
std::vector<std::string> ResourceSource::list(std::string_view dir) const {
    std::vector<std::string> out;
    if (dir.empty()) {
        return out;
    }
    const QDir folder(resource_path(dir));
    const QString prefix = QString::fromUtf8(dir.data(), static_cast<qsizetype>(dir.size()));
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        out.push_back((prefix + "/" + name).toStdString());
    }
    return out;
}

Assets::Assets(const Source& fallback) : fallback_(fallback) {}

// A non-own path goes straight to the fallback.
std::optional<QByteArray> Assets::load(std::string_view path) const {
    if (is_own(path)) {
        if (auto bytes = ResourceSource().load(path)) {
            return bytes;
        }
    }
    return fallback_.load(path);
}

// Own paths come first, in list order, so a name the fallback also lists appears only once.
std::vector<std::string> Assets::list(std::string_view dir) const {
    std::vector<std::string> out;
    if (dir != "icons") {
        return out;
    }
    for (const std::string_view path : own_paths) {
        out.emplace_back(path);
    }
    for (std::string& path : fallback_.list(dir)) {
        if (!is_own(path)) {
            out.push_back(std::move(path));
        }
    }
    return out;
}

std::span<const std::string_view> own_icon_paths() {
    return own_paths;
}

// resources is declared first, so it is built before instance and outlives it, since instance
// holds a reference to it.
const Assets& assets() {
    static const ResourceSource resources;
    static const Assets instance(resources);
    return instance;
}

QPixmap pixmap(std::string_view path, const QColor& color, int size, qreal device_pixel_ratio) {
    auto bytes = assets().load(path);
    if (!bytes) {
        return {};
    }
    // Every "currentColor" in the SVG becomes "#rrggbb"; HexRgb drops the colour's alpha.
    bytes->replace("currentColor", color.name(QColor::HexRgb).toUtf8());
    QSvgRenderer renderer(*bytes);
    if (!renderer.isValid()) {
        return {};
    }
    // size is in logical pixels. For example, 16 at ratio 2 gives a 32x32 image tagged with ratio
    // 2, which lays out as 16.
    const int pixels = qRound(size * device_pixel_ratio);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        renderer.render(&painter);
    }
    QPixmap out = QPixmap::fromImage(image);
    out.setDevicePixelRatio(device_pixel_ratio);
    return out;
}

QIcon icon(std::string_view path, const QColor& color, int size) {
    QIcon out;
    // Renders that fail are skipped, so a missing icon gives an empty QIcon.
    for (const qreal ratio : {1.0, 2.0}) {
        const QPixmap drawn = pixmap(path, color, size, ratio);
        if (!drawn.isNull()) {
            out.addPixmap(drawn);
        }
    }
    return out;
}

QFont serif_font(int px) {
    QFont font(QString::fromUtf8(serif_family.data(), static_cast<qsizetype>(serif_family.size())));
    // Non-positive sizes are raised to 1 pixel.
    font.setPixelSize(std::max(1, px));
    return font;
}

// True only when the font file loads and Qt reports serif_family among that file's families.
bool register_fonts() {
    const int id = QFontDatabase::addApplicationFont(serif_font_file);
    return id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(
                          QString::fromUtf8(serif_family.data(), serif_family.size()));
}

QByteArray app_icon_png() {
    constexpr int side = 192;
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        // With an 8-pixel margin on each side, the tile is 176 pixels square with corners of
        // radius 40.
        tile.addRoundedRect(QRectF(8, 8, side - 16, side - 16), 40, 40);
        painter.fillPath(tile, QColor(theme::primary));
        // An unreadable or invalid SVG gives a null pixmap, which leaves only the coloured tile.
        const QPixmap glyph = pixmap("icons/library.svg", QColor(theme::primary_text), 112);
        painter.drawPixmap((side - glyph.width()) / 2, (side - glyph.height()) / 2, glyph);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace assets
