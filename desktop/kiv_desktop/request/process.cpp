#include "kiv_desktop/request/process.hpp"

#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/time.hpp"
#include "base/utf8.hpp"
#include "kiv_desktop/install.hpp"
#include "kiv_desktop/request/kivterm.hpp"
#include "kiv_proto/debug.hpp"

namespace kiv_desktop::request::process {

namespace {

using kiv_desktop_api::requests::RequestResultImpl;
using kiv_remote_ipc::kivterm::KivtermCommand;
using kiv_remote_ipc::kivterm::KivtermSession;

// The wait for a session's answer is never shorter than this.
constexpr std::chrono::seconds MIN_WAIT{10};

// The request's timeout in normal form, saturated where seconds overflow: whole seconds carried
// out of `nanos`, then as one duration (the largest one when it does not fit).
std::optional<std::chrono::nanoseconds> timeout_of(const ::kiv::RunProcessRequest& request) {
  if (!request.has_timeout()) return std::nullopt;
  constexpr std::uint64_t billion = 1'000'000'000;
  const std::uint64_t carried = request.timeout().nanos() / billion;
  const std::uint64_t nanos = request.timeout().nanos() % billion;
  const std::uint64_t secs = request.timeout().secs() > std::numeric_limits<std::uint64_t>::max() - carried
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : request.timeout().secs() + carried;
  constexpr auto max = std::chrono::nanoseconds::max();
  const auto max_secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(max).count());
  if (secs >= max_secs) return max;
  return std::chrono::seconds(static_cast<std::int64_t>(secs)) + std::chrono::nanoseconds(nanos);
}

base::awaitable<RequestResult> forward(const ::kiv::RunProcessRequest& request, base::mpsc::Sender<KivtermCommand> sender) {
  std::optional<std::string> cwd;
  if (request.has_working_directory()) cwd = request.working_directory();
  auto timeout = timeout_of(request);
  auto [command, rx] = KivtermCommand::run_process(
      request.executable(), std::vector<std::string>(request.arguments().begin(), request.arguments().end()), cwd,
      std::vector<kiv_remote_ipc::kivterm::EnvironmentVariable>(request.env().begin(), request.env().end()), timeout);
  if (!sender.send(std::move(command))) {
    co_return request_error("failed sending command to kivterm: " + std::string(kivterm::CLOSED_QUEUE));
  }
  const auto wait = std::max<std::chrono::nanoseconds>(timeout.value_or(std::chrono::nanoseconds(0)), MIN_WAIT);
  // A wait that cannot be added to the current time has no deadline (the dispatcher's limit
  // still applies).
  const bool bounded = base::now().time_since_epoch() <= base::Duration::max() - wait;
  std::expected<kiv_remote_ipc::kivterm::Response, base::oneshot::RecvError> response;
  if (bounded) {
    auto receiving = rx.recv();
    auto waiting = base::timeout(wait, std::move(receiving));
    auto waited = co_await std::move(waiting);
    if (!waited) co_return request_error("Timed out waiting for kivterm response");
    response = std::move(*waited);
  } else {
    auto receiving = rx.recv();
    response = co_await std::move(receiving);
  }
  if (!response) co_return request_error("Failed to receive kivterm response: " + response.error().message());
  // Any other answer, an error included, is not passed on.
  if (!response->has_run_process()) co_return request_error("invalid response type");
  ::kiv::ServerOriginatedMessage reply;
  *reply.mutable_run_process_response() = std::move(*response->mutable_run_process());
  co_return reply;
}

base::awaitable<RequestResult> run_locally(const ::kiv::RunProcessRequest& request) {
  KIV_DEBUG({}, "running locally");
  base::process::Command command(request.executable());
  if (request.has_working_directory()) {
    command.current_dir(request.working_directory());
  } else {
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    if (!ec) command.current_dir(std::move(here));
  }
  command.args(std::vector<std::string>(request.arguments().begin(), request.arguments().end()));
  set_kiv_vars(command);
  for (const auto& entry : request.env()) {
    if (entry.has_value()) {
      command.env(entry.key(), entry.value());
    } else {
      command.env_remove(entry.key());
    }
  }
  // Its own process group, so that a cancelled request (the dispatcher's time limit) takes the
  // program and everything it started with it.
  command.set_stdin(base::process::Stdio::Null).new_process_group();
  auto running = base::process::output_capped(std::move(command), OUTPUT_LIMIT);
  auto ran = co_await std::move(running);
  if (!ran) {
    co_return request_error("Failed running command " + base::debug_string(request.executable()) + ": " +
                            ran.error().message());
  }
  for (auto [stream, cut] : {std::pair{"stdout", ran->stdout_truncated}, std::pair{"stderr", ran->stderr_truncated}}) {
    if (cut) KIV_WARN({{"stream", stream}, {"limit", OUTPUT_LIMIT}}, "Output of a local run cut at its limit");
  }
  const auto& status = ran->output.status;
  ::kiv::ServerOriginatedMessage reply;
  auto* response = reply.mutable_run_process_response();
  response->set_stdout(base::utf8::lossy(ran->output.stdout_bytes));
  response->set_stderr(base::utf8::lossy(ran->output.stderr_bytes));
  // As a shell reports it: a signal is 128 + its number, not a success.
  response->set_exit_code(status.code() ? *status.code() : 128 + status.signal().value_or(0));
  co_return reply;
}

}  // namespace

void set_kiv_vars(base::process::Command& command) {
  command.env("TAVI_TERM", std::string(install::program_version()))
      .env("PROCESS_LAUNCHED_BY_TAVI", "1")
      .env("HISTFILE", "")
      .env("HISTCONTROL", "ignoreboth")
      .env("TERM", "xterm-256color");
}

base::awaitable<RequestResult> run(::kiv::RunProcessRequest request, kiv_remote_ipc::KivtermStateHandle state) {
  std::vector<std::string> env_names;
  for (const auto& entry : request.env()) env_names.push_back(entry.key());
  KIV_DEBUG({{"term_session", base::dbg(request.has_terminal_session_id()
                                            ? std::optional<std::string>(request.terminal_session_id())
                                            : std::nullopt)},
             {"exe", request.executable()},
             {"args", base::dbg(std::vector<std::string>(request.arguments().begin(), request.arguments().end()))},
             {"cwd", request.working_directory()},
             {"env", base::dbg(env_names)},
             {"timeout", request.has_timeout() ? kiv_proto::message_debug_string(request.timeout()) : "None"}},
            "Running command");
  std::optional<kiv_remote_ipc::kivterm::SessionId> id;
  if (request.has_terminal_session_id()) {
    auto parsed = kivterm::parse_session_id(request.terminal_session_id());
    if (!parsed) co_return std::unexpected(parsed.error());
    id = *parsed;
  }
  auto sender = state->with_maybe_id(id, [](KivtermSession& s) { return s.sender; });
  if (sender) {
    auto forwarding = forward(request, std::move(*sender));
    co_return co_await std::move(forwarding);
  }
  // A session the page named but that is not there: nothing runs in its place.
  if (id) co_return RequestResultImpl::error("No kivterm sessions");
  auto running = run_locally(request);
  co_return co_await std::move(running);
}

}  // namespace kiv_desktop::request::process
