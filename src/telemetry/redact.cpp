/*
 * Masks identifying text before telemetry sends it, and derives event fingerprints and the OS
 * version. redact decodes to code points and masks in a fixed order: home folder first, so a name
 * inside the home path goes with it as "~", then the name, links, e-mails, and finally the length
 * cap. Links come before e-mails, so an address inside a link is swallowed by "<url>". os_version
 * reads os-release on Linux or asks QSysInfo elsewhere, and caches the answer.
 */
#include "telemetry/redact.h"

#include "telemetry/event.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include <QCryptographicHash>
#include <QSysInfo>

namespace telemetry::redact {
namespace {

using util::text::is_alphanumeric;
using util::text::is_white_space;

std::u32string replace_all(const std::u32string& text, const std::u32string& what,
                           std::u32string_view with) {
    std::u32string out;
    size_t from = 0;
    // Resumes after each match, so matches never overlap. `what` must not be empty, since an empty
    // match would not advance `from`; both callers check this.
    for (size_t at; (at = text.find(what, from)) != std::u32string::npos; from = at + what.size()) {
        out.append(text, from, at - from).append(with);
    }
    out.append(text, from);
    return out;
}

std::u32string mask_home(const std::u32string& text) {
    const auto home = util::paths::home_dir();
    if (!home) {
        return text;
    }
    const std::u32string folder = util::text::decode_utf8(home->string());
    if (folder.empty()) {
        return text;
    }
    return replace_all(text, folder, U"~");
}

std::u32string mask_name(const std::u32string& text, const std::u32string& name) {
    std::u32string out;
    size_t from = 0;
    for (size_t at; (at = text.find(name, from)) != std::u32string::npos; from = at + name.size()) {
        out.append(text, from, at - from);
        const size_t end = at + name.size();
        // Whole-word test: "ann" inside "Joanna" stays, while "ann" in "by ann." becomes "<name>",
        // since neither neighbour is a letter or digit.
        const bool touches_before = at > 0 && is_alphanumeric(text[at - 1]);
        const bool touches_after = end < text.size() && is_alphanumeric(text[end]);
        if (touches_before || touches_after) {
            out.append(name);
        } else {
            out.append(U"<name>");
        }
    }
    out.append(text, from);
    return out;
}

bool ends_link(char32_t c) {
    switch (c) {
    case U'"':
    case U'\'':
    case U')':
    case U'<':
    case U'>':
    case U']':
    case U'}':
        return true;
    default:
        return is_white_space(c);
    }
}

std::u32string mask_links(const std::u32string& text) {
    std::u32string out;
    size_t from = 0;
    for (;;) {
        const size_t http = text.find(U"http://", from);
        const size_t https = text.find(U"https://", from);
        // npos is the largest size_t, so min picks whichever scheme is found first, and gives npos
        // only when neither is found.
        const size_t at = std::min(http, https);
        if (at == std::u32string::npos) {
            break;
        }
        out.append(text, from, at - from).append(U"<url>");
        size_t end = at;
        while (end < text.size() && !ends_link(text[end])) {
            ++end;
        }
        from = end;
    }
    out.append(text, from);
    return out;
}

bool email_like(std::u32string_view word) {
    const size_t at = word.rfind(U'@');
    if (at == std::u32string_view::npos || at == 0) {
        return false;
    }
    return word.find(U'.', at + 1) != std::u32string_view::npos;
}

std::u32string mask_emails(const std::u32string& text) {
    std::u32string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        // Pieces are runs of non-white-space; each keeps the one white-space character after it,
        // and runs of spaces give empty pieces, so spacing is kept exactly.
        while (end < text.size() && !is_white_space(text[end])) {
            ++end;
        }
        const std::u32string_view word(text.data() + start, end - start);
        if (email_like(word)) {
            out.append(U"<email>");
        } else {
            out.append(word);
        }
        if (end < text.size()) {
            out.push_back(text[end]); // the white space that ends the piece stays
            ++end;
        }
        start = end;
    }
    return out;
}

std::string compute_os_version() {
#if defined(__linux__)
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        auto content = util::fs::read_file(path, 64 * 1024);
        if (!content) {
            continue;
        }
        const std::string version = util::text::trim(version_from_os_release(*content));
        if (!version.empty()) {
            return version;
        }
        // A readable file without a VERSION_ID ends the search instead of trying the second file.
        break;
    }
#else
    const std::string version = util::text::trim(QSysInfo::productVersion().toStdString());
    // "unknown" is treated as no answer, the same as an empty string.
    if (!version.empty() && version != "unknown") {
        return version;
    }
#endif
    return std::string(event::os_name());
}

} // namespace

std::string redact(std::string_view text, std::optional<std::string_view> name, size_t limit) {
    std::u32string chars = mask_home(util::text::decode_utf8(text));
    if (name) {
        const std::u32string term = util::text::decode_utf8(util::text::trim(*name));
        if (!term.empty()) {
            chars = mask_name(chars, term);
        }
    }
    chars = mask_emails(mask_links(chars));
    if (chars.size() > limit) {
        // Leaves room for the ellipsis: a limit of 512 keeps 511 characters plus "…"; a limit of 0
        // still yields "…".
        chars.resize(limit > 0 ? limit - 1 : 0);
        chars.push_back(U'…');
    }
    return util::text::encode_utf8(chars);
}

std::string fingerprint(std::string_view kind, std::string_view code, std::string_view location,
                        std::optional<std::string_view> message) {
    std::string joined;
    // The separators keep field boundaries apart; an absent message and an empty one hash alike.
    joined.append(kind).append("|").append(code).append("|").append(location).append("|");
    if (message) {
        joined.append(*message);
    }
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(joined.data(), static_cast<qsizetype>(joined.size())),
        QCryptographicHash::Sha256);
    return digest.first(8).toHex().toStdString();
}

const std::string& os_version() {
    // Initialised once on the first call, and C++ makes that thread-safe; later calls return the
    // same string.
    static const std::string version = compute_os_version();
    return version;
}

std::string version_from_os_release(std::string_view text) {
    size_t pos = 0;
    // The <= lets a last line without a newline be read; after it, pos passes text.size() and the
    // loop ends.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        constexpr std::string_view key = "VERSION_ID=";
        // Only lines that begin exactly with the key match, so an indented or commented-out line
        // is skipped.
        if (line.substr(0, key.size()) != key) {
            continue;
        }
        std::string_view value = line.substr(key.size());
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) {
            value.remove_suffix(1);
        }
        // Strips one matching pair of quotes: VERSION_ID="22.04" gives 22.04.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        std::string out;
        for (size_t i = 0; i < value.size(); ++i) {
            // A backslash is dropped and the character after it kept, so 1\.0 gives 1.0; a lone
            // trailing backslash is kept.
            if (value[i] == '\\' && i + 1 < value.size()) {
                ++i;
            }
            out.push_back(value[i]);
        }
        return out;
    }
    return {};
}

} // namespace telemetry::redact
