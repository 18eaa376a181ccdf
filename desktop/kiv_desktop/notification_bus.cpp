/*
 * Carries settings changes from whoever sends them to the receivers subscribed to the same key,
 * and cookie changes over one separate channel. Subscribing creates a key's channel on demand,
 * whereas sending only looks the key up, so a change for an unknown key is dropped without being
 * built. The three typed senders wrap their values in a notification and share one lookup-and-send
 * path. Receivers then read the new value back through the typed accessors, which consume the
 * notification.
 */
#include "kiv_desktop/notification_bus.hpp"

#include "kiv_settings/json_text.hpp"

namespace kiv_desktop::notification_bus {

namespace {

// The new value of a New or a Changed; null for a Remove.
Json* new_value(JsonNotification::Variant& v) {
  // Returns a pointer into the variant, not a copy, so that as_string can move the text out of it.
  // It is valid only while the notification lives and keeps its alternative.
  if (auto* n = std::get_if<JsonNotification::New>(&v)) return &n->value;
  if (auto* c = std::get_if<JsonNotification::Changed>(&v)) return &c->new_value;
  return nullptr;
}

std::string json_debug(const Json& v) { return kiv_settings::json_text::write_compact(v); }

}  // namespace

std::optional<bool> JsonNotification::as_bool() && {
  Json* v = new_value(value);
  // The type is checked without conversion, so the number 1 or the text "true" gives no value.
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::string> JsonNotification::as_string() && {
  Json* v = new_value(value);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  // Leaves the notification with a moved-from string, which is why the method can only be called
  // on an rvalue.
  return std::move(v->get_ref<std::string&>());
}

void JsonNotification::fmt_debug(base::DebugFormatter& f) const {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, New>) {
          f.write("New(" + json_debug(v.value) + ")");
        } else if constexpr (std::is_same_v<V, Changed>) {
          f.write("Changed(" + json_debug(v.old_value) + ", " + json_debug(v.new_value) + ")");
        } else {
          f.write("Remove(" + json_debug(v.value) + ")");
        }
      },
      value);
}

// Only the sending half is kept; receivers come later from subscribe_cardo.
NotificationBus::NotificationBus() : cookie_(base::broadcast::channel<CardoSignal>(CAPACITY).first) {}

base::broadcast::Receiver<JsonNotification> NotificationBus::subscribe_settings(std::string key) {
  // The factory runs only if the key has no sender yet. Subscribing within the same call keeps a
  // send from slipping in between the two steps.
  return settings_.with_or_insert(
      std::move(key), [] { return base::broadcast::channel<JsonNotification>(CAPACITY).first; },
      [](const base::broadcast::Sender<JsonNotification>& tx) { return tx.subscribe(); });
}

base::broadcast::Receiver<CardoSignal> NotificationBus::subscribe_cardo() { return cookie_.subscribe(); }

template <class Make>
void NotificationBus::send_settings(std::string_view key, Make make) const {
  // The shard's read lock is held for the whole send (a send never waits).
  settings_.read(std::string(key), [&](const base::broadcast::Sender<JsonNotification>& tx) {
    (void)tx.send(make());
  });
}

void NotificationBus::send_settings_new(std::string_view key, const Json& value) const {
  send_settings(key, [&] { return JsonNotification(JsonNotification::New{value}); });
}

void NotificationBus::send_settings_remove(std::string_view key, const Json& old_value) const {
  send_settings(key, [&] { return JsonNotification(JsonNotification::Remove{old_value}); });
}

void NotificationBus::send_settings_changed(std::string_view key, const Json& old_value, const Json& new_value) const {
  send_settings(key, [&] { return JsonNotification(JsonNotification::Changed{old_value, new_value}); });
}

void NotificationBus::send_cardo() const { (void)cookie_.send(CardoSignal{}); }

const std::shared_ptr<NotificationBus>& NOTIFICATION_BUS() {
  // Allocated once and never deleted, so no static destructor takes the bus away from tasks still
  // running when the process exits.
  static const auto* bus = new std::shared_ptr<NotificationBus>(std::make_shared<NotificationBus>());
  return *bus;
}

}  // namespace kiv_desktop::notification_bus
