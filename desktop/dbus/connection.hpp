#pragma once
// Connections to D-Bus message buses, over GDBus running its own main context on a thread of its
// own. Nothing of GLib shows here.
//
//   auto conn = co_await dbus::Connection::open("unix:path=/run/user/1000/bus");
//   co_await (*conn)->add_match("interface='org.freedesktop.IBus.InputContext'");
//   auto stream = (*conn)->into_message_stream();     // every incoming message, in order
//   while (auto item = co_await stream.next()) { ... }
//
// Only "unix:" addresses are accepted: other transports (an "autolaunch:" address would start a
// program) are refused.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/awaitable.hpp"
#include "base/channel.hpp"
#include "base/debug.hpp"
#include "dbus/value.hpp"

namespace dbus {

// An error of the D-Bus client (a GError's domain, code and text, or one of our own).
class ClientError {
 public:
  explicit ClientError(std::string message, std::string domain = "dbus", int code = 0)
      : message_(std::move(message)), domain_(std::move(domain)), code_(code) {}
  const std::string& domain() const { return domain_; }
  int code() const { return code_; }
  std::string message() const { return message_; }
  std::string to_string() const { return message_; }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  std::string message_;
  std::string domain_;
  int code_;
};

namespace detail {
struct Body;
}

// One incoming message: its header fields and its body.
class Message {
 public:
  Message() = default;
  const std::optional<std::string>& path() const { return path_; }
  const std::optional<std::string>& interface() const { return interface_; }
  const std::optional<std::string>& member() const { return member_; }
  // The body's signature without parentheses ("iiii"), empty for no body.
  const std::string& signature() const { return signature_; }
  // The body as four signed 32-bit integers; a ClientError for any other signature.
  std::expected<std::array<std::int32_t, 4>, ClientError> read_iiii() const;
  // The body's values as strings (for string-only bodies); a ClientError otherwise.
  std::expected<std::vector<std::string>, ClientError> read_strings() const;
  // The body's first value: a boolean ("b"), an a{sv} dictionary, or a variant ("v") unwrapped.
  std::expected<bool, ValueError> read_bool() const;
  std::expected<Dict, ValueError> read_dict() const;
  std::expected<Value, ValueError> read_variant() const;

  // A message built in memory (tests): header fields and a body of integers.
  static Message for_test(std::optional<std::string> path, std::optional<std::string> interface,
                          std::optional<std::string> member, std::vector<std::int32_t> body);

 private:
  friend struct MessageAccess;
  std::optional<std::string> path_, interface_, member_;
  std::string signature_;
  std::shared_ptr<const detail::Body> body_;
};

// What a message stream yields: a message or a receive error.
using StreamItem = std::expected<Message, ClientError>;

class Connection;

// Every incoming message of a connection, in arrival order. It holds the connection: when the
// stream goes away, the connection is closed.
class MessageStream {
 public:
  MessageStream(base::mpsc::Receiver<StreamItem> rx, std::shared_ptr<Connection> connection)
      : rx_(std::move(rx)), connection_(std::move(connection)) {}
  // The next item, or nothing once the connection has closed.
  base::awaitable<std::optional<StreamItem>> next();

 private:
  base::mpsc::Receiver<StreamItem> rx_;
  std::shared_ptr<Connection> connection_;
};

namespace detail {
struct ConnectionCore;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Opens a message-bus connection (authenticated and registered with the bus) to `address`.
  static base::awaitable<std::expected<std::shared_ptr<Connection>, ClientError>> open(std::string address);
  // The session bus of this environment ("DBUS_SESSION_BUS_ADDRESS").
  static base::awaitable<std::expected<std::shared_ptr<Connection>, ClientError>> session();
  // Checks an address: valid D-Bus address syntax, and every entry a "unix:" one.
  static std::expected<void, ClientError> check_address(const std::string& address);

  explicit Connection(std::shared_ptr<detail::ConnectionCore> core);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The bus's name for this connection (":1.42").
  std::string unique_name() const;
  bool is_closed() const;

  // org.freedesktop.DBus.AddMatch with `rule`; an error reply is a ClientError.
  base::awaitable<std::expected<void, ClientError>> add_match(std::string rule);

  // A method call with string arguments; its reply body as text values are read by the caller
  // through the returned message.
  base::awaitable<std::expected<Message, ClientError>> call(std::string destination, std::string path,
                                                            std::string interface, std::string method,
                                                            std::vector<std::string> args);

  // From now on every incoming message goes to the returned stream.
  MessageStream into_message_stream();

  void fmt_debug(base::DebugFormatter& f) const;

  const std::shared_ptr<detail::ConnectionCore>& core() const { return core_; }

 private:
  std::shared_ptr<detail::ConnectionCore> core_;
};

}  // namespace dbus

BASE_FMT_DISPLAY(dbus::ClientError);
