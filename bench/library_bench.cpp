// Times the library rows (list_papers) of one folder and of the whole library over a
// generated library of 10,000 resources carrying 30,000 tags, then again once it has grown to
// 100,000 resources and 300,000 tags, each beside the time of the statements it runs with
// nothing built from their rows ("sql"), so that the program's own share shows as a ratio.
// Targets: one folder of 1,500 under 15 ms at either size, the whole library under 50 ms at
// 10,000 and under 500 ms at 100,000, and list_papers within 1.3 times its SQL ("ratio/...",
// which takes the two in turns so that both meet the same load).
//
// Before the figures it prints the plan of each statement (EXPLAIN QUERY PLAN): the folder's
// must be driven by an index and its cost follow the folder, not the library.

#include "bench_library.h"
#include "db/db.h"
#include "state/library/queries.h"
#include "util/uuid.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <time.h>

namespace {

constexpr int folder_count = 20;
constexpr int authors_per_resource = 3;
constexpr int tags_per_resource = 3;

std::vector<std::string> g_folders;
int g_resources = 0;

// Resources [g_resources, to): each with three authors, a stored file, three tags of its
// own and a membership in one folder (every fifth also in a second one), with metadata and a
// publication date. The listed folder takes 1,500 of the first 10,000 and none after them.
void grow_library(int to) {
    auto conn = db::lock();
    db::Transaction tx(*conn);
    if (g_folders.empty()) {
        auto folder = conn->prepare("INSERT INTO folders (id, name, kind, position, created_at) "
                                    "VALUES (?1, ?2, 'topic', ?3, 0)");
        for (int i = 0; i < folder_count; ++i) {
            g_folders.push_back(util::uuid::v7());
            folder.reset();
            folder.bind(g_folders.back(), "Folder " + std::to_string(i), i + 1);
            folder.run();
        }
    }
    auto tag = conn->prepare("INSERT INTO tags (id, name) VALUES (?1, ?2)");
    auto resource =
        conn->prepare("INSERT INTO resources (id, title, kind, added_at, published_at, position, "
                      "metadata) VALUES (?1, ?2, 'paper', ?3, '2021-06-15', ?4, ?5)");
    auto file =
        conn->prepare("INSERT INTO files (id, resource_id, path, added_at) VALUES (?1, ?2, ?3, 0)");
    auto author = conn->prepare(
        "INSERT INTO resource_authors (resource_id, position, name) VALUES (?1, ?2, ?3)");
    auto member = conn->prepare("INSERT INTO resource_folders (resource_id, folder_id, position) "
                                "VALUES (?1, ?2, ?3)");
    auto tagged = conn->prepare(
        "INSERT INTO tags_resource (resource_id, tag_id, position) VALUES (?1, ?2, ?3)");
    constexpr size_t others = folder_count - 1;
    for (int i = g_resources; i < to; ++i) {
        const std::string id = util::uuid::v7();
        resource.reset();
        resource.bind(
            id, "A study of things, part " + std::to_string(i), 1'700'000'000 + i, i,
            R"({"DOI":"10.1000/)" + std::to_string(i) +
                R"(","publicationTitle":"Journal of Things","url":"https://example.org"})");
        resource.run();
        file.reset();
        file.bind(util::uuid::v7(), id, "/store/paper " + std::to_string(i) + ".pdf");
        file.run();
        for (int a = 0; a < authors_per_resource; ++a) {
            author.reset();
            author.bind(id, a, "Author " + std::to_string(a) + " of " + std::to_string(i));
            author.run();
        }
        const auto n = static_cast<size_t>(i);
        const size_t first = i < 10'000 && i % 20 < 3 ? 0 : 1 + n % others;
        member.reset();
        member.bind(id, g_folders[first], i);
        member.run();
        if (i % 5 == 0) {
            size_t second = 1 + (n / 5 + 7) % others;
            if (second == first) {
                second = 1 + second % others;
            }
            member.reset();
            member.bind(id, g_folders[second], i);
            member.run();
        }
        for (int t = 0; t < tags_per_resource; ++t) {
            const std::string tag_id = util::uuid::v7();
            tag.reset();
            tag.bind(tag_id, "tag " + std::to_string(i * tags_per_resource + t));
            tag.run();
            tagged.reset();
            tagged.bind(id, tag_id, t);
            tagged.run();
        }
    }
    tx.commit();
    conn->execute_batch("ANALYZE");
    g_resources = to;
}

void print_plans() {
    auto conn = db::read();
    for (const auto& [what, sql] : state::library::queries::list_papers_statements()) {
        std::printf("-- %s\n", what.c_str());
        auto stmt = conn->prepare("EXPLAIN QUERY PLAN " + sql);
        if (sql.find("?1") != std::string::npos) {
            stmt.bind(g_folders.front());
        }
        while (stmt.step()) {
            std::printf("   %s\n", stmt.text(3).c_str());
        }
    }
    std::fflush(stdout);
}

