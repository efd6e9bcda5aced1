// The settings file's side of SettingsStore (config_file.cpp): what the store's file work and its
// edits share. Internal to app/settings/.
#pragma once

#include <filesystem>
#include <string_view>

namespace veltano {

// `p` with `suffix` appended to its file name: "config.json" and ".last-good" give
// "config.json.last-good".
std::filesystem::path with_suffix(const std::filesystem::path& p, std::string_view suffix);

}  // namespace veltano
