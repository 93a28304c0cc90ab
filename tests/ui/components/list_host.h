#pragma once

// A small stand-in for the screens that host the list widgets: a window with a top bar that
// holds a column-picker button and a filter button where the library header puts them, a body
// of rows beneath, and the filter and column models with their popup views, wired the way an
// owning screen wires them. Tests drive it with real clicks and keys on the offscreen platform.

#include "ui/assets/assets.h"
#include "ui/components/annotation_filter/filter_menu.h"
#include "ui/components/annotation_filter/filter_popup.h"
#include "ui/components/column_menu/column_menu.h"
#include "ui/components/column_menu/column_popup.h"
#include "ui/components/floating_layer.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <set>
#include <string>

namespace test_support {

namespace af = components::annotation_filter;
namespace cm = components::column_menu;

// The program's look, as start-up applies it, so pictures and colours are the user's.
inline void use_program_theme() {
    theme::apply_component_theme(*qApp);
}

// The pools of the library's filter in the pictures and tests.
inline af::Pools library_pools() {
    return {{af::Section::Types, {"Paper", "Book", "Preprint", "Dataset", "Website"}},
            {af::Section::Folders, {"Thesis", "Reading group", "Grant 2026", "Archive"}},
            {af::Section::Tags,
             {"methods", "Alpha", "review", "alpha", "to read", "survey", "deep learning",
              "ecology", "fieldwork", "statistics", "theory", "replication"}}};
}

class ListHost : public QWidget {
public:
    // The library's filter unless other sections and flags are given.
    explicit ListHost(std::vector<af::Section> sections = {af::Section::Types, af::Section::Folders,
                                                           af::Section::Tags},
                      af::Pools pools = library_pools(), bool offers_date_kind = true,
                      bool offers_undated = true) {
        setObjectName("list-host");
        setStyleSheet("QWidget#list-host { background: #ffffff; }");
        setAttribute(Qt::WA_StyledBackground);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        auto* bar = new QWidget(this);
        bar->setObjectName("host-bar");
        bar->setAttribute(Qt::WA_StyledBackground);
        bar->setStyleSheet("QWidget#host-bar { border-bottom: 1px solid #e4e4e7; }");
        bar->setFixedHeight(52);
        auto* row = bar_row = new QHBoxLayout(bar);
        row->setContentsMargins(20, 0, 20, 0);
        row->setSpacing(8);
        auto* heading = new QLabel("Library", bar);
        heading->setStyleSheet("font-size: 16px; color: #18181b;");
        heading->setMinimumWidth(0);
        heading->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(heading, 1);
        column_button = new QPushButton(bar);
        column_button->setIcon(assets::icon("icons/columns-3-cog.svg", QColor("#a1a1aa"), 16));
        column_button->setObjectName("column-picker");
        column_button->setFixedSize(32, 32);
        row->addWidget(column_button);
        filter_button = new QPushButton(bar);
        filter_button->setIcon(assets::icon("icons/filter.svg", QColor("#a1a1aa"), 16));
        filter_button->setObjectName("library-filter");
        filter_button->setFixedSize(32, 32);
        row->addWidget(filter_button);
        elsewhere = new QPushButton("Search resources\u2026", bar);
        elsewhere->setObjectName("host-elsewhere");
        elsewhere->setFixedHeight(32);
        elsewhere->setMaximumWidth(260);
        elsewhere->setMinimumWidth(24);
        elsewhere->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->addWidget(elsewhere);
        column->addWidget(bar);

        body = new QWidget(this);
        auto* rows = new QVBoxLayout(body);
        rows->setContentsMargins(20, 12, 20, 12);
        body->setMinimumWidth(0);
        for (const char* title : {"Attention is all you need", "A field guide to moss",
                                  "Replication in ecology", "Deep learning for soil maps"}) {
            auto* line = new QLabel(title, body);
            line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            line->setStyleSheet("font-size: 13px; color: #3f3f46; padding: 8px 0;"
                                " border-bottom: 1px solid #f4f4f5;");
            rows->addWidget(line);
        }
        rows->addStretch(1);
        column->addWidget(body, 1);

        filter =
            new af::FilterMenu(std::move(sections), pools, offers_date_kind, offers_undated, this);
        filter_view = new af::FilterPopupView(filter, body);
        visible_columns = {cm::ColumnKey::Kind, cm::ColumnKey::Added, cm::ColumnKey::Tags};
        columns = new cm::ColumnMenu(
            {.visible = [this](cm::ColumnKey key) { return visible_columns.contains(key); },
             .enabled =
                 [this](cm::ColumnKey key) {
                     return key != cm::ColumnKey::Folder || whole_library;
                 },
             .toggle =
                 [this](cm::ColumnKey key, bool on) {
                     ++toggles;
                     if (on) {
                         visible_columns.insert(key);
                     } else {
                         visible_columns.erase(key);
                     }
                 }},
            this);
        column_view = new cm::ColumnPopupView(columns, body);

        QObject::connect(filter_button, &QPushButton::clicked, filter,
                         [this] { filter->filter_button_click(); });
        QObject::connect(column_button, &QPushButton::clicked, columns,
                         [this] { columns->button_click(); });
        // A test may delete a menu before its button: the button's later moves find none.
        components::floating_layer::track_bounds(filter_button,
                                                 [menu = QPointer(filter)](const QRectF& bounds) {
                                                     if (menu) {
                                                         menu->set_anchor_bounds(bounds);
                                                     }
                                                 });
        components::floating_layer::track_bounds(column_button,
                                                 [menu = QPointer(columns)](const QRectF& bounds) {
                                                     if (menu) {
                                                         menu->set_anchor_bounds(bounds);
                                                     }
                                                 });
    }

    // The buttons right after the heading rather than at the right end.
    void buttons_at_left() {
        bar_row->setStretch(0, 0);
        bar_row->addStretch(1);
        settle();
    }

    // Shows the host as a window of `size` and lets its first renders run.
    void show_at(QSize size) {
        use_program_theme();
        resize(size);
        show();
        activateWindow();
        static_cast<void>(QTest::qWaitForWindowExposed(this));
        settle();
    }

    // Runs deferred renders, layouts and paints.
    static void settle() {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
        }
    }

    QHBoxLayout* bar_row = nullptr;
    QPushButton* filter_button = nullptr;
    QPushButton* column_button = nullptr;
    QPushButton* elsewhere = nullptr;
    QWidget* body = nullptr;
    af::FilterMenu* filter = nullptr;
    af::FilterPopupView* filter_view = nullptr;
    cm::ColumnMenu* columns = nullptr;
    cm::ColumnPopupView* column_view = nullptr;
    std::set<cm::ColumnKey> visible_columns;
    bool whole_library = true;
    int toggles = 0;
};

} // namespace test_support
