#include "kiv_request/http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "base/log.hpp"
#include "kiv_request/text.hpp"
#include "base/runtime.hpp"
#include "base/sync.hpp"
#include "kiv_request/cookie.hpp"
#include "kiv_request/tls.hpp"
#include "base/url.hpp"

namespace kiv_request {

namespace {

using detail::iequals;
using detail::trim;
constexpr std::string_view log_target = "kiv_request::http";

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void ensure_curl_initialised() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Plain types

std::string_view kind_name(HttpError::Kind kind) {
  switch (kind) {
    case HttpError::Kind::Builder: return "Builder";
    case HttpError::Kind::Connect: return "Connect";
    case HttpError::Kind::Timeout: return "Timeout";
    case HttpError::Kind::Tls: return "Tls";
    case HttpError::Kind::Redirect: return "Redirect";
    case HttpError::Kind::Body: return "Body";
    case HttpError::Kind::Request: return "Request";
    case HttpError::Kind::Cancelled: return "Cancelled";
  }
  return "Request";
}

void HttpError::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("HttpError")
      .field_raw("kind", kind_name(kind_))
      .field("url", url_)
      .field("source", text_)
      .finish();
}

void Headers::set(std::string name, std::string value) {
  remove(name);
  append(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return iequals(e.first, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [k, v] : entries_) {
    if (iequals(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : entries_) {
    if (iequals(k, name)) out.emplace_back(v);
  }
  return out;
}

void Headers::fmt_debug(base::DebugFormatter& f) const {
  auto m = f.debug_map();
  for (const auto& [k, v] : entries_) m.entry(k, v);
  m.finish();
}

Request Request::get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Request Request::post(std::string url, std::string body) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

bool Response::is_redirect() const { return is_redirect_status(status); }

void Response::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Response")
      .field("url", url)
      .field("status", status)
      .field("headers", headers)
      .field("body_len", body.size())
      .finish();
}

bool RedirectPolicy::allows(std::string_view url) const {
  auto target = base::Url::parse(url);
  if (!target || target->scheme() != "https" || !detail::host_is_domain(*target)) return false;
  return std::find(hosts.begin(), hosts.end(), *target->host()) != hosts.end();
}

// ---------------------------------------------------------------------------------------------
// A streamed body: the pieces the transfer has handed over and not yet been read, and how it
// ended. The transfer adds pieces on the engine's strand; the one reader takes them anywhere.

struct BodyStream::State {
  mutable std::mutex mutex;
  std::deque<std::string> pieces;
  std::size_t buffered = 0;
  bool paused = false;    // the transfer waits for room
  bool ended = false;     // the transfer is over: what it left is in `pieces` and `error`
  bool read_out = false;  // the reader has had the end (or the error)
  std::optional<HttpError> error;
  base::Notify readable;
  // Set before the transfer starts; each posts its work to the engine's strand.
  std::function<void()> resume;  // go on after a pause
  std::function<void()> halt;    // stop the transfer
  // The client's shared state (its engine, which runs the transfer): kept while the body may
  // still come, whatever becomes of the client's handles.
  std::shared_ptr<const void> keep_alive;
};

BodyStream& BodyStream::operator=(BodyStream&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

BodyStream::~BodyStream() { stop(); }

void BodyStream::stop() {
  if (!state_) return;
  bool running = false;
  {
    std::lock_guard lock(state_->mutex);
    running = !state_->ended;
  }
  if (running && state_->halt) state_->halt();
}

std::size_t BodyStream::buffered() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->buffered;
}

boost::asio::awaitable<std::optional<std::expected<std::string, HttpError>>> BodyStream::next() {
  using Piece = std::optional<std::expected<std::string, HttpError>>;
  const std::shared_ptr<State> state = state_;
  if (!state) co_return Piece();
  for (;;) {
    std::optional<Piece> out;
    bool resume = false;
    {
      std::lock_guard lock(state->mutex);
      if (!state->pieces.empty()) {
        std::string piece = std::move(state->pieces.front());
        state->pieces.pop_front();
        state->buffered -= piece.size();
        // Half the buffer free again lets a paused transfer go on.
        if (state->paused && state->buffered <= STREAM_BUFFER_BYTES / 2) {
          state->paused = false;
          resume = true;
        }
        out = Piece(std::move(piece));
      } else if (state->read_out) {
        out = Piece();
      } else if (state->ended) {
        state->read_out = true;
        out = state->error ? Piece(std::unexpected(std::move(*state->error))) : Piece();
      }
    }
    if (resume) state->resume();
    if (out) co_return std::move(*out);
    co_await state->readable.notified();
  }
}

// ---------------------------------------------------------------------------------------------
// One transfer: an easy handle and what it collects.

namespace {

struct Outcome {
  HttpResult result;
  // Where the response redirects to, resolved against the request URL.
  std::optional<std::string> redirect_url;
};

struct Transfer {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  std::string url;
  std::string body;
  std::function<bool(std::string_view)> sink;
  bool manual_redirects = false;
  bool follows_redirects = false;  // libcurl follows them itself
  bool sink_refused = false;
  // A streamed transfer hands on the head of the final response as soon as it is in, then its
  // body through the stream.
  std::shared_ptr<BodyStream::State> stream;
  bool head_given = false;
  std::vector<Headers::Entry> head;  // header fields of the latest response head
  Response response;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::shared_ptr<const tls::TlsConfig> tls;  // kept alive for the handle
  std::shared_ptr<CookieJar> cookies;         // likewise
  std::move_only_function<void(Outcome)> complete;
  bool done = false;  // strand only

  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
    curl_slist_free_all(resolve_list);
  }

  static size_t on_header(char* data, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      // A new response head (an interim response or a redirect libcurl follows).
      t->head.clear();
    } else if (t->stream && !t->head_given && (line == "\r\n" || line == "\n")) {
      // The end of a head.
      if (t->head_is_final()) t->give_head();
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !t->head.empty()) {
      // An obsolete folded continuation line.
      t->head.back().second += ' ';
      t->head.back().second += trim(line);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->head.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    return size * n;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    std::string_view chunk(data, size * n);
    if (t->stream) return t->to_stream(chunk);
    bool to_sink = static_cast<bool>(t->sink);
    if (to_sink && t->manual_redirects) {
      // The body of a redirect that may be followed is not the caller's download.
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      to_sink = !is_redirect_status(static_cast<int>(status));
    }
    if (!to_sink) {
      t->response.body.append(chunk);
      return chunk.size();
    }
    if (!t->sink(chunk)) {
      t->sink_refused = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return chunk.size();
  }

  // Whether the head just read is the answer: not an interim one (nor a proxy's answer to
  // CONNECT), nor a redirect libcurl is about to follow.
  bool head_is_final() const {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return false;
    if (follows_redirects && is_redirect_status(static_cast<int>(status))) {
      const bool located = std::any_of(head.begin(), head.end(), [](const auto& f) { return iequals(f.first, "Location"); });
      if (located) return false;
    }
    return true;
  }

  // The head as it stands: status, header fields, the URL it came from and where it redirects.
  Outcome head_outcome() {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    response.url = effective != nullptr ? effective : url;
    response.headers = Headers(std::move(head));
    Outcome out{std::move(response), std::nullopt};
    char* redirect = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect);
    if (redirect != nullptr) out.redirect_url = redirect;
    return out;
  }

  void give_head() {
    head_given = true;
    if (auto deliver = std::exchange(complete, nullptr)) deliver(head_outcome());
  }

  // A piece of a streamed body; while the stream is full, the transfer pauses (libcurl hands
  // the same piece again once it goes on).
  size_t to_stream(std::string_view chunk) {
    if (!head_given) {
      if (!head_is_final()) return chunk.size();  // the body of a response that is not the answer
      give_head();
    }
    {
      std::lock_guard lock(stream->mutex);
      if (stream->buffered >= STREAM_BUFFER_BYTES) {
        stream->paused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      stream->pieces.emplace_back(chunk);
      stream->buffered += chunk.size();
    }
    stream->readable.notify_one();
    return chunk.size();
  }
};

HttpError::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return HttpError::Kind::Builder;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return HttpError::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return HttpError::Kind::Tls;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpError::Kind::Redirect;
    case CURLE_WRITE_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
      return HttpError::Kind::Body;
    default:
      return HttpError::Kind::Request;
  }
}

Outcome outcome_of(Transfer& t, CURLcode code) {
  if (code != CURLE_OK) {
    if (t.sink_refused) {
      return {std::unexpected(HttpError(HttpError::Kind::Body, "the body sink stopped the transfer", code).with_url(t.url)),
              std::nullopt};
    }
    std::string text = curl_easy_strerror(code);
    std::string_view detail = trim(t.errbuf);
    if (!detail.empty()) text = fmt::format("{}: {}", text, detail);
    return {std::unexpected(HttpError(kind_of(code), std::move(text), code).with_url(t.url)), std::nullopt};
  }
  return t.head_outcome();
}

// ---------------------------------------------------------------------------------------------
// The engine: one curl multi handle on a strand of the runtime.
//
// libcurl tells us which sockets it waits on; they go into a level-triggered epoll set of our
// own, whose descriptor is the only thing Asio waits on. Level triggering means a readiness
// libcurl did not consume is reported again, so no wake-up can be lost between libcurl's last
// read and the next wait.

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  static std::shared_ptr<Engine> create(boost::asio::io_context& io) {
    std::shared_ptr<Engine> engine(new Engine(io));
    engine->arm();
    return engine;
  }

  ~Engine() {
    timer_.cancel();
    epoll_.cancel();
    curl_multi_cleanup(multi_);
  }

  boost::asio::awaitable<Outcome> perform(std::shared_ptr<Transfer> t) {
    auto self = shared_from_this();
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Outcome)>(
        [self, t](auto handler) {
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          auto ex = boost::asio::get_associated_executor(handler, self->strand_);
          if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<Engine>(self), t](boost::asio::cancellation_type) {
              if (auto s = weak.lock()) boost::asio::post(s->strand_, [s, t] { s->cancel(t); });
            });
          }
          t->complete = [handler = std::move(handler), ex](Outcome o) mutable {
            boost::asio::post(ex, [handler = std::move(handler), o = std::move(o)]() mutable {
              std::move(handler)(std::move(o));
            });
          };
          boost::asio::post(self->strand_, [self, t] { self->add(t); });
        },
        boost::asio::use_awaitable);
  }

  // Makes `t` a streamed transfer and gives its stream, whose reader can resume and stop it.
  std::shared_ptr<BodyStream::State> attach_stream(const std::shared_ptr<Transfer>& t) {
    auto state = std::make_shared<BodyStream::State>();
    std::weak_ptr<Engine> engine = weak_from_this();
    std::weak_ptr<Transfer> transfer = t;
    state->resume = [engine, transfer] {
      if (auto s = engine.lock()) {
        boost::asio::post(s->strand_, [s, transfer] {
          if (auto t = transfer.lock()) s->unpause(t);
        });
      }
    };
    state->halt = [engine, transfer] {
      if (auto s = engine.lock()) {
        boost::asio::post(s->strand_, [s, transfer] {
          if (auto t = transfer.lock()) s->cancel(t);
        });
      }
    };
    t->stream = state;
    // A proxy's answer to CONNECT is no head of the response.
    curl_easy_setopt(t->easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    return state;
  }

  // For the easy handles' socket callbacks.
  static curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* addr) {
    return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
  }
  static int close_socket(void* userp, curl_socket_t fd) {
    static_cast<Engine*>(userp)->forget(fd);
    return ::close(fd);
  }

 private:
  explicit Engine(boost::asio::io_context& io)
      : strand_(boost::asio::make_strand(io)),
        multi_(curl_multi_init()),
        epoll_(strand_, ::epoll_create1(EPOLL_CLOEXEC)),
        timer_(strand_) {
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
    auto* self = static_cast<Engine*>(userp);
    if (what == CURL_POLL_REMOVE) {
      self->forget(fd);
      return 0;
    }
    epoll_event ev{};
    ev.data.fd = fd;
    if (what & CURL_POLL_IN) ev.events |= EPOLLIN;
    if (what & CURL_POLL_OUT) ev.events |= EPOLLOUT;
    int epfd = self->epoll_.native_handle();
    if (::epoll_ctl(epfd, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT) {
      ::epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
    }
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* userp) {
    auto* self = static_cast<Engine*>(userp);
    if (timeout_ms < 0) {
      self->timer_.cancel();
      return 0;
    }
    self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer_.async_wait([weak = self->weak_from_this()](boost::system::error_code ec) {
      if (ec == boost::asio::error::operation_aborted) return;
      if (auto s = weak.lock()) s->action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  void forget(curl_socket_t fd) { ::epoll_ctl(epoll_.native_handle(), EPOLL_CTL_DEL, fd, nullptr); }

  void arm() {
    armed_ = true;
    epoll_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                      [weak = weak_from_this()](boost::system::error_code ec) {
                        if (ec == boost::asio::error::operation_aborted) return;
                        if (auto s = weak.lock()) {
                          s->armed_ = false;
                          s->pump();
                        }
                      });
  }

  // Hands every ready socket to libcurl. After a few rounds it yields to other handlers and
  // carries on in a posted handler.
  void pump() {
    epoll_event events[64];
    for (int round = 0; round < 16; ++round) {
      int n = ::epoll_wait(epoll_.native_handle(), events, 64, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (armed_) return;
        // Arm first, then look once more: readiness that came in between is not lost.
        arm();
        continue;
      }
      for (int i = 0; i < n; ++i) {
        int bits = 0;
        if (events[i].events & (EPOLLIN | EPOLLHUP)) bits |= CURL_CSELECT_IN;
        if (events[i].events & EPOLLOUT) bits |= CURL_CSELECT_OUT;
        if (events[i].events & EPOLLERR) bits |= CURL_CSELECT_ERR;
        action(events[i].data.fd, bits);
      }
    }
    boost::asio::post(strand_, [weak = weak_from_this()] {
      if (auto s = weak.lock()) s->pump();
    });
  }

  void action(curl_socket_t fd, int bits) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, bits, &running);
    collect_done();
  }

  void collect_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode code = msg->data.result;
      auto it = active_.find(easy);
      if (it == active_.end()) continue;
      auto t = std::move(it->second);
      active_.erase(it);
      curl_multi_remove_handle(multi_, easy);
      finish(*t, outcome_of(*t, code));
    }
  }

  void add(const std::shared_ptr<Transfer>& t) {
    if (t->done) return;
    active_.emplace(t->easy, t);
    if (CURLMcode rc = curl_multi_add_handle(multi_, t->easy); rc != CURLM_OK) {
      active_.erase(t->easy);
      finish(*t, {std::unexpected(HttpError(HttpError::Kind::Request, curl_multi_strerror(rc)).with_url(t->url)),
                  std::nullopt});
    }
  }

  void cancel(const std::shared_ptr<Transfer>& t) {
    if (t->done) return;
    if (active_.erase(t->easy) > 0) {
      curl_multi_remove_handle(multi_, t->easy);
      // Removing a handle can finish others' work (a shared connection); pick that up.
      collect_done();
    }
    finish(*t, {std::unexpected(HttpError(HttpError::Kind::Cancelled, "the request was cancelled").with_url(t->url)),
                std::nullopt});
  }

  void unpause(const std::shared_ptr<Transfer>& t) {
    if (t->done) return;
    curl_easy_pause(t->easy, CURLPAUSE_CONT);
    collect_done();
  }

  // On the strand, so that libcurl never sees a handle of this multi cleaned up elsewhere.
  static void finish(Transfer& t, Outcome outcome) {
    t.done = true;
    curl_easy_cleanup(t.easy);
    t.easy = nullptr;
    if (t.stream) {
      {
        std::lock_guard lock(t.stream->mutex);
        t.stream->ended = true;
        if (!outcome.result) t.stream->error = outcome.result.error();
      }
      t.stream->readable.notify_one();
    }
    if (auto complete = std::exchange(t.complete, nullptr)) complete(std::move(outcome));
  }

  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  CURLM* multi_;
  boost::asio::posix::stream_descriptor epoll_;
  boost::asio::steady_timer timer_;
  bool armed_ = false;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The client

