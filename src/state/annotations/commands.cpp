#include "state/annotations/commands.h"

#include "db/db.h"
#include "diagnostics/log.h"
#include "state/annotations/anno_data.h"
#include "util/clock.h"
#include "util/uuid.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <vector>

namespace state::annotations::commands {
namespace {

using pdfium_runtime::EmbeddedHighlight;

// Rounded in 32-bit arithmetic, halves away from zero, so that a value the engine reads
// back a hair different still gives the same key; -0.001 keeps its sign as "-0.00".
void append_hundredths(std::string& out, float value) {
    const float rounded = std::round(value * 100.0f) / 100.0f;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(rounded));
    out += buffer;
}

// Readers accept a PDF whose signature comes within its first 1024 bytes. Anything else
// (a recording, a spreadsheet) is not worth handing to the engine, which reads the whole
// file into memory before it can refuse it.
bool looks_like_pdf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    char head[1024];
    in.read(head, sizeof head);
    const std::string_view bytes(head, static_cast<size_t>(in.gcount()));
    return bytes.find("%PDF-") != std::string_view::npos;
}

struct StoredRow {
    std::string id;
    std::optional<std::string> key;
};

bool contains(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

} // namespace

std::string pdf_highlight_key_text(const EmbeddedHighlight& highlight) {
    std::string text = std::to_string(highlight.page);
    text += '|';
    for (size_t r = 0; r < highlight.rects.size(); ++r) {
        if (r > 0) {
            text += ';';
        }
        for (size_t k = 0; k < 4; ++k) {
            if (k > 0) {
                text += ',';
            }
            append_hundredths(text, highlight.rects[r][k]);
        }
    }
    text += '|';
    text += highlight.text;
    return text;
}

std::string pdf_highlight_key(const EmbeddedHighlight& highlight) {
    const std::string text = pdf_highlight_key_text(highlight);
    return QCryptographicHash::hash(
               QByteArrayView(text.data(), static_cast<qsizetype>(text.size())),
               QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

void import_pdf_highlights(std::string_view resource_id, const std::filesystem::path& path) {
    if (!looks_like_pdf(path)) {
        return;
    }
    // None means the file could not be read; only a list that was read is the file's whole
    // set of highlights, so anything less must not remove the library's copies.
    const auto found = pdfium_runtime::embedded_highlights(path);
    if (!found) {
        return;
    }
    std::vector<std::string> keys;
    keys.reserve(found->size());
    for (const EmbeddedHighlight& highlight : *found) {
        keys.push_back(pdf_highlight_key(highlight));
    }

    auto conn = db::lock();
    try {
        db::Transaction tx(*conn);
        std::vector<StoredRow> stored;
        {
            auto stmt = conn->prepare(
                "SELECT id, source_id FROM annotations WHERE resource_id = ?1 AND source = 'pdf'");
            stmt.bind(resource_id);
            while (stmt.step()) {
                stored.push_back({stmt.text(0), stmt.opt_text(1)});
            }
        }

        std::vector<std::string> known;
        for (const StoredRow& row : stored) {
            if (row.key) {
                known.push_back(*row.key);
                if (contains(keys, *row.key)) {
                    continue;
                }
            }
            auto edited = conn->prepare("SELECT updated_at FROM annotations WHERE id = ?1 LIMIT 1");
            edited.bind(row.id);
            if (edited.step() && !edited.is_null(0)) {
                continue; // edited in the library: kept although the file dropped it
            }
            conn->execute("DELETE FROM annotations WHERE id = ?1", row.id);
        }

        const int64_t now = util::clock::now_secs();
        auto insert = conn->prepare(
            "INSERT INTO annotations (id, kind, text, color, parent_id, resource_id, page, "
            "created_at, source, source_id, raw, data, text_norm, group_id, updated_at) "
            "VALUES (?1, 'highlight', ?2, NULL, NULL, ?3, ?4, ?5, 'pdf', ?6, NULL, ?7, ?8, NULL, "
            "NULL)");
        for (size_t i = 0; i < found->size(); ++i) {
            const EmbeddedHighlight& highlight = (*found)[i];
            if (contains(known, keys[i])) {
                continue;
            }
            std::optional<std::string> text;
            std::optional<std::string> text_norm;
            if (!highlight.text.empty()) {
                text = highlight.text;
                text_norm = normalize_quote(highlight.text);
            }
            const std::string data =
                encode({AnnoData::Highlight{highlight.rects, false, std::nullopt}});
            insert.reset();
            insert.bind(util::uuid::v7(), text, resource_id, static_cast<int32_t>(highlight.page),
                        now, keys[i], data, text_norm);
            insert.run();
        }
        tx.commit();
    } catch (const db::Error& e) {
        diagnostics::write_failed("annotations.import_pdf_highlights",
                                  "Couldn't import the highlights.", e);
    }
}

} // namespace state::annotations::commands
