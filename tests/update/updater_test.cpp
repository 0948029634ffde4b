// The Linux updater against the fake service over TLS, with packages signed by the real minisign.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "support/clock/fake_clock.hpp"
#include "support/eventually.hpp"
#include "support/fake_service/fake_service.hpp"
#include "update/plugin/install.hpp"
#include "update/plugin/linux_updater.hpp"

namespace movrel_desktop_lib::update::plugin {
namespace {

namespace fs = std::filesystem;
using testing::fake_service::Answer;
using testing::fake_service::FakeService;
using testing::fake_service::Route;

constexpr std::string_view kProgram = "movrel-desktop";

fs::path make_temp() {
  auto p = fs::temp_directory_path() / ("movrel-update-" + base::crypto::hex(base::crypto::random_bytes(6)));
  fs::create_directories(p);
  return p;
}

void run(const std::string& cmd) { ASSERT_EQ(std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()), 0) << cmd; }

std::string read(const fs::path& p) { return base::fs::read_all(p).value_or("<missing>"); }

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A tar.gz written entry by entry, for packages that the tar tool would not make.
struct Entry {
  std::string path;
  std::string content;
  std::string link;  // a symbolic link to this target when set
};
std::string make_tar(const std::vector<Entry>& entries) {
  std::vector<char> out(1 << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    if (!e.link.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.link.c_str());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0755);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.link.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(out.data(), used);
}

class Feed : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_temp();
    run("cd '" + dir.string() + "' && minisign -G -W -p key.pub -s key.sec && minisign -G -W -p other.pub -s other.sec");
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
        "-keyout '" + (dir / "tls.key").string() + "' -out '" + (dir / "tls.pem").string() + "'");
    testing::fake_service::Options options;
    options.tls_cert = dir / "tls.pem";
    options.tls_key = dir / "tls.key";
    fake = std::make_unique<FakeService>(options);

    root = dir / "app";
    write(root / "movrel-desktop", "old program");
    write(root / "resources" / "old.txt", "old resource");
    write(root / std::string(kInstallManifest),
          std::string(kManifestHeader) + "\nmovrel-desktop\nresources\nresources/old.txt\n");

    // The good package, made by the tar tool.
    write(dir / "new" / "movrel-desktop", "new program");
    write(dir / "new" / "resources" / "chime.wav", "new resource");
    run("tar -C '" + (dir / "new").string() + "' -czf '" + (dir / "good.tar.gz").string() + "' .");
  }
  void TearDown() override {
    fake->release_hangs();
    fake.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // The .minisig text of `bytes` signed with the key `key` ("key" or "other"); extra options such
  // as -l (unhashed) may be given.
  std::string sign(const std::string& bytes, const std::string& trusted, const std::string& key = "key",
                   const std::string& extra = "") {
    write(dir / "to-sign", bytes);
    fs::remove(dir / "to-sign.minisig");
    run("cd '" + dir.string() + "' && minisign -S " + extra + " -s " + key + ".sec -m to-sign -t '" + trusted + "'");
    return read(dir / "to-sign.minisig");
  }

  void publish(const std::string& version, const std::string& package, const std::string& signature,
               const std::string& url_override = "", std::optional<std::size_t> size = std::nullopt) {
    base::json::Value manifest;
    manifest["version"] = version;
    manifest["platforms"][std::string(this_platform())] = {
        {"url", url_override.empty() ? fake->origin() + "/updates/pkg.tar.gz" : url_override},
        {"signature", signature}};
    if (size) manifest["platforms"][std::string(this_platform())]["size"] = *size;
    fake->publish("manifest.json", base::json::dump(manifest));
    fake->publish("pkg.tar.gz", package);
  }

  Settings settings(FetchOptions fetch = {}) {
    Settings s;
    const std::string pub = read(dir / "key.pub");
    s.pubkey = pub.substr(pub.find('\n') + 1);
    s.endpoints = {fake->origin() + "/updates/manifest.json"};
    s.version = "1.0.8";
    s.program = root / kProgram;
    s.fetch = std::move(fetch);
    s.fetch.ca_file = dir / "tls.pem";
    return s;
  }

  std::shared_ptr<LinuxUpdater> updater(FetchOptions fetch = {}) {
    auto u = LinuxUpdater::create(settings(std::move(fetch)));
    EXPECT_TRUE(u);
    return *u;
  }

  bool staging_left() const {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with(".app.staging")) return true;
    }
    return false;
  }

  void expect_untouched() {
    EXPECT_EQ(read(root / "movrel-desktop"), "old program");
    EXPECT_EQ(read(root / "resources" / "old.txt"), "old resource");
    EXPECT_FALSE(staging_left());
    EXPECT_FALSE(fs::exists(previous_of(root)));
    EXPECT_FALSE(fs::exists(dir / "escaped"));
  }

  fs::path dir;
  fs::path root;
  std::unique_ptr<FakeService> fake;
};

