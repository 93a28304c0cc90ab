#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

class QPushButton;

namespace components::popup_parts {
class IconView;
}

namespace components::add_resource_dialog {

// The dialog's body as a drop target: files dragged over it light it up, files dropped on it
// become drafts. While it holds drafts it draws the drag look itself: a dashed blue border on
// a pale blue ground.
class DropBody : public QWidget {
    Q_OBJECT
public:
    explicit DropBody(QWidget* parent = nullptr);

    // Files over the body (true) or gone (false), and files dropped, in the order given.
    std::function<void(bool)> on_drag_over;
    std::function<void(const std::vector<std::filesystem::path>&)> on_drop;

    // Draw the drag look (only with drafts: the empty square draws its own).
    void set_drag_look(bool look);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool drag_look_ = false;
};

// The paths of the local files among dropped URLs, in their order; other URLs are left out.
std::vector<std::filesystem::path> local_paths(const QList<QUrl>& urls);

// The empty state: a dashed square inviting a drop, a browse or a draft without a file. A
// click anywhere on it browses.
class DropSquare : public QWidget {
    Q_OBJECT
public:
    explicit DropSquare(QWidget* parent = nullptr);

    std::function<void()> on_browse;
    std::function<void()> on_add_fileless;

    void set_drag_over(bool over);
    bool drag_over() const { return drag_over_; }
    QPushButton* browse_link() const { return browse_; }
    QPushButton* fileless_link() const { return fileless_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool drag_over_ = false;
    bool pressed_ = false;
    popup_parts::IconView* icon_;
    QWidget* text_;
    QPushButton* browse_;
    QPushButton* fileless_;
};

} // namespace components::add_resource_dialog
