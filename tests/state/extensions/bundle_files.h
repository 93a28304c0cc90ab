#pragma once

#include "http_server.h"
#include "library.h"
#include "manual_clock.h"
#include "state/extensions/bundle.h"
#include "state/extensions/grobid.h"
#include "util/result.h"

#include <QCryptographicHash>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace extension_tests {

// What a result comes to, as the tests compare it: none on success, else its error.
template <class T>
std::optional<std::string> error_of(const util::Result<T>& result) {
    return result ? std::nullopt : std::optional<std::string>(result.error());
}

// One entry of a tar file the tests build.
struct TarEntry {
    enum class Kind { File, Folder, Symlink, Hardlink, Fifo };
    std::string path;
    Kind kind = Kind::File;
    // A file's content, or a link's target.
    std::string data;
    int mode = 0644;
};

inline TarEntry file(std::string path, std::string content, int mode = 0644) {
    return {std::move(path), TarEntry::Kind::File, std::move(content), mode};
}
inline TarEntry folder(std::string path) {
    return {std::move(path), TarEntry::Kind::Folder, {}, 0755};
}
inline TarEntry soft_link(std::string path, std::string target) {
    return {std::move(path), TarEntry::Kind::Symlink, std::move(target), 0777};
}
inline TarEntry hard_link(std::string path, std::string target) {
    return {std::move(path), TarEntry::Kind::Hardlink, std::move(target), 0644};
}

// A gzip-compressed tar file holding `entries` in their order, written with libarchive.
inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_new(),
                                                                &archive_write_free);
    archive_write_add_filter_gzip(out.get());
    archive_write_set_format_pax_restricted(out.get());
    std::vector<char> buffer(16 << 20);
    size_t used = 0;
    if (archive_write_open_memory(out.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
        throw std::runtime_error("archive_write_open_memory failed");
    }
    for (const TarEntry& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            &archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.c_str());
        archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
        archive_entry_set_mtime(entry.get(), 1'700'000'000, 0);
        switch (e.kind) {
        case TarEntry::Kind::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
            break;
        case TarEntry::Kind::Folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case TarEntry::Kind::Symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), e.data.c_str());
            break;
        case TarEntry::Kind::Hardlink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), e.data.c_str());
            break;
        case TarEntry::Kind::Fifo:
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
            break;
        }
        if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK) {
            throw std::runtime_error(archive_error_string(out.get()));
        }
        if (e.kind == TarEntry::Kind::File && !e.data.empty()) {
            archive_write_data(out.get(), e.data.data(), e.data.size());
        }
    }
    archive_write_close(out.get());
    return std::string(buffer.data(), used);
}

inline std::string sha256_hex(std::string_view bytes) {
    return QCryptographicHash::hash(
               QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// The stand-in GROBID server: reads its port and bind host from grobid.yaml, answers the
// health check and the header extraction from files the tests place beside it, and records
// what it was sent. Files in the extension folder steer it: "exit-at-once", "exit-later" and
// "never-ready" change how the launcher behaves; "answer.tei", "answer-status",
// "answer-delay" and "answer-close" shape the extraction's answer.
inline const char* const fake_server_py = R"PY(import http.server, os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
section = None
port = None
host = None
for line in open(os.path.join(here, 'grobid-home', 'config', 'grobid.yaml')).read().split('\n'):
    text = line.strip()
    if text.startswith('applicationConnectors:'):
        section = 'app'
        continue
    if text.startswith('adminConnectors:'):
        section = 'admin'
        continue
    if line and not line.startswith(' '):
        section = None
    if section == 'app' and text.startswith('port:') and port is None:
        port = int(text[5:])
    if section == 'app' and text.startswith('bindHost:') and host is None:
        host = text[9:].strip()
with open(os.path.join(here, 'server.pid'), 'w') as f:
    f.write(str(os.getpid()))

def read(name):
    path = os.path.join(here, name)
    return open(path, 'rb').read() if os.path.exists(path) else None

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == '/api/isalive':
            self.answer(200, b'true')
        else:
            self.answer(404, b'')

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        if self.path != '/api/processHeaderDocument':
            return self.answer(404, b'')
        with open(os.path.join(here, 'last-request.bin'), 'wb') as f:
            f.write(self.headers.get('Content-Type', '').encode() + b'\n' + body)
        if read('answer-close') is not None:
            self.close_connection = True
            return
        delay = read('answer-delay')
        if delay:
            time.sleep(float(delay))
        status = read('answer-status')
        self.answer(int(status) if status else 200, read('answer.tei') or b'')

    def answer(self, status, data):
        self.send_response(status)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass

print('listening on', host, port, flush=True)
http.server.HTTPServer((host or '0.0.0.0', port), Handler).serve_forever()
)PY";

inline const char* const fake_launch_sh = R"SH(#!/bin/sh
cd "$(dirname "$0")"
echo "launch $$"
if [ -f exit-at-once ]; then echo "failing at once"; exit 1; fi
if [ -f exit-later ]; then sleep 0.5; echo "failing later"; exit 2; fi
if [ -f never-ready ]; then sleep 600; exit 0; fi
python3 fake_grobid.py
)SH";

