#pragma once

#include <string>

namespace domain {

// A citation style stored in the library, as listed: its body is read separately.
struct CitationStyle {
    std::string id;
    std::string name;

    bool operator==(const CitationStyle&) const = default;
};

} // namespace domain
