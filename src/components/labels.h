#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace components {

// A wrapping label of `px` text in `colour` and `weight`. Always plain text: what it shows
// often comes from outside (folder names, release notes), and must never be read as markup.
QLabel* plain_label(const QString& text, int px, const char* colour, QWidget* parent,
                    int weight = 400);

} // namespace components
