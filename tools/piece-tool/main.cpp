// piece-tool write IN.wav OUT.opus   encode a WAV file through the meeting writer
// piece-tool repair FILE              repair a piece cut short
// piece-tool silent FILE              create a 20 ms silent piece
// Each prints "<sha256 base64> <bytes> <duration ms>" for the resulting file.
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "pieces/recover.hpp"
#include "pieces/writer.hpp"
#include "piece-tool/wav.hpp"
#include "piece-tool/write.hpp"

namespace pieces = movrel_desktop_lib::pieces;

namespace {

int usage() {
  std::fputs("usage: piece-tool write IN.wav OUT.opus | repair FILE | silent FILE\n", stderr);
  return 64;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "piece-tool: %s\n", text.c_str());
  return 1;
}

void print(const std::string& sha, std::uint64_t bytes, std::uint64_t ms) {
  fmt::print("{} {} {}\n", sha, bytes, ms);
}

int write(const std::string& in, const std::filesystem::path& out) {
  std::string error;
  piece_tool::WavReader wav;
  if (!wav.open(in, error)) return fail(error);
  std::error_code ec;
  if (std::filesystem::exists(out, ec)) return fail(fmt::format("{} exists", out.string()));
  // The writer lays out a meeting folder; the one piece it makes there becomes OUT.
  const auto folder = out.parent_path() / fmt::format(".{}.meeting", out.filename().string());
  std::filesystem::remove_all(folder, ec);
  auto closed = write_meeting(wav, folder);
  if (!closed) return fail(closed.error().message());
  if (closed->size() != 1) return fail(fmt::format("expected one piece, got {}", closed->size()));
  const auto& piece = closed->front();
  std::filesystem::rename(piece.path, out, ec);
  if (ec) return fail(fmt::format("cannot move the piece to {}: {}", out.string(), ec.message()));
  std::filesystem::remove_all(folder, ec);
  print(piece.sha256, piece.bytes, piece.duration_ms);
  return 0;
}

int repair(const std::filesystem::path& file) {
  auto r = pieces::recover::recover_partial(file);
  if (!r) return fail(r.error().message());
  if (!*r) return fail(fmt::format("{} is not a piece: left as it is", file.string()));
  print((*r)->sha256, (*r)->bytes, (*r)->duration_ms);
  return 0;
}

int silent(const std::filesystem::path& file) {
  auto r = pieces::recover::write_silent_piece(file);
  if (!r) return fail(r.error().message());
  print(r->sha256, r->bytes, r->duration_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "write" && argc == 4) return write(argv[2], argv[3]);
  if (cmd == "repair" && argc == 3) return repair(argv[2]);
  if (cmd == "silent" && argc == 3) return silent(argv[2]);
  return usage();
}
