#pragma once

#include <QLayout>
#include <QList>

namespace components {

// Lays its widgets out left to right at their size hints, starting a new line when the next
// one would pass the right edge, so its height follows its width. Each line's widgets share its
// top.
class FlowLayout : public QLayout {
public:
    FlowLayout(int horizontal_gap, int vertical_gap, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` (only measures when `move` is false) and returns the height.
    int arrange(const QRect& rect, bool move) const;

    QList<QLayoutItem*> items_;
    int horizontal_gap_;
    int vertical_gap_;
};

} // namespace components
