/*
 * Tests the bundle module: file digests, bundle names and download addresses, downloading a bundle
 * with its checksum file into a private temporary folder, checksum checks, and unpacking a gzip
 * tar into an extension folder. The Bundles fixture builds on ExtensionTest, which points the
 * storage URL at a local HTTP server, and also sends TMPDIR into a folder of its own so a test can
 * see what a download leaves behind. Archives are built in memory by make_tar_gz. install_bytes or
 * install_entries writes them, with a checksum file, into a second folder and passes them to
 * install_verified, along with the name of a file the unpacked layout must contain.
 */
#include "state/extensions/bundle.h"

#include "bundle_files.h"
#include "state/extensions/extensions.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace ext = state::extensions;
namespace bundle = state::extensions::bundle;
namespace fs = std::filesystem;
using namespace extension_tests;
using test_support::HttpResponse;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

// The digest the first test expects for an empty file. The checksum cases also use it as a
// well-formed digest that does not match the bundle, so it must fail at the comparison and not at
// parsing.
const std::string empty_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Holds two temporary folders: temp receives whatever install_from_download creates through
// TMPDIR, and files holds the bundle and checksum inputs that the install helpers write.
class Bundles : public ExtensionTest {
protected:
    void SetUp() override {
        // TMPDIR is set after the base setup and before any download, so every temporary download
        // folder made during the test lands in temp; the final argument 1 overwrites any inherited
        // value.
        ExtensionTest::SetUp();
        // Temporary download folders land here, where the test can see what is left.
        ::setenv("TMPDIR", temp.path().c_str(), 1);
    }
    // TMPDIR is removed first, so it does not outlive this fixture and leak into later tests in
    // the same process.
    void TearDown() override {
        ::unsetenv("TMPDIR");
        ExtensionTest::TearDown();
    }

    // Lists only the top level of temp, without recursing; an empty result means a failed download
    // removed its whole private folder.
    std::vector<fs::path> temp_entries() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(temp.path())) {
            out.push_back(entry.path());
        }
        return out;
    }

    // Writes a bundle and its checksum file into a folder and installs from them.
    std::optional<std::string> install_bytes(const std::string& bundle_bytes,
                                             const std::string& checksum_text,
                                             const fs::path& destination,
                                             const fs::path& expected = "launch.sh") {
        // Every call writes to the same two names, so each call replaces the previous inputs. The
        // checksum text is written verbatim, which lets the cases feed malformed contents.
        write_file(files.path() / "b.tar.gz", bundle_bytes);
        write_file(files.path() / "b.tar.gz.sha256", checksum_text);
        // The returned optional is empty on success; otherwise it holds the sentence
        // install_verified failed with.
        return error_of(bundle::install_verified("grobid", files.path() / "b.tar.gz",
                                                 files.path() / "b.tar.gz.sha256", destination,
                                                 expected));
    }

    std::optional<std::string> install_entries(const std::vector<TarEntry>& entries,
                                               const fs::path& destination,
                                               const fs::path& expected = "launch.sh") {
        const std::string tar = make_tar_gz(entries);
        // The checksum file here is always a correct digest plus a newline, so any error returned
        // comes from unpacking or from the layout check.
        return install_bytes(tar, sha256_hex(tar) + "\n", destination, expected);
    }

    TempDir temp;
    TempDir files;
};

// Uses lstat, so a symlink reports its own mode rather than its target's. The stat is
// zero-initialised and the return value is ignored, so a missing path yields mode 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode;
}

} // namespace

