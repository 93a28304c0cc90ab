// Times the export and the import of a library of 1,000 papers of 1 MiB each, side by side
// with `tar cf` and `tar xf` on the same files, and prints each as a ratio to tar's time
// (target: within 1.3) with the memory it took at its peak (target: flat whatever the size
// of the bundle). The files are in the system's cache for all four, as they would be for a
// library in use.

#include "bench_library.h"
#include "bench_peers.h"
#include "bundle/export.h"
#include "bundle/import.h"
#include "db/db.h"
#include "state/settings/queries.h"
#include "util/paths.h"
#include "util/uuid.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int file_count = 1'000;
constexpr size_t file_size = size_t{1} << 20;

fs::path g_bundle;

fs::path scratch() {
    return *util::paths::home_dir() / "scratch";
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
        std::ofstream(file, std::ios::binary)
            << bench_support::noise(file_size, static_cast<uint64_t>(i));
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
    bench_support::set_bytes(state, file_count, file_size);
}

void BM_TarCreate(benchmark::State& state) {
    const fs::path root = state::settings::queries::resources_root();
    for (auto _ : state) {
        if (!bench_support::run_peer(
                "tar", {"cf", (scratch() / "files.tar").string(), "-C", root.string(), "."})) {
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
        if (!bench_support::run_peer(
                "tar", {"xf", (scratch() / "files.tar").string(), "-C", target.string()})) {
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

// After the table: each operation of ours as a ratio to tar's doing the same.
void print_ratios(const bench_support::PeerReporter& times) {
    const auto ratio = [&](const char* what, const char* ours, const char* tar) {
        if (const auto r = times.ratio(ours, tar)) {
            std::printf("%s: %.2f times %s (target: within 1.3)\n", what, *r, tar + 3);
        }
    };
    ratio("export", "BM_Export", "BM_TarCreate");
    ratio("import", "BM_Import", "BM_TarExtract");
}

} // namespace

int main(int argc, char** argv) {
    bench_support::PeerReporter reporter(print_ratios);
    return bench_support::run(argc, argv, generate_library, &reporter);
}
