#pragma once

// moc cannot read the standard library's C++20 headers that these pull in; it needs no
// more than the names.
#ifndef Q_MOC_RUN
#include "domain/library.h"
#endif
#include "ui/components/add_resource_dialog/form_view.h"
#include "ui/components/add_resource_dialog/parts.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCalendarWidget;

// The dialog's three popups: the item-type menu, the upload-target menu and the calendar.
namespace components::add_resource_dialog {

// One row of a popup menu: icon, label, and a check on the current one.
class MenuRow : public HoverButton {
    Q_OBJECT
public:
    MenuRow(const QString& id, const QString& label, std::string icon, QWidget* parent = nullptr);

    void set_current(bool current);
    bool current() const { return current_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string icon_;
    bool current_ = false;
};

// The nine item types, the draft's own marked.
class TypeMenuPopup : public PopupFrame {
    Q_OBJECT
public:
    explicit TypeMenuPopup(QWidget* parent = nullptr);

    std::function<void(const std::string& kind)> on_choose;

    void set_current(const std::optional<std::string>& kind);
    void set_width(int width);
    MenuRow* row(std::string_view kind) const;
    QSize sizeHint() const override;

private:
    std::vector<std::pair<std::string, MenuRow*>> rows_;
    int width_ = 240;
};

// The upload targets: this computer, always chosen.
class TargetMenuPopup : public PopupFrame {
    Q_OBJECT
public:
    explicit TargetMenuPopup(QWidget* parent = nullptr);

    std::function<void()> on_choose;

    void set_width(int width);
    MenuRow* entry() const { return entry_; }
    QSize sizeHint() const override;

private:
    MenuRow* entry_;
    int width_ = 240;
};

// The calendar of a draft's date.
class DatePopup : public PopupFrame {
    Q_OBJECT
public:
    explicit DatePopup(QWidget* parent = nullptr);

    std::function<void(const domain::Date&)> on_pick;

    // Shows `date` as picked, or today's month without a pick.
    void set_date(const std::optional<domain::Date>& date);
    QCalendarWidget* calendar() const { return calendar_; }
    QSize sizeHint() const override;

private:
    QCalendarWidget* calendar_;
    bool picked_ = false;
};

} // namespace components::add_resource_dialog
