#pragma once

#include "state/store.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

// What every benchmark's main does: a throwaway home, so that no benchmark opens the user's
// own library, a fresh library in it filled by `generate`, the benchmarks (shown by `reporter`
// when given), and the clean-up.
namespace bench_support {

inline std::filesystem::path make_home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "mkdtemp failed\n";
        std::exit(1);
    }
    const std::filesystem::path home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    return home;
}

template <class Generate>
int run(int argc, char** argv, Generate generate,
        benchmark::BenchmarkReporter* reporter = nullptr) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const std::filesystem::path home = make_home();
    int status = 0;
    if (const auto opened = state::store::open(); !opened) {
        std::cerr << opened.error() << "\n";
        status = 1;
    } else {
        generate();
        benchmark::RunSpecifiedBenchmarks(reporter);
    }
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return status;
}

} // namespace bench_support
