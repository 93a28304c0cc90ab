#pragma once

#include "util/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The diarization extension: one speaker-embedding model file fetched from a public model hub
// and checked against the digest the build names, and the speaker pipeline that the
// transcription job runs over a recording to learn who speaks when. The pipeline sits behind
// one interface: the build's own (over ONNX Runtime, where the build found it) or a stand-in.
namespace state::extensions::diarize {

inline constexpr std::string_view model_file_name = "wespeaker_resnet34_lm.onnx";

// The model file inside the extension folder, and the name it is downloaded under.
std::filesystem::path model_path();
std::filesystem::path partial_path();

// Where the model comes from: hub + "/" + repository + "/resolve/" + revision + "/" + file.
// The revision is a commit id, so the file cannot change under the digest.
struct ModelSource {
    std::string hub;
    std::string repository;
    std::string revision;
    // SHA-256 of the file, 64 lower-case hexadecimal digits.
    std::string sha256;
};
// The build's source until tests replace it.
ModelSource model_source();
void set_model_source(ModelSource source);
std::string model_url(const ModelSource& source);

// Downloads and verifies the model unless a good copy is in place, then marks the record
// installed and the status Idle. Fails with the sentence to show.
util::Result<void> install();
// Removes the model and the folder, keeping the record's settings; status Idle.
void uninstall();

// One stretch of speech: the pipeline's speaker index, when it starts and how long it lasts.
struct SpeakerTurn {
    int64_t speaker = 0;
    double onset = 0;
    double duration = 0;
};

// How the pipeline runs; a pipeline with other internals maps these to its own settings.
struct PipelineConfig {
    uint32_t sample_rate = 16'000;
    double clustering_threshold = 0.6;
    double vbx_fa = 0.07;
    double vbx_fb = 0.8;
    int max_iterations = 20;
    double min_active_ratio = 0.5;
    // Intermediate buffers past this size go to files in `spill_folder`.
    size_t memory_limit = size_t{64} << 20;
    std::filesystem::path spill_folder;
    // None: the pipeline finds how many speakers there are.
    std::optional<int> speakers;
};

class Pipeline {
public:
    virtual ~Pipeline() = default;
    // Who speaks when in 16 kHz mono samples, turns in the pipeline's order; fails with the
    // pipeline's own error text. `cancelled` may be asked now and then to give up early.
    virtual util::Result<std::vector<SpeakerTurn>> run(std::span<const float> samples,
                                                       const PipelineConfig& config,
                                                       const std::function<bool()>& cancelled) = 0;
};

// Loads the segmentation model, the embedding model from the given file and the PLDA
// transform; fails with the error text of the part that did not load.
using PipelineLoader =
    std::function<util::Result<std::unique_ptr<Pipeline>>(const std::filesystem::path& model)>;

// Whether this build carries a speaker pipeline of its own (it needs ONNX Runtime).
bool pipeline_built();
// The pipeline for the model file: the stand-in when one is set, else the build's own.
util::Result<std::unique_ptr<Pipeline>> load_pipeline(const std::filesystem::path& model);
// For tests: a stand-in pipeline; an empty loader restores the build's own.
void set_pipeline_loader(PipelineLoader loader);

} // namespace state::extensions::diarize
