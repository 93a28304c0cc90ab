#pragma once

#include "domain/library.h"
#include "navigation/workspaces.h"
#include "ui/screens/hosted.h"

#include <functional>
#include <string>

namespace components::layout::folder_switcher {
class FolderSwitcher;
}
namespace screens::onboarding {
class OnboardingView;
}

namespace app {

// What the library screen calls on the root.
struct LibraryCallbacks {
    // Opens a row in the workspace the shell chooses.
    std::function<void(const domain::PaperSummary&)> open_resource;
    // Opens a row in a given workspace.
    std::function<void(const domain::PaperSummary&, navigation::WorkspaceTarget)> open_resource_as;
    // Shows a folder's citation style settings.
    std::function<void(const std::string&)> open_folder_citation_style;
};

// Builds the views the root owns, in the root's order of construction, and the workspaces
// it opens. The root knows each view only by its Hosted interface, so a real screen takes
// the place of its stand-in here and nowhere else. Every view built is handed to the
// caller, which owns it.
class ViewFactory {
public:
    virtual ~ViewFactory() = default;

    // The program's own views; it lives as long as the process.
    static const ViewFactory& standard();

    virtual components::layout::folder_switcher::FolderSwitcher*
    folder_switcher(std::function<void()> open_settings) const;
    virtual screens::HostedLibrary* library(LibraryCallbacks callbacks) const;
    // `open_resource` opens an annotation's resource.
    virtual screens::HostedAnnotations*
    annotations(std::function<void(const domain::PaperSummary&)> open_resource) const;
    virtual screens::HostedParaphrases* paraphrases() const;
    // `open_writing` opens an item of kind writing.
    virtual screens::HostedDissemination*
    dissemination(std::function<void(const domain::DisseminationSummary&)> open_writing) const;
    virtual screens::HostedEvidence* evidence() const;
    // `open_citation_styles` shows the settings' citation styles, searching for a text.
    virtual screens::HostedFolderSettings*
    folder_settings(std::function<void(const std::string&)> open_citation_styles) const;
    virtual screens::HostedAppSettings* app_settings() const;
    // `complete` runs once the user has answered and the screen has faded out.
    virtual screens::onboarding::OnboardingView* onboarding(std::function<void()> complete) const;

    // The workspace of a kind for a library row.
    virtual navigation::WorkspacePtr resource_workspace(navigation::WorkspaceKind kind,
                                                        const domain::PaperSummary& row) const;
    // The workspace of a kind for a dissemination item.
    virtual navigation::WorkspacePtr
    dissemination_workspace(navigation::WorkspaceKind kind,
                            const domain::DisseminationSummary& item) const;
};

} // namespace app
