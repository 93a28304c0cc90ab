#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace state::settings::commands {

// Creates the folder and makes it the resources folder for files stored from now on; files
// stored earlier stay where they are.
void set_resources_root(const std::filesystem::path& folder);

// Removes files that no resource uses from the resources folder, given by plain file name.
// Names that are not one plain file name, files the library still references and anything
// outside the folder are left alone; when the stored paths cannot be read, nothing is removed.
void delete_orphan_files(const std::vector<std::string>& names);

} // namespace state::settings::commands
