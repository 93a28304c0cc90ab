#pragma once

#include "domain/library.h"
#include "ui/components/labels.h"
#include "ui/screens/article_workspace/reader_state.h"
#include "ui/screens/hosted.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QLineEdit;
class QStackedWidget;

namespace screens::article_workspace {

namespace canvas {
class CanvasElement;
}
namespace controls {
class ReaderButton;
} // namespace controls
namespace tool_group {
class ToolGroup;
class ColorsPopup;
} // namespace tool_group
namespace panels {
class EvidencePanel;
class NotesPanel;
class HighlightsPanel;
} // namespace panels

inline constexpr std::string_view render_key = "screen.article_workspace";
// The longest title the toolbar shows before cutting it with "…".
inline constexpr size_t title_chars = 64;

// The article reader: the workspace in which one paper's PDF is read. Its rows of controls
// (page, zoom, pan, title, search, export; the search row; tools and side-panel tabs) above the
// page canvas and the side panel. The widgets follow the reader's state (ReaderState) and hand
// the user's actions to it.
class ArticleWorkspaceView : public QWidget, public screens::HostedWorkspace {
public:
    // Builds the reader for a library row and starts loading the paper.
    explicit ArticleWorkspaceView(domain::PaperSummary paper, reader_state::Services services = {},
                                  QWidget* parent = nullptr);
    ~ArticleWorkspaceView() override;

    QWidget* widget() override { return this; }
    void render() override;
    // Stops the reader's work; what is still running is dropped when it ends.
    void close() override;
    // Hidden at once, deleted once the event loop is back.
    void release() override;

    reader_state::ReaderState& state() { return *state_; }
    canvas::CanvasElement* canvas() const { return canvas_; }

    // Hands a web address the user agreed to open to the browser; the desktop's by default.
    void set_url_opener(std::function<void(const QString& url)> opener);

    tool_group::ToolGroup* tool_group() const { return tool_group_; }
    tool_group::ColorsPopup* colors_popup() const { return colors_popup_; }
    QLineEdit* search_input() const { return search_input_; }
    panels::EvidencePanel* evidence_panel() const { return evidence_panel_; }
    panels::NotesPanel* notes_panel() const { return notes_panel_; }
    panels::HighlightsPanel* highlights_panel() const { return highlights_panel_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    QWidget* build_toolbar();
    QWidget* build_search_row();
    QWidget* build_tools_row();
    void request_render();
    void size_side_panel();

    std::unique_ptr<reader_state::ReaderState> state_;
    bool render_pending_ = false;

    controls::ReaderButton* page_prev_ = nullptr;
    components::TextLine* page_label_ = nullptr;
    controls::ReaderButton* page_next_ = nullptr;
    controls::ReaderButton* zoom_out_ = nullptr;
    components::TextLine* zoom_label_ = nullptr;
    controls::ReaderButton* zoom_in_ = nullptr;
    controls::ReaderButton* zoom_reset_ = nullptr;
    controls::ReaderButton* pan_ = nullptr;
    components::TextLine* title_ = nullptr;
    controls::ReaderButton* search_toggle_ = nullptr;
    controls::ReaderButton* download_ = nullptr;
    components::TextLine* export_status_ = nullptr;
    QWidget* search_row_ = nullptr;
    QLineEdit* search_input_ = nullptr;
    components::TextLine* match_label_ = nullptr;
    controls::ReaderButton* match_prev_ = nullptr;
    controls::ReaderButton* match_next_ = nullptr;
    tool_group::ToolGroup* tool_group_ = nullptr;
    tool_group::ColorsPopup* colors_popup_ = nullptr;
    std::function<void(const QString& url)> url_opener_;
    controls::ReaderButton* sticky_ = nullptr;
    std::array<controls::ReaderButton*, 3> panel_tabs_{};
    QWidget* main_row_ = nullptr;
    canvas::CanvasElement* canvas_ = nullptr;
    QWidget* side_panel_ = nullptr;
    QStackedWidget* panels_ = nullptr;
    panels::EvidencePanel* evidence_panel_ = nullptr;
    panels::NotesPanel* notes_panel_ = nullptr;
    panels::HighlightsPanel* highlights_panel_ = nullptr;
};

} // namespace screens::article_workspace
