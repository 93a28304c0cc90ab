#include "pdf/engine.h"

#include "pdf_files.h"
#include "temp_home.h"

#include <GfxState.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QColor>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace rt = pdf::engine;
using rt::EmbeddedHighlight;
using rt::PageSize;
using rt::Rect;
using test_support::pdf::RawPage;
using test_support::pdf::TextLine;

namespace {

const QSizeF LETTER(612, 792);

class PdfFiles : public test_support::TempHome {
protected:
    std::filesystem::path file(const std::string& name) const { return home() / name; }

    // Page 0: two lines of text; page 1: one line touching the top of the page.
    std::filesystem::path text_pdf(const std::string& name = "text.pdf") const {
        const auto path = file(name);
        test_support::pdf::write_text_pdf(
            path, {{{72, 100, "Results first office flow"}, {72, 130, "Second line here"}},
                   {{72, 12, "Top line"}}});
        return path;
    }

    std::filesystem::path raw(const std::string& name, const std::vector<RawPage>& pages) const {
        const auto path = file(name);
        test_support::write_file(path, test_support::pdf::raw_pdf(pages));
        return path;
    }

    static QByteArray bytes_of(const std::filesystem::path& path) {
        return QByteArray::fromStdString(test_support::read_file(path));
    }

    static rt::DocumentHandle preview_of(const std::filesystem::path& path) {
        auto loaded = rt::load_preview_document(bytes_of(path));
        if (loaded) {
            return loaded->document;
        }
        throw std::runtime_error(loaded.error());
    }

    // A page of sixty lines: enough drawing steps for the engine to ask, now and then,
    // whether to stop.
    std::filesystem::path dense_pdf() const {
        std::vector<TextLine> lines;
        for (int i = 0; i < 60; ++i) {
            lines.push_back({72, 40.0 + 12 * i, QString("Line %1 of the dense page").arg(i)});
        }
        const auto path = file("dense.pdf");
        test_support::pdf::write_text_pdf(path, {lines});
        return path;
    }
};

// Lets `count` threads wait for one another. A thread that meets the others gets true; one
// left waiting (the others never came) gives up after a long while with false, so that a
// missed meeting fails the test instead of hanging it.
class Rendezvous {
public:
    explicit Rendezvous(int count) : missing_(count) {}

