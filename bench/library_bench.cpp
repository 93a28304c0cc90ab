// Times the library rows over a generated library of 10,000 resources carrying 30,000 tags.

#include "bench_library.h"
#include "db/db.h"
#include "state/library/queries.h"
#include "util/uuid.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int resource_count = 10'000;
constexpr int tag_count = 30'000;
constexpr int folder_count = 20;
constexpr int authors_per_resource = 3;

std::vector<std::string> g_folders;

// Each resource has three authors, a stored file, three tags of its own and a membership in
// one folder (every fifth also in a second one), with metadata and a publication date.
void generate_library() {
    auto conn = db::lock();
    db::Transaction tx(*conn);
    auto folder = conn->prepare("INSERT INTO folders (id, name, kind, position, created_at) "
                                "VALUES (?1, ?2, 'topic', ?3, 0)");
    for (int i = 0; i < folder_count; ++i) {
        g_folders.push_back(util::uuid::v7());
        folder.reset();
        folder.bind(g_folders.back(), "Folder " + std::to_string(i), i + 1);
        folder.run();
    }
    auto tag = conn->prepare("INSERT INTO tags (id, name) VALUES (?1, ?2)");
    std::vector<std::string> tags;
    for (int i = 0; i < tag_count; ++i) {
        tags.push_back(util::uuid::v7());
        tag.reset();
        tag.bind(tags.back(), "tag " + std::to_string(i));
        tag.run();
    }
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
    const int tags_per_resource = tag_count / resource_count;
    for (int i = 0; i < resource_count; ++i) {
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
        member.reset();
        member.bind(id, g_folders[static_cast<size_t>(i % folder_count)], i);
        member.run();
        if (i % 5 == 0) {
            member.reset();
            member.bind(id, g_folders[static_cast<size_t>((i + 1) % folder_count)], i);
            member.run();
        }
        for (int t = 0; t < tags_per_resource; ++t) {
            tagged.reset();
            tagged.bind(id, tags[static_cast<size_t>(i * tags_per_resource + t)], t);
            tagged.run();
        }
    }
    tx.commit();
}

void BM_ListPapersWholeLibrary(benchmark::State& state) {
    size_t rows = 0;
    for (auto _ : state) {
        auto papers = state::library::queries::list_papers(std::nullopt);
        rows = papers.size();
        benchmark::DoNotOptimize(papers);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListPapersWholeLibrary)->Unit(benchmark::kMillisecond);

void BM_ListPapersOneFolder(benchmark::State& state) {
    size_t rows = 0;
    for (auto _ : state) {
        auto papers = state::library::queries::list_papers(g_folders.front());
        rows = papers.size();
        benchmark::DoNotOptimize(papers);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListPapersOneFolder)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run(argc, argv, generate_library);
}