inline const char* const fake_config = "grobid:\n"
                                       "  grobidHome: \"grobid-home\"\n"
                                       "server:\n"
                                       "  type: custom\n"
                                       "  applicationConnectors:\n"
                                       "  - type: http\n"
                                       "    port: 8070\n"
                                       "  adminConnectors:\n"
                                       "  - type: http\n"
                                       "    port: 8071\n"
                                       "logging:\n"
                                       "  level: INFO\n";

inline std::vector<TarEntry> fake_grobid_entries() {
    return {
        folder("./"),
        file("./launch.sh", fake_launch_sh, 0755),
        file("./fake_grobid.py", fake_server_py),
        folder("./grobid-home/"),
        folder("./grobid-home/config/"),
        file("./grobid-home/config/grobid.yaml", fake_config),
    };
}

// A clock whose waits pass `1/scale` of their length in real time: readiness polls take
// milliseconds, yet the stand-in server still gets the real time it needs to come up.
class ScaledClock : public test_support::ManualClock {
public:
    explicit ScaledClock(int scale) : scale_(scale) {}
    void sleep_for(std::chrono::milliseconds duration) const override {
        ManualClock::sleep_for(duration);
        std::this_thread::sleep_for(duration / scale_.load());
    }
    void set_scale(int scale) { scale_ = scale; }

private:
    std::atomic<int> scale_;
};

// Application ports for this test process, apart from the real ones and from the ranges of
// tests running beside it: each range is held through a lock file for the life of the process.
inline state::extensions::grobid::Ports test_ports() {
    static const uint16_t first = [] {
        const std::filesystem::path folder = "/tmp";
        for (int block = 0; block < 300; ++block) {
            const auto lock = folder / ("tavrel-grobid-test-ports-" + std::to_string(block));
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                return static_cast<uint16_t>(20000 + block * 40); // the lock stays held
            }
            if (fd >= 0) {
                ::close(fd);
            }
        }
        throw std::runtime_error("no free block of test ports");
    }();
    return {first, static_cast<uint16_t>(first + 17)};
}

// A library in a temporary home, a download host on 127.0.0.1 standing in for the maker's
// storage, and GROBID's ports moved out of the way.
class ExtensionTest : public test_support::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        state::extensions::bundle::set_storage_url(storage.url());
        state::extensions::grobid::set_ports(test_ports());
        state::extensions::bundle::set_dev_checkout(std::nullopt);
    }
    void TearDown() override {
        state::extensions::grobid::stop_service();
        state::extensions::bundle::set_storage_url("https://downloads.tavrel.invalid");
        LibraryTest::TearDown();
    }

    // Serves `bundle` and its checksum file as the storage would for `id`.
    void serve(const std::string& id, const std::string& name, const std::string& bundle,
               const std::optional<std::string>& checksum_text = std::nullopt) {
        const std::string base = "/public/tavrel-research/desktop/" + id + "/" + name;
        storage.on("GET", base, test_support::HttpResponse{200, {}, bundle});
        storage.on("GET", base + ".sha256",
                   test_support::HttpResponse{
                       200, {}, checksum_text.value_or(sha256_hex(bundle) + "  " + name + "\n")});
    }

    void serve_fake_grobid() {
        serve("grobid", state::extensions::grobid::bundle_file_name("cpu"),
              make_tar_gz(fake_grobid_entries()));
    }

    test_support::HttpServer storage;
};

} // namespace extension_tests
