#pragma once
// The notification bus: where the settings and cookie file watcher publishes what changed and
// the listener tasks pick it up, without knowing each other.
//
//   auto rx = NOTIFICATION_BUS()->subscribe_settings("autocomplete.disable");
//   NOTIFICATION_BUS()->send_settings_changed("autocomplete.disable", false, true);
//   auto n = co_await rx.recv();    // JsonNotification, or Lagged(n) / Closed
//
// One broadcast channel of capacity 8 per settings key, created by the key's first
// subscription and kept for the life of the bus, plus one channel of capacity 8 for changes of
// the corporate-auth cookie file. A receiver sees only what is sent after it was made (no
// replay); one that falls more than 8 messages behind gets Lagged(n) and goes on from the
// oldest message still held. A send for a key nobody subscribed to does nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/channel.hpp"
#include "base/debug.hpp"
#include "base/sync.hpp"
#include "kiv_settings/json_text.hpp"

namespace kiv_desktop::notification_bus {

using kiv_settings::Json;

// The change of one settings key; the channel it travels on names the key.
class JsonNotification {
 public:
  struct New {
    Json value;
  };
  struct Changed {
    Json old_value;
    Json new_value;
  };
  struct Remove {
    Json value;
  };
  using Variant = std::variant<New, Changed, Remove>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  JsonNotification(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit from a variant

  // The new value when it is a JSON boolean (none for Remove and for any other type).
  std::optional<bool> as_bool() &&;
  // The new value's text when it is a JSON string (none for Remove and for any other type).
  std::optional<std::string> as_string() &&;

  void fmt_debug(base::DebugFormatter& f) const;

  Variant value;
};

// The message of the cookie channel: it carries nothing.
struct CardoSignal {
  void fmt_debug(base::DebugFormatter& f) const { f.write("()"); }
};

// 64-bit FNV-1a over the key's bytes.
struct FnvHash {
  std::size_t operator()(std::string_view key) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : key) {
      h ^= c;
      h *= 0x100000001b3ULL;
    }
    return static_cast<std::size_t>(h);
  }
};

class NotificationBus {
 public:
  static constexpr std::size_t CAPACITY = 8;

  NotificationBus();
  NotificationBus(const NotificationBus&) = delete;
  NotificationBus& operator=(const NotificationBus&) = delete;

  // A receiver of the key's changes from now on; the key's channel is made first when it has
  // none, under the same lock, so no send falls between the two.
  base::broadcast::Receiver<JsonNotification> subscribe_settings(std::string key);
  // A receiver of the cookie file's changes from now on.
  base::broadcast::Receiver<CardoSignal> subscribe_cardo();

  // Each sends to the key's current receivers, copying the values only when the key has a
  // channel; none reports anything.
  void send_settings_new(std::string_view key, const Json& value) const;
  void send_settings_remove(std::string_view key, const Json& old_value) const;
  void send_settings_changed(std::string_view key, const Json& old_value, const Json& new_value) const;
  void send_cardo() const;

  // Whether the key has a channel (that is, was ever subscribed to).
  bool has_channel(const std::string& key) const { return settings_.contains(key); }

 private:
  template <class Make>
  void send_settings(std::string_view key, Make make) const;

  base::ShardedMap<std::string, base::broadcast::Sender<JsonNotification>, FnvHash> settings_;
  base::broadcast::Sender<CardoSignal> cookie_;
};

// The process-wide bus, made on first use and kept until the process ends.
const std::shared_ptr<NotificationBus>& NOTIFICATION_BUS();

}  // namespace kiv_desktop::notification_bus
