// Times the export and the import of a library of 1,000 papers of 1 MiB each, side by side
// with `tar cf` and `tar xf` on the same files, and prints each as a ratio to tar's time
// (target: within 1.3) with the memory it took at its peak (target: flat whatever the size
// of the bundle). The files are in the system's cache for all four, as they would be for a
// library in use.

#include "bench_library.h"
#include "bundle/export.h"
#include "bundle/import.h"
#include "db/db.h"
#include "state/settings/queries.h"
#include "util/paths.h"
#include "util/uuid.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int file_count = 1'000;
constexpr size_t file_size = size_t{1} << 20;

fs::path g_bundle;

fs::path scratch() {
    return *util::paths::home_dir() / "scratch";
}

// Bytes that do not compress and are not holes.
void write_noise(const fs::path& path, uint64_t seed) {
    std::vector<uint64_t> words(file_size / sizeof(uint64_t));
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (uint64_t& word : words) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        word = x;
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()),
               static_cast<std::streamsize>(file_size));
}

void generate_library() {
    const fs::path root = state::settings::queries::resources_root();
    fs::create_directories(root);
    fs::create_directories(scratch());
    auto conn = db::lock();
    db::Transaction tx(*conn);
    conn->execute("INSERT INTO folders (id, name, kind, position, created_at) "
                  "VALUES ('folder', 'Folder', 'topic', 1, 0)");
    for (int i = 0; i < file_count; ++i) {
        const std::string id = util::uuid::v7();
        const fs::path file = root / ("paper " + std::to_string(i) + ".pdf");
        write_noise(file, static_cast<uint64_t>(i));
        conn->execute("INSERT INTO resources (id, title, kind, added_at, position) "
                      "VALUES (?1, ?2, 'paper', ?3, ?3)",
                      id, "Paper " + std::to_string(i), i);
        conn->execute("INSERT INTO files (id, resource_id, path, added_at) VALUES (?1, ?2, ?3, 0)",
                      util::uuid::v7(), id, file.string());
        conn->execute("INSERT INTO resource_folders (resource_id, folder_id, position) "
                      "VALUES (?1, 'folder', ?2)",
                      id, i);
    }
    tx.commit();
}

// Runs a program with its arguments as a list and waits for it; false unless it exits 0.
bool run(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts a new measurement of the process's peak memory.
void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The peak resident memory since the last reset, in MB.
double peak_memory_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

void set_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file_count *
                            static_cast<int64_t>(file_size));
}

void BM_TarCreate(benchmark::State& state) {
    const fs::path root = state::settings::queries::resources_root();
    for (auto _ : state) {
        if (!run({"tar", "cf", (scratch() / "files.tar").string(), "-C", root.string(), "."})) {
            state.SkipWithError("tar cf failed");
            break;
        }
    }
    set_bytes(state);
}
BENCHMARK(BM_TarCreate)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Export(benchmark::State& state) {
    const fs::path destination = scratch() / "exports";
    fs::create_directories(destination);
    double peak = 0;
    for (auto _ : state) {
        reset_peak_memory();
        auto result = bundle::export_bundle(destination);
        peak = std::max(peak, peak_memory_mb());
        if (!result) {
            state.SkipWithError(result.error().c_str());
            break;
        }
        g_bundle = result->path;
    }
    set_bytes(state);
    state.counters["peak_rss_mb"] = peak;
}
BENCHMARK(BM_Export)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Into a folder beside the library's data, on the same file system, as the import unpacks.
void BM_TarExtract(benchmark::State& state) {
    const fs::path target = *util::paths::data_dir() / "untarred";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(target);
        fs::create_directories(target);
        state.ResumeTiming();
        if (!run({"tar", "xf", (scratch() / "files.tar").string(), "-C", target.string()})) {
            state.SkipWithError("tar xf failed");
            break;
        }
    }
    fs::remove_all(target);
    set_bytes(state);
}
BENCHMARK(BM_TarExtract)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Merges the bundle into the library after its resources were deleted, so that every file is
// unpacked and placed in the resources folder again.
void BM_Import(benchmark::State& state) {
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> copies;
        {
            auto conn = db::lock();
            auto stmt = conn->prepare("SELECT path FROM files");
            while (stmt.step()) {
                copies.push_back(stmt.text(0));
            }
            conn->execute("DELETE FROM resources");
        }
        for (const std::string& path : copies) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
        state.ResumeTiming();
        reset_peak_memory();
        const auto report = bundle::import_bundle(g_bundle, false);
        peak = std::max(peak, peak_memory_mb());
        if (report.error) {
            state.SkipWithError(report.error->c_str());
            break;
        }
    }
    set_bytes(state);
    state.counters["peak_rss_mb"] = peak;
}
BENCHMARK(BM_Import)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The usual table, then each operation of ours as a ratio to tar's doing the same.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto ratio = [&](const char* what, const char* ours, const char* tar) {
            const auto a = times_.find(std::string(ours) + suffix);
            const auto b = times_.find(std::string(tar) + suffix);
            if (a != times_.end() && b != times_.end() && b->second > 0) {
                std::printf("%s: %.2f times %s (target: within 1.3)\n", what, a->second / b->second,
                            tar + 3);
            }
        };
        ratio("export", "BM_Export", "BM_TarCreate");
        ratio("import", "BM_Import", "BM_TarExtract");
    }

private:
    static constexpr const char* suffix = "/iterations:3/real_time";
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const fs::path home = bench_support::make_home();
    int status = 0;
    if (const auto opened = state::store::open(); !opened) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        status = 1;
    } else {
        generate_library();
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(home, ec);
    return status;
}
