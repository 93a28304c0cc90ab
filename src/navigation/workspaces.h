#pragma once

#include "domain/library.h"
#include "navigation/views.h"

#include <cstdint>
#include <memory>
#include <string_view>

// Which workspace shows a resource or a dissemination item, and how an open workspace is held.
namespace navigation {

// A caller's choice of workspace for a library row.
enum class WorkspaceTarget : uint8_t { Website = 0, Image = 1, Auto = 2 };

// The workspaces, one per view that can stand in place of the screens.
enum class WorkspaceKind : uint8_t {
    Article = 0,
    Dataset = 1,
    Audio = 2,
    Video = 3,
    Presentation = 4,
    Writing = 5,
    WritingBrowser = 6,
    Website = 7,
    Image = 8,
};

// The render key of the workspace's view ("screen.article_workspace").
std::string_view render_key(WorkspaceKind kind);

// The workspace for a library row. A forced target wins; otherwise the first that fits of:
// dataset, audio, video (kind "video" with a video file), presentation (kind "presentation"
// with a presentation file), website (a web address), image (an image file, any kind), and
// else the article reader, which also fetches a Zotero paper's PDF.
WorkspaceKind choose_workspace(const domain::PaperSummary& row, WorkspaceTarget target);

// The workspace for a dissemination item: the browser when it links to a document, else the
// writing editor.
WorkspaceKind choose_workspace(const domain::DisseminationSummary& item);

// Runs the workspace's closing duties, then releases it. Every road that drops a workspace
// goes through here; a panic in the duties is contained under the view's render key and the
// view is released all the same.
struct ReleaseWorkspace {
    WorkspaceKind kind = WorkspaceKind::Article;
    void operator()(Workspace* view) const;
};

using WorkspacePtr = std::unique_ptr<Workspace, ReleaseWorkspace>;

// Takes ownership of a freshly built workspace view.
inline WorkspacePtr adopt_workspace(WorkspaceKind kind, Workspace* view) {
    return WorkspacePtr(view, ReleaseWorkspace{kind});
}

// The root's open workspace: exactly one view and its kind.
struct OpenWorkspace {
    WorkspaceKind kind = WorkspaceKind::Article;
    WorkspacePtr view;
};

} // namespace navigation
