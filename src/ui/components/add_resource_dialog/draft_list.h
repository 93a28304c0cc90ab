#pragma once

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace components::add_resource_dialog {

class AddResourceState;

// The list of drafts, one row each, drawn by one painter: the kind's icon (a spinner while the
// draft's PDF waits for or goes through extraction), the file name or title, the "Upload" pill
// and the remove button, and under a row the reason its draft could not be added.
class DraftList : public QWidget {
    Q_OBJECT
public:
    enum class Part : uint8_t { Row, Upload, Remove };

    explicit DraftList(const AddResourceState& state, QWidget* parent = nullptr);

    // What a click on a row or its controls does.
    std::function<void(size_t)> on_select;
    std::function<void(size_t)> on_upload;
    std::function<void(size_t)> on_remove;

    // Brings the rows in line with the state.
    void sync();

    // Where row `index` and its controls lie, in the list's coordinates.
    QRect row_rect(size_t index) const;
    QRect upload_rect(size_t index) const;
    QRect remove_rect(size_t index) const;
    // The row and part under the pointer.
    std::optional<std::pair<size_t, Part>> hovered() const { return hovered_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::optional<std::pair<size_t, Part>> hit(const QPoint& at) const;
    const QPixmap& icon(const std::string& path, const char* colour, int size);
    // The room under row `index` for its error line.
    int extra_at(size_t index) const;

    const AddResourceState& state_;
    size_t rows_ = 0;
    std::vector<int> extras_;
    std::optional<std::pair<size_t, Part>> hovered_;
    std::optional<std::pair<size_t, Part>> pressed_;
    // Turns the spinners while any row shows one.
    QTimer spin_;
    int angle_ = 0;
    std::map<std::string, QPixmap> icons_;
};

} // namespace components::add_resource_dialog
