#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

class QLabel;

namespace screens::article_workspace::reader_state {
class ReaderState;
}
namespace screens::article_workspace::note_editor {
class NoteInput;
}

// The reader's page canvas: the pages of the document one below the other (or the placeholder
// while loading and after a failure), what is drawn on them, and the two scroll thumbs. One
// painter draws the pages in view from the reader's state; nothing here keeps state of the
// reader's own. Wheel and drags scroll the state, which the canvas then draws.
namespace screens::article_workspace::canvas {

class CanvasElement : public QWidget {
    Q_OBJECT
public:
    explicit CanvasElement(reader_state::ReaderState& state, QWidget* parent = nullptr);
    ~CanvasElement() override;
    CanvasElement(const CanvasElement&) = delete;
    CanvasElement& operator=(const CanvasElement&) = delete;

    // Follows the state: the cursor for the tool and drag, the boxes over the pages (the active
    // highlight's delete button, the note editors), and a new frame.
    void refresh();
    // No page image is being scaled for the canvas: every page in view was drawn at its size.
    bool settled() const { return scaling_ == 0; }

    // The boxes over the pages, while shown.
    QWidget* highlight_popover() const { return popover_; }
    QWidget* sticky_editor() const { return sticky_box_; }
    note_editor::NoteInput* sticky_input() const { return sticky_input_; }
    QWidget* pdf_note_editor() const { return pdf_box_; }
    note_editor::NoteInput* pdf_note_input() const { return pdf_input_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void paint_standin(QPainter& painter);
    void paint_page(QPainter& painter, uint32_t page);
    void paint_overlays(QPainter& painter, uint32_t page, const QRectF& box, float scale);
    void paint_thumbs(QPainter& painter);
    void paint_marks(QPainter& painter, uint32_t page, const QRectF& box, float scale);
    void update_cursor(std::optional<QPointF> hover);
    void place_overlays();
    void place_popover();
    void place_sticky_editor();
    void place_pdf_note_editor();
    // The page's image at the size it is drawn, scaled once per size on a worker and kept
    // while the page stays in view; none until the worker is done.
    const QPixmap* scaled(uint32_t page, const QImage& image, QSize device_size);

    struct Scaled {
        qint64 source = 0;
        QSize size;
        QPixmap pixmap;
        // A worker is scaling the image to `size`.
        bool pending = false;
    };

    reader_state::ReaderState& state_;
    std::map<uint32_t, Scaled> scaled_;
    int scaling_ = 0;
    std::optional<QPointF> hover_;

    QWidget* popover_ = nullptr;
    std::string popover_for_;
    QWidget* sticky_box_ = nullptr;
    note_editor::NoteInput* sticky_input_ = nullptr;
    std::string sticky_box_for_;
    QWidget* pdf_box_ = nullptr;
    note_editor::NoteInput* pdf_input_ = nullptr;
    std::optional<std::pair<uint32_t, size_t>> pdf_box_for_;
};

} // namespace screens::article_workspace::canvas