// The statements list_papers runs, stepped to their end with every value read as it comes (a
// text as characters, a number as a number, as the sqlite3 shell reads them), and nothing built
// from them: the time of its SQL alone.
size_t run_statements(const std::optional<std::string>& folder) {
    auto conn = db::read();
    size_t rows = 0;
    for (const auto& [what, sql] : state::library::queries::list_papers_statements()) {
        const bool for_folder = what.rfind("folder ", 0) == 0;
        if (for_folder != folder.has_value()) {
            continue;
        }
        auto stmt = conn->prepare(sql);
        if (folder && sql.find("?1") != std::string::npos) {
            stmt.bind(*folder);
        }
        const int columns = stmt.column_count();
        while (stmt.step()) {
            for (int c = 0; c < columns; ++c) {
                switch (stmt.type(c)) {
                case db::Statement::Type::Text: {
                    // Its characters read, as any reader of the text must (a pointer alone
                    // leaves them unread in the file's pages).
                    const std::string_view text = stmt.text_view(c);
                    unsigned sum = 0;
                    for (const char ch : text) {
                        sum += static_cast<unsigned char>(ch);
                    }
                    benchmark::DoNotOptimize(sum);
                    break;
                }
                case db::Statement::Type::Integer:
                    benchmark::DoNotOptimize(stmt.int64(c));
                    break;
                default:
                    break;
                }
            }
            ++rows;
        }
    }
    return rows;
}

// Before the benchmarks of a size: the library grown to it, and the plans printed once.
void prepare(const benchmark::State& state) {
    const auto size = static_cast<int>(state.range(0));
    if (g_resources < size) {
        grow_library(size);
        std::printf("== %d resources, %d tags\n", size, size * tags_per_resource);
        print_plans();
    }
}

void list_whole(benchmark::State& s) {
    size_t rows = 0;
    for (auto _ : s) {
        auto papers = state::library::queries::list_papers(std::nullopt);
        rows = papers.size();
        benchmark::DoNotOptimize(papers);
    }
    s.counters["rows"] = static_cast<double>(rows);
}

void sql_whole(benchmark::State& s) {
    for (auto _ : s) {
        benchmark::DoNotOptimize(run_statements(std::nullopt));
    }
}

void list_folder(benchmark::State& s) {
    size_t rows = 0;
    for (auto _ : s) {
        auto papers = state::library::queries::list_papers(g_folders.front());
        rows = papers.size();
        benchmark::DoNotOptimize(papers);
    }
    s.counters["rows"] = static_cast<double>(rows);
}

void sql_folder(benchmark::State& s) {
    for (auto _ : s) {
        benchmark::DoNotOptimize(run_statements(g_folders.front()));
    }
}

// The processor time of this thread so far (user and system, page faults included), in ms:
// unlike the time on the wall, it does not count the moments another process had the core.
double thread_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The program and its SQL taken in turns, each pass timed on its own in processor time: on a
// busy machine the two separate benchmarks above meet different loads, and their ratio swings
// with it. Counters: the median pass of each (ms) and the ratio of the medians.
void side_by_side(benchmark::State& s, const std::optional<std::string>& folder) {
    std::vector<double> program;
    std::vector<double> sql;
    for (auto _ : s) {
        const double start = thread_ms();
        {
            auto papers = state::library::queries::list_papers(folder);
            benchmark::DoNotOptimize(papers);
        }
        const double middle = thread_ms();
        benchmark::DoNotOptimize(run_statements(folder));
        const double end = thread_ms();
        program.push_back(middle - start);
        sql.push_back(end - middle);
    }
    const auto median = [](std::vector<double>& times) {
        std::sort(times.begin(), times.end());
        return times.empty() ? 0.0 : times[times.size() / 2];
    };
    const double program_ms = median(program);
    const double sql_ms = median(sql);
    s.counters["program_ms"] = program_ms;
    s.counters["sql_ms"] = sql_ms;
    s.counters["ratio"] = sql_ms > 0 ? program_ms / sql_ms : 0.0;
}

void ratio_whole(benchmark::State& s) {
    side_by_side(s, std::nullopt);
}

void ratio_folder(benchmark::State& s) {
    side_by_side(s, g_folders.front());
}

// In this order, so that each size's benchmarks run once the library has grown to it.
void register_all() {
    for (const int size : {10'000, 100'000}) {
        for (const auto& [name, function] :
             {std::pair{"list_papers/whole", &list_whole}, std::pair{"sql/whole", &sql_whole},
              std::pair{"list_papers/folder", &list_folder}, std::pair{"sql/folder", &sql_folder},
              std::pair{"ratio/whole", &ratio_whole}, std::pair{"ratio/folder", &ratio_folder}}) {
            auto* bench = benchmark::RegisterBenchmark(name, function)
                              ->Arg(size)
                              ->Setup(prepare)
                              ->Unit(benchmark::kMillisecond);
            if (std::string_view(name).starts_with("ratio/")) {
                // Enough passes for a median at either size.
                bench->Iterations(size < 100'000 ? 40 : 9);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const std::filesystem::path home = bench_support::make_home();
    int status = 0;
    if (const auto opened = state::store::open(); !opened) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        status = 1;
    } else {
        register_all();
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return status;
}
