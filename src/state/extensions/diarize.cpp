/*
 * Installs the speaker model and picks the speaker pipeline. Two pieces of shared state sit behind
 * one mutex: the model source and an optional pipeline loader. install reads the source once and
 * keeps a file already on disk whose SHA-256 matches. Otherwise it downloads to the .part name,
 * hashes that file and renames it into place, deleting the partial file on each failure path. Only
 * once a model is in place does it mark the stored record installed and set the status to Idle.
 * load_pipeline uses a loader set through set_pipeline_loader and otherwise falls back to the
 * build's own.
 */
#include "state/extensions/diarize.h"

#include "state/extensions/bundle.h"
#include "state/extensions/commands.h"
#include "state/extensions/extensions.h"
#include "state/extensions/queries.h"
#include "util/config.h"

#include <mutex>

namespace state::extensions::diarize {
namespace fs = std::filesystem;

namespace {

// Guards both g_source and g_loader; readers copy the value out under the lock, so no loader or
// download runs while it is held.
std::mutex g_mutex;
// Starts from the build's configured hub, repository, revision and digest; set_model_source
// replaces all four at once.
ModelSource g_source{std::string(util::config::model_hub_url),
                     std::string(util::config::speaker_model_repository),
                     std::string(util::config::speaker_model_revision),
                     std::string(util::config::speaker_model_sha256)};
PipelineLoader g_loader;

// A source is usable only with every part present and a digest exactly 64 characters long; the
// digest's characters are not checked here, so a bad one shows up later as a checksum failure.
bool complete(const ModelSource& source) {
    return !source.hub.empty() && !source.repository.empty() && !source.revision.empty() &&
           source.sha256.size() == 64;
}

// Errors are dropped because the partial file may not exist, for example after a download that
// failed before writing, and cleanup must not replace the failure being returned.
void remove_partial() {
    std::error_code ignored;
    fs::remove(partial_path(), ignored);
}

// The pipeline this build carries. Speaker identification needs ONNX Runtime, which the build
// looks for; without it the extension still installs its model, and a job that asks for
// speakers keeps its plain transcript.
util::Result<std::unique_ptr<Pipeline>> built_in_pipeline(const fs::path&) {
    return util::fail(std::string("this build has no speaker pipeline; it needs ONNX Runtime"));
}

} // namespace

fs::path model_path() {
    return extension_dir(diarize_id) / std::string(model_file_name);
}

// replace_extension swaps only the last extension, so wespeaker_resnet34_lm.onnx becomes
// wespeaker_resnet34_lm.onnx.part in the same folder, and the final rename in install stays within
// one directory.
fs::path partial_path() {
    fs::path path = model_path();
    path.replace_extension("onnx.part");
    return path;
}

ModelSource model_source() {
    std::lock_guard lock(g_mutex);
    return g_source;
}

void set_model_source(ModelSource source) {
    std::lock_guard lock(g_mutex);
    g_source = std::move(source);
}

// Trailing slashes are stripped so the join adds exactly one; hub "h//", repository "r" and
// revision "v" give "h/r/resolve/v/wespeaker_resnet34_lm.onnx".
std::string model_url(const ModelSource& source) {
    std::string hub = source.hub;
    while (!hub.empty() && hub.back() == '/') {
        hub.pop_back();
    }
    return hub + "/" + source.repository + "/resolve/" + source.revision + "/" +
           std::string(model_file_name);
}

util::Result<void> install() {
    set_progress(diarize_id, "Downloading the speaker model…");
    // Copied once, so a concurrent set_model_source cannot change the digest between the in-place
    // check and the download check.
    const ModelSource source = model_source();
    const fs::path model = model_path();
    std::error_code ec;

    // A good copy in place needs no network; one that cannot be read counts as not matching.
    bool in_place = false;
    // An error from is_regular_file leaves in_place false, and the model is fetched again.
    if (fs::is_regular_file(model, ec)) {
        const auto digest = bundle::file_sha256(model);
        in_place = digest && *digest == source.sha256;
    }
    if (!in_place) {
        // Checked only when a download is needed, so a matching file already in place installs
        // without consulting the other source parts.
        if (!complete(source)) {
            return util::fail(std::string("This build names no source for the speaker model."));
        }
        fs::create_directories(model.parent_path(), ec);
        // The return value of create_directories is not used because it is false when the folder
        // already exists; ec and the directory check decide instead.
        if (ec || !fs::is_directory(model.parent_path(), ec)) {
            return util::fail(std::string("The extension folder could not be created."));
        }
        // The download goes to the partial name, never the model name, so the model path only
        // receives a file that has passed the hash comparison below.
        if (auto downloaded = bundle::download(model_url(source), partial_path()); !downloaded) {
            remove_partial();
            return util::fail("The speaker model could not be downloaded (" + downloaded.error() +
                              "). Check your connection and try again.");
        }
        set_progress(diarize_id, "Verifying…");
        const auto digest = bundle::file_sha256(partial_path());
        if (!digest) {
            remove_partial();
            return util::fail(std::string("The speaker model could not be read."));
        }
        if (*digest != source.sha256) {
            remove_partial();
            return util::fail(std::string("The speaker model failed its checksum verification."));
        }
        // Renaming over the model path replaces whatever is there, such as a file that failed the
        // digest check above.
        fs::rename(partial_path(), model, ec);
        if (ec) {
            remove_partial();
            return util::fail(std::string("The speaker model could not be installed."));
        }
    }

    // Read, changed and saved back, so the record's settings survive and only installed changes.
    ExtensionRecord record = queries::record(diarize_id);
    record.installed = true;
    commands::save_record(diarize_id, record);
    set_runtime_status(diarize_id, RuntimeStatus::idle());
    return {};
}

void uninstall() {
    remove_files(diarize_id);
}

// Returns false, in line with built_in_pipeline, which fails for every path in this build.
bool pipeline_built() {
    return false;
}

// The loader is copied under the lock and called after it is released, so a slow load never blocks
// set_pipeline_loader or model_source, which share g_mutex.
util::Result<std::unique_ptr<Pipeline>> load_pipeline(const fs::path& model) {
    PipelineLoader loader;
    {
        std::lock_guard lock(g_mutex);
        loader = g_loader;
    }
    // An empty std::function tests false, so after set_pipeline_loader with an empty loader this
    // falls back to the built-in path.
    return loader ? loader(model) : built_in_pipeline(model);
}

void set_pipeline_loader(PipelineLoader loader) {
    std::lock_guard lock(g_mutex);
    g_loader = std::move(loader);
}

} // namespace state::extensions::diarize
