#pragma once

#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QLabel;

// The window shown in place of the main window when the library cannot be opened at
// start-up. It has no controls: closing it ends the program.
namespace screens::startup_error {

inline constexpr int window_width = 560;
inline constexpr int window_height = 320;

// The reassurance under the error text. It says the library was not changed only when
// `library_unchanged` holds, and names the folder that holds errors.log (`data_dir`, with the
// home folder written "~"), or the data folder in general when it is not known.
std::string note_text(bool library_unchanged, const std::optional<std::filesystem::path>& data_dir,
                      const std::optional<std::filesystem::path>& home);

class StartupErrorView : public QWidget {
    Q_OBJECT
public:
    StartupErrorView(std::string message, std::string note);

    const std::string& message() const { return message_; }
    QLabel* heading_label() const { return heading_; }
    QLabel* message_label() const { return message_label_; }
    QLabel* note_label() const { return note_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Stacks the three lines, each as wide as its text up to the width there is, and centres
    // the stack; word-wrapped labels in a box layout get heights for other widths than theirs.
    void place_lines();

    std::string message_;
    QLabel* heading_;
    QLabel* message_label_;
    QLabel* note_;
};

// Opens the 560 x 320 window "Tavrel Research", centred on the screen, showing `message`.
// `library_unchanged` says whether the failure came before anything could change the
// library.
std::unique_ptr<StartupErrorView> open_startup_error(std::string message, bool library_unchanged);

} // namespace screens::startup_error
