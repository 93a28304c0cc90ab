// A program for the crash tests to kill: it opens the library of the home it is given and,
// until it is killed, adds resources with stored files, deletes them with their files and
// imports a bundle, printing one line per finished step. The tests kill it with SIGKILL at
// random points and then check what it left.
//
//   crash_helper <bundle.zip> <inbox folder>

#include "bundle/import.h"
#include "state/library/commands.h"
#include "state/store.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace commands = state::library::commands;

void step(const char* what) {
    std::printf("%s\n", what);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: crash_helper <bundle.zip> <inbox>\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    const fs::path bundle = argv[1];
    const fs::path inbox = argv[2];
    if (const auto opened = state::store::open(); !opened) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        return 1;
    }
    // A folder fed by a live reference, so that one add files into two folders.
    const auto topic =
        commands::add_folder("Crash topic " + std::to_string(::getpid()), "topic", std::nullopt);
    const auto project = commands::add_folder("Crash project " + std::to_string(::getpid()),
                                              "research_project", std::nullopt);
    if (!topic || !project) {
        return 1;
    }
    commands::reference_folder(topic->id, project->id, {});

    std::vector<std::string> bundle_ids;
    if (const auto manifest = bundle::inspect_bundle(bundle)) {
        for (const auto& paper : manifest->papers) {
            bundle_ids.push_back(paper.id);
        }
    }
    step("ready");

    std::vector<std::string> added;
    for (unsigned i = 0;; ++i) {
        switch (i % 5) {
        case 0:
        case 1:
        case 2: {
            // One name over and over, so that each copy takes the next free number.
            const fs::path source = inbox / "paper.pdf";
            const auto result = commands::add_resource(
                {"Paper " + std::to_string(i),
                 "paper",
                 {"Ada", "Grace"},
                 "2024-01-01",
                 {{"DOI", "10.1/" + std::to_string(i)}},
                 source,
                 i % 3 == 0 ? std::nullopt : std::optional<std::string>(topic->id)});
            if (result) {
                added.push_back(*result);
            }
            step("added");
            break;
        }
        case 3:
            commands::delete_resources(added, true);
            added.clear();
            step("deleted");
            break;
        case 4:
            // The bundle's papers go first, with their files, so that the import places every
            // file again.
            commands::delete_resources(bundle_ids, true);
            bundle::import_bundle(bundle, false);
            step("imported");
            break;
        }
    }
}
