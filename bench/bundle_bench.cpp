// Times the export and the import of a library whose stored files add up to 1 GB (64 files
// of 16 MB), with the memory each took at its peak: the stored files stream through the
// archive, so the peak stays flat whatever the size of the bundle, and the time should be
// that of the disk.

#include "bench_library.h"
#include "bundle/export.h"
#include "bundle/import.h"
#include "db/db.h"
#include "state/settings/queries.h"
#include "util/paths.h"
#include "util/uuid.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int file_count = 64;
constexpr size_t file_size = size_t{16} << 20;
constexpr size_t chunk = size_t{1} << 20;

fs::path g_bundle;

// Bytes that do not compress and are not holes, written a chunk at a time.
void write_noise(const fs::path& path, uint64_t seed) {
    std::vector<uint64_t> words(chunk / sizeof(uint64_t));
    std::ofstream out(path, std::ios::binary);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t written = 0; written < file_size; written += chunk) {
        for (uint64_t& word : words) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(chunk));
    }
}

void generate_library() {
    const fs::path root = state::settings::queries::resources_root();
    fs::create_directories(root);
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

void BM_Export(benchmark::State& state) {
    const fs::path destination = *util::paths::home_dir() / "exports";
    fs::create_directories(destination);
    double peak = 0;
    for (auto _ : state) {
        reset_peak_memory();
        auto result = bundle::export_bundle(destination);
        peak = std::max(peak, peak_memory_mb());
        if (auto* error = std::get_if<std::string>(&result)) {
            state.SkipWithError(error->c_str());
            break;
        }
        g_bundle = std::get<bundle::ExportReport>(result).path;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file_count *
                            static_cast<int64_t>(file_size));
    state.counters["peak_rss_mb"] = peak;
}
BENCHMARK(BM_Export)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Merges the bundle into the library after its resources were deleted, so that every file is
// unpacked and copied into the resources folder again.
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
        state.ResumeTiming();
        reset_peak_memory();
        const auto report = bundle::import_bundle(g_bundle, false);
        peak = std::max(peak, peak_memory_mb());
        if (report.error) {
            state.SkipWithError(report.error->c_str());
            break;
        }
        state.PauseTiming();
        for (const std::string& path : copies) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file_count *
                            static_cast<int64_t>(file_size));
    state.counters["peak_rss_mb"] = peak;
}
BENCHMARK(BM_Import)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return bench_support::run(argc, argv, generate_library);
}
