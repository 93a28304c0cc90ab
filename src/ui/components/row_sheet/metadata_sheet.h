#pragma once

// moc cannot read the standard library's C++20 headers that these pull in; it needs no
// more than the names.
#ifndef Q_MOC_RUN
#include "ui/components/row_sheet/metadata_state.h"
#endif

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPushButton;

namespace components::date_field {
class DateFieldState;
}
namespace components::add_resource_dialog {
class FormGrid;
}
namespace components::row_sheet {
class SideSheet;
}

// The Metadata sheet of a library row: the row's title, schema fields, date, creators and
// custom fields in a two-column form, filled on request from a DOI lookup or from the stored
// PDF, and saved to the library with "Save".
namespace components::row_sheet {

// The form over a sheet's state: built anew when its shape changes (a section grew or shrank,
// the editor opened, a lookup started or ended) and otherwise only brought in line with the
// state, so typing never rebuilds it.
class MetadataForm : public QWidget {
    Q_OBJECT
public:
    explicit MetadataForm(MetadataSheetState& state, QWidget* parent = nullptr);
    ~MetadataForm() override;

    // Brings the form in line with the state.
    void sync();
    // How often the form was built anew.
    uint64_t builds() const { return builds_; }
    date_field::DateFieldState& date_state() const { return *date_; }

signals:
    // The fetch button beside the DOI field, and the extract row.
    void doi_fetch_clicked(const QString& typed);
    void extract_clicked();

private:
    struct Shape {
        bool advanced = false;
        bool busy = false;
        std::optional<std::string> doi_error;
        size_t custom_rows = 0;
        std::vector<std::optional<resource_form::CreatorData>> creators;
        std::optional<size_t> editing;

        bool operator==(const Shape&) const = default;
    };
    Shape shape_of() const;
    void rebuild(const Shape& shape);
    void place(QWidget* item, bool wide);

    QWidget* field_box(const QString& label, QWidget* content, const QString& description = {});
    QWidget* item_type_field();
    QWidget* extract_row();
    QWidget* schema_field(const domain::resource_schema::FieldDef& def, size_t position);
    QWidget* date_entry();
    QWidget* custom_section();
    QWidget* creators_section();

    MetadataSheetState& state_;
    date_field::DateFieldState* date_;
    std::optional<Shape> shape_;
    QWidget* content_ = nullptr;
    std::unique_ptr<add_resource_dialog::FormGrid> grid_;
    std::vector<std::function<void()>> binders_;
    uint64_t builds_ = 0;
    bool syncing_ = false;
};

// What a confirmation asks before a lookup replaces the form: the title, the body, the confirm
// label, and what runs when the user agrees.
using Confirm = std::function<void(const QString& title, const QString& body,
                                   const QString& confirm_label, std::function<void()> yes)>;

// The sheet's content: the state of one row, its form and its Save button (which the sheet's
// frame shows in its footer). The lookups it starts end with it: a result that arrives after
// the sheet closed is dropped, and nothing is saved.
class MetadataSheet : public QWidget {
    Q_OBJECT
public:
    MetadataSheet(MetadataSheetState state, std::function<void()> on_saved,
                  QWidget* parent = nullptr);
    ~MetadataSheet() override;

    MetadataSheetState& state() const { return *state_; }
    MetadataForm* form() const { return form_; }
    QPushButton* save_button() const { return save_; }

    // "Save": stores the form through the library and, once stored, runs on-saved and asks to
    // close. A save the library refused leaves the sheet open with everything typed.
    void save();
    // The fetch button with the DOI field's text: the error line, or a confirmation and then
    // the lookup.
    void fetch_doi(const QString& typed);
    // The extract row: the help dialog without GROBID, else a confirmation and the extraction.
    void extract();

    // How the sheet asks; by default the window's confirmation dialog.
    Confirm confirm;

signals:
    // A save went through: the host closes the sheet.
    void close_requested();

private:
    void refresh();
    void start_lookup(const std::string& doi);
    void start_extraction();

    std::unique_ptr<MetadataSheetState> state_;
    std::function<void()> on_saved_;
    MetadataForm* form_;
    // Shown in the frame's footer, so owned by it once the sheet opens.
    QPointer<QPushButton> save_;
    bool refresh_queued_ = false;
};

// Opens the Metadata sheet of `row` over `window` in the side-sheet frame, replacing a sheet
// open there; `on_saved` runs after each save that went through (the library reloads its rows),
// and the sheet then closes.
// The sheet's content is its MetadataSheet.
SideSheet* open_metadata_sheet(QWidget* window, const domain::PaperSummary& row,
                               std::function<void()> on_saved);

} // namespace components::row_sheet