TEST_F(Feed, AGoodPackageInstallsAndTheOldFolderIsKept) {
  for (const std::string extra : {"", "-l"}) {  // prehashed and plain signatures
    SCOPED_TRACE("minisign " + extra);
    const std::string pkg = read(dir / "good.tar.gz");
    publish("1.0.9", pkg, sign(pkg, "version:1.0.9\tfile:good.tar.gz", "key", extra));
    auto u = updater();
    auto offer = u->check();
    ASSERT_TRUE(offer) << offer.error().text;
    ASSERT_TRUE(*offer);
    EXPECT_EQ((*offer)->version, "1.0.9");
    auto bytes = u->download(**offer);
    ASSERT_TRUE(bytes) << bytes.error().text;
    auto installed = u->install(**offer, *bytes);
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(read(root / "movrel-desktop"), "new program");
    EXPECT_EQ(read(root / "resources" / "chime.wav"), "new resource");
    EXPECT_FALSE(fs::exists(root / "resources" / "old.txt"));
    EXPECT_EQ(read(previous_of(root) / "movrel-desktop"), "old program");
    EXPECT_FALSE(staging_left());
    // The new folder lists what was unpacked, so the next update knows it as the app's own.
    EXPECT_EQ(read(root / std::string(kInstallManifest)),
              std::string(kManifestHeader) + "\nmovrel-desktop\nresources\nresources/chime.wav\n");
    EXPECT_TRUE(owned_by_app(root));
    // Back to the old folder for the second round.
    fs::remove_all(root);
    fs::rename(previous_of(root), root);
  }
}

TEST_F(Feed, BadSignaturesAreRefusedBeforeAnythingIsWritten) {
  const std::string pkg = read(dir / "good.tar.gz");
  std::string tampered = pkg;
  tampered[tampered.size() / 2] ^= 0x01;
  std::string edited = sign(pkg, "version:1.0.9");
  edited.replace(edited.find("version:1.0.9"), 13, "version:1.1.0");
  struct Case {
    std::string name;
    std::string package;
    std::string signature;
    std::string error;
  };
  const Case cases[] = {
      {"a tampered byte", tampered, sign(pkg, "version:1.0.9"), "does not match its content"},
      {"another key", pkg, sign(pkg, "version:1.0.9", "other"), "another key"},
      {"an edited trusted comment", pkg, edited, "trusted comment does not match"},
      {"an older signed version", pkg, sign(pkg, "version:1.0.7"), "signed for version 1.0.7, not 1.0.9"},
      {"no signed version", pkg, sign(pkg, "file:good.tar.gz"), "does not name the version"},
      {"not a signature", pkg, "untrusted comment: x\nAAAA\n", "not in minisign's format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("1.0.9", c.package, c.signature);
    auto u = updater();
    auto offer = u->check();
    ASSERT_TRUE(offer && *offer);
    auto bytes = u->download(**offer);
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().text.find(c.error), std::string::npos) << bytes.error().text;
    // The install checks again on its own.
    auto installed = u->install(**offer, c.package);
    ASSERT_FALSE(installed);
    expect_untouched();
  }
}

TEST_F(Feed, OlderOrEqualVersionsAreNotOffered) {
  const std::string pkg = read(dir / "good.tar.gz");
  for (const std::string v : {"1.0.7", "1.0.8", "1.0.8+rebuild", "1.0.8-rc.1"}) {
    publish(v, pkg, sign(pkg, "version:" + v));
    auto offer = updater()->check();
    ASSERT_TRUE(offer) << offer.error().text;
    EXPECT_FALSE(*offer) << v;
  }
  EXPECT_TRUE(fake->requests(Route::UpdateFeed).size() == 4u);  // the package was never fetched
  expect_untouched();
}

