#pragma once

#include <QString>

#include <string_view>

class QLabel;
class QWidget;

namespace components {

// Text of the core (UTF-8) as the views show it.
QString text_of(std::string_view text);

// A wrapping label of `px` text in `colour` and `weight`. Always plain text: what it shows
// often comes from outside (folder names, release notes), and must never be read as markup.
QLabel* plain_label(const QString& text, int px, const char* colour, QWidget* parent,
                    int weight = 400);

} // namespace components
