// What reading a long PDF costs in the article reader, side by side with Poppler's own
// command-line renderer on the same pages of the same files:
//
//   1. drawing a page 1240 pixels wide, against `pdftoppm -scale-to-x 1240 -scale-to-y -1`
//      (the same engine underneath, so the difference is our own overhead; its figure includes
//      writing its pixels to /dev/null), and against the way the engine drew pages before,
//      through Poppler's Qt interface, which starts every page with an empty font engine;
//   2. opening a document and drawing its first page;
//   3. scrolling the reader through every page: the process's resident memory as it goes, how
//      late the UI thread answers while pages draw on workers, and what painting the canvas
//      (offscreen) costs the UI thread on each step.
//
// Usage: pdf_bench [file.pdf ...]. Without files it reads the manuals Debian's
// texlive-latex-base-doc and gnuplot-doc packages install (a few hundred pages each), which
// only this benchmark needs. Timings are the best of a few rounds, so that other work on the
// machine weighs as little as it can; CPU times are counted per thread (ours) and per child
// process (pdftoppm).
#include "pdf/reader.h"
#include "pdf/renderer.h"
#include "ui/screens/article_workspace/canvas.h"
#include "ui/screens/article_workspace/reader_state.h"

#include <poppler-qt6.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTimer>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using screens::article_workspace::reader_state::ReaderState;

constexpr int render_width = pdf::reader::render_width;
constexpr int rounds = 3;

struct Cost {
    double wall_ms = 0;
    double cpu_ms = 0;
};

