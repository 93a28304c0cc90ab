#include "ui/components/labels.h"

#include <QLabel>

namespace components {

QString text_of(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* plain_label(const QString& text, int px, const char* colour, QWidget* parent, int weight) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setStyleSheet(
        QString("font-size: %1px; color: %2; font-weight: %3;").arg(px).arg(colour).arg(weight));
    return label;
}

} // namespace components
