// The device descriptor's facts and their fallbacks, with stand-in programs and files.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "auth/device.hpp"
#include "base/crypto.hpp"

namespace movrel_desktop_lib::auth::device {
namespace {

namespace fs = std::filesystem;

class Scratch {
 public:
  Scratch() : dir_(fs::temp_directory_path() / ("movrel-device-" + base::crypto::hex(base::crypto::random_bytes(6)))) {
    fs::create_directories(dir_);
  }
  ~Scratch() { fs::remove_all(dir_); }
  // An executable shell script with this body.
  std::string program(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  fs::path file(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
  fs::path missing() const { return dir_ / "missing"; }

 private:
  fs::path dir_;
};

TEST(DeviceComputerName, TrimmedOutputOrNone) {
  Scratch s;
  EXPECT_EQ(computer_name(s.program("ok", "printf '  Ada Mac \\n'; echo noise >&2"), {}), "Ada Mac");
  EXPECT_EQ(computer_name(s.program("args", "echo \"$1-$2\""), {"--get", "ComputerName"}), "--get-ComputerName");
  EXPECT_EQ(computer_name(s.program("blank", "printf ' \\n\\t'"), {}), std::nullopt);
  EXPECT_EQ(computer_name(s.program("fails", "echo Name; exit 3"), {}), std::nullopt);
  EXPECT_EQ(computer_name(s.program("bytes", "printf 'A\\377B'"), {}), std::nullopt);
  EXPECT_EQ(computer_name(s.missing().string(), {}), std::nullopt);
}

TEST(DeviceDescriptor, FallsBackFromScutilToHostnameToThisMac) {
  Scratch s;
  const auto release = s.file("os-release", "NAME=\"Debian\"\nVERSION_ID=\"12\"\n");
  DeviceDescriptor::Sources sources{s.program("scutil", "printf '   '"), s.program("hostname", "echo box"), release};
  const auto d = DeviceDescriptor::from_sources("1.0.8", sources);
  EXPECT_EQ(d, (DeviceDescriptor{"box", "12.0.0", "1.0.8", api::types::Platform::Mac}));

  sources.scutil = s.program("scutil2", "echo Studio");
  EXPECT_EQ(DeviceDescriptor::from_sources("1", sources).name, "Studio");

  sources = {s.missing().string(), s.program("hostname2", "exit 1"), s.missing()};
  const auto bare = DeviceDescriptor::from_sources("1", sources);
  EXPECT_EQ(bare.name, "This Mac");
  EXPECT_EQ(bare.os_version, "unknown");
}

TEST(DeviceOsVersion, MajorMinorPatch) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"12", "12.0.0"}, {"14.4", "14.4.0"}, {"14.4.1", "14.4.1"}, {" 13.1 ", "13.1.0"},
      {"rolling", "rolling"}, {"1.2.3.4", "1.2.3.4"}, {"1..3", "1..3"}, {"", "unknown"}, {"  ", "unknown"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(os_version_text(in), want) << in;
}

}  // namespace
}  // namespace movrel_desktop_lib::auth::device