struct Client::Shared {
  ClientOptions options;
  std::shared_ptr<Engine> engine;  // destroyed first: its connections go before the options
};

Client::Client(ClientOptions options) {
  ensure_curl_initialised();
  shared_ = std::make_shared<Shared>();
  shared_->options = std::move(options);
  shared_->engine = Engine::create(base::Runtime::global().io());
}

const ClientOptions& Client::options() const { return shared_->options; }

namespace {

std::expected<std::shared_ptr<Transfer>, HttpError> make_transfer(const ClientOptions& o, const RedirectPolicy& redirect,
                                                                  Engine& engine, Request& req) {
  auto t = std::make_shared<Transfer>();
  t->easy = curl_easy_init();
  if (t->easy == nullptr) return std::unexpected(HttpError(HttpError::Kind::Builder, "failed to create a transfer"));
  CURL* e = t->easy;
  t->url = req.url;
  t->body = std::move(req.body);
  t->sink = req.sink;
  t->manual_redirects = redirect.kind == RedirectPolicy::Kind::AllowedHosts;
  t->follows_redirects = redirect.kind == RedirectPolicy::Kind::Follow;
  t->tls = o.tls;
  t->cookies = o.cookie_store;

  curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Engine::open_socket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Engine::close_socket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&engine));

  // Method and body.
  const bool has_body = !t->body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req.method == "GET" && !has_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (has_body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
    }
  }

  // Header fields. libcurl would add a form content type and "Expect: 100-continue" to bodies
  // of its own accord; an empty field suppresses each unless the caller set it.
  for (const auto& [name, value] : req.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  if (has_body && !req.headers.contains("Content-Type")) {
    t->header_list = curl_slist_append(t->header_list, "Content-Type:");
  }
  if (!req.headers.contains("Expect")) t->header_list = curl_slist_append(t->header_list, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  if (o.user_agent) curl_easy_setopt(e, CURLOPT_USERAGENT, o.user_agent->c_str());

  if (o.cookie_store) {
    curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(o.cookie_store->share_handle()));
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // the cookie engine, nothing read from disk
  }

  if (redirect.kind == RedirectPolicy::Kind::Follow) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(redirect.max));
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }

  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  if (o.low_speed) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, o.low_speed->bytes_per_second);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.low_speed->time.count()));
  }
  if (req.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout->count()));

  for (const auto& entry : o.resolve) t->resolve_list = curl_slist_append(t->resolve_list, entry.c_str());
  if (t->resolve_list != nullptr) curl_easy_setopt(e, CURLOPT_RESOLVE, t->resolve_list);

  if (o.tls) o.tls->apply(e);
  return t;
}

