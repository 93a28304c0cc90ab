#pragma once

#include "util/child_process.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the benchmarks that time the program beside a system tool share: files of bytes that
// do not compress and are not holes, the tool's run, and the report of each side's time as a
// ratio to the tool's.
namespace bench_support {

// `size` bytes of noise, the same for the same seed.
inline std::string noise(size_t size, uint64_t seed) {
    std::string bytes(size, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i + sizeof x <= bytes.size(); i += sizeof x) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(bytes.data() + i, &x, sizeof x);
    }
    return bytes;
}

// Runs the peer tool (`cp`, `tar`) with its arguments as a list and waits for it; false unless
// it exits 0.
inline bool run_peer(std::string program, std::vector<std::string> arguments) {
    util::child_process::Command command;
    command.program = std::move(program);
    command.arguments = std::move(arguments);
    auto child = util::child_process::Child::spawn(command);
    return child && child->wait() == 0;
}

// Counts `files` files of `size` bytes for each iteration, so the table shows the throughput.
inline void set_bytes(benchmark::State& state, int files, size_t size) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * files *
                            static_cast<int64_t>(size));
}

// The usual table, then `finish`, which prints the figures drawn from the runs' real times.
class PeerReporter : public benchmark::ConsoleReporter {
public:
    explicit PeerReporter(std::function<void(const PeerReporter&)> finish)
        : ConsoleReporter(OO_Tabular), finish_(std::move(finish)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate) {
                continue;
            }
            times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        finish_(*this);
    }

    // How many times the peer's time `ours` took; none when either did not run.
    std::optional<double> ratio(const std::string& ours, const std::string& peer) const {
        const auto a = times_.find(ours);
        const auto b = times_.find(peer);
        if (a == times_.end() || b == times_.end() || b->second <= 0) {
            return std::nullopt;
        }
        return a->second / b->second;
    }

private:
    std::function<void(const PeerReporter&)> finish_;
    std::map<std::string, double> times_;
};

} // namespace bench_support
