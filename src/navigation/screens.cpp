/*
 * Maps each screen to the render key its view is drawn under, and each settings section to the
 * title and subtitle the top bar shows for it. Both are switches over every enumerator, with a
 * return after the switch for a value that no case names.
 */
#include "navigation/screens.h"

namespace navigation {

std::string_view render_key(AppScreen screen) {
    switch (screen) {
    case AppScreen::Library:
        return "screen.library";
    case AppScreen::Annotations:
        return "screen.annotations";
    case AppScreen::Paraphrases:
        return "screen.paraphrases";
    case AppScreen::EvidenceTable:
        return "screen.evidence";
    case AppScreen::Dissemination:
        return "screen.dissemination";
    case AppScreen::FolderSettings:
        return "screen.folder_settings";
    case AppScreen::AppSettings:
        return "screen.app_settings";
    }
    // Reached only by a value outside the enumeration, such as a stray integer cast to AppScreen;
    // it yields the library's key instead of leaving the function without a return.
    return "screen.library";
}

Heading section_heading(SettingsSection section) {
    switch (section) {
    case SettingsSection::Storage:
        return {"Storage", "Where your resources are kept on this computer"};
    case SettingsSection::User:
        return {"User", "Your name, research focus and institution"};
    case SettingsSection::Permissions:
        return {"Permissions", "What Tavrel Research is allowed to access"};
    case SettingsSection::Telemetry:
        return {"Telemetry", "Choose whether crash and error reports are sent"};
    case SettingsSection::Resources:
        return {"Resources", "Search and permanently delete the resources"};
    case SettingsSection::Tags:
        return {"Tags", "Search and permanently delete the tags"};
    case SettingsSection::CitationStyles:
        return {"Citation styles", "Browse and download the citation styles the Cite menu offers"};
    case SettingsSection::Zotero:
        return {"Zotero", "Connect your Zotero account for folder sync"};
    case SettingsSection::Extensions:
        return {"Extensions", "Opt-in capabilities you install yourself"};
    case SettingsSection::Migration:
        return {"Data", "Move your library in or out of Tavrel Research"};
    }
    // The same fallback for an unnamed section value: the Storage heading, matching the section
    // the settings screen starts on.
    return {"Storage", "Where your resources are kept on this computer"};
}

} // namespace navigation
