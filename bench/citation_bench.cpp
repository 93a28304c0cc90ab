// How long formatting references takes, beside citeproc-js on Node formatting the same items
// (bench/citation_node.js, run when Node is found): 1,000 references in one style, 1,000 spread
// over twenty styles, and the first reference of a session, with and without the style parsed
// ahead as start-up does. "vs_node" is the program's time over Node's: below 1 is faster;
// "vs_node_bridge" compares with the program's own processor.js run inside Node (no pipe), and
// "cpu_vs_node" compares the CPU time both spent. Take figures from a Release build: at -O0 the
// program's own side of each request costs several times what it does optimised.
#include "citation/citation.h"
#include "citation/processor.h"
#include "util/child_process.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> one_style_ids = {"apa", "ieee"};

const std::vector<std::string> twenty_styles = {
    "apa",
    "ieee",
    "chicago-author-date",
    "modern-language-association",
    "nature",
    "harvard-cite-them-right",
    "american-medical-association",
    "elsevier-vancouver",
    "elsevier-harvard",
    "springer-basic-author-date",
    "american-chemical-society",
    "association-for-computing-machinery",
    "iso690-author-date-en",
    "cell",
    "plos",
    "frontiers",
    "the-lancet",
    "bmj",
    "multidisciplinary-digital-publishing-institute",
    "china-national-standard-gb-t-7714-2015-numeric",
};

// 1,000 different sources of the common kinds, with the fields a journal article has.
const std::vector<citation::CitationSource>& sources() {
    static const std::vector<citation::CitationSource> list = [] {
        const char* kinds[] = {"paper", "book", "preprint", "website", "video"};
        std::vector<citation::CitationSource> out;
        for (int i = 0; i < 1000; ++i) {
            const std::string n = std::to_string(i);
            const std::map<std::string, std::string> metadata{
                {"DOI", "10.1000/bench." + n},
                {"publicationTitle", "Journal of Measurements " + n},
                {"volume", std::to_string(1 + i % 40)},
                {"issue", std::to_string(1 + i % 12)},
                {"pages", std::to_string(100 + i) + "-" + std::to_string(110 + i)},
                {"publisher", "Press " + n},
                {"place", "City " + n},
                {"url", "https://example.org/" + n},
                {"accessDate", "2024-03-05"},
            };
            out.push_back(citation::CitationSource::from(
                "On the measurement of thing number " + n,
                {"Author" + n + ", Ada", "Second, Brian " + n, "Third, Carla"}, kinds[i % 5],
                year_month_day{year(1990 + i % 30), month(static_cast<unsigned>(1 + i % 12)),
                               day(static_cast<unsigned>(1 + i % 28))},
                metadata));
        }
        return out;
    }();
    return list;
}

// The same items as the program hands them to its processor, one CSL-JSON item a line.
const std::string& items_file() {
    static QTemporaryDir folder;
    static const std::string path = [] {
        const std::string file = folder.filePath(QStringLiteral("items.jsonl")).toStdString();
        std::ofstream out(file);
        for (const auto& source : sources()) {
            out << citation::entry_json(source) << '\n';
        }
        return file;
    }();
    return path;
}

// Node's figures for a style, or none when Node is not there.
std::optional<nlohmann::json> node_figures(const std::string& style) {
    static std::map<std::string, std::optional<nlohmann::json>> cache;
    if (auto it = cache.find(style); it != cache.end()) {
        return it->second;
    }
    std::optional<nlohmann::json> figures;
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (!node.isEmpty()) {
        QProcess process;
        const util::child_process::Command command{
            node.toStdString(),
            {TAVREL_BENCH_DIR "/citation_node.js", TAVREL_CITEPROC_JS, TAVREL_STYLES_DIR,
             TAVREL_LOCALES_DIR, items_file(), style, TAVREL_PROCESSOR_JS},
            std::nullopt};
        if (util::child_process::start(process, command) && process.waitForFinished(600'000) &&
            process.exitCode() == 0) {
            const auto parsed = nlohmann::json::parse(process.readAllStandardOutput().toStdString(),
                                                      nullptr, false);
            if (parsed.is_object()) {
                figures = parsed;
            }
        }
    }
    cache[style] = figures;
    return figures;
}

double seconds_since(Clock::time_point start) {
    return duration<double>(Clock::now() - start).count();
}

// CPU seconds of this process and of its running children (the citation processors): on a
// busy machine they say what the work cost where wall time also counts the waits for a core,
// which each request and answer between two processes meets twice.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    double total = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const int64_t pid : util::child_process::running()) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // Fields after the command's closing parenthesis: state is the 3rd field, utime the
        // 14th and stime the 15th.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i >= 14) {
                total += std::stod(field) / tick;
            }
        }
    }
    return total;
}

