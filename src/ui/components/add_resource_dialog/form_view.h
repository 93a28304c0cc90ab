#pragma once

// moc cannot read the standard library's C++20 headers that these pull in; it needs no
// more than the names.
#ifndef Q_MOC_RUN
#include "ui/components/add_resource_dialog/state.h"
#endif
#include "ui/components/add_resource_dialog/parts.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QPushButton;

namespace components::add_resource_dialog {

// The selected draft's metadata form: a two-column grid of the items `form_items` lists. It is
// built anew when the draft's shape changes (another draft, another type, a section that grew
// or shrank) and otherwise only brought in line with the state, so typing never rebuilds it.
class FormView : public QWidget {
    Q_OBJECT
public:
    explicit FormView(AddResourceState& state, QWidget* parent = nullptr);

    // Brings the form in line with the state at `now`.
    void sync(MonoTime now);

    // The controls the dialog's popups open from; none while the form lacks them.
    QWidget* type_anchor() const { return type_anchor_; }
    QWidget* date_button() const { return date_button_; }
    // The strip of creator cards, moved as the pager slides.
    QWidget* creator_strip() const { return strip_; }
    // How often the form was built anew.
    uint64_t builds() const { return builds_; }

    // Reads the time while the creator cards slide; the dialog gives it the program's clock.
    std::function<MonoTime()> clock;

private:
    struct Shape {
        uint64_t draft = 0;
        std::optional<std::string> kind;
        uint64_t generation = 0;
        bool advanced = false;
        std::optional<std::string> extract_error;
        std::optional<std::string> doi_error;
        size_t custom_rows = 0;
        std::vector<std::optional<resource_form::CreatorData>> creators;
        std::optional<size_t> editing;

        bool operator==(const Shape&) const = default;
    };
    Shape shape_of() const;
    void rebuild(const Shape& shape);
    void clear();
    void place(QWidget* item, bool wide);

    QWidget* field_box(const QString& label, QWidget* content, const QString& description = {});
    QWidget* type_field(const ResourceDraft& draft);
    QWidget* schema_field(const ResourceDraft& draft, const domain::resource_schema::FieldDef& def,
                          size_t position);
    QWidget* date_field(const ResourceDraft& draft);
    QWidget* custom_section(const ResourceDraft& draft);
    QWidget* creators_section(const ResourceDraft& draft);
    QPushButton* square_busy_button(const char* id, std::string_view icon);
    void place_strip(MonoTime now);

    AddResourceState& state_;
    std::optional<Shape> shape_;
    // The form as last built; replaced whole by the next build.
    QWidget* content_ = nullptr;
    std::unique_ptr<FormGrid> grid_;
    // Brings one control in line with the state; gathered while building.
    std::vector<std::function<void()>> binders_;
    QPointer<QWidget> type_anchor_;
    QPointer<QWidget> date_button_;
    QPointer<QWidget> strip_;
    QPointer<QWidget> focus_after_build_;
    QTimer slide_;
    uint64_t builds_ = 0;
    // Set while the form writes values into its own controls.
    bool syncing_ = false;
};

} // namespace components::add_resource_dialog
