/*
 * Maps the reader's panel and highlight-colour enums to their tab labels, stored names and theme
 * colours, and turns a stored name back into a colour.
 */
#include "ui/screens/article_workspace/records.h"

#include "ui/theme/theme.h"

namespace screens::article_workspace::records {

std::string_view panel_label(Panel panel) {
    switch (panel) {
    case Panel::Evidence:
        return "Evidence";
    case Panel::Notes:
        return "Notes";
    case Panel::Highlights:
        return "Highlights";
    }
    // Reached only for a value outside the listed enumerators; like the other mappers here, it
    // falls back rather than leaving the function without a return.
    return "Highlights";
}

std::string_view color_name(HighlightColor color) {
    switch (color) {
    case HighlightColor::Yellow:
        return "yellow";
    case HighlightColor::Green:
        return "green";
    case HighlightColor::Blue:
        return "blue";
    case HighlightColor::Pink:
        return "pink";
    }
    return "yellow";
}

HighlightColor color_from(const std::optional<std::string>& name) {
    // Comparing the optional with a literal is false when it is empty, so a missing name fails
    // every test and ends as yellow. The match is case-sensitive, so "Green" also reads as yellow.
    if (name == "green") {
        return HighlightColor::Green;
    }
    if (name == "blue") {
        return HighlightColor::Blue;
    }
    if (name == "pink") {
        return HighlightColor::Pink;
    }
    return HighlightColor::Yellow;
}

const char* color_hex(HighlightColor color) {
    switch (color) {
    case HighlightColor::Yellow:
        return theme::reader::highlight_yellow;
    case HighlightColor::Green:
        return theme::reader::highlight_green;
    case HighlightColor::Blue:
        return theme::reader::highlight_blue;
    case HighlightColor::Pink:
        return theme::reader::highlight_pink;
    }
    return theme::reader::highlight_yellow;
}

} // namespace screens::article_workspace::records