// The request that follows a redirect with `status` to `target`.
void prepare_redirect(Request& req, int status, const base::Url& target) {
  if (status == 303 && req.method != "HEAD") req.method = "GET";
  if ((status == 301 || status == 302) && req.method == "POST") req.method = "GET";
  if (req.method == "GET" || req.method == "HEAD") {
    req.body.clear();
    for (auto name : {"Content-Type", "Content-Length", "Content-Encoding", "Transfer-Encoding"}) req.headers.remove(name);
  }
  auto previous = base::Url::parse(req.url);
  if (!previous || previous->origin() != target.origin()) {
    // Credentials are for the host they were given to.
    for (auto name : {"Authorization", "Cookie", "Proxy-Authorization", "WWW-Authenticate"}) req.headers.remove(name);
  }
  req.url = target.href();
}

}  // namespace

boost::asio::awaitable<HttpResult> Client::send(Request request) const { return send_on(shared_, std::move(request)); }

boost::asio::awaitable<HttpResult> Client::get(std::string url) const {
  return send_on(shared_, Request::get(std::move(url)));
}

boost::asio::awaitable<StreamingResult> Client::send_streaming(Request request) const {
  return send_streaming_on(shared_, std::move(request));
}

// The outcome of the last transfer, and its stream when streamed.
struct Client::Sent {
  Outcome outcome;
  std::shared_ptr<BodyStream::State> stream;
};

