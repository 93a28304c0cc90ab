// Times the annotation listings over a generated library of 20,000 annotation rows, and the
// folding of list rows into entries at growing sizes, which should grow linearly.

#include "bench_library.h"
#include "db/db.h"
#include "state/annotations/queries.h"
#include "util/uuid.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

// Each entry lands on resource entry % 1,000, and resource i sits in folder i % 10, so an entry's
// folder is simply entry % 10.
constexpr int resource_count = 1'000;
constexpr int folder_count = 10;
constexpr int annotation_rows = 20'000;
constexpr int tag_count = 500;

// g_folders keeps creation order, so front() is the folder linked for sync. g_listed_ids gets the
// first row id of each entry, and g_rows holds the top-level rows read back after the commit.
std::vector<std::string> g_folders;
std::vector<std::string> g_listed_ids;
std::vector<state::annotations::queries::ListRow> g_rows;

// Resources with stored PDFs spread over the folders (the first one kept in two-way sync).
// Of the 20,000 rows, a fifth are two-page highlights (two rows each), a tenth paper notes,
// a tenth highlights from the PDF file, the rest one-page highlights; every listed entry
// carries two tags, and a tenth of them a comment
// (neither listed nor counted).
void generate_library() {
    auto conn = db::lock();
    // All the inserts share one transaction, which is committed before the read-back at the end.
    db::Transaction tx(*conn);
    auto folder = conn->prepare("INSERT INTO folders (id, name, kind, position, created_at) "
                                "VALUES (?1, ?2, 'topic', ?3, 0)");
    for (int i = 0; i < folder_count; ++i) {
        g_folders.push_back(util::uuid::v7());
        folder.reset();
        folder.bind(g_folders.back(), "Folder " + std::to_string(i), i + 1);
        folder.run();
    }
    // This links the first folder in 'sync' mode, and BM_ListAnnotationsOneFolder lists that same
    // folder.
    conn->execute(
        "INSERT INTO zotero_links (id, folder_id, library_id, collection_key, "
        "collection_name, mode, created_at) VALUES ('link', ?1, '1', 'K', 'C', 'sync', 0)",
        g_folders.front());
    auto tag = conn->prepare("INSERT INTO tags (id, name) VALUES (?1, ?2)");
    std::vector<std::string> tags;
    for (int i = 0; i < tag_count; ++i) {
        tags.push_back(util::uuid::v7());
        tag.reset();
        tag.bind(tags.back(), "tag " + std::to_string(i));
        tag.run();
    }
    auto resource = conn->prepare("INSERT INTO resources (id, title, kind, added_at, position) "
                                  "VALUES (?1, ?2, 'paper', 0, ?3)");
    auto file =
        conn->prepare("INSERT INTO files (id, resource_id, path, added_at) VALUES (?1, ?2, ?3, 0)");
    auto member = conn->prepare("INSERT INTO resource_folders (resource_id, folder_id, position) "
                                "VALUES (?1, ?2, ?3)");
    std::vector<std::string> resources;
    for (int i = 0; i < resource_count; ++i) {
        resources.push_back(util::uuid::v7());
        resource.reset();
        resource.bind(resources.back(), "Paper " + std::to_string(i), i);
        resource.run();
        file.reset();
        file.bind(util::uuid::v7(), resources.back(), "/store/paper " + std::to_string(i) + ".pdf");
        file.run();
        member.reset();
        // Resources go round-robin over the folders: resource 13 goes to folder 3 at position 13.
        member.bind(resources.back(), g_folders[static_cast<size_t>(i % folder_count)], i);
        member.run();
    }

    // ?3 appears twice, so text_norm gets the same value as text.
    auto anno = conn->prepare(
        "INSERT INTO annotations (id, kind, text, resource_id, page, created_at, source, "
        "source_id, data, text_norm, group_id, parent_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?3, ?10, ?11)");
    auto tagged = conn->prepare(
        "INSERT INTO tags_annotation (annotation_id, tag_id, position) VALUES (?1, ?2, ?3)");
    const std::string data =
        R"({"t":"highlight","rects":[[72.0,90.5,310.25,102.0]],"edited":false,"original_text":null})";
    int rows = 0;
    // Every ten entries add 12 counted rows (2+2+1+1+6). After 16,660 entries the count is 19,992,
    // and entries 16,660 to 16,665 add the last 8. That makes 16,666 entries and exactly 20,000
    // rows, since the check runs only between entries.
    for (int entry = 0; rows < annotation_rows; ++entry) {
        const std::string& paper = resources[static_cast<size_t>(entry % resource_count)];
        // Entries 0 to 3 share one second, so the read-back's ORDER BY settles ties by page and
        // then id.
        const int64_t created = 1'700'000'000 + entry / 4; // several entries per second
        const std::string id = util::uuid::v7();
        const std::string text = "Quoted words number " + std::to_string(entry);
        // source_id is set to the row's own id only for "pdf" rows, and data only for highlights.
        // Comment rows are inserted but left out of `rows`.
        const auto add = [&](const std::string& row_id, const char* kind, int page,
                             const char* source, const std::optional<std::string>& group,
                             const std::optional<std::string>& parent) {
            anno.reset();
            anno.bind(row_id, kind, text, paper, page, created, source,
                      std::string(source) == "pdf" ? std::optional(row_id) : std::nullopt,
                      std::string(kind) == "highlight" ? std::optional(data) : std::nullopt, group,
                      parent);
            anno.run();
            rows += std::string(kind) == "comment" ? 0 : 1;
        };
        // Cases 0 and 1 insert two highlights on pages 1 and 2, grouped under the first id. Case 2
        // is an ungrouped note, case 3 an ungrouped highlight from the PDF, and the rest one-page
        // highlights grouped under themselves.
        switch (entry % 10) {
        case 0:
        case 1:
            add(id, "highlight", 1, "local", id, std::nullopt);
            add(util::uuid::v7(), "highlight", 2, "local", id, std::nullopt);
            break;
        case 2:
            add(id, "note", 0, "local", std::nullopt, std::nullopt);
            break;
        case 3:
            add(id, "highlight", 0, "pdf", std::nullopt, std::nullopt);
            break;
        default:
            add(id, "highlight", 3, "local", id, std::nullopt);
            break;
        }
        // Only the first row's id is recorded, so a two-page highlight has one id here for its two
        // rows.
        g_listed_ids.push_back(id);
        // The comment's parent_id is set, so the parent_id IS NULL read-back leaves it out.
        if (entry % 10 == 5) {
            add(util::uuid::v7(), "comment", 0, "local", std::nullopt, id);
        }
        for (int t = 0; t < 2; ++t) {
            tagged.reset();
            // Tags are (entry + 7t) % 500, always two different ones: entry 498 gets tags 498 and
            // 5.
            tagged.bind(id, tags[static_cast<size_t>((entry + t * 7) % tag_count)], t);
            tagged.run();
        }
    }
    tx.commit();

    // These rows are the 20,000 counted ones. The column order must follow ListRow's field order,
    // because the braces below fill it by position.
    auto stmt = conn->prepare(
        "SELECT id, group_id, kind, text_norm, text, created_at, resource_id, data, source, page "
        "FROM annotations WHERE parent_id IS NULL ORDER BY created_at DESC, page, id");
    while (stmt.step()) {
        g_rows.push_back({stmt.text(0), stmt.opt_text(1), stmt.text(2), stmt.opt_text(3),
                          stmt.opt_text(4), stmt.int64(5), stmt.opt_text(6), stmt.opt_text(7),
                          stmt.text(8), stmt.opt_int64(9)});
    }
}

