#include "util/paths.h"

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

} // namespace util::paths