    bool arrive_and_wait() {
        std::unique_lock lock(mutex_);
        if (--missing_ == 0) {
            all_here_.notify_all();
            return true;
        }
        return all_here_.wait_for(lock, std::chrono::seconds(20), [&] { return missing_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_here_;
    int missing_;
};

void expect_highlights(const std::vector<EmbeddedHighlight>& actual,
                       const std::vector<EmbeddedHighlight>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("highlight " + std::to_string(i));
        EXPECT_EQ(actual[i].page, expected[i].page);
        EXPECT_EQ(actual[i].text, expected[i].text);
        ASSERT_EQ(actual[i].rects.size(), expected[i].rects.size());
        for (size_t r = 0; r < actual[i].rects.size(); ++r) {
            for (size_t k = 0; k < 4; ++k) {
                EXPECT_NEAR(actual[i].rects[r][k], expected[i].rects[r][k], 0.001)
                    << "rect " << r << " side " << k;
            }
        }
    }
}

std::string quad_highlight(const std::string& quads, const std::string& rect,
                           const std::string& subtype = "Highlight") {
    return "<< /Type /Annot /Subtype /" + subtype + " /Rect [" + rect + "] /QuadPoints [" + quads +
           "] >>";
}

} // namespace

TEST(PdfEngine, IsBoundOnceAndKeptForTheProcess) {
    // Asked first from several threads at once: one binding, one answer for all.
    std::vector<const rt::Engine*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&seen, t] { seen[t] = rt::engine(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const rt::Engine* engine = rt::engine();
    ASSERT_NE(engine, nullptr);
    EXPECT_FALSE(engine->version().empty());
    EXPECT_EQ(seen, std::vector<const rt::Engine*>(seen.size(), engine));
    EXPECT_FALSE(rt::disable_engine());
    EXPECT_EQ(rt::engine(), engine);
}

TEST_F(PdfFiles, AMissingEngineFailsEveryUseAndStaysMissing) {
    const auto pdf = text_pdf();
    ASSERT_TRUE(rt::disable_engine());
    EXPECT_EQ(rt::engine(), nullptr);
    EXPECT_EQ(rt::engine(), nullptr);

    EXPECT_TRUE(rt::page_sizes(pdf).empty());
    EXPECT_EQ(rt::embedded_highlights(pdf), std::nullopt);
    const auto preview = rt::load_preview_document(bytes_of(pdf));
    ASSERT_TRUE(!preview.ok());
    EXPECT_EQ(preview.error(), "The PDF engine is missing from this install.");
}

TEST_F(PdfFiles, ADocumentLockSurvivesPanicsAndRefusesToBeTakenTwice) {
    const auto pdf = text_pdf();
    const rt::DocumentHandle panicked = preview_of(pdf);
    const rt::DocumentHandle other = preview_of(pdf);
    EXPECT_EQ(rt::with_document(panicked, [](Poppler::Document& d) { return d.numPages(); }), 2);

    EXPECT_THROW(rt::with_document(
                     panicked, [](Poppler::Document&) -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_FALSE(rt::DocumentLock::held_by_this_thread(*panicked));
    // The poisoned lock is still taken, never waited on for good; what it guards is skipped.
    {
        rt::DocumentLock hold(panicked);
        EXPECT_TRUE(hold.poisoned());
        EXPECT_TRUE(rt::DocumentLock::held_by_this_thread(*panicked));
    }
    EXPECT_EQ(rt::with_document(panicked, [](Poppler::Document&) { return 1; }), std::nullopt);
    EXPECT_FALSE(rt::with_document(panicked, [](Poppler::Document&) {}));
    // Other documents and the engine's own calls go on.
    EXPECT_TRUE(rt::render_preview_page(other, 0).has_value());
    EXPECT_EQ(rt::page_sizes(pdf).size(), 2u);

    // Re-entering on the same thread would wait on itself forever; it panics instead.
    EXPECT_THROW(rt::with_document(
                     other, [&](Poppler::Document&) { return rt::render_preview_page(other, 0); }),
                 std::logic_error);
    EXPECT_FALSE(rt::DocumentLock::held_by_this_thread(*other));
    EXPECT_EQ(rt::page_sizes(pdf).size(), 2u);
    EXPECT_TRUE(rt::with_document(preview_of(pdf), [&](Poppler::Document&) {
        // Another document's lock is not this one's.
        EXPECT_FALSE(rt::DocumentLock::held_by_this_thread(*other));
    }));
}

TEST_F(PdfFiles, OneDocumentLetsOneThreadInAtATime) {
    const rt::DocumentHandle document = preview_of(text_pdf());
    std::atomic<int> inside = 0;
    std::atomic<int> most_inside = 0;
    std::atomic<int> images = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                rt::with_document(document, [&](Poppler::Document& pdf) {
                    const int now = ++inside;
                    int seen = most_inside.load();
                    while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
                    }
                    EXPECT_EQ(pdf.numPages(), 2);
                    std::this_thread::yield();
                    --inside;
                });
            }
            images += rt::render_preview_page(document, 0).has_value() ? 1 : 0;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(most_inside.load(), 1);
    EXPECT_EQ(images.load(), 4);
}

TEST_F(PdfFiles, TheColourProfileEveryDrawingSharesIsReadyOnceADocumentOpens) {
    // Poppler would set it up, without a lock, as the first page is laid out: two documents
    // drawing their first pages at once on two threads would both set it.
    ASSERT_EQ(GfxState::sRGBProfile, nullptr) << "each test runs in a process of its own";
    ASSERT_TRUE(rt::open_bytes(bytes_of(text_pdf())).ok());
    EXPECT_NE(GfxState::sRGBProfile, nullptr);
}

TEST_F(PdfFiles, TwoDocumentsRenderAtTheSameTime) {
    // Each drawing waits, from inside the engine's drawing of its page, until the other one
    // is drawing too; one lock around both would keep them from ever meeting.
    const auto pdf = dense_pdf();
    const rt::DocumentHandle documents[] = {preview_of(pdf), preview_of(pdf)};
    Rendezvous meeting(2);
    std::optional<QImage> images[2];
    bool met[2] = {false, false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            bool asked = false;
            images[i] = rt::render_preview_page(documents[i], 0, [&] {
                if (!asked) {
                    asked = true;
                    met[i] = meeting.arrive_and_wait();
                }
                return false;
            });
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("document " + std::to_string(i));
        EXPECT_TRUE(met[i]);
        ASSERT_TRUE(images[i].has_value());
        EXPECT_EQ(images[i]->width(), 1240);
    }
    EXPECT_TRUE(*images[0] == *images[1]);
}

TEST_F(PdfFiles, ManyDocumentsOnManyThreadsKeepTheirAnswers) {
    const auto text = text_pdf();
    const auto mixed = raw("mixed.pdf", {{300, 400}, {842, 595}});
    const auto highlighted = file("highlighted.pdf");
    test_support::pdf::save_edited(text, highlighted, [](Poppler::Document& document) {
        document.page(0)->addAnnotation(
            test_support::pdf::markup(LETTER, {{71, 89, 45, 13}}).get());
    });
    const QByteArray text_bytes = bytes_of(text);
    std::optional<QImage> expected = rt::render_preview_page(preview_of(text), 0);
    ASSERT_TRUE(expected.has_value());
    rt::DocumentHandle shared;

    std::atomic<int> wrong = 0;
    const auto step = [&](int kind) {
        switch (kind) {
        case 0:
            return rt::page_sizes(mixed) == std::vector<PageSize>{{300, 400}, {842, 595}};
        case 1: {
            const auto found = rt::embedded_highlights(highlighted);
            return found && found->size() == 1 && (*found)[0].text == "Results";
        }
        case 2: {
            const auto loaded = rt::load_preview_document(text_bytes);
            return loaded && rt::render_preview_page(loaded->document, 0) == expected;
        }
        default:
            return rt::render_preview_page(shared, 0) == expected;
        }
    };
    const auto on_threads = [&](int kinds) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 6; ++i) {
                    wrong += step((t + i) % kinds) ? 0 : 1;
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    };
    // Every document lives for one call: the count of open documents falls to none and rises
    // again all the time, and with it the engine's shared state comes and goes.
    on_threads(3);
    EXPECT_EQ(wrong.load(), 0);
    // One shared document drawn from every thread while others open and close around it.
    shared = preview_of(text);
    on_threads(4);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(PdfFiles, PageSizesListEveryPageInOrder) {
    EXPECT_EQ(rt::page_sizes(text_pdf()), (std::vector<PageSize>{{612, 792}, {612, 792}}));
    const auto mixed = raw("mixed.pdf", {{300, 400}, {842, 595}, {72, 1000}});
    EXPECT_EQ(rt::page_sizes(mixed), (std::vector<PageSize>{{300, 400}, {842, 595}, {72, 1000}}));
}

TEST_F(PdfFiles, APageThatCannotBeLoadedKeepsItsPlaceAsLetterSize) {
    const auto pdf = raw("broken_page.pdf", {{300, 400}, {500, 600}, {.missing = true}});
    const std::vector<PageSize> expected{{300, 400}, {500, 600}, {612, 792}};
    EXPECT_EQ(rt::page_sizes(pdf), expected);

    const auto preview = rt::load_preview_document(bytes_of(pdf));
    ASSERT_TRUE(preview.ok());
    EXPECT_EQ(preview.value().page_sizes, expected);

    // Its highlights cannot all be read, which is not the same as having none.
    EXPECT_EQ(rt::embedded_highlights(pdf), std::nullopt);
}

TEST_F(PdfFiles, UnreadableFilesAreFailuresNotEmptyDocuments) {
    const auto good = text_pdf();
    const std::string good_bytes = test_support::read_file(good);
    test_support::write_file(file("empty.pdf"), "");
    test_support::write_file(file("not_a_pdf.pdf"), "hello, world\n");
    test_support::write_file(file("truncated.pdf"), good_bytes.substr(0, good_bytes.size() / 3));
    test_support::pdf::encrypt(good, file("password.pdf"), "reader-secret");

    struct Case {
        std::string name;
        bool has_bytes;
    };
    const Case cases[] = {
        {"absent.pdf", false},   {"", false},
        {"empty.pdf", true},     {"not_a_pdf.pdf", true},
        {"truncated.pdf", true}, {"password.pdf", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.empty() ? "a folder" : c.name);
        const auto path = c.name.empty() ? home() : file(c.name);
        EXPECT_TRUE(rt::page_sizes(path).empty());
        EXPECT_EQ(rt::embedded_highlights(path), std::nullopt);
        if (c.has_bytes) {
            const auto preview = rt::load_preview_document(bytes_of(path));
            ASSERT_TRUE(!preview.ok());
            EXPECT_EQ(preview.error().rfind("could not open the PDF: ", 0), 0u) << preview.error();
        }
    }
    // Special files are refused before the engine reads them: a named pipe without a writer
    // does not hang the call, and a device is not read for ever.
    ASSERT_EQ(::mkfifo(file("pipe.pdf").c_str(), 0600), 0);
    for (const std::filesystem::path& special :
         {file("pipe.pdf"), std::filesystem::path("/dev/zero")}) {
        SCOPED_TRACE(special.string());
        EXPECT_TRUE(rt::page_sizes(special).empty());
        EXPECT_EQ(rt::embedded_highlights(special), std::nullopt);
    }
    const auto locked = rt::load_preview_document(bytes_of(file("password.pdf")));
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error(), "could not open the PDF: the PDF is protected by a password");

    // A readable file without highlights is an empty list; encryption that asks no password
    // to open does not stop reading.
    EXPECT_EQ(rt::embedded_highlights(good), std::vector<EmbeddedHighlight>{});
    test_support::pdf::encrypt(good, file("owner_only.pdf"), "");
    EXPECT_EQ(rt::page_sizes(file("owner_only.pdf")).size(), 2u);
    EXPECT_EQ(rt::embedded_highlights(file("owner_only.pdf")), std::vector<EmbeddedHighlight>{});
}

TEST_F(PdfFiles, HighlightsComeWithTopDownPointsAndTheTextUnderThem) {
    const auto plain = text_pdf("plain.pdf");
    const auto pdf = file("highlighted.pdf");
    test_support::pdf::save_edited(plain, pdf, [](Poppler::Document& document) {
        auto first = document.page(0);
        first->addAnnotation(test_support::pdf::markup(LETTER, {{71, 89, 45, 13}}).get());
        // Across a line end: the two lines' text is joined by a line break.
        first->addAnnotation(
            test_support::pdf::markup(LETTER, {{146, 89, 62, 13}, {72, 119, 44, 13}}).get());
        // A word the font draws with a ligature glyph.
        first->addAnnotation(test_support::pdf::markup(LETTER, {{119, 89, 24, 13}}).get());
        first->addAnnotation(test_support::pdf::markup(LETTER, {{300, 400, 50, 20}}).get());
        document.page(1)->addAnnotation(test_support::pdf::markup(LETTER, {{72, 1, 20, 13}}).get());
    });

    const auto found = rt::embedded_highlights(pdf);
    ASSERT_TRUE(found.has_value());
    expect_highlights(*found,
                      {
                          {0, {{71, 89, 116, 102}}, "Results"},
                          {0, {{146, 89, 208, 102}, {72, 119, 116, 132}}, "office flow\nSecond"},
                          {0, {{119, 89, 143, 102}}, "first"},
                          {0, {{300, 400, 350, 420}}, ""},
                          {1, {{72, 1, 92, 14}}, "Top"},
                      });
}

TEST_F(PdfFiles, OnlyHighlightMarkupIsReturned) {
    const auto pdf = file("marked.pdf");
    test_support::pdf::save_edited(text_pdf(), pdf, [](Poppler::Document& document) {
        using Type = Poppler::HighlightAnnotation::HighlightType;
        auto page = document.page(0);
        for (Type type : {Type::Underline, Type::Squiggly, Type::StrikeOut}) {
            page->addAnnotation(test_support::pdf::markup(LETTER, {{71, 89, 45, 13}}, type).get());
        }
        Poppler::InkAnnotation ink;
        ink.setBoundary(QRectF(0.1, 0.1, 0.2, 0.2));
        ink.setInkPaths({{QPointF(0.1, 0.1), QPointF(0.3, 0.3)}});
        page->addAnnotation(&ink);
        Poppler::TextAnnotation note(Poppler::TextAnnotation::Linked);
        note.setBoundary(QRectF(0.5, 0.5, 0.03, 0.03));
        note.setContents("a note");
        page->addAnnotation(&note);
        page->addAnnotation(test_support::pdf::markup(LETTER, {{71, 119, 45, 13}}).get());
    });

    const auto found = rt::embedded_highlights(pdf);
    ASSERT_TRUE(found.has_value());
    expect_highlights(*found, {{0, {{71, 119, 116, 132}}, "Second"}});
}

TEST_F(PdfFiles, TinyQuadsFallBackToTheAnnotationRectangle) {
    const auto pdf =
        raw("geometry.pdf",
            {{612,
              792,
              {
                  // Every quad half a point wide: the annotation's own rectangle is used.
                  quad_highlight("100 710 100.5 710 100 700 100.5 700", "200 710 100 700"),
                  // Tiny quads and a rectangle only half a point high: nothing usable.
                  quad_highlight("100 610 100.5 610 100 600 100.5 600", "100 600 200 600.5"),
                  quad_highlight("300 510 300.5 510 300 500 300.5 500", "300 500 300.5 510"),
                  // Just over half a point is enough.
                  quad_highlight("300 410 300.51 410 300 400 300.51 400", "0 0 0 0"),
                  // Corners in any order give the same box; a tiny second quad is dropped.
                  quad_highlight("50 700 150 700 50 690 150 690 10 10 10.4 10 10 9 10.4 9",
                                 "50 690 150 700"),
                  quad_highlight("100 710 200 710 100 700 200 700", "100 700 200 710", "Underline"),
              }},
             {300, 300, {quad_highlight("10 290 60 290 10 280 60 280", "10 280 60 290")}}});

    const auto found = rt::embedded_highlights(pdf);
    ASSERT_TRUE(found.has_value());
    expect_highlights(*found, {
                                  {0, {{100, 82, 200, 92}}, ""},
                                  {0, {{300, 382, 300.51f, 392}}, ""},
                                  {0, {{50, 92, 150, 102}}, ""},
                                  {1, {{10, 10, 60, 20}}, ""},
                              });
}

TEST(HighlightGeometry, OnlyBoxesMoreThanHalfAPointEachWayAreKept) {
    const auto box = [](float l, float t, float r, float b) {
        return rt::Quad{{{l, t}, {r, t}, {r, b}, {l, b}}};
    };
    struct Case {
        const char* name;
        std::vector<rt::Quad> quads;
        std::optional<Rect> own;
        std::vector<Rect> expected;
    };
    const Case cases[] = {
        {"quads in order",
         {box(0, 0, 10, 5), box(0, 6, 8, 9)},
         Rect{0, 0, 1, 1},
         {{0, 0, 10, 5}, {0, 6, 8, 9}}},
        {"bow-tie corners", {{{{10, 0}, {0, 5}, {0, 0}, {10, 5}}}}, {}, {{0, 0, 10, 5}}},
        {"0.5 wide is dropped", {box(0, 0, 0.5f, 5)}, {}, {}},
        {"0.5 high is dropped", {box(0, 0, 5, 0.5f)}, {}, {}},
        {"0.51 each way is kept", {box(1, 1, 1.51f, 1.51f)}, {}, {{1, 1, 1.51f, 1.51f}}},
        {"tiny quads use the own rectangle, sides ordered",
         {box(0, 0, 0.5f, 5)},
         Rect{20, 30, 10, 25},
         {{10, 25, 20, 30}}},
        {"no quads use the own rectangle", {}, Rect{1, 2, 3, 4}, {{1, 2, 3, 4}}},
        {"a tiny own rectangle gives nothing", {box(0, 0, 0.4f, 5)}, Rect{0, 0, 9, 0.5f}, {}},
        {"some usable quad: the own rectangle is ignored",
         {box(0, 0, 0.2f, 5), box(0, 0, 4, 4)},
         Rect{0, 0, 100, 100},
         {{0, 0, 4, 4}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rt::highlight_rects(c.quads, c.own), c.expected) << c.name;
    }
}

TEST(HighlightGeometry, TextIsTheCharactersCentredInsideTheGrownRectangles) {
    // Characters 2 points square; the centre of the one at `left` is left + 1.
    const auto at = [](char32_t code, float left, float top = 10) {
        return rt::PageChar{code, {left, top, left + 2, top + 2}};
    };
    const std::vector<rt::PageChar> line{at(' ', 0),  at('a', 2),     at('b', 4),    at('c', 6),
                                         at('\n', 8), at('d', 0, 14), at(' ', 2, 14)};
    struct Case {
        const char* name;
        std::vector<Rect> rects;
        std::string expected;
    };
    const Case cases[] = {
        {"inside", {{4.5f, 10, 5.5f, 12}}, "b"},
        // b's centre (5, 11) lies exactly 1 point outside on each side in turn.
        {"1 point left", {{6, 9, 9, 12}}, "bc"},
        {"1 point right", {{0.5f, 9, 4, 12}}, "ab"},
        {"1 point above", {{4.5f, 12, 5.5f, 13}}, "b"},
        {"1 point below", {{4.5f, 9, 5.5f, 10}}, "b"},
        {"just beyond", {{6.01f, 9, 9, 12}}, "c"},
        {"two rects over one character", {{2, 10, 6, 12}, {4, 10, 8, 12}}, "abc"},
        {"across the line end, trimmed", {{0, 10, 10, 12}, {0, 14, 4, 16}}, "abc\nd"},
        {"nothing under it", {{50, 50, 60, 60}}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rt::text_under(line, c.rects), c.expected) << c.name;
    }
}

TEST_F(PdfFiles, ThePreviewLoadsAndRendersPagesAtItsWidth) {
    auto loaded = rt::load_preview_document(bytes_of(text_pdf()));
    ASSERT_TRUE(loaded.ok());
    auto preview = std::move(loaded).value();
    EXPECT_EQ(preview.page_sizes, (std::vector<PageSize>{{612, 792}, {612, 792}}));

    const auto image = rt::render_preview_page(preview.document, 0);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width(), 1240);
    EXPECT_EQ(image->height(), 1605);
    EXPECT_EQ(image->format(), QImage::Format_RGBA8888);
    EXPECT_EQ(image->pixelColor(2, 2), QColor(255, 255, 255, 255));
    // "Results" sits at 72-115 x 89-103 points, about twice that in pixels.
    bool inked = false;
    for (int y = 180; y < 209 && !inked; ++y) {
        for (int x = 146; x < 234 && !inked; ++x) {
            inked = image->pixelColor(x, y).red() < 100;
        }
    }
    EXPECT_TRUE(inked);

    EXPECT_TRUE(rt::render_preview_page(preview.document, 1).has_value());
    EXPECT_FALSE(rt::render_preview_page(preview.document, 2).has_value());
    EXPECT_FALSE(rt::render_preview_page(preview.document, -1).has_value());
    EXPECT_FALSE(rt::render_preview_page(nullptr, 0).has_value());

    // A drawing told to stop gives no image and leaves the document as it was.
    int asked = 0;
    EXPECT_FALSE(rt::render_preview_page(preview.document, 0, [&] { return ++asked > 0; }));
    EXPECT_GT(asked, 0);
    EXPECT_TRUE(rt::render_preview_page(preview.document, 0, [] { return false; }).has_value());

    // The last handle may go while its holder is inside the document's lock.
    const std::weak_ptr<rt::SharedDocument> weak = preview.document;
    EXPECT_TRUE(
        rt::with_document(preview.document, [&](Poppler::Document&) { preview.document.reset(); }));
    EXPECT_TRUE(weak.expired());
}

TEST_F(PdfFiles, APoisonedPreviewDocumentRendersNothing) {
    auto loaded = rt::load_preview_document(bytes_of(text_pdf()));
    ASSERT_TRUE(loaded.ok());
    const rt::DocumentHandle document = loaded.value().document;
    try {
        rt::DocumentLock hold(document);
        throw std::runtime_error("panic while drawing");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(rt::render_preview_page(document, 0).has_value());
    EXPECT_FALSE(rt::render_preview_page(document, 1).has_value());
}