void BM_ListAnnotationsWholeLibrary(benchmark::State& state) {
    size_t entries = 0;
    for (auto _ : state) {
        // std::nullopt asks for the whole library rather than one folder.
        auto listed = state::annotations::queries::list_annotations(std::nullopt);
        entries = listed.size();
        benchmark::DoNotOptimize(listed);
    }
    // entries comes from the last pass, and rows is 20,000.
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["rows"] = static_cast<double>(g_rows.size());
}
BENCHMARK(BM_ListAnnotationsWholeLibrary)->Unit(benchmark::kMillisecond);

void BM_ListAnnotationsOneFolder(benchmark::State& state) {
    size_t entries = 0;
    for (auto _ : state) {
        // The first folder holds the entries whose number ends in 0, which are all two-page
        // highlights: 1,667 entries with 3,334 rows.
        auto listed = state::annotations::queries::list_annotations(g_folders.front());
        entries = listed.size();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_ListAnnotationsOneFolder)->Unit(benchmark::kMillisecond);

void BM_ListAnnotationsByIds(benchmark::State& state) {
    size_t entries = 0;
    for (auto _ : state) {
        auto listed = state::annotations::queries::list_annotations_by_ids(g_listed_ids);
        entries = listed.size();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_ListAnnotationsByIds)->Unit(benchmark::kMillisecond);

// The folding alone over the first N list rows: time per row should stay flat as N grows.
void BM_SummarizeRows(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    // The slice is copied outside the timed loop. A request above the row count is clamped to it.
    const std::vector<state::annotations::queries::ListRow> rows(
        g_rows.begin(),
        g_rows.begin() + static_cast<std::ptrdiff_t>(std::min(count, g_rows.size())));
    for (auto _ : state) {
        // The lock is taken on each pass, so its cost is inside every timing.
        auto conn = db::lock();
        auto summaries = state::annotations::queries::summarize_annotation_rows(*conn, rows);
        benchmark::DoNotOptimize(summaries);
    }
    // Together with Complexity() below, this lets the library fit the growth curve against the
    // actual row count.
    state.SetComplexityN(static_cast<int64_t>(rows.size()));
}
// With multiplier 2 the sizes are 2,500, then the powers of two 4,096, 8,192 and 16,384, then
// 20,000.
BENCHMARK(BM_SummarizeRows)
    ->RangeMultiplier(2)
    ->Range(2'500, 20'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace

int main(int argc, char** argv) {
    // The library is generated once, in a throwaway home, before every benchmark runs.
    return bench_support::run(argc, argv, generate_library);
}
