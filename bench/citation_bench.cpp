// How long formatting a reference takes once a thread's processor is warm, in one style and
// spread over twenty, and what the first reference on a fresh thread costs.
#include "citation/citation.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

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

// 1,000 different sources of the common kinds.
const std::vector<citation::CitationSource>& sources() {
    static const std::vector<citation::CitationSource> list = [] {
        const char* kinds[] = {"paper", "book", "preprint", "website", "video"};
        std::vector<citation::CitationSource> out;
        for (int i = 0; i < 1000; ++i) {
            const std::string n = std::to_string(i);
            const std::map<std::string, std::string> metadata{
                {"DOI", "10.1000/bench." + n}, {"publicationTitle", "Journal of Measurements " + n},
                {"publisher", "Press " + n},   {"url", "https://example.org/" + n},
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

// Seconds per reference, printed with an SI prefix ("11.2m" is 11.2 ms).
void report_per_reference(benchmark::State& state) {
    state.counters["s_per_reference"] = benchmark::Counter(
        static_cast<double>(sources().size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Starts this thread's processor and parses the styles, outside the measurement.
void warm(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        benchmark::DoNotOptimize(citation::render_reference(sources().front(), id));
    }
}

void BM_ThousandReferencesInOneStyle(benchmark::State& state) {
    const std::string id = "apa";
    warm({id});
    for (auto _ : state) {
        for (const auto& source : sources()) {
            benchmark::DoNotOptimize(citation::render_reference(source, id));
        }
    }
    report_per_reference(state);
}
BENCHMARK(BM_ThousandReferencesInOneStyle)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ThousandReferencesInTwentyStyles(benchmark::State& state) {
    warm(twenty_styles);
    for (auto _ : state) {
        size_t i = 0;
        for (const auto& source : sources()) {
            benchmark::DoNotOptimize(
                citation::render_reference(source, twenty_styles[i++ % twenty_styles.size()]));
        }
    }
    report_per_reference(state);
}
BENCHMARK(BM_ThousandReferencesInTwentyStyles)->Unit(benchmark::kMillisecond)->Iterations(1);

// A thread's first reference: its processor starts and parses the style.
void BM_FirstReferenceOnAFreshThread(benchmark::State& state) {
    for (auto _ : state) {
        std::thread([] {
            benchmark::DoNotOptimize(citation::render_reference(sources().front(), "apa"));
        }).join();
    }
}
BENCHMARK(BM_FirstReferenceOnAFreshThread)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
