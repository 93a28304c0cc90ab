// The library screen over 10,000 resources, offscreen: the first display once the rows are read,
// a search keystroke (refilter and repaint), scrolling from the top to the bottom, and the
// memory the rows take.
// Targets: first display under 100 ms after list_papers returns, a keystroke under 16 ms,
// no allocation per row while scrolling from the top to the bottom once the rows are laid out
// ahead, under 30 MB for the rows above the empty screen.

#include "bench_library.h"
#include "db/db.h"
#include "state/library/queries.h"
#include "ui/screens/library/header_controls.h"
#include "ui/screens/library/library_view.h"
#include "ui/screens/library/table_state.h"
#include "ui/screens/library/table_view.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

std::atomic<uint64_t> g_allocations{0};

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

void generate(int count) {
    auto conn = db::lock();
    db::Transaction tx(*conn);
    conn->execute("INSERT INTO folders (id, name, kind, position, created_at) "
                  "VALUES ('f1', 'Folder', 'topic', 1, 0)");
    for (int i = 0; i < count; ++i) {
        const std::string id = "r" + std::to_string(i);
        conn->execute("INSERT INTO resources (id, title, kind, added_at, position) "
                      "VALUES (?1, ?2, 'paper', ?3, ?4)",
                      id, "A study of things, part " + std::to_string(i), 1'700'000'000 + i, i);
        for (int a = 0; a < 3; ++a) {
            conn->execute("INSERT INTO resource_authors (resource_id, position, name) "
                          "VALUES (?1, ?2, ?3)",
                          id, a, "Author " + std::to_string(a) + " of " + std::to_string(i));
        }
        conn->execute("INSERT INTO tags (id, name) VALUES (?1, ?1)", "tag " + std::to_string(i));
        conn->execute("INSERT INTO tags_resource (resource_id, tag_id, position) "
                      "VALUES (?1, ?2, 0)",
                      id, "tag " + std::to_string(i));
        conn->execute("INSERT INTO resource_folders (resource_id, folder_id, position) "
                      "VALUES (?1, 'f1', ?2)",
                      id, i);
    }
    tx.commit();
}

// CPU time of the process: the machine these run on is shared, and its wall time says more
// about the neighbours than about the screen.
double cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
    }
}

} // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    theme::apply_component_theme(application);
    bench_support::make_home();
    if (const auto opened = state::store::open(); !opened) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        return 1;
    }
    const long empty_rss = [] {
        // The empty screen first, as the baseline.
        screens::library::LibraryView empty({});
        empty.resize(1200, 800);
        empty.show();
        settle();
        return rss_kib();
    }();
    constexpr int count = 10'000;
    generate(count);

    QElapsedTimer timer;
    timer.start();
    double cpu = cpu_ms();
    std::vector<domain::PaperSummary> rows = state::library::queries::list_papers(std::nullopt);
    const std::size_t row_count = rows.size();
    const double list_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const double list_cpu = cpu_ms() - cpu;

    // The table's state alone, as the screen makes it from the rows.
    cpu = cpu_ms();
    {
        screens::library::TableState table_state;
        table_state.set_rows(std::move(rows));
        benchmark::DoNotOptimize(screens::library::filter_pools(table_state.rows(), {}));
    }
    const double state_cpu = cpu_ms() - cpu;

    timer.restart();
    cpu = cpu_ms();
    auto* view = new screens::library::LibraryView({});
    view->resize(1200, 800);
    view->show();
    view->render();
    view->table()->viewport()->repaint();
    const double display_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const double display_cpu = cpu_ms() - cpu;
    settle();
    const long full_rss = rss_kib();

    std::printf("rows: %zu\n", row_count);
    std::printf("list_papers: %.1f ms (CPU %.1f ms)\n", list_ms, list_cpu);
    std::printf("first display (list_papers, table, paint): %.1f ms (CPU %.1f ms); after "
                "list_papers: %.1f ms (CPU %.1f ms; target < 100 ms)\n",
                display_ms, display_cpu, display_ms - list_ms, display_cpu - list_cpu);
    std::printf("  of which the table's state (rows indexed, filter pools): CPU %.1f ms\n",
                state_cpu);

    // Typing "part 99" one key at a time, then clearing it.
    QLineEdit* search = view->header()->search();
    const std::string typed = "part 99";
    double worst = 0;
    double total = 0;
    for (std::size_t i = 1; i <= typed.size(); ++i) {
        timer.restart();
        search->setText(QString::fromStdString(typed.substr(0, i)));
        view->table()->viewport()->repaint();
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        worst = std::max(worst, ms);
        total += ms;
    }
    timer.restart();
    search->setText({});
    view->table()->viewport()->repaint();
    const double clear_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    worst = std::max(worst, clear_ms);
    std::printf(
        "search keystroke: mean %.2f ms, worst %.2f ms, clearing %.2f ms (target < 16 ms)\n",
        total / static_cast<double>(typed.size()), worst, clear_ms);

    // Once the table has been still for a moment, the rows are laid out ahead of their paint,
    // a batch between events, up to the limit. The typing above started no pass: each key
    // started the wait over.
    view->table()->viewport()->repaint();
    const std::size_t before_pause = view->table()->prelaid_rows();
    const long before_pass_rss = rss_kib();
    timer.restart();
    cpu = cpu_ms();
    int rounds = 0;
    while (view->table()->prelaying()) {
        // Sleeps through the wait for stillness, on the system clock.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ++rounds;
    }
    const double prelay_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const double prelay_cpu = cpu_ms() - cpu;
    std::printf("rows laid out ahead: %zu before the pause; after it %zu (limit %zu) in %.1f ms "
                "with the %lld ms wait (CPU %.1f ms over %d event rounds)\n",
                before_pause, view->table()->prelaid_rows(),
                screens::library::RowPainter::default_prelay_limit, prelay_ms,
                static_cast<long long>(screens::library::TableView::prelay_quiet.count()),
                prelay_cpu, rounds);
    std::printf("memory with the rows laid out ahead: %.1f MB above the empty screen, %.1f MB of "
                "it for the pass\n",
                static_cast<double>(rss_kib() - empty_rss) / 1024.0,
                static_cast<double>(rss_kib() - before_pass_rss) / 1024.0);

    // Scrolling from the top to the bottom a page at a time. Each row is painted for the first
    // time, from what was laid out ahead.
    QScrollBar* bar = view->table()->verticalScrollBar();
    const int page = bar->pageStep();
    const int rows_per_page = page / theme::library::row_height_px + 1;
    const auto scroll = [&](int from, int to, int step) {
        int pages = 0;
        const uint64_t before = g_allocations.load();
        timer.restart();
        for (int at = from; step > 0 ? at <= to : at >= to; at += step) {
            bar->setValue(at);
            view->table()->viewport()->repaint();
            ++pages;
        }
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        const uint64_t allocations = g_allocations.load() - before;
        return std::tuple(pages, ms, allocations,
                          static_cast<double>(allocations) / (pages * rows_per_page));
    };
    // A scroll step costs the scroll bar and the frame the same whatever the rows: what the rows
    // add is what a step over rows shown for the first time costs beyond a step over rows shown
    // before (the way back up).
    double first_page = 0;
    {
        const auto [pages, ms, allocations, per_row] = scroll(0, bar->maximum(), page);
        first_page = static_cast<double>(allocations) / pages;
        std::printf("scroll top to bottom, rows laid out ahead: %d pages in %.1f ms; %llu "
                    "allocations, %.1f a page, %.1f per row painted\n",
                    pages, ms, static_cast<unsigned long long>(allocations), first_page, per_row);
    }
    // Back up over rows laid out already (the last ones the table keeps): nothing is laid out,
    // only painted.
    {
        const int rows_back = 1'500;
        const int to = std::max(0, bar->maximum() - rows_back * theme::library::row_height_px);
        const auto [pages, ms, allocations, per_row] = scroll(bar->maximum(), to, -page);
        const double again_page = static_cast<double>(allocations) / pages;
        std::printf("scroll back over laid-out rows: %d pages in %.1f ms; %llu allocations, "
                    "%.1f a page, %.2f per row painted\n",
                    pages, ms, static_cast<unsigned long long>(allocations), again_page, per_row);
        std::printf("top to bottom beyond a step's own cost: %.2f allocations per row (target 0)\n",
                    (first_page - again_page) / rows_per_page);
    }
    // Painting the rows in sight again (a hover, a selection): the rows are laid out already.
    // A paint costs Qt's repaint machinery the same whatever it shows (the paint region, the
    // painters of the widgets it passes through); what each row adds is the difference between
    // painting every row in sight and painting one.
    constexpr int repaints = 50;
    QWidget* viewport = view->table()->viewport();
    const auto repaint = [&](const QRect& area) {
        const uint64_t before = g_allocations.load();
        timer.restart();
        for (int i = 0; i < repaints; ++i) {
            viewport->repaint(area);
        }
        return std::pair(static_cast<double>(timer.nsecsElapsed()) / 1e6 / repaints,
                         static_cast<double>(g_allocations.load() - before) / repaints);
    };
    const int row_h = theme::library::row_height_px;
    const int in_sight = (bar->value() + viewport->height() - 1) / row_h - bar->value() / row_h + 1;
    const auto [page_ms, page_allocations] = repaint(viewport->rect());
    const auto [row_ms, row_allocations] = repaint(QRect(0, 0, viewport->width(), 1));
    std::printf("repaint in place: %.2f ms a page of %d rows; %.1f allocations a paint, %.1f "
                "of them with one row in sight: %.2f per row painted (target 0)\n",
                page_ms, in_sight, page_allocations, row_allocations,
                (page_allocations - row_allocations) / (in_sight - 1));
    std::printf("memory: %.1f MB above the empty screen (target < 30 MB)\n",
                static_cast<double>(full_rss - empty_rss) / 1024.0);
    // The rows laid out while scrolling are kept for their next paint, a bounded number of them.
    std::printf("memory after scrolling: %.1f MB above the empty screen\n",
                static_cast<double>(rss_kib() - empty_rss) / 1024.0);
    // A row painted before it is laid out ahead (a list just changed, no events between) is
    // laid out as it is painted.
    {
        view->table()->reset_all();
        const auto [pages, ms, allocations, per_row] = scroll(0, bar->maximum(), page);
        std::printf("scroll top to bottom before any row is laid out ahead: %d pages in %.1f ms; "
                    "%llu allocations, %.1f a page, %.1f per row painted\n",
                    pages, ms, static_cast<unsigned long long>(allocations),
                    static_cast<double>(allocations) / pages, per_row);
    }
    delete view;
    return 0;
}
