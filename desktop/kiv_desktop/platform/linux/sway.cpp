#include "kiv_desktop/platform/linux/sway.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>

#include <cstring>
#include <limits>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "kiv_desktop/platform/linux/integrations.hpp"

namespace kiv_desktop::platform::linux::sway {

namespace {

constexpr std::string_view log_target = "kiv_desktop::platform::linux::sway";
constexpr std::string_view MAGIC = "i3-ipc";

using nlohmann::json;
using Socket = boost::asio::local::stream_protocol::socket;

std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

void append_u32(std::string& out, std::uint32_t v) {
  char raw[sizeof v];
  std::memcpy(raw, &v, sizeof v);
  out.append(raw, sizeof v);
}

// A rectangle member: the JSON integer when it fits a signed 64-bit integer, else 0.
double rect_value(const json& rect, const char* key) {
  auto it = rect.find(key);
  if (it == rect.end()) return 0;
  if (it->is_number_integer() && !it->is_number_unsigned()) return static_cast<double>(it->get<std::int64_t>());
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<double>(u) : 0;
  }
  return 0;
}

void handle_window_event(const json& payload, SwayState& state) {
  const json* change = payload.is_object() && payload.contains("change") ? &payload["change"] : nullptr;
  if (!change || !change->is_string()) {
    KIV_TRACE({{"event", payload.dump()}}, "Unknown event");
    return;
  }
  if (change->get_ref<const std::string&>() != "focus") {
    KIV_TRACE("Unknown event: {}", change->get_ref<const std::string&>());
    return;
  }
  auto container = payload.find("container");
  if (container == payload.end() || !container->is_object()) return;
  std::optional<std::string> app_id;
  if (auto a = container->find("app_id"); a != container->end() && a->is_string()) app_id = a->get<std::string>();
  auto rect = container->find("rect");
  if (rect == container->end() || !rect->is_object()) {
    KIV_WARN({{"app_id", app_id}}, "Failed to get window geometey");
    return;
  }
  utils::Rect geometry{utils::LogicalPosition{rect_value(*rect, "x"), rect_value(*rect, "y")},
                       utils::LogicalSize{rect_value(*rect, "width"), rect_value(*rect, "height")}};
  KIV_TRACE({{"geometey", geometry}, {"app_id", app_id}}, "Received focus change");
  if (!app_id) return;
  const auto& allowlist = integrations::GSE_ALLOWLIST();
  auto found = allowlist.find(*app_id);
  std::optional<kiv_util::terminal::Terminal> terminal;
  if (found != allowlist.end()) terminal = found->second;
  KIV_DEBUG({{"terminal", terminal}}, "TERMINAL");
  if (!terminal) return;
  state.set_active_window_rect(geometry);
  state.set_active_terminal(*terminal);
}

// Reads until the socket ends or fails; every complete frame in the buffer is handled after each
// read. Returns the reason it stopped.
base::awaitable<std::string> read_frames(Socket& socket, SwayState& state) {
  std::string buffer;
  char chunk[8192];
  for (;;) {
    auto read = socket.async_read_some(boost::asio::buffer(chunk), boost::asio::as_tuple(boost::asio::use_awaitable));
    auto [ec, n] = co_await std::move(read);
    if (ec == boost::asio::error::eof || (!ec && n == 0)) co_return "the sway socket was closed";
    if (ec) co_return ec.message();
    buffer.append(chunk, n);
    std::size_t start = 0;
    for (;;) {
      auto view = std::string_view(buffer).substr(start);
      auto parsed = I3Ipc::parse(view);
      if (parsed.payload_length && *parsed.payload_length > MAX_PAYLOAD) {
        co_return fmt::format("a sway message of {} bytes is larger than {}", *parsed.payload_length, MAX_PAYLOAD);
      }
      if (parsed.status == I3Parsed::Status::Incomplete) break;
      if (parsed.status == I3Parsed::Status::Error) {
        KIV_ERROR({{"err", parsed.error}}, "Failed to parse sway message");
        // Without the magic nothing tells where the next frame starts.
        if (parsed.consumed == 0) co_return parsed.error;
        start += parsed.consumed;
        continue;
      }
      start += parsed.consumed;
      handle_frame(*parsed.frame, state);
    }
    buffer.erase(0, start);
  }
}

// Takes the placement requests off the queue; no command is sent to Sway for them.
base::awaitable<void> drain(base::mpsc::Receiver<SwayCommand> commands) {
  for (;;) {
    auto next = commands.recv();
    auto command = co_await std::move(next);
    if (!command) co_return;
  }
}

}  // namespace

std::optional<utils::Rect> SwayState::active_window_rect() const {
  std::lock_guard lock(rect_mutex_);
  return active_window_rect_;
}

