#include "screenshots.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <string>

namespace test_support {

std::filesystem::path screenshot_folder() {
    if (const char* folder = std::getenv("TAVREL_SCREENSHOTS"); folder != nullptr && *folder) {
        return folder;
    }
    return std::filesystem::path(TAVREL_BUILD_DIR) / "screenshots";
}

QImage render_png(QWidget& widget, QSize size, const std::filesystem::path& png) {
    widget.resize(size);
    widget.show();
    // Renders requested for the next turn of the loop, layouts, and the deletions of widgets
    // that a render replaced, a few rounds deep.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const QImage image = widget.grab().toImage();
    std::filesystem::create_directories(png.parent_path());
    image.save(QString::fromStdString(png.string()), "PNG");
    return image;
}

QImage screenshot(QWidget& widget, QSize size, std::string_view name) {
    const std::string file = std::string(name) + "-" + std::to_string(size.width()) + "x" +
                             std::to_string(size.height());
    return render_png(widget, size, screenshot_folder() / (file + ".png"));
}

QColor ink(const QImage& image, const QRect& area, const QColor& background) {
    // Antialiased edges blend ink and background; no blend lies farther from the background
    // than the ink itself, which fills the pixels a stroke covers whole.
    const auto distance = [&](QRgb pixel) {
        return std::abs(qRed(pixel) - background.red()) +
               std::abs(qGreen(pixel) - background.green()) +
               std::abs(qBlue(pixel) - background.blue());
    };
    QColor best;
    int farthest = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 255 && distance(pixel) > farthest) {
                farthest = distance(pixel);
                best = QColor::fromRgba(pixel);
            }
        }
    }
    return best;
}

} // namespace test_support
