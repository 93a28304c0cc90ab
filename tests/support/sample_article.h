#pragma once

#include <filesystem>

// A paper as readers open them: a title block, an abstract, two columns of justified running
// text with section headings, a figure drawn with lines and a table, over several US Letter
// pages with page numbers. For tests and pictures of the article reader.
namespace test_support::pdf {

inline constexpr int sample_article_pages = 6;

// Writes the paper to `path` (QPdfWriter, fonts embedded).
void write_sample_article(const std::filesystem::path& path, int pages = sample_article_pages);

} // namespace test_support::pdf
