/*
 * Writes and reads transcript lines, and installs the transcription runtime. clock, clock_span,
 * line_blob and render_transcript turn seconds and segments into lines, and line_parts and
 * parse_clock read them back through clock_token and the speaker-label checks. install obtains and
 * verifies the bundle and renames the old "hf" weights folder aside. It puts that folder back only
 * when its model.json revision equals the new revision.txt pin; otherwise fetch_weights downloads
 * the weights. error_output_tail and last_lines cut a program's error output down to the lines
 * shown in a failure.
 */
#include "state/extensions/transcribe.h"

#include "state/extensions/bundle.h"
#include "state/extensions/commands.h"
#include "state/extensions/diarize.h"
#include "state/extensions/extensions.h"
#include "state/extensions/queries.h"
#include "util/child_process.h"
#include "util/fs.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

namespace state::extensions::transcribe {
namespace fs = std::filesystem;
using util::child_process::Child;

namespace {

// "revision.txt" and "model.json" are a line or two; more than this is not a pin.
constexpr size_t max_small_file = 64 * 1024;

// Whole seconds of a time, as the clock shows it: negative and NaN are 0, the fraction is
// dropped, and a time past any recording is held at a bound so the conversion stays defined.
uint64_t whole_seconds(double seconds) {
    // The negated test also catches NaN, since every comparison with NaN is false.
    if (!(seconds > 0)) {
        return 0;
    }
    // 1e18 lies well below the uint64_t maximum of about 1.8e19, so the cast is always in range;
    // 75.9 becomes 75.
    return static_cast<uint64_t>(std::min(seconds, 1e18));
}

bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// A clock token at `at`: M:SS, MM:SS, H:MM:SS or HH:MM:SS. Its value and the index after it.
std::optional<std::pair<uint64_t, size_t>> clock_token(std::string_view line, size_t at) {
    // A run that reaches past the line's end fails rather than reading out of bounds.
    auto digits = [&](size_t from, size_t count) {
        if (from + count > line.size()) {
            return false;
        }
        for (size_t i = from; i < from + count; ++i) {
            if (!ascii_digit(line[i])) {
                return false;
            }
        }
        return true;
    };
    auto number = [&](size_t from, size_t count) {
        uint64_t value = 0;
        for (size_t i = from; i < from + count; ++i) {
            value = value * 10 + static_cast<uint64_t>(line[i] - '0');
        }
        return value;
    };
    // The first group takes one or two digits. "123:45" stops after two, finds '3' where a colon
    // must be, and is no token.
    size_t lead = 0;
    while (lead < 2 && at + lead < line.size() && ascii_digit(line[at + lead])) {
        ++lead;
    }
    if (lead == 0 || at + lead >= line.size() || line[at + lead] != ':' ||
        !digits(at + lead + 1, 2)) {
        return std::nullopt;
    }
    // For "1:02:03" this gives 1 × 60 + 2 = 62, and the third group below makes it 62 × 60 + 3 =
    // 3723.
    uint64_t value = number(at, lead) * 60 + number(at + lead + 1, 2);
    size_t end = at + lead + 3;
    // A third group needs exactly two digits after the colon; otherwise the token ends after the
    // second group, with `end` at that colon.
    if (end < line.size() && line[end] == ':' && digits(end + 1, 2)) {
        value = value * 60 + number(end + 1, 2);
        end += 3;
    }
    return std::pair{value, end};
}

bool speaker_number_label(std::string_view label) {
    constexpr std::string_view prefix = "Speaker ";
    if (label.size() <= prefix.size() || label.substr(0, prefix.size()) != prefix) {
        return false;
    }
    return std::all_of(label.begin() + static_cast<std::ptrdiff_t>(prefix.size()), label.end(),
                       ascii_digit);
}

bool has_white_space(std::string_view text) {
    const std::u32string chars = util::text::decode_utf8(text);
    return std::any_of(chars.begin(), chars.end(), util::text::is_white_space);
}

fs::path folder() {
    return extension_dir(transcribe_id);
}

// Where the weights wait during a reinstall: beside the extension folder, on the same file
// system, so that setting them aside and putting them back are renames, never copies.
constexpr std::string_view aside_prefix = "tavrel-transcribe-weights-";

fs::path weights_aside(const fs::path& extension_folder) {
    return extension_folder.parent_path() /
           (std::string(aside_prefix) + std::to_string(::getpid()));
}

// Folders an earlier reinstall set aside and never put back (a crash in between).
void remove_leftover_weights(const fs::path& extension_folder) {
    std::error_code ec;
    std::vector<fs::path> leftovers;
    // Every entry with the prefix is collected, whatever id follows, and removed only after the
    // scan; an unreadable parent ends the scan quietly.
    for (fs::directory_iterator it(extension_folder.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().string().rfind(aside_prefix, 0) == 0) {
            leftovers.push_back(it->path());
        }
    }
    for (const fs::path& leftover : leftovers) {
        std::error_code ignored;
        fs::remove_all(leftover, ignored);
    }
}

// Puts set-aside weights back as the folder's "hf", replacing whatever the bundle put there.
bool restore_weights(const fs::path& aside, const fs::path& extension_folder) {
    std::error_code ec;
    // Creating the folder first gives the rename a parent even when the folder is missing; only
    // the rename's error decides the result.
    fs::create_directories(extension_folder, ec);
    const fs::path hf = extension_folder / "hf";
    // The bundle's "hf" must go first, because a rename onto a non-empty directory fails.
    fs::remove_all(hf, ec);
    ec.clear();
    fs::rename(aside, hf, ec);
    return !ec;
}

// Removes the "._" companion files that archive tools of another system add, anywhere in the
// folder. Links are removed when so named but never followed, so nothing outside is touched.
void remove_companion_files(const fs::path& root) {
    std::vector<fs::path> stack{root};
    while (!stack.empty()) {
        const fs::path dir = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path path = it->path();
            std::error_code ignored;
            // An entry named "._…" is removed whatever it is. Anything else is entered only when
            // symlink_status shows a real directory, so links are never followed.
            if (path.filename().string().rfind("._", 0) == 0) {
                fs::remove_all(path, ignored);
            } else if (it->symlink_status(ignored).type() == fs::file_type::directory) {
                stack.push_back(path);
            }
        }
    }
}

// Runs the bundle's fetch script for the pin; fails with the sentence to show.
util::Result<void> fetch_weights(const fs::path& dir, const std::string& revision) {
    // Error output goes to a pipe read below. Standard input and output go to /dev/null, or
    // nullopt is passed for them when it cannot be opened.
    int error_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
        return util::fail("The model download could not start (" +
                          std::generic_category().message(errno) + ").");
    }
    util::fs::File error_read(error_pipe[0]);
    util::fs::File error_write(error_pipe[1]);
    util::fs::File null(::open("/dev/null", O_RDWR | O_CLOEXEC));

