#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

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

// For a child process: caps its address space at what it maps already plus `extra` bytes, so
// that what it does next must fit in that. False when the cap could not be set.
inline bool cap_address_space(rlim_t extra) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t cap =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + extra;
    const rlimit limit{cap, cap};
    return pages > 0 && ::setrlimit(RLIMIT_AS, &limit) == 0;
}

// For a child process: caps the size of every file it writes at `bytes`, as on a disk that
// runs out; a write past it fails instead of ending the process.
inline bool cap_file_size(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

} // namespace test_support
