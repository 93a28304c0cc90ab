/*
 * Builds the window shown when start-up fails: a heading, the error message and a note, as three
 * plain-text labels placed by hand rather than by a layout. The labels are placed once in the
 * constructor and again after every resize. note_text assembles the note from whether the library
 * changed and from the data folder, written with "~" where it lies under the home folder.
 * open_startup_error joins the two, titles and centres the window, shows it and hands ownership to
 * the caller.
 */
#include "ui/screens/startup_error.h"

#include "ui/components/labels.h"
#include "ui/components/windows.h"
#include "ui/theme/theme.h"
#include "util/paths.h"

#include <QLabel>
#include <QResizeEvent>

#include <algorithm>

namespace screens::startup_error {
namespace {

// Each line is at most 520 px wide, keeps at least 40 px from the window's edges, and stands 12 px
// below the previous one.
constexpr int text_width = 520;
constexpr int padding = 40;
constexpr int spacing = 12;

// The error text comes from the system and the database: plain text, never markup.
QLabel* line(const std::string& text, int px, const char* colour, QWidget* parent) {
    return components::plain_label(components::text_of(text), {.px = px, .colour = colour}, parent);
}

// With home "/home/a", the path "/home/a/.local/x" becomes "~/.local/x" and "/home/a" itself
// becomes "~". The full path is kept when home is unknown or empty.
std::string shown_path(const std::filesystem::path& path,
                       const std::optional<std::filesystem::path>& home) {
    if (home && !home->empty()) {
        const auto relative = path.lexically_relative(*home);
        // An empty result, which lexically_relative gives when the two paths cannot be related,
        // also keeps the full path. So does a leading "..", as in "../../var/x" for "/var/x".
        if (!relative.empty() && *relative.begin() != "..") {
            return relative == "." ? "~" : "~/" + relative.string();
        }
    }
    return path.string();
}

} // namespace

std::string note_text(bool library_unchanged, const std::optional<std::filesystem::path>& data_dir,
                      const std::optional<std::filesystem::path>& home) {
    const std::string folder =
        data_dir ? shown_path(*data_dir, home) : std::string("the TavrelResearch data folder");
    // With library_unchanged true, the note reads "Your library is stored on this computer and was
    // not changed. Quit and reopen the app, …".
    return std::string("Your library is stored on this computer") +
           (library_unchanged ? " and was not changed" : "") +
           ". Quit and reopen the app, and if the problem persists check errors.log in " + folder +
           ".";
}

StartupErrorView::StartupErrorView(std::string message, std::string note)
    : message_(std::move(message)) {
    setObjectName("startup-error");
    // Without auto-fill, the palette's Window colour set below would not be painted behind the
    // labels.
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, QColor(theme::background));
    setPalette(white);

    heading_ = line("Tavrel Research could not start", 18, theme::text, this);
    message_label_ = line(message_, 13, theme::chrome_muted, this);
    note_ = line(note, 12, theme::muted_text, this);
    place_lines();
}

void StartupErrorView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place_lines();
}

void StartupErrorView::place_lines() {
    // In the 560 px window, room is 560 − 80 = 480. The floor of 1 keeps a very narrow window from
    // giving the text a zero or negative width.
    const int room = std::max(1, std::min(text_width, width() - 2 * padding));
    QLabel* const lines[] = {heading_, message_label_, note_};
    QSize sizes[3];
    int total = 0;
    for (int i = 0; i < 3; ++i) {
        QLabel* label = lines[i];
        label->ensurePolished();
        // The rectangle is made very tall so that only the width limits the wrap. The measured
        // width plus one pixel lets a short line shrink to its text.
        const QRect text = label->fontMetrics().boundingRect(QRect(0, 0, room, 100000),
                                                             Qt::TextWordWrap, label->text());
        const int w = std::min(room, text.width() + 1);
        // At least one line's height, so an empty text still takes up a row.
        sizes[i] = QSize(w, std::max(label->heightForWidth(w), label->fontMetrics().height()));
        total += sizes[i].height() + (i > 0 ? spacing : 0);
    }
    // Centred vertically but never closer than padding to the top. Example: a height of 320 with a
    // total of 100 starts at y = 110. A stack taller than the window starts at 40 and runs past
    // the bottom.
    int y = std::max(padding, (height() - total) / 2);
    for (int i = 0; i < 3; ++i) {
        lines[i]->setGeometry((width() - sizes[i].width()) / 2, y, sizes[i].width(),
                              sizes[i].height());
        y += sizes[i].height() + spacing;
    }
}

std::unique_ptr<StartupErrorView> open_startup_error(std::string message, bool library_unchanged) {
    auto view = std::make_unique<StartupErrorView>(
        std::move(message),
        note_text(library_unchanged, util::paths::data_dir(), util::paths::home_dir()));
    view->setWindowTitle("Tavrel Research");
    components::place_centred(view.get(), window_width, window_height);
    view->show();
    return view;
}

} // namespace screens::startup_error
