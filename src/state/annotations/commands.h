#pragma once

#include "state/pdfium_runtime.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace state::annotations::commands {

// The text a highlight found in a PDF file is recognised by across imports: its page, its
// rectangles (each side rounded to hundredths and written with two decimals, sides joined
// by ",", rectangles by ";") and its text, joined by "|":
// "0|72.00,90.46,310.50,102.00|Results".
std::string pdf_highlight_key_text(const pdfium_runtime::EmbeddedHighlight& highlight);

// The key stored with an imported highlight: the MD5 digest of its key text as 32 lower-case
// hexadecimal digits.
std::string pdf_highlight_key(const pdfium_runtime::EmbeddedHighlight& highlight);

// Brings the resource's highlights of provenance "pdf" in step with the highlights the PDF
// file itself carries, all or nothing: new ones are added, those gone from the file are
// removed unless they were edited in the library, and the others are left alone. A file that
// cannot be read as a PDF changes nothing. Failures are reported here, never handed back.
// Takes the connection itself: never call it while holding it.
void import_pdf_highlights(std::string_view resource_id, const std::filesystem::path& path);

} // namespace state::annotations::commands
