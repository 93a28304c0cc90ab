/*
 * The standard factory returns new, unparented objects that the caller owns. The folder switcher,
 * library, onboarding and article workspace are real screens. Annotations, paraphrases,
 * dissemination, evidence and both settings views are placeholders that drop the callbacks they
 * are given. Each workspace is wrapped by navigation::adopt_workspace together with its kind. A
 * resource row picks its view by kind, while a dissemination item always gets the writing
 * placeholder.
 */
#include "ui/app/view_factory.h"

#include "ui/app/placeholders.h"
#include "ui/components/layout/folder_switcher.h"
#include "ui/screens/article_workspace.h"
#include "ui/screens/library/library_view.h"
#include "ui/screens/onboarding.h"

namespace app {

// A function-local static is built on the first call, with initialisation the language makes
// thread-safe. It is never destroyed before exit, so the returned reference stays valid.
const ViewFactory& ViewFactory::standard() {
    static const ViewFactory factory;
    return factory;
}

components::layout::folder_switcher::FolderSwitcher*
ViewFactory::folder_switcher(std::function<void()> open_settings) const {
    return new components::layout::folder_switcher::FolderSwitcher(std::move(open_settings));
}

// The callbacks arrive by value, so moving each of the three into LibraryView's options leaves the
// caller's own copies untouched.
screens::HostedLibrary* ViewFactory::library(LibraryCallbacks callbacks) const {
    return new screens::library::LibraryView({
        .open_resource = std::move(callbacks.open_resource),
        .open_resource_as = std::move(callbacks.open_resource_as),
        .open_folder_citation_style = std::move(callbacks.open_folder_citation_style),
    });
}

// The stand-ins have no annotations or citation styles to act on yet, so they take none of the
// callbacks their real screens will use.

screens::HostedAnnotations*
ViewFactory::annotations(std::function<void(const domain::PaperSummary&)> /*open_resource*/) const {
    return new placeholders::AnnotationsPlaceholder;
}

screens::HostedParaphrases* ViewFactory::paraphrases() const {
    return new placeholders::ParaphrasesPlaceholder;
}

screens::HostedDissemination* ViewFactory::dissemination(
    std::function<void(const domain::DisseminationSummary&)> /*open_writing*/) const {
    return new placeholders::DisseminationPlaceholder;
}

screens::HostedEvidence* ViewFactory::evidence() const {
    return new placeholders::EvidencePlaceholder;
}

screens::HostedFolderSettings* ViewFactory::folder_settings(
    std::function<void(const std::string&)> /*open_citation_styles*/) const {
    return new placeholders::FolderSettingsPlaceholder;
}

screens::HostedAppSettings* ViewFactory::app_settings() const {
    return new placeholders::AppSettingsPlaceholder;
}

screens::onboarding::OnboardingView* ViewFactory::onboarding(std::function<void()> complete) const {
    return new screens::onboarding::OnboardingView(std::move(complete));
}

// Article gets the real article view and Audio gets the audio placeholder. Any other kind falls
// through to the generic resource placeholder, which is also given the kind.
navigation::WorkspacePtr ViewFactory::resource_workspace(navigation::WorkspaceKind kind,
                                                         const domain::PaperSummary& row) const {
    if (kind == navigation::WorkspaceKind::Article) {
        return navigation::adopt_workspace(
            kind, new screens::article_workspace::ArticleWorkspaceView(row));
    }
    if (kind == navigation::WorkspaceKind::Audio) {
        return navigation::adopt_workspace(kind, new placeholders::AudioWorkspacePlaceholder(row));
    }
    return navigation::adopt_workspace(kind,
                                       new placeholders::ResourceWorkspacePlaceholder(kind, row));
}

// No kind is checked here: every kind gets the writing placeholder, built with the kind and the
// item.
navigation::WorkspacePtr
ViewFactory::dissemination_workspace(navigation::WorkspaceKind kind,
                                     const domain::DisseminationSummary& item) const {
    return navigation::adopt_workspace(kind,
                                       new placeholders::WritingWorkspacePlaceholder(kind, item));
}

} // namespace app
