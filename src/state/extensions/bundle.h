#pragma once

#include "util/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace util::http {
class Agent;
}

// Installing an extension from a checksummed bundle: a gzip-compressed tar file fetched from the
// maker's download storage with its ".sha256" file, verified, then unpacked into the extension
// folder. Every function blocks; callers run them on a background task, one installation of an
// extension at a time.
namespace state::extensions::bundle {

// The platform part of bundle names: "linux-x86_64", "linux-arm64", "macos-arm64".
std::string_view platform_tag();

// The maker's download storage (the build's release storage until tests point it elsewhere).
std::string storage_url();
void set_storage_url(std::string url);
// Where an extension's bundles lie: the storage and "/public/tavrel-research/desktop/" + id.
std::string download_base(std::string_view id);

// A development checkout whose "extensions/<id>/dist" may hold a bundle to install instead of
// downloading one (the build's setting; none turns the shortcut off).
std::optional<std::filesystem::path> dev_checkout();
void set_dev_checkout(std::optional<std::filesystem::path> folder);
// The development copy of an extension's bundle, when the checkout holds it as a file.
std::optional<std::filesystem::path> dev_bundle(std::string_view id, std::string_view file_name);

// Shared by every bundle and model download: 15 s to connect, 900 s for the whole answer.
const util::http::Agent& download_agent();

// Bytes received so far and the announced length (0 when unknown).
using Progress = std::function<void(uint64_t received, uint64_t total)>;

// Fetches `url` into `destination` (created or truncated), streaming the body to disk. Fails
// with a lower-case cause for the caller's sentence ("the server answered 404"). A partly
// written file stays; callers remove it.
util::Result<void> download(const std::string& url, const std::filesystem::path& destination,
                            const Progress& progress = {});

// The SHA-256 of a file as 64 lower-case hexadecimal digits, or the error reading it.
util::Result<std::string, std::error_code> file_sha256(const std::filesystem::path& path);

struct DownloadedBundle {
    std::filesystem::path bundle;
    std::filesystem::path checksum;
};

// Downloads `file_name` and its ".sha256" from `base_url` into a fresh private temporary folder
// ("tavrel-" + id + "-" + process id and a random part, mode 0700). The caller owns that folder
// (the bundle's parent) and removes it. On failure the folder is already gone and the error is
// the sentence to show; `label` names the extension in it.
util::Result<DownloadedBundle> install_from_download(std::string_view id, std::string_view base_url,
                                                     std::string_view file_name,
                                                     std::string_view label,
                                                     const Progress& progress = {});

// A bundle ready to be installed, and the temporary folder it came in (the caller removes it
// afterwards); none for a development copy, which stays where it is.
struct ObtainedBundle {
    std::filesystem::path bundle;
    std::filesystem::path checksum;
    std::optional<std::filesystem::path> download_folder;
};

// The development copy of `file_name` when the checkout holds one (refused without its
// ".sha256" beside it), else the bundle downloaded with install_from_download. Fails with the
// sentence to show.
util::Result<ObtainedBundle> obtain(std::string_view id, std::string_view file_name,
                                    std::string_view label);

// Checks the bundle against its checksum file, then replaces `destination` with the bundle's
// contents: files, folders and links, with their permission bits (never set-id bits). The file
// is opened once, so what was hashed is what is unpacked. Nothing is written outside
// `destination`: entries with absolute paths or "..", entries through a link, links leading
// out and hard links to anything but a file already unpacked are passed over. Fails, with the
// sentence to show, also when `expected_entry` (relative) is not a file afterwards.
util::Result<void> install_verified(std::string_view id, const std::filesystem::path& bundle,
                                    const std::filesystem::path& checksum_file,
                                    const std::filesystem::path& destination,
                                    const std::filesystem::path& expected_entry);

} // namespace state::extensions::bundle