// The program's time and, beside it, Node's for the same work, with their ratio; labelled
// with `label`.
void compare(benchmark::State& state, double program_s, const std::string& style,
             const std::string& label, const char* node_key, const char* node_bridge_key = nullptr,
             double program_cpu_s = 0) {
    const auto node = node_figures(style);
    if (!node || !node->contains(node_key)) {
        state.SetLabel(label + ", no Node to compare with");
        return;
    }
    const double node_s = node->at(node_key).get<double>() / 1000.0;
    state.counters["node_s"] = node_s;
    state.counters["vs_node"] = program_s / node_s;
    if (program_cpu_s > 0 && node->contains("plain_cpu_ms") &&
        std::string_view(node_key) == "plain_ms") {
        state.counters["cpu_s"] = program_cpu_s;
        state.counters["node_cpu_s"] = node->at("plain_cpu_ms").get<double>() / 1000.0;
        state.counters["cpu_vs_node"] = program_cpu_s / state.counters["node_cpu_s"];
    }
    if (node_bridge_key && node->contains(node_bridge_key)) {
        const double bridge_s = node->at(node_bridge_key).get<double>() / 1000.0;
        state.counters["node_bridge_s"] = bridge_s;
        state.counters["vs_node_bridge"] = program_s / bridge_s;
    }
    state.SetLabel(label);
}

// A session's processor with the style parsed, outside the measurement.
void warm(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        benchmark::DoNotOptimize(citation::render_reference(sources().front(), id));
    }
}

void BM_ThousandReferencesInOneStyle(benchmark::State& state) {
    const std::string& id = one_style_ids.at(static_cast<size_t>(state.range(0)));
    warm({id});
    double total = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double cpu_start = cpu_seconds();
        const auto start = Clock::now();
        for (const auto& source : sources()) {
            benchmark::DoNotOptimize(citation::render_reference(source, id));
        }
        const double took = seconds_since(start);
        cpu += cpu_seconds() - cpu_start;
        state.SetIterationTime(took);
        total += took;
    }
    const auto runs = static_cast<double>(state.iterations());
    compare(state, total / runs, id, id, "plain_ms", "bridge_ms", cpu / runs);
}
BENCHMARK(BM_ThousandReferencesInOneStyle)
    ->DenseRange(0, static_cast<int>(one_style_ids.size()) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

void BM_ThousandReferencesInTwentyStyles(benchmark::State& state) {
    warm(twenty_styles);
    for (auto _ : state) {
        const auto start = Clock::now();
        size_t i = 0;
        for (const auto& source : sources()) {
            benchmark::DoNotOptimize(
                citation::render_reference(source, twenty_styles[i++ % twenty_styles.size()]));
        }
        state.SetIterationTime(seconds_since(start));
    }
}
BENCHMARK(BM_ThousandReferencesInTwentyStyles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

// What one request and its answer cost beside the formatting: 1,000 references in a style that
// writes only the title.
void BM_ThousandReferencesInATitleOnlyStyle(benchmark::State& state) {
    citation::set_style_resolver([](std::string_view) -> std::optional<std::string> {
        return R"(<style xmlns="http://purl.org/net/xbiblio/csl" class="in-text" version="1.0">
  <info><title>Title only</title><id>title-only</id></info>
  <citation><layout><text variable="title"/></layout></citation>
  <bibliography><layout><text variable="title"/></layout></bibliography>
</style>)";
    });
    warm({"title-only"});
    for (auto _ : state) {
        const double cpu_start = cpu_seconds();
        const auto start = Clock::now();
        for (const auto& source : sources()) {
            benchmark::DoNotOptimize(citation::render_reference(source, "title-only"));
        }
        state.SetIterationTime(seconds_since(start));
        state.counters["cpu_s"] = cpu_seconds() - cpu_start;
    }
    citation::set_style_resolver({});
}
BENCHMARK(BM_ThousandReferencesInATitleOnlyStyle)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

// The first APA reference of a session: with nothing started (the processor starts, then
// parses the style), and as after start-up, which parses the folders' styles ahead (the
// processor is up and the style parsed; the reference is formatted). Node's figure is its
// process's first entry: start, load citeproc, parse, format.
void BM_FirstReferenceOfASession(benchmark::State& state) {
    const bool prepared = state.range(0) == 1;
    double total = 0;
    for (auto _ : state) {
        citation::shut_down();
        if (prepared) {
            citation::prepare("apa").wait();
        }
        const auto start = Clock::now();
        benchmark::DoNotOptimize(citation::render_reference(sources()[7], "apa"));
        const double took = seconds_since(start);
        state.SetIterationTime(took);
        total += took;
    }
    compare(state, total / static_cast<double>(state.iterations()), "apa",
            prepared ? "apa, parsed ahead" : "apa, nothing started", "first_ms");
}
BENCHMARK(BM_FirstReferenceOfASession)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    citation::shut_down();
    return 0;
}
