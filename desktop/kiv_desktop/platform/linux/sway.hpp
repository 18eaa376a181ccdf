#pragma once
// The Sway IPC tracker: subscribes to window events on the i3 IPC socket of "SWAYSOCK" and, on
// every focus change to a known terminal, records the window's rectangle and the terminal.
//
//   auto [tx, rx] = base::mpsc::unbounded<sway::SwayCommand>();
//   auto state = std::make_shared<sway::SwayState>(tx);
//   base::spawn(sway::handle_sway(path, proxy, state, std::move(rx)), "sway");
//
// An i3 IPC frame: "i3-ipc", the payload length and the message type (both 32-bit, native byte
// order), then the payload.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/awaitable.hpp"
#include "base/channel.hpp"
#include "base/debug.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_desktop/utils/rect.hpp"
#include "kiv_util/terminal.hpp"

namespace kiv_desktop::platform::linux::sway {

// A request to place the popup; both values lie within the signed 32-bit range.
struct SwayCommand {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const SwayCommand&) const = default;
};

// What the Sway tracker shares with the platform state.
class SwayState {
 public:
  explicit SwayState(base::mpsc::Sender<SwayCommand> command_sender) : command_sender(std::move(command_sender)) {}
  SwayState(const SwayState&) = delete;
  SwayState& operator=(const SwayState&) = delete;

  // The sending end of the placement queue; the tracker holds the receiving end.
  base::mpsc::Sender<SwayCommand> command_sender;

  // The logical rectangle of the last focused window that belonged to a known terminal.
  std::optional<utils::Rect> active_window_rect() const;
  void set_active_window_rect(utils::Rect rect);
  std::optional<kiv_util::terminal::Terminal> active_terminal() const;
  void set_active_terminal(kiv_util::terminal::Terminal terminal);

  // {"active_window_rect": ... or null, "active_terminal": ... or null}
  nlohmann::ordered_json to_json() const;

 private:
  mutable std::mutex rect_mutex_;
  std::optional<utils::Rect> active_window_rect_;
  mutable std::mutex terminal_mutex_;
  std::optional<kiv_util::terminal::Terminal> active_terminal_;
};

inline constexpr std::uint32_t SUBSCRIBE = 2;
inline constexpr std::uint32_t WINDOW_EVENT = 0x80000003;
inline constexpr std::size_t HEADER_SIZE = 14;
// Larger payloads end the connection: nothing Sway sends comes near it.
inline constexpr std::size_t MAX_PAYLOAD = 16 * 1024 * 1024;

struct RawPayload {
  std::string bytes;
};

struct I3Parsed;

// One frame.
struct I3Ipc {
  std::variant<nlohmann::json, RawPayload> payload;
  std::uint32_t payload_type = 0;

  // The frame's bytes; a JSON payload as compact text.
  std::string serialize() const;

  // Reads one frame at the start of `buffer`: complete, incomplete (too few bytes yet), or an
  // error: "header is not `i3-ipc`", or the JSON reader's error for a payload that is not one
  // JSON document.
  static I3Parsed parse(std::string_view buffer);
};

// What I3Ipc::parse found.
struct I3Parsed {
  enum class Status { Complete, Incomplete, Error };
  Status status = Status::Incomplete;
  std::optional<I3Ipc> frame;
  // The bytes the frame takes (also for a payload that is not JSON); 0 when unknown.
  std::size_t consumed = 0;
  // The payload length announced by the header, when one was read.
  std::optional<std::size_t> payload_length;
  std::string error;
};

// Acts on one frame read from the socket (the subscription reply, a window event, or anything
// else, which is logged and ignored).
void handle_frame(const I3Ipc& frame, SwayState& state);

// The tracker: connects to `socket_path`, subscribes to window events and handles every frame
// until the stream ends or fails; the placement queue is drained meanwhile.
base::awaitable<void> handle_sway(std::string socket_path, event::Proxy proxy, std::shared_ptr<SwayState> state,
                                  base::mpsc::Receiver<SwayCommand> commands);

}  // namespace kiv_desktop::platform::linux::sway
