#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The names of the main window's screens and of the sections of the settings screen.
namespace navigation {

// The top-level screens; the first five are the sidebar's navigation items, in this order.
enum class AppScreen : uint8_t {
    Library = 0,
    Annotations = 1,
    Paraphrases = 2,
    EvidenceTable = 3,
    Dissemination = 4,
    FolderSettings = 5,
    AppSettings = 6,
};

inline constexpr std::array<AppScreen, 7> all_screens = {
    AppScreen::Library,       AppScreen::Annotations,   AppScreen::Paraphrases,
    AppScreen::EvidenceTable, AppScreen::Dissemination, AppScreen::FolderSettings,
    AppScreen::AppSettings};

// The sections of the application settings screen; it starts on Storage.
enum class SettingsSection : uint8_t {
    Storage = 0,
    User = 1,
    Permissions = 2,
    Telemetry = 3,
    Resources = 4,
    Tags = 5,
    CitationStyles = 6,
    Zotero = 7,
    Extensions = 8,
    Migration = 9,
};

inline constexpr std::array<SettingsSection, 10> all_sections = {
    SettingsSection::Storage,        SettingsSection::User,      SettingsSection::Permissions,
    SettingsSection::Telemetry,      SettingsSection::Resources, SettingsSection::Tags,
    SettingsSection::CitationStyles, SettingsSection::Zotero,    SettingsSection::Extensions,
    SettingsSection::Migration};

// A title with the line under it, as the top bar shows them.
struct Heading {
    std::string_view title;
    std::string_view subtitle;

    bool operator==(const Heading&) const = default;
};

// The render key of a screen's view ("screen.library").
std::string_view render_key(AppScreen screen);

// The title and subtitle of a settings section ("Data" for Migration).
Heading section_heading(SettingsSection section);

} // namespace navigation
