#pragma once

class QWidget;

namespace components {

// Sizes a top-level window and centres it on the primary screen.
void place_centred(QWidget* window, int width, int height);

} // namespace components
