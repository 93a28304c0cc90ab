#pragma once

// moc cannot read the standard library's C++20 headers that these pull in; it needs no
// more than the names.
#ifndef Q_MOC_RUN
#include "ui/components/add_resource_dialog/state.h"
#endif

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QPushButton;

namespace components::add_resource_dialog {

// A button drawn by hand that knows whether the pointer is over it: the creator cards, the
// small remove crosses and the advanced toggle.
class HoverButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HoverButton(QWidget* parent = nullptr);

    bool hovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovered_ = false;
};

// A round cross that removes what it sits on: grey, red under the pointer.
class CrossButton : public HoverButton {
    Q_OBJECT
public:
    CrossButton(const QString& id, int size, int icon_px, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int icon_px_;
};

// One saved creator's card: avatar, display name, institute and e-mail, and its remove cross.
class CreatorCard : public HoverButton {
    Q_OBJECT
public:
    CreatorCard(size_t index, const resource_form::CreatorData& saved, QWidget* parent = nullptr);

    CrossButton* remove_button() const { return remove_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CrossButton* remove_;
};

// "Advanced (n)" with its chevron.
class AdvancedToggle : public HoverButton {
    Q_OBJECT
public:
    AdvancedToggle(const QString& label, bool open, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool open_;
};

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
    QGridLayout* grid_ = nullptr;
    int row_ = 0;
    int column_ = 0;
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
