// Reading a large answer: a 2 MiB object of many keys through the strict reader (the repeated-key
// check included) and through a record reader that looks up its own few keys in it.
#include <string>

#include <benchmark/benchmark.h>

#include "api/types.hpp"
#include "base/json.hpp"

namespace {

std::string many_keys(std::size_t bytes) {
  std::string text = R"({"recordMode":"auto","extraApps":[],"language":"ar","consentLine":{"en":"E","ar":"A"},)"
                     R"("minAppVersion":"1.2.0","serverTime":"2026-01-02T03:04:05Z")";
  for (std::size_t i = 0; text.size() < bytes; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

void BM_ReadObjectOfManyKeys(benchmark::State& state) {
  const std::string text = many_keys(2 * 1024 * 1024);
  for (auto _ : state) {
    auto value = movrel_desktop_lib::base::json::parse(text);
    if (!value) state.SkipWithError(value.error().text.c_str());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadObjectOfManyKeys)->Unit(benchmark::kMillisecond);

void BM_ReadSettingsRecordOfManyKeys(benchmark::State& state) {
  const std::string text = many_keys(2 * 1024 * 1024);
  for (auto _ : state) {
    auto record = movrel_desktop_lib::api::types::read<movrel_desktop_lib::api::types::ServerSettings>(text);
    if (!record) state.SkipWithError(record.error().text.c_str());
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_ReadSettingsRecordOfManyKeys)->Unit(benchmark::kMillisecond);

}  // namespace