TEST_F(Feed, PackagesThatReachOutsideTheFolderAreRefused) {
  struct Case {
    std::string name;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"a ../ path", {{"movrel-desktop", "new", ""}, {"../escaped", "x", ""}}},
      {"a .. inside a path", {{"resources/../../escaped", "x", ""}}},
      {"an absolute path", {{(dir / "escaped").string(), "x", ""}}},
      {"a link out of the folder", {{"lib", "", "../../escaped"}}},
      {"an absolute link", {{"lib", "", "/etc"}}},
      {"a write through a link", {{"lib", "", "."}, {"lib/inner", "x", ""}}},
      {"a link out through another link", {{"a", "", "."}, {"b", "", "a/.."}}},
      {"a link out through links made later", {{"b", "", "c/.."}, {"c", "", "d"}, {"d", "", "."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pkg = make_tar(c.entries);
    publish("1.0.9", pkg, sign(pkg, "version:1.0.9"));
    auto u = updater();
    auto offer = u->check();
    ASSERT_TRUE(offer && *offer);
    auto bytes = u->download(**offer);
    ASSERT_TRUE(bytes) << bytes.error().text;  // validly signed
    auto installed = u->install(**offer, *bytes);
    ASSERT_FALSE(installed);
    expect_untouched();
  }
  // A link that stays inside is kept.
  const std::string pkg = make_tar({{"movrel-desktop", "new", ""}, {"lib/libx.so.1", "x", ""}, {"lib/libx.so", "", "libx.so.1"}});
  ASSERT_TRUE(install_package(pkg, root, kProgram));
  EXPECT_EQ(read(root / "lib" / "libx.so"), "x");
  EXPECT_TRUE(fs::is_symlink(root / "lib" / "libx.so"));
}

// Started through a link, the program would find itself in the link's folder after the restart.
TEST_F(Feed, TheProgramMustBeAPlainFileOfThePackage) {
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::string error;
  };
  const Case cases[] = {
      {"a link to the program in a subfolder",
       {{"bin/movrel-desktop", "new", ""}, {"movrel-desktop", "", "bin/movrel-desktop"}},
       "the package's movrel-desktop is not a plain file"},
      {"a folder in the program's place", {{"movrel-desktop/movrel-desktop", "new", ""}},
       "the package's movrel-desktop is not a plain file"},
      {"no program", {{"bin/movrel-desktop", "new", ""}}, "the package holds no movrel-desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto installed = install_package(make_tar(c.entries), root, kProgram);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().text.find(c.error), std::string::npos) << installed.error().text;
    expect_untouched();
  }
}

TEST_F(Feed, OnlyAFolderOfTheAppsOwnIsReplaced) {
  const std::string pkg = read(dir / "good.tar.gz");
  const fs::path manifest = root / std::string(kInstallManifest);
  struct Case {
    std::string name;
    fs::path stranger;  // written before the install, and still there after it
    std::string error;
  };
  const Case cases[] = {
      {"a stranger's file beside the program", root / "notes.txt", "holds notes.txt, which the app did not install"},
      {"a stranger's file in a folder of the app", root / "resources" / "theirs" / "x", "holds resources/theirs,"},
      {"a stranger's folder where the old one would be kept", previous_of(root) / "photo.jpg", "has no install manifest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.stranger, "theirs");
    auto installed = install_package(pkg, root, kProgram);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().text.find(c.error), std::string::npos) << installed.error().text;
    EXPECT_EQ(read(c.stranger), "theirs");
    EXPECT_EQ(read(root / "movrel-desktop"), "old program");
    EXPECT_FALSE(staging_left());
    fs::remove_all(c.stranger.parent_path() == root ? c.stranger : c.stranger.parent_path());
  }
  // A program put in a shared folder, such as ~/.local/bin, has no manifest there.
  const std::string listed = read(manifest);
  fs::remove(manifest);
  auto shared = install_package(pkg, root, kProgram);
  ASSERT_FALSE(shared);
  EXPECT_NE(shared.error().text.find("has no install manifest"), std::string::npos) << shared.error().text;
  expect_untouched();
  write(manifest, listed);
  ASSERT_TRUE(install_package(pkg, root, kProgram));
  EXPECT_EQ(read(root / "resources" / "chime.wav"), "new resource");
}

// Installs cut short leave their staging folders beside the app's folder; the next install that
// runs alone there removes them, and nothing else.
TEST_F(Feed, StagingFoldersOfInstallsCutShortGoWithTheNextInstall) {
  const std::string pkg = read(dir / "good.tar.gz");
  const std::vector<fs::path> leftovers = {dir / ".app.staging-Ab12Cd", dir / ".app.staging-zz99ZZ"};
  write(leftovers[0] / "movrel-desktop", "half");
  write(leftovers[1] / "resources" / "deep" / "x", "half");
  // Names and kinds an install never makes.
  const std::vector<fs::path> others = {dir / ".app.staging-Ab12", dir / ".app.staging-Ab12Cd7",
                                        dir / ".app.staging-Ab-2Cd", dir / ".other.staging-Ab12Cd",
                                        dir / "app.staging-Ab12Cd"};
  for (const auto& o : others) write(o / "x", "theirs");
  write(dir / ".app.staging-File00", "theirs");
  write(dir / "outside" / "x", "theirs");
  fs::create_directory_symlink(dir / "outside", dir / ".app.staging-Link00");

  // Another install is running there: nothing is touched.
  const int held = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto busy = install_package(pkg, root, kProgram);
  ::close(held);
  ASSERT_FALSE(busy);
  EXPECT_NE(busy.error().text.find("another install of the app is running"), std::string::npos) << busy.error().text;
  EXPECT_EQ(read(root / "movrel-desktop"), "old program");
  for (const auto& l : leftovers) EXPECT_TRUE(fs::exists(l)) << l;

  auto installed = install_package(pkg, root, kProgram);
  ASSERT_TRUE(installed) << installed.error().text;
  for (const auto& l : leftovers) EXPECT_FALSE(fs::exists(l)) << l;
  for (const auto& o : others) EXPECT_EQ(read(o / "x"), "theirs") << o;
  EXPECT_EQ(read(dir / ".app.staging-File00"), "theirs");
  EXPECT_TRUE(fs::is_symlink(dir / ".app.staging-Link00"));
  EXPECT_EQ(read(dir / "outside" / "x"), "theirs");
}

// The power goes while the folder kept from the update before last is being removed.
TEST_F(Feed, AnInstallCutShortWhileClearingTheKeptFolderBlocksNoLaterUpdate) {
  ASSERT_TRUE(install_package(make_tar({{"movrel-desktop", "1.0.9"}}), root, kProgram));
  const RemoveTree cut_short = [](const fs::path& folder) {
    fs::remove(folder / kInstallManifest);
    throw std::runtime_error("the power went");
  };
  EXPECT_THROW((void)install_package(make_tar({{"movrel-desktop", "1.0.10"}}), root, kProgram, cut_short),
               std::runtime_error);
  EXPECT_TRUE(owned_by_app(root));
  EXPECT_TRUE(owned_by_app(previous_of(root)));
  auto later = install_package(make_tar({{"movrel-desktop", "1.0.11"}}), root, kProgram);
  ASSERT_TRUE(later) << later.error().text;
  EXPECT_EQ(read(root / "movrel-desktop"), "1.0.11");
  EXPECT_EQ(read(previous_of(root) / "movrel-desktop"), "1.0.10");
  EXPECT_FALSE(staging_left());
}

// Between an install and the restart the running program's file lies in the folder moved aside.
TEST_F(Feed, UpdatersMadeAfterAnInstallStillReplaceTheAppsFolder) {
  LinuxHooks hooks(settings(), [] {});
  for (const std::string version : {"1.0.9", "1.0.10"}) {
    SCOPED_TRACE(version);
    const std::string pkg = make_tar({{"movrel-desktop", "program " + version}});
    publish(version, pkg, sign(pkg, "version:" + version));
    auto u = hooks.updater();
    ASSERT_TRUE(u) << u.error().text;
    auto offer = (*u)->check();
    ASSERT_TRUE(offer && *offer);
    auto bytes = (*u)->download(**offer);
    ASSERT_TRUE(bytes) << bytes.error().text;
    auto installed = (*u)->install(**offer, *bytes);
    ASSERT_TRUE(installed) << installed.error().text;
  }
  EXPECT_EQ(read(root / "movrel-desktop"), "program 1.0.10");
  EXPECT_EQ(read(previous_of(root) / "movrel-desktop"), "program 1.0.9");
}

TEST_F(Feed, OnlyHttpsAndAStalledDownloadEnds) {
  const std::string pkg = read(dir / "good.tar.gz");
  const std::string sig = sign(pkg, "version:1.0.9");
  std::string plain = fake->origin();
  plain.replace(0, 5, "http");
  publish("1.0.9", pkg, sig, plain + "/updates/pkg.tar.gz");
  auto u = updater();
  auto offer = u->check();
  ASSERT_TRUE(offer && *offer);
  auto refused = u->download(**offer);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("is not https"), std::string::npos);

  publish("1.0.9", pkg, sig);
  FetchOptions quick;
  quick.stall_limit = std::chrono::seconds(1);
  u = updater(quick);
  offer = u->check();
  ASSERT_TRUE(offer && *offer);
  fake->script(Route::UpdateFeed, Answer::hang());
  auto stalled = u->download(**offer);
  ASSERT_FALSE(stalled);
  EXPECT_NE(stalled.error().text.find("stalled for 1 s"), std::string::npos) << stalled.error().text;
  expect_untouched();
}

TEST_F(Feed, ASlowDownloadEndsAtTheBoundOfItsLengthAndSaysSo) {
  const std::string pkg = read(dir / "good.tar.gz");
  const std::string sig = sign(pkg, "version:1.0.9");
  const std::string size = std::to_string(pkg.size());
  struct Case {
    std::string name;
    std::optional<std::size_t> feed_size;
    bool declared;  // the answer's head gives the length
    std::string error;
  };
  // One byte a second at the least, no grace: a known length of N bytes may take N s, a transfer
  // of unknown length as many seconds as bytes came.
  const Case cases[] = {
      {"the feed gives the size", pkg.size(), true, " of " + size + " bytes came"},
      {"only the answer declares its length", std::nullopt, true, " of " + size + " bytes came"},
      {"no length is known", std::nullopt, false, " bytes came, under 1 bytes a second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake->clear_log();
    publish("1.0.9", pkg, sig, "", c.feed_size);
    auto clock = std::make_shared<testing::FakeClock>();
    FetchOptions slow;
    slow.min_rate = 1;
    slow.whole_grace = std::chrono::seconds(0);
    slow.clock = clock;
    // The body's first bytes tell that the transfer has the answer's head, and with it the length
    // it declares: moved on before, the clock would end the transfer with no length known.
    auto received = std::make_shared<std::atomic<std::uint64_t>>(0);
    slow.on_progress = [received](std::uint64_t n) { received->store(n); };
    auto u = updater(slow);
    auto offer = u->check();
    ASSERT_TRUE(offer && *offer) << (offer ? "" : offer.error().text);
    received->store(0);
    // Fast enough for the stall limit, and slow enough that the clock moves long before its end.
    auto drip = Answer::drip(pkg, std::chrono::milliseconds(100));
    fake->script(Route::UpdateFeed, c.declared ? std::move(drip) : std::move(drip).without_length());
    auto download = std::async(std::launch::async, [&] { return u->download(**offer); });
    ASSERT_TRUE(testing::eventually([&] { return received->load() > 0; }));
    clock->advance(10'000'000);
    auto dripped = download.get();
    ASSERT_FALSE(dripped);
    const std::string& text = dripped.error().text;
    EXPECT_NE(text.find("timed out after 10000 s: "), std::string::npos) << text;
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
    EXPECT_EQ(text.find("stalled"), std::string::npos) << text;
  }
  // A package longer than the feed declared is refused.
  publish("1.0.9", pkg, sig, "", pkg.size());
  auto u = updater();
  auto offer = u->check();
  ASSERT_TRUE(offer && *offer);
  fake->script(Route::UpdateFeed, Answer::respond(200, pkg + "more", "application/gzip"));
  auto longer = u->download(**offer);
  ASSERT_FALSE(longer);
  EXPECT_NE(longer.error().text.find("is larger than"), std::string::npos) << longer.error().text;
  expect_untouched();
}

// A server that takes the connection and never answers the TLS hello.
TEST_F(Feed, AConnectionThatIsNeverSetUpIsReportedAsSuch) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof at;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
  FetchOptions options;
  options.connect_limit = std::chrono::seconds(1);
  options.ca_file = dir / "tls.pem";
  auto got = fetch(fmt::format("https://127.0.0.1:{}/updates/pkg.tar.gz", ntohs(at.sin_port)), options);
  ::close(listener);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text.find("was set up within 1 s"), std::string::npos) << got.error().text;
  EXPECT_EQ(got.error().text.find("stalled"), std::string::npos) << got.error().text;
}

}  // namespace
}  // namespace movrel_desktop_lib::update::plugin
