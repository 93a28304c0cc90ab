/*
 * Finds the user's home and application data folders and takes a readable last component from a
 * stored path. data_dir asks home_dir first, so a process without $HOME gets no data folder even
 * when Qt could name one; file_name_text splits plain text on '/' rather than using
 * std::filesystem::path.
 */
#include "util/paths.h"

#include "util/text.h"

#include <QStandardPaths>

#include <cstdlib>

namespace util::paths {

std::optional<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(home);
}

std::optional<std::filesystem::path> data_dir() {
    if (!home_dir()) {
        return std::nullopt;
    }
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        return std::nullopt;
    }
    return std::filesystem::path(base.toStdString()) / "TavrelResearch";
}

std::string file_name_text(std::string_view path) {
    // One character is always kept: "/" stays "/", its last component is then empty and the result
    // is empty; "a/b//" becomes "a/b" and gives "b".
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") {
        return {};
    }
    return util::text::sanitize_utf8(last);
}

} // namespace util::paths