void SwayState::set_active_window_rect(utils::Rect rect) {
  std::lock_guard lock(rect_mutex_);
  active_window_rect_ = std::move(rect);
}

std::optional<kiv_util::terminal::Terminal> SwayState::active_terminal() const {
  std::lock_guard lock(terminal_mutex_);
  return active_terminal_;
}

void SwayState::set_active_terminal(kiv_util::terminal::Terminal terminal) {
  std::lock_guard lock(terminal_mutex_);
  active_terminal_ = std::move(terminal);
}

nlohmann::ordered_json SwayState::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  {
    std::lock_guard lock(rect_mutex_);
    out["active_window_rect"] = active_window_rect_ ? utils::to_json(*active_window_rect_) : nlohmann::ordered_json(nullptr);
  }
  std::lock_guard lock(terminal_mutex_);
  out["active_terminal"] = kiv_util::terminal::to_json_value(active_terminal_);
  return out;
}

std::string I3Ipc::serialize() const {
  std::string body = std::visit(
      [](const auto& p) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, RawPayload>) {
          return p.bytes;
        } else {
          return p.dump(-1, ' ', false, json::error_handler_t::replace);
        }
      },
      payload);
  std::string out(MAGIC);
  append_u32(out, static_cast<std::uint32_t>(body.size()));
  append_u32(out, payload_type);
  out += body;
  return out;
}

I3Parsed I3Ipc::parse(std::string_view buffer) {
  I3Parsed out;
  if (buffer.size() < HEADER_SIZE) return out;
  if (buffer.substr(0, MAGIC.size()) != MAGIC) {
    out.status = I3Parsed::Status::Error;
    out.error = "header is not `i3-ipc`";
    return out;
  }
  std::size_t length = read_u32(buffer, 6);
  std::uint32_t type = read_u32(buffer, 10);
  out.payload_length = length;
  if (buffer.size() - HEADER_SIZE < length) return out;
  out.consumed = HEADER_SIZE + length;
  auto body = buffer.substr(HEADER_SIZE, length);
  try {
    out.frame = I3Ipc{json::parse(body.begin(), body.end()), type};
    out.status = I3Parsed::Status::Complete;
  } catch (const json::exception& e) {
    out.status = I3Parsed::Status::Error;
    out.error = e.what();
  }
  return out;
}

void handle_frame(const I3Ipc& frame, SwayState& state) {
  const auto& payload = std::get<json>(frame.payload);
  KIV_TRACE({{"payload_type", frame.payload_type}, {"payload", payload.dump()}}, "Received event");
  if (frame.payload_type == SUBSCRIBE) {
    auto success = payload.is_object() ? payload.find("success") : payload.end();
    if (payload.is_object() && success != payload.end() && success->is_boolean() && success->get<bool>()) {
      KIV_INFO("Successfully subscribed to sway events");
    } else {
      KIV_WARN({{"payload", payload.dump()}}, "Failed to subscribe to sway events");
    }
  } else if (frame.payload_type == WINDOW_EVENT) {
    handle_window_event(payload, state);
  } else {
    KIV_TRACE({{"payload_type", frame.payload_type}, {"payload", payload.dump()}}, "Unknown payload type");
  }
}

base::awaitable<void> handle_sway(std::string socket_path, event::Proxy, std::shared_ptr<SwayState> state,
                                  base::mpsc::Receiver<SwayCommand> commands) {
  auto ex = co_await boost::asio::this_coro::executor;
  Socket socket(ex);
  boost::asio::local::stream_protocol::endpoint endpoint(socket_path);
  auto connecting = socket.async_connect(endpoint, boost::asio::as_tuple(boost::asio::use_awaitable));
  auto [connect_ec] = co_await std::move(connecting);
  if (connect_ec) {
    KIV_ERROR({{"err", connect_ec.message()}, {"sway_socket", socket_path}}, "Failed to connect to the sway socket");
    co_return;
  }
  auto subscribe = I3Ipc{json::array({"window"}), SUBSCRIBE}.serialize();
  auto writing =
      boost::asio::async_write(socket, boost::asio::buffer(subscribe), boost::asio::as_tuple(boost::asio::use_awaitable));
  auto [write_ec, written] = co_await std::move(writing);
  (void)written;
  if (write_ec) {
    KIV_ERROR({{"err", write_ec.message()}}, "Failed to subscribe to sway events");
    co_return;
  }
  auto reading = read_frames(socket, *state);
  auto draining = drain(std::move(commands));
  auto ended = co_await base::select(std::move(reading), std::move(draining));
  if (ended.index() == 0) KIV_ERROR({{"err", std::get<0>(ended)}}, "The sway tracker ended");
}

}  // namespace kiv_desktop::platform::linux::sway
