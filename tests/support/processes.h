#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace test_support {

// Whether a process has ended: gone, or a zombie nobody has collected yet.
inline bool process_ended(int64_t pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) {
        return true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || line.size() < close + 3 || line[close + 2] == 'Z';
}

} // namespace test_support