TEST_F(Bundles, TheDigestOfAFileIsItsSha256InLowerCase) {
    write_file(files.path() / "empty", "");
    EXPECT_EQ(bundle::file_sha256(files.path() / "empty").value(), empty_sha256);
    write_file(files.path() / "abc", "abc");
    EXPECT_EQ(bundle::file_sha256(files.path() / "abc").value(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A missing file is reported as an error code, not as an exception or an empty digest.
    const auto missing = bundle::file_sha256(files.path() / "no");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST_F(Bundles, BundleNamesAndAddressesFollowThePlatformAndTheStorage) {
    EXPECT_EQ(bundle::platform_tag(), "linux-x86_64");
    EXPECT_EQ(state::extensions::grobid::bundle_file_name("cpu"), "grobid-cpu-linux-x86_64.tar.gz");
    // The trailing slash given here does not appear doubled in the address below, so download_base
    // joins the parts without leaving "//" behind.
    bundle::set_storage_url("https://downloads.tavrel.invalid/");
    EXPECT_EQ(bundle::download_base("transcribe"),
              "https://downloads.tavrel.invalid/public/tavrel-research/desktop/transcribe");
}

// The checksum file is read by its first whitespace-separated word: leading blanks and newlines
// are skipped, trailing file names are ignored, and upper-case hex matches. A word that is not
// exactly 64 characters (63 or 65 here) is rejected as not a digest. Sixty-four 'z' characters
// pass that form check and fail only at the comparison.
TEST_F(Bundles, ChecksumFilesAreReadByTheirFirstWord) {
    const std::string tar = make_tar_gz({file("launch.sh", "#!/bin/sh\n", 0755)});
    const std::string digest = sha256_hex(tar);
    std::string upper = digest;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    struct Case {
        std::string checksum;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {digest + "  grobid-cpu-linux-x86_64.tar.gz\n", std::nullopt},
        {upper, std::nullopt},
        {"\n\t " + digest, std::nullopt},
        {"", "The checksum file's contents are not a sha256 digest."},
        {digest.substr(0, 63), "The checksum file's contents are not a sha256 digest."},
        {digest + "0", "The checksum file's contents are not a sha256 digest."},
        {std::string(64, 'z'), "The bundle failed its checksum verification."},
        {empty_sha256, "The bundle failed its checksum verification."},
    };
    for (const Case& c : cases) {
        // Each case installs into the same destination, so the successful cases replace the folder
        // each time. The checksum text is streamed after the assertion so a failure shows which
        // case broke.
        EXPECT_EQ(install_bytes(tar, c.checksum, home() / "dest"), c.error) << c.checksum;
    }
    // The bundle left by the last case is reused, but the checksum path does not exist, which
    // gives the read error rather than a format error.
    EXPECT_EQ(
        error_of(bundle::install_verified("grobid", files.path() / "b.tar.gz",
                                          files.path() / "none", home() / "dest", "launch.sh")),
        "The bundle's checksum file could not be read.");
}

// install_from_download fetches the bundle and its ".sha256" beside it into a fresh folder under
// TMPDIR, reporting progress as (received, total). install_verified then unpacks the bundle into
// the extension folder. The shared progress text moves from "Downloading the bundle…" to
// "Unpacking…" across the two calls.
TEST_F(Bundles, ADownloadedBundleLandsInAPrivateFolderOfItsOwn) {
    const std::string tar = make_tar_gz(fake_grobid_entries());
    serve("grobid", "grobid-cpu-linux-x86_64.tar.gz", tar);
    std::vector<std::pair<uint64_t, uint64_t>> reported;
    auto got = bundle::install_from_download(
        "grobid", bundle::download_base("grobid"), "grobid-cpu-linux-x86_64.tar.gz", "GROBID",
        [&](uint64_t received, uint64_t total) { reported.emplace_back(received, total); });
    ASSERT_TRUE(got) << got.error();
    const auto& files_got = *got;
    EXPECT_EQ(read_file(files_got.bundle), tar);
    EXPECT_EQ(files_got.checksum, fs::path(files_got.bundle.string() + ".sha256"));
    EXPECT_EQ(read_file(files_got.checksum).substr(0, 64), sha256_hex(tar));
    const fs::path folder = files_got.bundle.parent_path();
    EXPECT_EQ(folder.parent_path(), temp.path());
    EXPECT_EQ(
        folder.filename().string().rfind("tavrel-grobid-" + std::to_string(::getpid()) + "-", 0),
        0u);
    // Owner-only permissions on the download folder.
    EXPECT_EQ(mode_of(folder) & 0777, 0700u);
    ASSERT_FALSE(reported.empty());
    // The last report has received equal to total, both equal to the archive's byte size.
    EXPECT_EQ(reported.back(), std::make_pair(uint64_t(tar.size()), uint64_t(tar.size())));
    EXPECT_EQ(ext::progress("grobid"), "Downloading the bundle…");

    // Unpacked from there into the extension folder.
    const fs::path dest = ext::extension_dir("grobid");
    EXPECT_EQ(error_of(bundle::install_verified("grobid", files_got.bundle, files_got.checksum,
                                                dest, "launch.sh")),
              std::nullopt);
    EXPECT_EQ(read_file(dest / "grobid-home/config/grobid.yaml"), fake_config);
    // The 0755 mode from the archive survives unpacking, so launch.sh stays executable for user,
    // group and others.
    EXPECT_EQ(mode_of(dest / "launch.sh") & 0111, 0111u);
    EXPECT_EQ(ext::progress("grobid"), "Unpacking…");
}

TEST_F(Bundles, AMissingFileFailsTheDownloadAndLeavesNoTemporaryFolder) {
    const std::string name = "transcribe-linux-x86_64.tar.gz";
    const std::string base = "/public/tavrel-research/desktop/transcribe/" + name;
    // The bundle is there, its checksum file is not; then neither is.
    storage.on("GET", base, HttpResponse{200, {}, "bytes"});
    for (int round = 0; round < 2; ++round) {
        auto got = bundle::install_from_download("transcribe", bundle::download_base("transcribe"),
                                                 name, "Transcribe");
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(),
                  "The Transcribe bundle could not be downloaded (the server answered 404). Check "
                  "your connection and try again.");
        EXPECT_TRUE(temp_entries().empty());
        storage.on("GET", base, HttpResponse{404, {}, "gone"});
    }

    // Nobody listening: the client's own words.
    storage.stop();
    // With the server stopped there is no HTTP status, so the error keeps the "could not be
    // downloaded (" frame but carries the client's own reason instead of "the server answered".
    auto got = bundle::install_from_download("transcribe", bundle::download_base("transcribe"),
                                             name, "Transcribe");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("could not be downloaded ("), std::string::npos);
    EXPECT_EQ(got.error().find("the server answered"), std::string::npos);
    EXPECT_TRUE(temp_entries().empty());
}

// A 3 MiB body is fetched to a file whose contents must match byte for byte.
TEST_F(Bundles, ADownloadStreamsToDiskAndReportsWhatBrokeIt) {
    const std::string big(3 << 20, 'x');
    storage.on("GET", "/big", HttpResponse{200, {}, big});
    EXPECT_EQ(error_of(bundle::download(storage.url("/big"), files.path() / "big")), std::nullopt);
    EXPECT_EQ(read_file(files.path() / "big"), big);

    storage.on("GET", "/missing", HttpResponse{500, {}, "oops"});
    EXPECT_EQ(error_of(bundle::download(storage.url("/missing"), files.path() / "missing")),
              "the server answered 500");
    // A non-success status leaves no file at the target path.
    EXPECT_FALSE(fs::exists(files.path() / "missing"));

    // download does not create missing parent folders; it fails with the creation error.
    EXPECT_EQ(error_of(bundle::download(storage.url("/big"), files.path() / "no-folder" / "big")),
              "the download file could not be created");
}

// Installing removes the previous contents first: old-file vanishes even though the new archive
// never mentions it.
TEST_F(Bundles, InstallingReplacesTheFolderAndChecksTheLayout) {
    const fs::path dest = home() / "dest";
    write_file(dest / "old-file", "old");
    write_file(dest / "launch.sh", "old launcher");
    EXPECT_EQ(install_entries({file("launch.sh", "new", 0755), file("lib/a.jar", "jar")}, dest),
              std::nullopt);
    EXPECT_FALSE(fs::exists(dest / "old-file"));
    EXPECT_EQ(read_file(dest / "launch.sh"), "new");
    EXPECT_EQ(read_file(dest / "lib/a.jar"), "jar");

    // Even when the layout is then rejected, the earlier contents are already gone and the new
    // files remain, since replacement happens before the check.
    EXPECT_EQ(install_entries({file("bin/python3", "#!", 0755)}, dest),
              "The bundle's layout is unexpected (no launch.sh).");
    // The earlier contents went before the layout was found wanting.
    EXPECT_FALSE(fs::exists(dest / "lib/a.jar"));
    EXPECT_TRUE(fs::exists(dest / "bin/python3"));
}

TEST_F(Bundles, ATruncatedArchiveFailsTheUnpacking) {
    std::vector<TarEntry> entries = fake_grobid_entries();
    entries.push_back(file("model.bin", std::string(200'000, 'm')));
    const std::string tar = make_tar_gz(entries);
    // The checksum is taken over the cut bytes, so verification passes and the failure can only
    // come from unpacking half a gzip stream.
    const std::string cut = tar.substr(0, tar.size() / 2);
    const auto error = install_bytes(cut, sha256_hex(cut), home() / "dest");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("The bundle could not be unpacked: ", 0), 0u) << *error;

    const auto garbage =
        install_bytes("not a gzip file", sha256_hex("not a gzip file"), home() / "dest");
    ASSERT_TRUE(garbage);
    EXPECT_EQ(garbage->rfind("The bundle could not be unpacked: ", 0), 0u) << *garbage;
}

// Each entry either aims outside the extension folder, goes through a link, or is a special file.
// The install must still succeed while skipping or redirecting those entries, and must leave the
// sandbox around the folder exactly as it was.
TEST_F(Bundles, UnpackingWritesNothingOutsideTheExtensionFolder) {
    // The extension folder sits inside a sandbox whose other contents must stay untouched.
    const fs::path sandbox = home() / "sandbox";
    const fs::path dest = sandbox / "ext" / "grobid";
    write_file(sandbox / "secret", "secret");
    const std::vector<TarEntry> hostile = {
        file("launch.sh", "#!/bin/sh\n", 04755),
        file("../escaped-dotdot", "x"),
        file("sub/../../escaped-nested", "x"),
        file((sandbox / "escaped-absolute").string(), "x"),
        // A link out, then an entry through it.
        soft_link("out", "../.."),
        file("out/escaped-through-link", "x"),
        soft_link("abs", sandbox.string()),
        file("abs/escaped-through-absolute-link", "x"),
        // A link that stays inside, then an entry through it: not written either.
        folder("data/"),
        soft_link("in", "data"),
        file("in/through-inner-link", "x"),
        // A link whose target climbs out through another link.
        folder("p/q/"),
        soft_link("p/q/l", "../../data"),
        soft_link("p/q/m", "l/../../.."),
        // Hard links: to a file out there, and to one unpacked here.
        hard_link("hard-out", "../../secret"),
        hard_link("hard-abs", (sandbox / "secret").string()),
        file("data/real", "inner"),
        hard_link("hard-in", "data/real"),
        {"fifo", TarEntry::Kind::Fifo, {}, 0644},
    };
    // Unsafe entries are passed over without failing the whole install.
    ASSERT_EQ(install_entries(hostile, dest), std::nullopt);

    std::vector<std::string> sandbox_entries;
    for (const auto& entry : fs::directory_iterator(sandbox)) {
        sandbox_entries.push_back(entry.path().filename().string());
    }
    std::sort(sandbox_entries.begin(), sandbox_entries.end());
    // Only the extension folder and the pre-existing file remain in the sandbox: nothing was
    // written beside them.
    EXPECT_EQ(sandbox_entries, (std::vector<std::string>{"ext", "secret"}));
    EXPECT_EQ(read_file(sandbox / "secret"), "secret");
    EXPECT_FALSE(fs::exists(home() / "escaped-through-link"));
    EXPECT_FALSE(fs::exists(home() / "escaped-nested"));

    // Links out were not made, so the entries "through" them landed in folders of their own.
    EXPECT_FALSE(fs::is_symlink(dest / "out"));
    // "out" was not made as a link, so the later entry created a real folder "out" inside the
    // extension folder and wrote the file there.
    EXPECT_TRUE(fs::is_regular_file(dest / "out" / "escaped-through-link"));
    EXPECT_FALSE(fs::is_symlink(dest / "abs"));
    // "in" is kept because it points inside, but the entry written through it is still refused, so
    // nothing reaches data/.
    EXPECT_FALSE(fs::exists(dest / "data" / "through-inner-link"));
    EXPECT_TRUE(fs::is_symlink(dest / "in"));
    EXPECT_TRUE(fs::is_symlink(dest / "p/q/l"));
    // "m" looks harmless when read lexically, since p/q/l/../../.. ends at the extension folder.
    // Resolving l first gives data, and three levels up from data is two folders above the
    // extension folder, so m is not made.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "p/q/m")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "hard-out")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "hard-abs")));
    // A hard link to a file unpacked earlier in the same archive is kept and reads that file's
    // content.
    EXPECT_EQ(read_file(dest / "hard-in"), "inner");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "fifo")));
    // Executable, but never set-user-id.
    EXPECT_EQ(mode_of(dest / "launch.sh") & 07777 & ~0022u, 0755u);
}

// "link" is first a symlink to data/x, then a regular file of the same name. The file must replace
// the link itself, so data/x keeps "inner".
TEST_F(Bundles, AnEntryReplacesALinkStandingInItsPlaceInsteadOfWritingThroughIt) {
    const fs::path dest = home() / "ext";
    ASSERT_EQ(install_entries({file("launch.sh", "#!/bin/sh\n", 0755), file("data/x", "inner"),
                               soft_link("link", "data/x"), file("link", "replacement")},
                              dest),
              std::nullopt);
    EXPECT_FALSE(fs::is_symlink(dest / "link"));
    EXPECT_EQ(read_file(dest / "link"), "replacement");
    EXPECT_EQ(read_file(dest / "data/x"), "inner");
}
