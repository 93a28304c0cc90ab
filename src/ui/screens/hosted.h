#pragma once

#include "navigation/views.h"

class QWidget;

// What the main window needs of a view to host it, beside what its navigation asks of it
// (navigation/views.h): each screen and workspace is one of the Hosted types below, and the
// root knows them only through these.
namespace screens {

// A view the root shows under a render guard of its own.
class HostedView {
public:
    virtual ~HostedView() = default;
    // The widget the guard shows. It is the view's own and goes with the view.
    virtual QWidget* widget() = 0;
    // Brings the widgets in line with the view's state; runs under the view's render guard.
    virtual void render() = 0;
    // What the top bar shows at its right while the view is the current screen; none by
    // default. The view keeps ownership.
    virtual QWidget* header_controls() const { return nullptr; }
};

// A view in one of the roles the navigation knows.
template <class Role>
class Hosted : public Role, public HostedView {};

using HostedLibrary = Hosted<navigation::LibraryScreen>;
using HostedAnnotations = Hosted<navigation::AnnotationsScreen>;
using HostedParaphrases = Hosted<navigation::ParaphrasesScreen>;
using HostedEvidence = Hosted<navigation::EvidenceScreen>;
using HostedDissemination = Hosted<navigation::DisseminationScreen>;
using HostedFolderSettings = Hosted<navigation::FolderSettingsScreen>;
using HostedAppSettings = Hosted<navigation::AppSettingsScreen>;
using HostedWorkspace = Hosted<navigation::Workspace>;

} // namespace screens
