#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <set>
#include <string>
#include <vector>

class QAbstractButton;

// The Tags sheet: every tag of one item, in full, one chip per tag; a click on a chip toggles
// that tag in the calling screen's tag filter. It never writes the library.
namespace components::row_sheet {

class SideSheet;

struct TagsSheetInput {
    // The header's two lines.
    QString first_line;
    QString second_line;
    // Shown in this order, duplicates as they come.
    std::vector<std::string> tags;
    // The tags chosen in the caller's filter now; asked again after every click.
    std::function<std::set<std::string>()> active_tags;
    // A chip was clicked.
    std::function<void(const std::string& tag)> on_tag;
};

// The sheet's body: the subject, then the chips ("sheet-tag-0", "sheet-tag-1", ...) wrapping
// onto as many lines as they need, 6 px apart.
class TagsSheet : public QWidget {
    Q_OBJECT
public:
    explicit TagsSheet(TagsSheetInput input, QWidget* parent = nullptr);

    // Asks the caller's filter again: the chips of chosen tags turn blue.
    void refresh();
    QAbstractButton* chip(std::size_t index) const { return chips_.at(index); }
    std::size_t chip_count() const { return chips_.size(); }

private:
    TagsSheetInput input_;
    std::vector<QAbstractButton*> chips_;
};

// Opens the sheet over `window`, replacing any open sheet.
SideSheet* open_tags_sheet(QWidget* window, TagsSheetInput input);

} // namespace components::row_sheet