Cost best(Cost a, Cost b) {
    return {std::min(a.wall_ms, b.wall_ms), std::min(a.cpu_ms, b.cpu_ms)};
}

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double rusage_ms(const rusage& usage) {
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs pdftoppm on pages [first, last] (counted from 1) with its pixels thrown away; the
// benchmark needs this child's own CPU time, which only waiting for it by its id gives.
std::optional<Cost> pdftoppm(const fs::path& file, int first, int last,
                             const std::optional<fs::path>& out = std::nullopt) {
    std::vector<std::string> args = {"pdftoppm",
                                     "-scale-to-x",
                                     std::to_string(render_width),
                                     "-scale-to-y",
                                     "-1",
                                     "-f",
                                     std::to_string(first),
                                     "-l",
                                     std::to_string(last)};
    if (out) {
        args.push_back("-singlefile");
        args.push_back(file.string());
        args.push_back(out->string());
    } else {
        args.push_back(file.string());
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const double start = now_ms();
    const int spawned = posix_spawnp(&pid, "pdftoppm", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::nullopt;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return Cost{now_ms() - start, rusage_ms(usage)};
}

int page_count(const fs::path& file) {
    auto document = Poppler::Document::load(QString::fromStdString(file.string()));
    return document && !document->isLocked() ? document->numPages() : 0;
}

std::optional<QByteArray> read_bytes(const fs::path& file) {
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return in.readAll();
}

// Our renderer over pages [first, last) (from 0), after drawing `first - 1` to warm it as
// pdftoppm's own first page is.
Cost ours(const QByteArray& bytes, int first, int last) {
    auto renderer = pdf::renderer::PageRenderer::open(bytes);
    renderer->render(first - 1, render_width);
    const double wall = now_ms();
    const double cpu = thread_cpu_ms();
    for (int p = first; p < last; ++p) {
        renderer->render(p, render_width);
    }
    return {now_ms() - wall, thread_cpu_ms() - cpu};
}

// What the engine drew pages with before: Poppler's Qt interface, whose every render starts
// with an empty font engine, and a conversion to RGBA.
Cost qt_interface(const QByteArray& bytes, int first, int last) {
    auto loaded = pdf::engine::load_preview_document(bytes);
    const auto& document = loaded.value().document;
    pdf::engine::render_preview_page(document, first - 1);
    const double wall = now_ms();
    const double cpu = thread_cpu_ms();
    for (int p = first; p < last; ++p) {
        pdf::engine::render_preview_page(document, p);
    }
    return {now_ms() - wall, thread_cpu_ms() - cpu};
}

// Pixels of our page that differ from pdftoppm's drawing of it (a binary PPM).
std::optional<long> differing_pixels(const fs::path& file, const QByteArray& bytes, int page) {
    const fs::path out = fs::temp_directory_path() / ("pdf-bench-" + std::to_string(::getpid()));
    if (!pdftoppm(file, page + 1, page + 1, out)) {
        return std::nullopt;
    }
    const fs::path ppm = out.string() + ".ppm";
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int width = 0;
    int height = 0;
    int max = 0;
    in >> magic >> width >> height >> max;
    in.get();
    std::vector<unsigned char> theirs(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    in.read(reinterpret_cast<char*>(theirs.data()), static_cast<std::streamsize>(theirs.size()));
    std::error_code ec;
    fs::remove(ppm, ec);
    auto renderer = pdf::renderer::PageRenderer::open(bytes);
    const auto image = renderer->render(page, render_width);
    if (magic != "P6" || !image || image->width() != width) {
        return std::nullopt;
    }
    long differ = std::labs(static_cast<long>(image->height()) - height) * width;
    for (int y = 0; y < std::min(height, image->height()); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image->constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const unsigned char* rgb =
                &theirs[(static_cast<size_t>(y) * static_cast<size_t>(width) +
                         static_cast<size_t>(x)) *
                        3];
            if (qRed(row[x]) != rgb[0] || qGreen(row[x]) != rgb[1] || qBlue(row[x]) != rgb[2]) {
                ++differ;
            }
        }
    }
    return differ;
}

void page_renders(const std::vector<fs::path>& files) {
    std::printf("\n1. Drawing a page %d px wide (per page, best of %d rounds)\n", render_width,
                rounds);
    std::printf("%-18s %5s | %-17s | %-17s | %-17s | %-13s | %s\n", "file", "pages",
                "pdftoppm wall/cpu", "ours wall/cpu", "before wall/cpu", "ours/pdftoppm",
                "pixels unlike pdftoppm");
    for (const fs::path& file : files) {
        const int count = page_count(file);
        const auto bytes = read_bytes(file);
        if (count < 12 || !bytes) {
            std::printf("%-18s skipped (unreadable or too short)\n", file.filename().c_str());
            continue;
        }
        // Pages of running text, past the title pages.
        const int first = std::min(10, count - 2);
        const int last = std::min(count, first + 30);
        const int n = last - first;
        Cost them{1e18, 1e18};
        Cost us{1e18, 1e18};
        Cost qt{1e18, 1e18};
        bool tool = true;
        for (int round = 0; round < rounds; ++round) {
            // pdftoppm pays for starting, opening and one first page on every run: a run of
            // one page is taken off a run of all of them. Pages count from 1 there.
            const auto all = pdftoppm(file, first, last);
            const auto one = pdftoppm(file, first, first);
            if (!all || !one) {
                tool = false;
                break;
            }
            them = best(them,
                        Cost{(all->wall_ms - one->wall_ms) / n, (all->cpu_ms - one->cpu_ms) / n});
            const Cost mine = ours(*bytes, first, last);
            us = best(us, Cost{mine.wall_ms / n, mine.cpu_ms / n});
            const Cost theirs = qt_interface(*bytes, first, last);
            qt = best(qt, Cost{theirs.wall_ms / n, theirs.cpu_ms / n});
        }
        if (!tool) {
            std::printf("%-18s pdftoppm did not run (install poppler-utils)\n",
                        file.filename().c_str());
            continue;
        }
        const auto differ = differing_pixels(file, *bytes, first);
        std::printf("%-18s %5d | %6.1f / %6.1f ms | %6.1f / %6.1f ms | %6.1f / %6.1f ms | "
                    "%4.2f / %4.2f x | %s\n",
                    file.filename().c_str(), count, them.wall_ms, them.cpu_ms, us.wall_ms,
                    us.cpu_ms, qt.wall_ms, qt.cpu_ms, us.wall_ms / them.wall_ms,
                    us.cpu_ms / them.cpu_ms,
                    differ ? std::to_string(*differ).c_str() : "(not compared)");
    }
}

void opening(const std::vector<fs::path>& files) {
    std::printf("\n2. Opening a document and drawing its first page (best and median of 7)\n");
    for (const fs::path& file : files) {
        std::vector<double> times;
        uint32_t pages = 0;
        for (int i = 0; i < 7; ++i) {
            const double start = now_ms();
            const auto opened = pdf::reader::open_for_reading(file);
            times.push_back(now_ms() - start);
            if (opened) {
                pages = opened->page_count;
            }
        }
        std::sort(times.begin(), times.end());
        // What opening cost when every page's size was read before the first page showed.
        const double start = now_ms();
        const auto sizes = pdf::engine::page_sizes(file);
        const double all_sizes = now_ms() - start;
        std::printf("%-18s %5u pages: %6.1f ms best, %6.1f ms median (target < 300 ms); "
                    "reading every page's size first would add %6.1f ms\n",
                    file.filename().c_str(), pages, times.front(), times[times.size() / 2],
                    all_sizes);
    }
}

// Bytes the allocator hands out now, and bytes it holds from the system: the difference is
// memory freed but kept.
std::pair<double, double> heap_mb() {
    const struct mallinfo2 info = ::mallinfo2();
    return {static_cast<double>(info.uordblks + info.hblkhd) / (1 << 20),
            static_cast<double>(info.arena + info.hblkhd) / (1 << 20)};
}

size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t total = 0;
    size_t resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Spins the event loop until `done` or `limit_ms` passed.
template <class Done>
bool wait_until(Done done, double limit_ms) {
    const double end = now_ms() + limit_ms;
    while (!done()) {
        if (now_ms() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void scrolling(const fs::path& file) {
    std::printf("\n3. Scrolling %s page by page through every page (viewport 900 x 600, zoom 1)\n",
                file.filename().c_str());
    domain::PaperSummary paper;
    paper.id = "bench";
    paper.file = domain::ResourceFile{"bench", file.string()};
    screens::article_workspace::reader_state::Services services;
    services.load_annotations = [](const std::string&) {
        return screens::article_workspace::loading::AnnotationBundle{};
    };
    ReaderState reader(paper, services);
    reader.set_viewport(900, 600);
    // The canvas the reader draws with, painted into an image after each step: each step
    // brings a page into view that is scaled once, the dearest frame the canvas draws.
    screens::article_workspace::canvas::CanvasElement canvas(reader);
    canvas.resize(900, 600);
    QImage frame(900, 600, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> paints;
    std::vector<double> steady_paints;

    // A timer that should fire every 4 ms stands for input: how late it runs is how long the
    // UI thread could not answer. On a busy machine the system also takes the thread away now
    // and then, so the UI thread's own CPU time between two ticks is counted too: that part is
    // the time our code kept it busy.
    std::vector<double> lateness;
    std::vector<double> busy;
    double expected = now_ms() + 4;
    double last_cpu = thread_cpu_ms();
    QTimer input;
    input.setTimerType(Qt::PreciseTimer);
    QObject::connect(&input, &QTimer::timeout, [&] {
        const double t = now_ms();
        const double cpu = thread_cpu_ms();
        lateness.push_back(std::max(0.0, t - expected));
        busy.push_back(cpu - last_cpu);
        expected = t + 4;
        last_cpu = cpu;
    });
    input.start(4);

    const double opened_at = now_ms();
    reader.start();
    if (!wait_until([&] { return !reader.loading() && reader.page_image(0) != nullptr; }, 30000)) {
        std::printf("   the document did not open\n");
        return;
    }
    std::printf("   first page shown after %.1f ms (in the reader, with its tasks)\n",
                now_ms() - opened_at);
    const uint32_t pages = reader.page_count();
    // The text layers are read once per document, whatever is scrolled: memory is measured
    // from when they are in.
    wait_until([&] { return reader.layers_read() == pages; }, 120000);
    size_t layer_bytes = 0;
    for (uint32_t p = 0; p < pages; ++p) {
        layer_bytes += reader.page_texts()[p].size() * sizeof(char32_t);
        for (const auto& line : reader.text_lines()[p]) {
            layer_bytes += sizeof(line) + line.chars.size() * sizeof(line.chars[0]);
        }
    }
    std::printf("   text layers of all %u pages read after %.1f ms; they hold %.1f MB\n",
                reader.layers_read(), now_ms() - opened_at,
                static_cast<double>(layer_bytes) / (1 << 20));
    const size_t start_rss = resident_bytes();
    size_t peak_rss = start_rss;
    size_t peak_cache = 0;
    int missed = 0;
    const double scroll_start = now_ms();
    lateness.clear();
    busy.clear();
    for (uint32_t p = 0; p < pages; ++p) {
        reader.scroll_to(0, reader.layout().top(p));
        if (!wait_until([&] { return reader.page_image(reader.shown_page()) != nullptr; }, 5000)) {
            ++missed;
        }
        // The first frame after the step draws the page that came into view while a worker
        // scales it; the next one, once that is done, draws what is already scaled, as frames
        // do while nothing new comes into view.
        for (std::vector<double>* times : {&paints, &steady_paints}) {
            if (times == &steady_paints) {
                wait_until([&] { return canvas.settled(); }, 5000);
            }
            const double paint_start = thread_cpu_ms();
            {
                QPainter painter(&frame);
                canvas.render(&painter);
            }
            times->push_back(thread_cpu_ms() - paint_start);
        }
        peak_rss = std::max(peak_rss, resident_bytes());
        peak_cache = std::max(peak_cache, reader.cache().bytes());
        if (p % std::max<uint32_t>(1, pages / 8) == 0 || p + 1 == pages) {
            const auto [in_use, held] = heap_mb();
            std::printf("   page %4u: resident %6.1f MB, page cache %5.1f MB in %zu pages, heap in "
                        "use %6.1f MB of %6.1f MB held\n",
                        p + 1, static_cast<double>(resident_bytes()) / (1 << 20),
                        static_cast<double>(reader.cache().bytes()) / (1 << 20),
                        reader.cache().size(), in_use, held);
        }
    }
    const double elapsed = now_ms() - scroll_start;
    const auto worst_and_p99 = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? std::pair{0.0, 0.0}
                              : std::pair{values.back(), values[values.size() * 99 / 100]};
    };
    const auto [worst_late, p99] = worst_and_p99(lateness);
    const auto [worst_busy, busy_p99] = worst_and_p99(busy);
    const auto [worst_paint, paint_p99] = worst_and_p99(paints);
    const auto [worst_steady, steady_p99] = worst_and_p99(steady_paints);
    std::printf("   %u pages in %.1f s (%.1f ms a page, each drawn before moving on; %d not in "
                "time)\n",
                pages, elapsed / 1000, elapsed / pages, missed);
    std::printf("   resident memory: %.1f MB at the start, %.1f MB at most (cache budget %.0f MB, "
                "largest %.1f MB)\n",
                static_cast<double>(start_rss) / (1 << 20),
                static_cast<double>(peak_rss) / (1 << 20),
                static_cast<double>(reader.cache().budget()) / (1 << 20),
                static_cast<double>(peak_cache) / (1 << 20));
    std::printf("   UI thread while pages draw: a 4 ms timer ran at most %.1f ms late (99th "
                "percentile %.1f ms, %zu ticks); the UI thread's own work between two ticks took "
                "at most %.1f ms (99th percentile %.1f ms)\n",
                worst_late, p99, lateness.size(), worst_busy, busy_p99);
    std::printf("   painting the canvas after each step (UI thread CPU): at most %.1f ms (99th "
                "percentile %.1f ms); "
                "again with nothing new in view: at most %.1f ms (99th percentile %.1f ms)\n",
                worst_paint, paint_p99, worst_steady, steady_p99);
}

std::vector<fs::path> default_files() {
    std::vector<fs::path> files;
    for (const char* path :
         {"/usr/share/doc/texlive-doc/luatex/base/luatex.pdf", "/usr/share/doc/gnuplot/gnuplot.pdf",
          "/usr/share/doc/texlive-doc/latex/hyperref/hyperref.pdf",
          "/usr/share/doc/texlive-doc/latex/base/source2e.pdf"}) {
        if (fs::exists(path)) {
            files.emplace_back(path);
        }
    }
    return files;
}

} // namespace

int main(int argc, char** argv) {
    // The canvas is painted into images; no window opens.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        files.emplace_back(argv[i]);
    }
    if (files.empty()) {
        files = default_files();
    }
    if (files.empty()) {
        std::printf("No PDF given and none of Debian's manuals found: install "
                    "texlive-latex-base-doc and gnuplot-doc, or name PDF files.\n");
        return 1;
    }
    if (std::getenv("PDF_BENCH_SCROLL_ONLY") == nullptr) {
        page_renders(files);
        opening(files);
    }
    // The longest file shows best whether memory grows with the pages.
    const fs::path longest = *std::max_element(
        files.begin(), files.end(), [](auto& a, auto& b) { return page_count(a) < page_count(b); });
    scrolling(longest);
    return 0;
}
