/*
 * Serves as a test fixture that shows the real library view over a real library and fills that
 * library by writing rows straight into its tables in SQL. SetUp runs the base fixture, applies
 * the component theme and keeps the default folder's id, so it must run before any helper. add
 * writes a resource with its authors, tags and folder memberships, and folder creates a folder
 * through the library commands. show builds a window with the view's header controls in a bar
 * above it, optionally scopes the view to one folder, then shows, settles and renders it. The
 * counter position_ is shared by every add call, so rows get increasing positions in the order the
 * test adds them.
 */
#pragma once

// The library view in a window of its own over a real library, with rows made in plain SQL.

#include "db/db.h"
#include "library.h"
#include "state/library/commands.h"
#include "state/library/queries.h"
#include "ui/screens/library/library_view.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class LibraryScreen : public test_support::LibraryTest {
protected:
    void SetUp() override {
        // The base setup runs first because the default folder query below needs the library it
        // creates.
        LibraryTest::SetUp();
        theme::apply_component_theme(*qApp);
        // value() fails the test during setup if the query gives no id. Resources filed only under
        // this folder are the ones the tests treat as being in the library without a topic folder.
        hidden_ = state::library::queries::default_folder_id().value();
    }

    // A resource with its authors and tags, filed in the folders given (by id).
    void add(const std::string& id, const std::string& title,
             const std::vector<std::string>& folders, const std::vector<std::string>& authors = {},
             const std::vector<std::string>& tags = {}) {
        // All inserts run under this one handle and without a transaction, so an insert that fails
        // leaves the earlier rows in place.
        auto conn = db::lock();
        // The resource and its memberships draw from the same counter. For example, a first add
        // with two folders gives the resource position 0 and its memberships 1 and 2, and the next
        // resource gets 3.
        conn->execute("INSERT INTO resources (id, title, kind, added_at, position) "
                      "VALUES (?1, ?2, 'paper', 1700000000, ?3)",
                      id, title, position_++);
        for (std::size_t i = 0; i < authors.size(); ++i) {
            // An author's position is its index in the list, so the order the test passes is the
            // order stored.
            conn->execute("INSERT INTO resource_authors (resource_id, position, name) "
                          "VALUES (?1, ?2, ?3)",
                          id, static_cast<int64_t>(i), authors[i]);
        }
        for (std::size_t i = 0; i < tags.size(); ++i) {
            // The tag's id and name are both its text (?1 is bound twice), and OR IGNORE lets a
            // second resource reuse a tag that already exists.
            conn->execute("INSERT OR IGNORE INTO tags (id, name) VALUES (?1, ?1)", tags[i]);
            conn->execute("INSERT INTO tags_resource (resource_id, tag_id, position) "
                          "VALUES (?1, ?2, ?3)",
                          id, tags[i], static_cast<int64_t>(i));
        }
        for (const auto& folder : folders) {
            // Each folder id in the list gives one membership row. An empty list leaves the
            // resource in no folder at all.
            conn->execute("INSERT INTO resource_folders (resource_id, folder_id, position) "
                          "VALUES (?1, ?2, ?3)",
                          id, folder, position_++);
        }
    }

    std::string folder(const std::string& name) {
        // The folder is created with kind "topic" and an empty third argument, and value() fails
        // the test if the command fails.
        return state::library::commands::add_folder(name, "topic", "").value().id;
    }

    static void settle() {
        // Four rounds, not a loop until idle, so events posted while handling earlier events are
        // also handled a bounded number of times.
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // The view in a window of its own, with its controls in a bar above it.
    struct Shown {
        // The window owns the layout and every widget placed in it through Qt parenting, so the
        // Shown object must outlive any use of view.
        QWidget window;
        // Non-owning: the view belongs to the window once it is added to the layout.
        screens::library::LibraryView* view = nullptr;
    };
    std::unique_ptr<Shown> show(QSize size, const std::optional<std::string>& folder_id = {},
                                const std::optional<std::string>& folder_name = {}) {
        // Shown is held by pointer because its QWidget member cannot be copied or moved into a
        // return value.
        auto shown = std::make_unique<Shown>();
        auto* column = new QVBoxLayout(&shown->window);
        // Zero margins let the bar and the view fill the window, so the view's width follows the
        // window's width directly.
        column->setContentsMargins(0, 0, 0, 0);
        shown->view = new screens::library::LibraryView(hooks_);
        auto* bar = new QWidget;
        auto* row = new QHBoxLayout(bar);
        // The stretch pushes the header controls to the right end of the bar.
        row->addStretch(1);
        row->addWidget(shown->view->header_controls());
        column->addWidget(bar);
        column->addWidget(shown->view, 1);
        // The tests' width arithmetic (224 + 20 subtracted from the window) assumes the sidebar
        // starts expanded.
        shown->view->sidebar_collapsed = false;
        // The folder id is set and rows are reloaded before the scope is set, the same order the
        // tests use when they change scope by hand.
        if (folder_id) {
            shown->view->folder_id = folder_id;
            shown->view->reload_rows();
            shown->view->set_folder_scope(folder_name);
        }
        // Resizing before show means the first layout already happens at the requested size.
        shown->window.resize(size);
        shown->window.show();
        settle();
        // The render runs only after the shown window has settled its geometry. The second settle
        // handles whatever the render posts before the test inspects anything.
        shown->view->render();
        settle();
        return shown;
    }

    // Every view that show builds gets these default-constructed hooks.
    screens::library::LibraryView::Hooks hooks_;
    std::string hidden_;
    int64_t position_ = 0;
};

} // namespace test_support
