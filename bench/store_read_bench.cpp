// The folder list read on the UI thread while another thread imports a library bundle of
// 5,000 resources ("Wipe and import": backup, wipe, one long transaction), against the same
// read with nothing else running, and against the same SQL read through the writing
// connection, which is how every query read before the read connection existed. The target
// is a p99 under 20 ms during the import.

#include "bench_library.h"
#include "bundle/export.h"
#include "bundle/import.h"
#include "db/db.h"
#include "state/library/queries.h"
#include "util/paths.h"
#include "util/uuid.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The generated library holds 5,000 resources, 15,000 author rows, 15,000 tags with one link each,
// and 6,000 folder memberships: one per resource plus 1,000 more for every fifth.
constexpr int resource_count = 5'000;
constexpr int folder_count = 20;
constexpr int authors_per_resource = 3;
constexpr int tags_per_resource = 3;
// A UI thread reads when something asks it to, not in a spin.
constexpr auto read_pause = std::chrono::milliseconds(1);

// Set once by generate_library, then read by every import run in sample; empty before setup has
// run.
fs::path g_bundle;

// 5,000 resources with three authors and three tags each, one folder membership each (every
// fifth in a second folder), exported as the bundle the benchmarks import.
void generate_library() {
    {
        // The inner scope ends the transaction and releases the writer lock before the export
        // starts.
        auto conn = db::lock();
        db::Transaction tx(*conn);
        std::vector<std::string> folders;
        auto folder = conn->prepare("INSERT INTO folders (id, name, kind, position, created_at) "
                                    "VALUES (?1, ?2, 'topic', ?3, 0)");
        for (int i = 0; i < folder_count; ++i) {
            folders.push_back(util::uuid::v7());
            // Each prepared statement is reset before rebinding so it can run again with new
            // values.
            folder.reset();
            // Positions run from 1 to 20, so the folder list read by the benchmarks comes back in
            // creation order.
            folder.bind(folders.back(), "Folder " + std::to_string(i), i + 1);
            folder.run();
        }
        auto resource =
            conn->prepare("INSERT INTO resources (id, title, kind, added_at, published_at, "
                          "position, metadata) VALUES (?1, ?2, 'paper', ?3, '2021-06-15', ?4, ?5)");
        auto author = conn->prepare(
            "INSERT INTO resource_authors (resource_id, position, name) VALUES (?1, ?2, ?3)");
        auto member = conn->prepare("INSERT INTO resource_folders (resource_id, folder_id, "
                                    "position) VALUES (?1, ?2, ?3)");
        auto tag = conn->prepare("INSERT INTO tags (id, name) VALUES (?1, ?2)");
        auto tagged = conn->prepare(
            "INSERT INTO tags_resource (resource_id, tag_id, position) VALUES (?1, ?2, ?3)");
        for (int i = 0; i < resource_count; ++i) {
            const std::string id = util::uuid::v7();
            resource.reset();
            // added_at grows by one second per resource and position equals i, so rows keep their
            // generation order.
            resource.bind(id, "A study of things, part " + std::to_string(i), 1'700'000'000 + i, i,
                          R"({"DOI":"10.1000/)" + std::to_string(i) + R"("})");
            resource.run();
            for (int a = 0; a < authors_per_resource; ++a) {
                author.reset();
                author.bind(id, a, "Author " + std::to_string(a) + " of " + std::to_string(i));
                author.run();
            }
            member.reset();
            // Resource i joins folder i % 20; for example resource 27 joins folder 7.
            member.bind(id, folders[static_cast<size_t>(i % folder_count)], i);
            member.run();
            // Every fifth resource also joins the next folder: resource 20 sits in folders 0 and
            // 1, both rows at position 20.
            if (i % 5 == 0) {
                member.reset();
                member.bind(id, folders[static_cast<size_t>((i + 1) % folder_count)], i);
                member.run();
            }
            for (int t = 0; t < tags_per_resource; ++t) {
                // Each tag gets a fresh id, so no two resources share a tag.
                const std::string tag_id = util::uuid::v7();
                tag.reset();
                tag.bind(tag_id, "tag " + std::to_string(i) + "." + std::to_string(t));
                tag.run();
                tagged.reset();
                tagged.bind(id, tag_id, t);
                tagged.run();
            }
        }
        tx.commit();
    }
    const fs::path exports = *util::paths::home_dir() / "exports";
    fs::create_directories(exports);
    auto exported = bundle::export_bundle(exports);
    // Every benchmark imports this bundle, so a failed export ends the whole run with status 1.
    if (!exported) {
        std::cerr << "export failed: " << exported.error() << "\n";
        std::exit(1);
    }
    g_bundle = exported->path;
}

