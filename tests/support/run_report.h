#pragma once

#include "temp_home.h"

#include <filesystem>
#include <optional>
#include <string>

namespace test_support {

// What a run of the program left for whoever reads a failed test: panic.log, errors.log and,
// for a program run as a process of its own, its error output.
inline std::string run_report(const std::filesystem::path& data_dir,
                              const std::optional<std::string>& error_output = std::nullopt) {
    std::string out;
    const auto section = [&](const std::string& name, const std::string& text) {
        out += "\n----- " + name + " -----\n" + (text.empty() ? "(empty)\n" : text);
        if (!text.empty() && text.back() != '\n') {
            out += '\n';
        }
    };
    for (const char* name : {"panic.log", "errors.log"}) {
        const auto path = data_dir / name;
        section(name, std::filesystem::exists(path) ? read_file(path) : "(none)\n");
    }
    if (error_output) {
        section("error output", *error_output);
    }
    return out;
}

} // namespace test_support
