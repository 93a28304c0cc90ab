// Times "Add resources" for 100 PDFs of 5 MB each, the way the dialog does it (one draft after
// another on a background thread, each result applied on the UI thread), side by side with
// `cp` copying the same files into a fresh folder on the same file system, and prints the
// ratio (target: within 1.5), with the store's adds alone beside them. It also prints the
// longest the UI thread's event loop went without turning while the drafts went in (target:
// no gap over 50 ms). The files are in the system's cache for all, as they are right after
// the user picked them, and every run starts with nothing left to write back.

#include "bench_library.h"
#include "bench_peers.h"
#include "db/db.h"
#include "state/library/commands.h"
#include "state/settings/queries.h"
#include "ui/components/add_resource_dialog/commit.h"
#include "ui/components/add_resource_dialog/state.h"
#include "util/paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ard = components::add_resource_dialog;

constexpr int file_count = 100;
constexpr size_t file_size = size_t{5} << 20;

std::vector<fs::path> g_files;
std::vector<fs::path> g_plain;
double g_widest_gap_ms = 0;

fs::path incoming() {
    return *util::paths::home_dir() / "incoming";
}

// A PDF of one empty page that carries `size` bytes of noise in a stream nobody draws, with an
// exact cross-reference table: the store opens it to look for highlights like any paper.
void write_pdf(const fs::path& path, uint64_t seed, size_t size) {
    const std::string noise = bench_support::noise(size, seed);
    std::ostringstream out;
    std::vector<std::streamoff> offsets;
    out << "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    const auto object = [&](const std::string& body) {
        offsets.push_back(out.tellp());
        out << offsets.size() << " 0 obj\n" << body << "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [] >>");
    object("<< /Length " + std::to_string(noise.size()) + " >>\nstream\n" + noise + "\nendstream");
    const std::streamoff xref = out.tellp();
    out << "xref\n0 " << offsets.size() + 1 << "\n0000000000 65535 f \n";
    for (const std::streamoff offset : offsets) {
        char line[21];
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(offset));
        out << line;
    }
    out << "trailer\n<< /Size " << offsets.size() + 1 << " /Root 1 0 R >>\nstartxref\n"
        << xref << "\n%%EOF\n";
    std::ofstream(path, std::ios::binary) << out.str();
}

// Every run starts with nothing waiting to be written back: otherwise a run pays for the
// write-back of the one before it, and whichever runs later looks slower.
void settle_disk() {
    ::sync();
}

void generate() {
    fs::create_directories(incoming());
    for (int i = 0; i < file_count; ++i) {
        const fs::path file = incoming() / ("paper " + std::to_string(i) + ".pdf");
        write_pdf(file, static_cast<uint64_t>(i) + 1, file_size);
        g_files.push_back(file);
        // The same bytes without the PDF header: stored without the look for highlights.
        std::string bytes(file_size, '\0');
        std::ifstream(file, std::ios::binary)
            .read(bytes.data(), static_cast<std::streamsize>(file_size));
        bytes[0] = 'X';
        const fs::path plain = incoming() / ("plain " + std::to_string(i) + ".bin");
        std::ofstream(plain, std::ios::binary) << bytes;
        g_plain.push_back(plain);
    }
    settle_disk();
}

void set_bytes(benchmark::State& state) {
    bench_support::set_bytes(state, file_count, file_size);
}

// One `cp` of every file into an empty folder beside the resources folder.
void BM_Cp(benchmark::State& state) {
    const fs::path target = state::settings::queries::resources_root().parent_path() / "copied";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(target);
        fs::create_directories(target);
        std::vector<std::string> arguments;
        for (const fs::path& file : g_files) {
            arguments.push_back(file.string());
        }
        arguments.push_back(target.string());
        settle_disk();
        state.ResumeTiming();
        if (!bench_support::run_peer("cp", arguments)) {
            state.SkipWithError("cp failed");
            break;
        }
    }
    fs::remove_all(target);
    set_bytes(state);
}
BENCHMARK(BM_Cp)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The dialog's commit of 100 drafts, into an empty library each time.
void BM_AddResources(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto conn = db::lock();
            conn->execute("DELETE FROM resources");
        }
        fs::remove_all(state::settings::queries::resources_root());
        ard::AddResourceState dialog(std::nullopt, [] {});
        dialog.add_files(g_files);
        settle_disk();
        ard::Committer committer(dialog, nullptr);
        QEventLoop loop;
        committer.on_finished = [&](bool) { loop.quit(); };
        // The UI thread's heartbeat: the longest it went without a turn.
        QElapsedTimer since;
        double widest = 0;
        QTimer beat;
        beat.setInterval(5);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            widest = std::max(widest, static_cast<double>(since.nsecsElapsed()) / 1e6);
            since.restart();
        });
        state.ResumeTiming();
        since.start();
        beat.start();
        committer.start();
        loop.exec();
        beat.stop();
        g_widest_gap_ms = std::max(g_widest_gap_ms, widest);
        if (!dialog.drafts.empty()) {
            state.SkipWithError("a draft was not added");
            break;
        }
    }
    set_bytes(state);
    state.counters["widest_ui_gap_ms"] = g_widest_gap_ms;
}
BENCHMARK(BM_AddResources)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The store's own part: the same 100 adds called one after another on this thread, without
// the dialog around them, to tell the store's cost from the dialog's.
void store_only(benchmark::State& state, const std::vector<fs::path>& files) {
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto conn = db::lock();
            conn->execute("DELETE FROM resources");
        }
        fs::remove_all(state::settings::queries::resources_root());
        settle_disk();
        state.ResumeTiming();
        for (const fs::path& file : files) {
            state::library::commands::NewResource resource;
            resource.kind = "paper";
            resource.source = file;
            if (!state::library::commands::add_resource(resource)) {
                state.SkipWithError("a file was not added");
                return;
            }
        }
    }
    set_bytes(state);
}

void BM_StoreOnly(benchmark::State& state) {
    store_only(state, g_files);
}
BENCHMARK(BM_StoreOnly)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same files that are no PDF: the copy and the rows, without the look for highlights.
void BM_StoreOnlyNotPdf(benchmark::State& state) {
    store_only(state, g_plain);
}
BENCHMARK(BM_StoreOnlyNotPdf)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// After the table: each add as a ratio to cp's copy of the same files.
void print_ratios(const bench_support::PeerReporter& times) {
    const auto ratio = [&](const char* what, const char* name, const char* target) {
        if (const auto r = times.ratio(name, "BM_Cp")) {
            std::printf("%s: %.2f times cp%s\n", what, *r, target);
        }
    };
    ratio("add resources", "BM_AddResources", " (target: within 1.5)");
    ratio("the store's adds alone", "BM_StoreOnly", "");
    ratio("the store's adds of files that are no PDF", "BM_StoreOnlyNotPdf", "");
    std::printf("widest UI gap while adding: %.1f ms (target: at most 50)\n", g_widest_gap_ms);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench_support::PeerReporter reporter(print_ratios);
    return bench_support::run(argc, argv, generate, &reporter);
}
