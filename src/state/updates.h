#pragma once

#include "util/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QObject;

// Whether a newer release exists: the release manifest is fetched in the background, its
// version compared with the running one, and the outcome kept in one application-wide status
// that the Updates dialog and the sidebar show. Nothing is downloaded or installed.
namespace state::updates {

// The release manifest: a JSON object with the string members "version" and "url" (both
// required) and "notes" and "date" (optional, empty when absent).
struct LatestRelease {
    std::string version;
    std::string url;
    std::string notes;
    std::string date;

    bool operator==(const LatestRelease&) const = default;
};

struct UpdateStatus {
    enum class Kind : uint8_t {
        // At start, and after any failed check.
        Unreachable,
        Checking,
        UpToDate,
        // `release` holds the newer release.
        Available,
    };

    Kind kind = Kind::Unreachable;
    std::optional<LatestRelease> release;

    static UpdateStatus available(LatestRelease release) {
        return UpdateStatus{Kind::Available, std::move(release)};
    }
    bool operator==(const UpdateStatus&) const = default;
};

// What a fetch gave: the release, or the error text that was reported.
using Fetched = util::Result<LatestRelease>;

// The HTTP agent's one overall bound per request, and the longest manifest read.
inline constexpr int request_timeout_ms = 5000;
inline constexpr size_t max_manifest_bytes = 10'485'760;

// TAVREL_UPDATE_URL exactly as set (even empty), else the manifest at the release storage.
std::string manifest_url();

// An absolute http or https address with a host: the only kind the Download button opens.
bool is_web_address(std::string_view url);

// The manifest text as a release, or the reason it is none (a missing or repeated member, a
// member that is no string, a "url" that is no web address, or the JSON reader's own
// description with line and column).
Fetched parse_release(std::string_view text);

// The blocking fetch, for a background thread: GET of manifest_url() (5 s overall, at most
// 10,485,760 bytes), read as UTF-8, parsed. Each failure is reported to telemetry under
// "update.check" and comes back as its text ("manifest unreachable: …", "manifest
// unreadable: …", "manifest malformed: …").
Fetched fetch_latest();

// The status a finished fetch leads to: Available for a release whose version parses and is
// newer than the running one, UpToDate for any other release, Unreachable for a failure.
UpdateStatus status_after(const Fetched& fetched);

// The functions below run on the UI thread only.

// Starts a check unless one is running; returns at once. The first call creates the status.
// A check that has no answer `request_timeout_ms` after it started (on the program's clock)
// ends as Unreachable with one report, whatever the fetch does afterwards.
void check();
// Cancels the fetch of a check under way, so that quitting need not wait for the release
// server; the check ends as Unreachable, without a report.
void stop();
// The current status; Unreachable before the first check.
UpdateStatus status();
// Replaces the status; does nothing before the first check.
void set_status(UpdateStatus status);
// Tells every observer that the status may have changed.
void repaint();
// Calls `on_change` after every repaint for as long as `context` lives.
void observe(QObject* context, std::function<void()> on_change);

} // namespace state::updates
