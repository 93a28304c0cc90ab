/*
 * Checks which workspace a library row or a written item opens in. The first test runs a table of
 * rows through choose_workspace, varying kind, file extension, address and requested target. The
 * second walks the shared video and presentation extension lists, so the opener and
 * has_openable_workspace must both accept every listed extension. The last test covers the item
 * overload, where only the presence of a link separates Writing from WritingBrowser.
 */
#include "navigation/workspaces.h"

#include <gtest/gtest.h>

using navigation::WorkspaceKind;
using navigation::WorkspaceTarget;

namespace {

// Builds a minimal row: a fixed id, the given kind, a file under a fixed folder only when a name
// is given, and metadata holding just "url" only when an address is given.
domain::PaperSummary row(std::string kind, std::optional<std::string> file,
                         std::optional<std::string> url = std::nullopt) {
    domain::PaperSummary out;
    out.id = "r1";
    out.kind = std::move(kind);
    if (file) {
        // The file is only a name fixed onto a path; nothing is created on disk, so routing can
        // depend only on the path's text.
        out.file = domain::ResourceFile{"f1", "/home/me/TavrelResearch/" + *file};
    }
    if (url) {
        out.metadata = domain::Metadata{{"url", *url}};
    }
    return out;
}

} // namespace

// The table pins the routing rules. Kind is compared case-sensitively ("Video" and "Website" fall
// to Article). Extensions are compared without case (MP4, XLSX, M4A). An image file opens as Image
// whatever the kind. A name that is only ".mp4", or that ends in ".part", gives Article. An
// address counts only once trimmed to something non-blank.
TEST(WorkspaceRouting, ARowOpensWhereItsKindFileOrAddressLeads) {
    struct Case {
        const char* kind;
        std::optional<std::string> file;
        std::optional<std::string> url;
        WorkspaceTarget target;
        WorkspaceKind expected;
    };
    // Short alias so most rows of the table stay on one line.
    const auto Auto = WorkspaceTarget::Auto;
    const Case cases[] = {
        {"dataset", "data.csv", {}, Auto, WorkspaceKind::Dataset},
        {"dataset", "Data.XLSX", {}, Auto, WorkspaceKind::Dataset},
        {"dataset", "data.xls", {}, Auto, WorkspaceKind::Article},
        {"audio", "talk.M4A", {}, Auto, WorkspaceKind::Audio},
        {"audio", {}, {}, Auto, WorkspaceKind::Article},
        {"audio", "talk.mp4", {}, Auto, WorkspaceKind::Article},
        {"video", "clip.MP4", {}, Auto, WorkspaceKind::Video},
        {"video", "clip.m2ts", {}, Auto, WorkspaceKind::Video},
        {"Video", "clip.MP4", {}, Auto, WorkspaceKind::Article},
        {"video", "still.png", {}, Auto, WorkspaceKind::Image},
        {"video", "clip.xyz", {}, Auto, WorkspaceKind::Article},
        {"video", ".mp4", {}, Auto, WorkspaceKind::Article},
        {"video", "archive.mp4.part", {}, Auto, WorkspaceKind::Article},
        {"video", {}, {}, Auto, WorkspaceKind::Article},
        {"presentation", "talk.key", {}, Auto, WorkspaceKind::Presentation},
        {"presentation", "deck.ODP", {}, Auto, WorkspaceKind::Presentation},
        // The presentation test is made for kind "presentation" only.
        {"video", "talk.pptx", {}, Auto, WorkspaceKind::Article},
        {"presentation", "clip.mp4", {}, Auto, WorkspaceKind::Article},
        {"paper", "figure.jpeg", {}, Auto, WorkspaceKind::Image},
        {"paper", "paper.pdf", {}, Auto, WorkspaceKind::Article},
        {"website", {}, " https://example.org/a ", Auto, WorkspaceKind::Website},
        {"website", "shot.png", "https://example.org", Auto, WorkspaceKind::Website},
        {"website", {}, "   ", Auto, WorkspaceKind::Article},
        {"website", "shot.png", "   ", Auto, WorkspaceKind::Image},
        {"Website", {}, "https://example.org", Auto, WorkspaceKind::Article},
        // A forced target wins over everything.
        {"website", {}, "   ", WorkspaceTarget::Website, WorkspaceKind::Website},
        {"dataset", "data.csv", {}, WorkspaceTarget::Image, WorkspaceKind::Image},
        {"paper", "paper.pdf", {}, WorkspaceTarget::Website, WorkspaceKind::Website},
        // A target byte out of range chooses as Auto does.
        {"video", "clip.mp4", {}, static_cast<WorkspaceTarget>(9), WorkspaceKind::Video},
    };
    for (const Case& c : cases) {
        // The trace names kind, file, url and target as an integer, with "-" for an absent value,
        // so a failing row can be found in the table.
        SCOPED_TRACE(std::string(c.kind) + " " + c.file.value_or("-") + " " + c.url.value_or("-") +
                     " " + std::to_string(static_cast<int>(c.target)));
        EXPECT_EQ(navigation::choose_workspace(row(c.kind, c.file, c.url), c.target), c.expected);
    }

    // A paper pulled from Zotero without its PDF yet: the reader fetches it.
    auto pulled = row("paper", std::nullopt);
    // The row has no file, so only the kind and this flag could steer the choice; Article is still
    // expected.
    pulled.from_zotero = true;
    EXPECT_EQ(navigation::choose_workspace(pulled, WorkspaceTarget::Auto), WorkspaceKind::Article);
}

TEST(WorkspaceRouting, TheOpenerAndTheLibraryShareTheVideoAndPresentationLists) {
    for (const auto extension : domain::video_extensions) {
        // The "clip." stem matters: a bare ".mp4" name routes to Article, as the table above
        // shows.
        const auto r = row("video", "clip." + std::string(extension));
        EXPECT_EQ(navigation::choose_workspace(r, WorkspaceTarget::Auto), WorkspaceKind::Video);
        // The library's own check must agree with the opener for every listed extension, so a list
        // entry cannot reach one of them and not the other.
        EXPECT_TRUE(r.has_openable_workspace()) << extension;
    }
    for (const auto extension : domain::presentation_extensions) {
        const auto r = row("presentation", "deck." + std::string(extension));
        EXPECT_EQ(navigation::choose_workspace(r, WorkspaceTarget::Auto),
                  WorkspaceKind::Presentation);
        EXPECT_TRUE(r.has_openable_workspace()) << extension;
    }
}

TEST(WorkspaceRouting, AnItemWithALinkOpensInTheBrowserWhateverItsHost) {
    domain::DisseminationSummary item;
    item.title = "Chapter 2";
    // With no link set, an item opens in the Writing workspace.
    EXPECT_EQ(navigation::choose_workspace(item), WorkspaceKind::Writing);
    // The host is never looked at, and even an empty link counts: only whether a link is set
    // decides.
    for (const char* link : {"https://docs.example.com/d/1", "http://127.0.0.1:9/x", ""}) {
        item.link = link;
        EXPECT_EQ(navigation::choose_workspace(item), WorkspaceKind::WritingBrowser) << link;
    }
    // Clearing the link returns the item to Writing, so the choice is not remembered from the
    // earlier calls.
    item.link.reset();
    EXPECT_EQ(navigation::choose_workspace(item), WorkspaceKind::Writing);
}