// The folder list as it read before there was a read connection: on the writer, behind its
// lock.
size_t folders_through_writer() {
    // Every read takes the writer's lock first, so its measured time includes any wait for that
    // lock.
    auto conn = db::lock();
    size_t rows = 0;
    auto stmt = conn->prepare("SELECT id, name FROM folders ORDER BY position");
    // Rows are stepped and counted but no column is read, so the time is the query and lock alone.
    while (stmt.step()) {
        ++rows;
    }
    return rows;
}

size_t folders_through_reader() {
    return state::library::queries::list_folders().size();
}

struct Samples {
    std::vector<double> ms;
    double import_s = 0;

    double percentile(double p) const {
        if (ms.empty()) {
            return 0;
        }
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        // Nearest rank with rounding: with 2,000 samples, p = 0.99 gives index 1979 and p = 1.0
        // gives 1999, the largest value.
        const auto index = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
        return sorted[std::min(index, sorted.size() - 1)];
    }
};

template <class Read>
double time_one(Read read) {
    const auto start = Clock::now();
    // DoNotOptimize keeps the result, so the read cannot be dropped as unused.
    benchmark::DoNotOptimize(read());
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Reads until the import on the other thread has finished; or, with no import, `reads` times.
template <class Read>
Samples sample(Read read, bool with_import, size_t reads = 2'000) {
    Samples samples;
    if (!with_import) {
        for (size_t i = 0; i < reads; ++i) {
            samples.ms.push_back(time_one(read));
            std::this_thread::sleep_for(read_pause);
        }
        return samples;
    }
    // Atomic because the importer thread sets it while this thread polls it between reads.
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    // The importer writes only import_s and the reading loop only ms; join comes before samples is
    // returned.
    std::thread importer([&] {
        const auto report = bundle::import_bundle(g_bundle, true);
        samples.import_s = std::chrono::duration<double>(Clock::now() - start).count();
        if (report.error) {
            std::cerr << "import failed: " << *report.error << "\n";
        }
        done = true;
    });
    // The number of reads follows the import's length, roughly one per read time plus the 1 ms
    // pause.
    while (!done) {
        samples.ms.push_back(time_one(read));
        std::this_thread::sleep_for(read_pause);
    }
    importer.join();
    return samples;
}

void report(benchmark::State& state, const Samples& samples) {
    state.counters["reads"] = static_cast<double>(samples.ms.size());
    state.counters["p50_ms"] = samples.percentile(0.50);
    state.counters["p99_ms"] = samples.percentile(0.99);
    state.counters["max_ms"] = samples.percentile(1.0);
    // Counts reads above the 20 ms target, alongside the percentiles.
    state.counters["over_20ms"] = static_cast<double>(
        std::count_if(samples.ms.begin(), samples.ms.end(), [](double ms) { return ms > 20; }));
    if (samples.import_s > 0) {
        state.counters["import_s"] = samples.import_s;
    }
}

void BM_FolderListIdle(benchmark::State& state) {
    Samples samples;
    // With Iterations(1) the body runs once; the read counters come from the Samples gathered in
    // that single pass.
    for (auto _ : state) {
        samples = sample(folders_through_reader, false);
    }
    report(state, samples);
}
BENCHMARK(BM_FolderListIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FolderListDuringImport(benchmark::State& state) {
    Samples samples;
    for (auto _ : state) {
        samples = sample(folders_through_reader, true);
    }
    report(state, samples);
}
BENCHMARK(BM_FolderListDuringImport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FolderListThroughTheWriterDuringImport(benchmark::State& state) {
    Samples samples;
    for (auto _ : state) {
        samples = sample(folders_through_writer, true);
    }
    report(state, samples);
}
BENCHMARK(BM_FolderListThroughTheWriterDuringImport)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // generate_library is handed over as the setup step that builds the library and bundle before
    // the benchmarks.
    return bench_support::run(argc, argv, generate_library);
}