    util::child_process::Command command{(dir / "python" / "bin" / "python3").string(),
                                         {(dir / "fetch_weights.py").string(), revision}};
    command.environment = {{"HF_HOME", (dir / "hf").string()}, {"HF_HUB_DISABLE_XET", "1"}};
    const std::optional<int> quiet = null.valid() ? std::optional<int>(null.get()) : std::nullopt;
    auto spawned = Child::spawn(command, {quiet, quiet, error_write.get()});
    // Our copy of the write end closes right after the spawn; while it stayed open, the read below
    // would never meet end of file.
    error_write = util::fs::File();
    if (!spawned) {
        return util::fail("The model download could not start (" + spawned.error() + ").");
    }
    Child child = std::move(spawned).value();

    // The pipe is drained to its end before waiting, so a child writing much error output cannot
    // stall on a full pipe while we wait for it.
    const std::string errors = error_output_tail(error_read.get(), kept_error_chars);
    if (child.wait() != 0) {
        std::string details = last_lines(errors, 6);
        if (util::text::trim(details).empty()) {
            details = "The worker gave no details.";
        }
        return util::fail("The model download failed.\n\n" + details);
    }
    return {};
}

} // namespace

// ---- The transcript text ----------------------------------------------------------------

std::string clock(double seconds) {
    // E.g. 3725.4 gives s = 3725, which is hours 1, minutes 2 and rest 5, so "1:02:05"; 125 gives
    // "02:05".
    const uint64_t s = whole_seconds(seconds);
    const uint64_t hours = s / 3600;
    const uint64_t minutes = (s % 3600) / 60;
    const uint64_t rest = s % 60;
    auto two = [](uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    if (s < 3600) {
        return two(minutes) + ":" + two(rest);
    }
    return std::to_string(hours) + ":" + two(minutes) + ":" + two(rest);
}

std::string clock_span(double start, double end) {
    // Equal or reversed times show the start alone: clock_span(5, 5) is "00:05".
    if (end > start) {
        return clock(start) + "-" + clock(end);
    }
    return clock(start);
}

std::string line_blob(std::optional<double> start, std::optional<double> end,
                      const std::optional<std::string>& speaker, std::string_view text) {
    std::string line;
    if (start) {
        line = end ? clock_span(*start, *end) : clock(*start);
        line += "  ";
    }
    if (speaker) {
        line += *speaker;
        line += ": ";
    }
    line += util::text::trim(text);
    return line;
}

std::string render_transcript(const JobTranscript& transcript) {
    if (!transcript.timed) {
        // An untimed transcript is its first segment's text alone, and one with no segments
        // renders as empty text.
        return transcript.segments.empty() ? std::string() : transcript.segments.front().text;
    }
    std::string out;
    for (const TimedSegment& segment : transcript.segments) {
        if (segment.text.empty()) {
            continue;
        }
        if (!out.empty()) {
            out += '\n';
        }
        out += clock_span(segment.start, segment.end);
        out += "  ";
        out += segment.text;
    }
    return out;
}

LineParts line_parts(std::string_view line) {
    LineParts parts;
    std::string_view rest = line;
    // The time counts only when it is well formed and followed by exactly two spaces; otherwise
    // the whole line, clock text included, goes on to the speaker check.
    if (const auto first = clock_token(line, 0)) {
        std::optional<uint64_t> end;
        size_t at = first->second;
        bool valid = true;
        // A "-" after the first time demands a second one: "0:05-x  Hi" has no time span and keeps
        // its clock text.
        if (at < line.size() && line[at] == '-') {
            if (const auto second = clock_token(line, at + 1)) {
                end = second->first;
                at = second->second;
            } else {
                valid = false;
            }
        }
        if (valid && line.substr(at, 2) == "  ") {
            parts.start = first->first;
            parts.end = end;
            rest = line.substr(at + 2);
        }
    }

    // The first ": " splits off the label: "Speaker 2: Thanks." gives speaker "Speaker 2" and text
    // "Thanks.".
    const size_t colon = rest.find(": ");
    if (colon != std::string_view::npos) {
        const std::string label = util::text::trim(rest.substr(0, colon));
        // The label must be "Speaker N" or one word of at most 32 characters; "Note to self: milk"
        // has white space in its label and stays all text.
        const bool accepted =
            !label.empty() && (speaker_number_label(label) ||
                               (!has_white_space(label) && util::text::char_count(label) <= 32));
        if (accepted) {
            parts.speaker = label;
            parts.text = std::string(rest.substr(colon + 2));
            return parts;
        }
    }
    parts.text = std::string(rest);
    return parts;
}

std::optional<uint64_t> parse_clock(std::string_view text) {
    const std::string trimmed = util::text::trim(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    // Splitting on every colon keeps empty groups, so ":30", "1::2" and "1:" fail the empty check
    // below.
    std::vector<std::string_view> groups;
    std::string_view rest = trimmed;
    for (;;) {
        const size_t colon = rest.find(':');
        groups.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    if (groups.size() > 3) {
        return std::nullopt;
    }
    // The groups fold in base 60: "1:30" is 90, "01:02:03" is 3723, and a bare "90" is 90.
    uint64_t total = 0;
    for (const std::string_view group : groups) {
        if (group.empty() || !std::all_of(group.begin(), group.end(), ascii_digit)) {
            return std::nullopt;
        }
        uint64_t value = 0;
        for (const char c : group) {
            if (__builtin_mul_overflow(value, uint64_t{10}, &value) ||
                __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value)) {
                return std::nullopt;
            }
        }
        // A total past what seconds can hold is no time either.
        if (__builtin_mul_overflow(total, uint64_t{60}, &total) ||
            __builtin_add_overflow(total, value, &total)) {
            return std::nullopt;
        }
    }
    return total;
}

// ---- The runtime ------------------------------------------------------------------------

std::string bundle_file_name() {
    return "transcribe-" + std::string(bundle::platform_tag()) + ".tar.gz";
}

util::Result<std::string> pinned_revision(const fs::path& dir) {
    // A file that cannot be read counts as a missing pin, and one holding only white space as an
    // empty pin.
    const auto read = util::fs::read_file(dir / "revision.txt", max_small_file);
    if (!read) {
        return util::fail(
            std::string("The bundle's revision pin is missing; the bundle is broken."));
    }
    std::string pin = util::text::trim(*read);
    if (pin.empty()) {
        return util::fail(std::string("The bundle's revision pin is empty; the bundle is broken."));
    }
    return pin;
}

std::optional<std::string> weights_marker(const fs::path& dir) {
    const auto read = util::fs::read_file(dir / "model.json", max_small_file);
    if (!read) {
        return std::nullopt;
    }
    // Parsing without exceptions turns malformed JSON into a discarded value, which is no object
    // and so gives no marker.
    const nlohmann::json json = nlohmann::json::parse(*read, nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto it = json.find("revision");
    if (it == json.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

bool diarize_available() {
    std::error_code ec;
    return fs::is_regular_file(diarize::model_path(), ec);
}

std::string error_output_tail(int fd, size_t keep_chars) {
    // Bytes held while reading: room for `keep_chars` characters of any width, so a chatty
    // program cannot fill the memory.
    const size_t keep_bytes = std::max<size_t>(4 * keep_chars, 4096);
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
        // Trimming only past twice keep_bytes bounds the copying: with keep_chars 20000,
        // keep_bytes is 80000, and the buffer is cut back to 80000 whenever it passes 160000.
        if (bytes.size() > 2 * keep_bytes) {
            bytes.erase(0, bytes.size() - keep_bytes);
        }
    }
    const std::u32string chars = util::text::decode_utf8(bytes);
    const size_t from = chars.size() > keep_chars ? chars.size() - keep_chars : 0;
    return util::text::encode_utf8(std::u32string_view(chars).substr(from));
}

std::string last_lines(std::string_view text, size_t count) {
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    if (text.empty() || count == 0) {
        return {};
    }
    size_t start = text.size();
    // Walking backwards, each line feed found counts one line, and the result starts after the
    // count-th. "a\nb\nc" with count 2 finds the feeds at 3 and 1 and gives "b\nc"; with fewer
    // lines than asked, the whole text comes back.
    for (size_t found = 0; found < count;) {
        const size_t newline = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
        if (newline == std::string_view::npos) {
            start = 0;
            break;
        }
        start = ++found == count ? newline + 1 : newline;
    }
    return std::string(text.substr(start));
}

util::Result<void> install() {
    auto obtained = bundle::obtain(transcribe_id, bundle_file_name(), "Transcribe");
    if (!obtained) {
        return util::fail(obtained.error());
    }
    std::error_code ec;

    const fs::path dir = folder();
    const fs::path aside = weights_aside(dir);
    // Clearing every leftover also clears a folder under this process's own aside name, which
    // would block the rename below if it held files.
    remove_leftover_weights(dir);
    const std::optional<std::string> previous_pin = weights_marker(dir);
    bool set_aside = false;
    if (fs::symlink_status(dir / "hf", ec).type() == fs::file_type::directory) {
        fs::rename(dir / "hf", aside, ec);
        set_aside = !ec;
    }
    // set_aside is cleared first, so the weights go back at most once whichever path calls this;
    // it returns false when nothing was set aside.
    auto put_weights_back = [&] {
        if (set_aside) {
            set_aside = false;
            return restore_weights(aside, dir);
        }
        return false;
    };

    const auto verified =
        bundle::install_verified(transcribe_id, obtained->bundle, obtained->checksum, dir,
                                 fs::path("python") / "bin" / "python3");
    if (obtained->download_folder) {
        fs::remove_all(*obtained->download_folder, ec);
    }
    if (!verified) {
        put_weights_back();
        return verified;
    }
    const auto pin = pinned_revision(dir);
    if (!pin) {
        put_weights_back();
        return util::fail(pin.error());
    }

    // The weights are kept only when they were set aside and their recorded revision equals the
    // new pin. A missing marker never equals it, and the restore runs last, after both tests.
    const bool kept = set_aside && previous_pin == *pin && put_weights_back();
    if (!kept) {
        // Weights of another pin, or ones that could not be put back: fetched anew.
        set_aside = false;
        // Set-aside weights of another pin, or weights whose restore failed, are deleted so they
        // do not linger beside the extension.
        fs::remove_all(aside, ec);
        set_progress(transcribe_id, "Downloading the model…");
        if (auto fetched = fetch_weights(dir, *pin); !fetched) {
            return fetched;
        }
    }

    nlohmann::ordered_json marker;
    marker["revision"] = *pin;
    // The marker is written only after the weights are in place, and run_job accepts the install
    // only when it equals the pin; a truthy result from write_atomic counts as failure.
    if (util::fs::write_atomic(
            dir / "model.json",
            marker.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) {
        return util::fail(std::string("The model's install marker could not be written."));
    }
    remove_companion_files(dir);

    // The record is read afresh and only its installed flag is changed, so its settings stay.
    ExtensionRecord record = queries::record(transcribe_id);
    record.installed = true;
    commands::save_record(transcribe_id, record);
    set_runtime_status(transcribe_id, RuntimeStatus::idle());
    return {};
}

} // namespace state::extensions::transcribe
