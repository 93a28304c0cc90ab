#pragma once

#include "ui/screens/article_workspace/records.h"

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <functional>

namespace screens::article_workspace::reader_state {
class ReaderState;
}

// The Highlight tool's controls: the tool group (the Highlight button and the colour chip) and
// the colour popup the chip opens.
namespace screens::article_workspace::tool_group {

// One part of the group: pale blue while the Highlight tool is on, grey under the pointer
// otherwise. The Highlight button shows its icon and label, the chip a dot of the colour.
class Part : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { Highlight, Chip, Swatch };
    Part(Kind kind, QWidget* parent);

    void set_state(bool on, records::HighlightColor color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    std::function<void(bool hovered)> on_hover;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Kind kind_;
    bool on_ = false;
    bool hovered_ = false;
    records::HighlightColor color_ = records::HighlightColor::Yellow;
};

// The group: a row with a 1-pixel border, blue while the Highlight tool is on.
class ToolGroup : public QWidget {
    Q_OBJECT
public:
    ToolGroup(reader_state::ReaderState& state, QWidget* parent);

    // Follows the state's tool and colour.
    void refresh();
    Part* highlight_button() const { return highlight_; }
    Part* chip() const { return chip_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    reader_state::ReaderState& state_;
    Part* highlight_ = nullptr;
    Part* chip_ = nullptr;
};

// The colour popup ("ws-colors-popup"), one entry per colour ("ws-color0" to "ws-color3"),
// drawn over the reader under the chip. A press anywhere outside it closes it.
class ColorsPopup : public QWidget {
    Q_OBJECT
public:
    ColorsPopup(reader_state::ReaderState& state, QWidget* parent);

    // Shown under `chip` while the state has the popup open, following the chip.
    void refresh(const QWidget* chip);
    Part* entry(records::HighlightColor color) const {
        return entries_[static_cast<size_t>(color)];
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    reader_state::ReaderState& state_;
    std::array<Part*, 4> entries_{};
    bool watching_ = false;
};

} // namespace screens::article_workspace::tool_group