// Static coroutines: the frame holds the shared state, so the Client handle may go away while
// a request is under way.
boost::asio::awaitable<HttpResult> Client::send_on(std::shared_ptr<Shared> shared, Request req) {
  auto sending = perform_following(std::move(shared), std::move(req), false);
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return std::move(sent->outcome.result);
}

boost::asio::awaitable<StreamingResult> Client::send_streaming_on(std::shared_ptr<Shared> shared, Request req) {
  auto sending = perform_following(std::move(shared), std::move(req), true);
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  if (!sent->outcome.result) co_return std::unexpected(std::move(sent->outcome.result.error()));
  Response& head = *sent->outcome.result;
  co_return StreamingResponse{head.status, std::move(head.headers), std::move(head.url), BodyStream(std::move(sent->stream))};
}

boost::asio::awaitable<std::expected<Client::Sent, HttpError>> Client::perform_following(std::shared_ptr<Shared> shared,
                                                                                        Request req, bool streaming) {
  const RedirectPolicy policy = req.redirect ? *req.redirect : shared->options.redirect;
  for (int followed = 0;; ++followed) {
    Request current = req;  // the body moves into the transfer
    auto transfer = make_transfer(shared->options, policy, *shared->engine, current);
    if (!transfer) co_return std::unexpected(std::move(transfer.error()));
    std::shared_ptr<BodyStream::State> stream;
    if (streaming) {
      stream = shared->engine->attach_stream(*transfer);
      stream->keep_alive = shared;
    }
    Outcome outcome = co_await shared->engine->perform(std::move(*transfer));
    if (policy.kind != RedirectPolicy::Kind::AllowedHosts || !outcome.result) {
      co_return Sent{std::move(outcome), std::move(stream)};
    }
    const Response& response = *outcome.result;
    if (!response.is_redirect() || !outcome.redirect_url || !policy.allows(*outcome.redirect_url)) {
      co_return Sent{std::move(outcome), std::move(stream)};
    }
    // The redirect's own body is not read: its transfer stops here.
    BodyStream dropped(std::move(stream));
    if (followed >= policy.max) {
      co_return std::unexpected(
          HttpError(HttpError::Kind::Redirect, fmt::format("Number of redirects hit maximum amount ({})", policy.max))
              .with_url(response.url));
    }
    auto target = base::Url::parse(*outcome.redirect_url);
    KIV_DEBUG("Following redirect to {}", target->host().value_or(""));
    prepare_redirect(req, response.status, *target);
  }
}

}  // namespace kiv_request
