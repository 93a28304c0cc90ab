#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The assets compiled into the program: its icons (Lucide, by their Lucide names), the serif
// face and the application icon. Everything that shows an icon names it by its path
// ("icons/folder.svg").
namespace assets {

// Where assets are looked up by path.
class Source {
public:
    virtual ~Source() = default;
    // The bytes of the asset at `path`, none when there is none.
    virtual std::optional<QByteArray> load(std::string_view path) const = 0;
    // The asset paths inside the folder `dir`.
    virtual std::vector<std::string> list(std::string_view dir) const = 0;
};

// Everything in the program's compiled-in resources, by path without the leading ":/".
class ResourceSource : public Source {
public:
    std::optional<QByteArray> load(std::string_view path) const override;
    std::vector<std::string> list(std::string_view dir) const override;
};

// The program's asset source: its own icons first, anything else from `fallback`.
class Assets : public Source {
public:
    // `fallback` must outlive this source.
    explicit Assets(const Source& fallback);

    // An own icon's bytes when `path` is exactly one of the own paths, else the fallback's
    // answer.
    std::optional<QByteArray> load(std::string_view path) const override;
    // For exactly "icons": the own paths in their order, then the fallback's other icons;
    // an empty list for any other folder.
    std::vector<std::string> list(std::string_view dir) const override;

private:
    const Source& fallback_;
};

// The program's own icons, in their fixed order.
std::span<const std::string_view> own_icon_paths();

// The source the program uses, over the compiled-in resources.
const Assets& assets();

// An icon drawn in `color` (its strokes are drawn in the current colour) at `size` px for
// `device_pixel_ratio`; a null pixmap for an unknown path.
QPixmap pixmap(std::string_view path, const QColor& color, int size,
               qreal device_pixel_ratio = 1.0);
QIcon icon(std::string_view path, const QColor& color, int size = 16);

// The serif face's family name; the sidebar's brand, onboarding and sheets set text in it.
inline constexpr std::string_view serif_family = "Instrument Serif";

// The serif face at `px` pixels (at least 1).
QFont serif_font(int px);

// Registers the embedded serif face with the text system; false when it refuses the font.
bool register_fonts();

// The application icon: a 192 x 192 RGBA PNG.
QByteArray app_icon_png();

} // namespace assets
