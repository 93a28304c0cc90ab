#pragma once

#include <poppler-annotation.h>
#include <poppler-qt6.h>

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Small PDFs made by the tests themselves.
namespace test_support::pdf {

// One line of text, its baseline starting at (x, baseline) in points from the page's top-left.
struct TextLine {
    double x = 72;
    double baseline = 100;
    QString text;
};

// A US Letter PDF (612 x 792 points), one page per entry, each line in DejaVu Sans at
// 12 points.
void write_text_pdf(const std::filesystem::path& path,
                    const std::vector<std::vector<TextLine>>& pages);

// Opens `in`, lets `edit` change it through the engine's own annotation API, and saves the
// document with its changes to `out`.
void save_edited(const std::filesystem::path& in, const std::filesystem::path& out,
                 const std::function<void(Poppler::Document&)>& edit);

// A text markup annotation (a highlight unless `type` says otherwise) over `areas`, given in
// points of a page of `page` points; its boundary is the areas' union.
std::unique_ptr<Poppler::HighlightAnnotation>
markup(QSizeF page, const std::vector<QRectF>& areas,
       Poppler::HighlightAnnotation::HighlightType type = Poppler::HighlightAnnotation::Highlight);

// A page of a hand-built PDF; annotation dictionaries are written as given, in PDF space
// (origin bottom-left, y up).
struct RawPage {
    double width = 612;
    double height = 792;
    std::vector<std::string> annotations;
    // The page tree points at an object that does not exist, so the page cannot be loaded.
    bool missing = false;
};

// A PDF built object by object with an exact cross-reference table.
std::string raw_pdf(const std::vector<RawPage>& pages);

// Encrypts `in` into `out` (AES-256) with the qpdf tool; an empty `user_password` opens
// without asking.
void encrypt(const std::filesystem::path& in, const std::filesystem::path& out,
             const std::string& user_password);

} // namespace test_support::pdf
