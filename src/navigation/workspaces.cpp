/*
 * Chooses which workspace view opens a library row or a dissemination item, and names each
 * workspace's render key. ReleaseWorkspace is the deleter of WorkspacePtr, so destroying or
 * resetting an open workspace runs its close() and then its release(). The row chooser checks the
 * caller's forced target first and then tries the kinds in a fixed order where the first fit wins,
 * so the order of the checks is the priority.
 */
#include "navigation/workspaces.h"

#include "diagnostics/guards.h"

namespace navigation {

std::string_view render_key(WorkspaceKind kind) {
    switch (kind) {
    case WorkspaceKind::Article:
        return "screen.article_workspace";
    case WorkspaceKind::Dataset:
        return "screen.dataset_workspace";
    case WorkspaceKind::Audio:
        return "screen.audio_workspace";
    case WorkspaceKind::Video:
        return "screen.video_workspace";
    case WorkspaceKind::Presentation:
        return "screen.presentation_workspace";
    case WorkspaceKind::Writing:
        return "screen.writing_workspace";
    case WorkspaceKind::WritingBrowser:
        return "screen.writing_browser";
    case WorkspaceKind::Website:
        return "screen.website_workspace";
    case WorkspaceKind::Image:
        return "screen.image_workspace";
    }
    return "screen.article_workspace";
}

WorkspaceKind choose_workspace(const domain::PaperSummary& row, WorkspaceTarget target) {
    if (target == WorkspaceTarget::Website) {
        return WorkspaceKind::Website;
    }
    if (target == WorkspaceTarget::Image) {
        return WorkspaceKind::Image;
    }
    // Dataset and audio are tested before kind and extension, so a row with an openable dataset
    // opens as a dataset whatever its kind says.
    if (row.has_openable_dataset()) {
        return WorkspaceKind::Dataset;
    }
    if (row.has_openable_audio()) {
        return WorkspaceKind::Audio;
    }
    const auto file_in = [&row](std::span<const std::string_view> extensions) {
        return row.file && domain::has_extension(row.file->path, extensions);
    };
    // Kind and extension must both agree: a row of kind "video" whose file has no video extension
    // falls through to the website, image and article checks.
    if (row.kind == "video" && file_in(domain::video_extensions)) {
        return WorkspaceKind::Video;
    }
    if (row.kind == "presentation" && file_in(domain::presentation_extensions)) {
        return WorkspaceKind::Presentation;
    }
    // A web address wins over an image file, so a row that has both opens in the website
    // workspace.
    if (row.website_url()) {
        return WorkspaceKind::Website;
    }
    if (row.has_openable_image()) {
        return WorkspaceKind::Image;
    }
    return WorkspaceKind::Article;
}

WorkspaceKind choose_workspace(const domain::DisseminationSummary& item) {
    // Only the presence of a link decides: an item with one opens in the browser, one without in
    // the editor.
    return item.link ? WorkspaceKind::WritingBrowser : WorkspaceKind::Writing;
}

void ReleaseWorkspace::operator()(Workspace* view) const {
    if (view == nullptr) {
        return;
    }
    // close() runs inside the containment under this workspace's render key and release() runs
    // after it, so a failing close still lets the view go; kind must match the view, or the
    // failure is reported under another key.
    diagnostics::catch_(render_key(kind), [view] { view->close(); });
    view->release();
}

} // namespace navigation
