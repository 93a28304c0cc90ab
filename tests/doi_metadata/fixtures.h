#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace doi_fixtures {

// A registry's answer as recorded under tests/doi_metadata/fixtures.
inline std::string read(const std::string& name) {
    std::ifstream in(std::string(DOI_FIXTURES_DIR) + "/" + name, std::ios::binary);
    if (!in) {
        throw std::runtime_error("missing fixture " + name);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace doi_fixtures
