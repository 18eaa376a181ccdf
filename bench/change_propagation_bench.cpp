// One settings reload of a 10,000-key settings file (read under the file's locks, the page
// notification with the whole settings as compact JSON, the diff and its bus sends), beside
// Debian's python3 doing the same with its json module: load, dump with sorted keys and no
// spaces, and compare key by key. Each iteration switches the file between two versions that
// differ in 300 keys (100 changed, 100 removed, 100 added); writing the file is not timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/process.hpp"
#include "kiv_desktop/file_watcher.hpp"
#include "kiv_desktop/notification_bus.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "kiv_desktop/webview/listeners.hpp"
#include "kiv_desktop/webview/notification.hpp"
#include "kiv_proto/messages.hpp"
#include "kiv_settings/json_text.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
using kiv_settings::Json;
using kiv_settings::SettingsMap;
constexpr int kKeys = 10000;

// Version 0 or 1 of the settings: mixed values, some nested; version 1 changes keys 0..99,
// drops 100..199 and adds 100 new ones.
SettingsMap settings_version(int version) {
  SettingsMap map;
  for (int i = 0; i < kKeys; ++i) {
    if (version == 1 && i >= 100 && i < 200) continue;
    std::string key = "section" + std::to_string(i % 50) + ".key" + std::to_string(i);
    Json value;
    switch (i % 4) {
      case 0: value = (i % 8 == 0); break;
      case 1: value = i * 3; break;
      case 2: value = "value number " + std::to_string(i); break;
      default: value = Json{{"enabled", true}, {"items", {i, i + 1, "x"}}, {"ratio", i / 7.0}};
    }
    if (version == 1 && i < 100) value = "changed " + std::to_string(i);
    map.emplace(std::move(key), std::move(value));
  }
  if (version == 1) {
    for (int i = 0; i < 100; ++i) map.emplace("added.key" + std::to_string(i), i);
  }
  return map;
}

struct Fixture {
  test_support::TempDir dir;
  test_support::ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  fs::path file = dir / "orvane-tavi" / "settings.json";
  std::string text[2] = {kiv_settings::json_text::write_pretty(settings_version(0)),
                         kiv_settings::json_text::write_pretty(settings_version(1))};

  Fixture() {
    fs::create_directories(file.parent_path());
    std::ofstream(dir / "v0.json") << text[0];
    std::ofstream(dir / "v1.json") << text[1];
  }
  void write(int version) const { std::ofstream(file, std::ios::trunc) << text[version]; }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ReloadDiffPublish(benchmark::State& state) {
  auto& f = fixture();
  auto loop = kiv_desktop::testing::ChannelProxy::make();
  auto notifications = std::make_shared<kiv_desktop::webview::notification::WebviewNotificationsState>();
  notifications->window_or_insert(kiv_desktop::webview::window_id::DASHBOARD_ID)
      ->map.insert(kiv_proto::proto::kiv::NOTIFICATION_TYPE_NOTIFY_ON_SETTINGS_CHANGE, 7);
  auto bus = std::make_shared<kiv_desktop::notification_bus::NotificationBus>();
  // The eight listeners' keys, and a changed, a removed and an added key with listeners too.
  std::vector<base::broadcast::Receiver<kiv_desktop::notification_bus::JsonNotification>> receivers;
  for (auto key : kiv_desktop::webview::listeners::LISTENED_KEYS) receivers.push_back(bus->subscribe_settings(std::string(key)));
  for (const char* key : {"section0.key50", "section0.key150", "added.key3"}) receivers.push_back(bus->subscribe_settings(key));

  f.write(0);
  kiv_desktop::file_watcher::SettingsPropagation propagation(loop.proxy, notifications, bus, f.file, std::nullopt);
  propagation.start();
  int version = 0;
  for (auto _ : state) {
    version ^= 1;
    f.write(version);
    auto start = std::chrono::steady_clock::now();
    bool ok = propagation.reload_settings();
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (!ok) state.SkipWithError("reload failed");
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    loop.drain();
    for (auto& rx : receivers) {
      while (rx.try_recv()) {
      }
    }
  }
}
BENCHMARK(BM_ReloadDiffPublish)->UseManualTime()->Unit(benchmark::kMillisecond);

// python3's json module on the same two files, timed inside python over the same work.
void BM_Python3JsonLoadDumpCompare(benchmark::State& state) {
  auto& f = fixture();
  constexpr int kRounds = 40;
  const char* script = R"(
import json, sys, time
d, file, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
texts = [open(d + '/v0.json').read(), open(d + '/v1.json').read()]
open(file, 'w').write(texts[0])
previous = json.load(open(file))
total = 0.0
for i in range(rounds):
    open(file, 'w').write(texts[(i + 1) % 2])
    start = time.perf_counter()
    new = json.load(open(file))
    blob = json.dumps(new, separators=(',', ':'), sort_keys=True)
    changes = [k for k in sorted(previous) if k not in new or previous[k] != new[k]]
    changes += [k for k in sorted(new) if k not in previous]
    previous = new
    total += time.perf_counter() - start
print(total / rounds)
)";
  for (auto _ : state) {
    base::process::Command cmd("/usr/bin/python3");  // Debian's, not whatever PATH finds first
    cmd.args({"-c", script, f.dir.path().string(), f.file.string(), std::to_string(kRounds)});
    auto out = base::process::output_blocking(cmd);
    if (!out || !out->status.success()) {
      state.SkipWithError("python3 failed");
      break;
    }
    state.SetIterationTime(std::stod(out->stdout_bytes));
  }
}
BENCHMARK(BM_Python3JsonLoadDumpCompare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
