// Rendering an icon-theme file for the popup: process_asset of a 256 x 256 PNG (decode,
// Catmull-Rom resize to 32 x 32, PNG encode; the cache emptied each time) beside ImageMagick's
// `convert -filter Catrom -resize 32x32` of the same file (a process per run, as a user of the
// command would pay).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/protocol/icons.hpp"

namespace {

using kiv_desktop::protocol::Rgba;

const std::filesystem::path& source() {
  static const std::filesystem::path path = [] {
    auto dir = std::filesystem::temp_directory_path() / ("tavi-icons-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Rgba image{256, 256, std::vector<std::uint8_t>(256 * 256 * 4)};
    for (std::uint32_t y = 0; y < 256; ++y) {
      for (std::uint32_t x = 0; x < 256; ++x) {
        auto* p = &image.pixels[(y * 256 + x) * 4];
        p[0] = static_cast<std::uint8_t>(x);
        p[1] = static_cast<std::uint8_t>(y);
        p[2] = ((x / 16 + y / 16) % 2) ? 230 : 20;
        p[3] = static_cast<std::uint8_t>(255 - (x + y) / 4);
      }
    }
    auto png = kiv_desktop::protocol::encode_png(image).value();
    auto path = dir / "icon.png";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return path;
  }();
  return path;
}

void BM_ProcessAsset(benchmark::State& state) {
  const auto& path = source();
  for (auto _ : state) {
    kiv_desktop::protocol::clear_asset_cache();
    auto asset = base::block_on(kiv_desktop::protocol::process_asset(path));
    if (!asset) state.SkipWithError(asset.error().message().c_str());
    benchmark::DoNotOptimize(asset);
  }
}
BENCHMARK(BM_ProcessAsset)->Unit(benchmark::kMillisecond);

void BM_ConvertCatrom(benchmark::State& state) {
  const auto& path = source();
  base::process::Command cmd("/usr/bin/convert");
  cmd.args({path.string(), "-filter", "Catrom", "-resize", "32x32", (path.parent_path() / "out.png").string()});
  for (auto _ : state) {
    auto done = base::process::output_blocking(cmd);
    if (!done || !done->status.success()) state.SkipWithError("convert failed");
  }
}
BENCHMARK(BM_ConvertCatrom)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(source().parent_path());
  return 0;
}
