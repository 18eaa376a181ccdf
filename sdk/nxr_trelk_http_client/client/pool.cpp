#include "nxr_trelk_http_client/client/pool.hpp"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/block_cache.hpp"
#include "base/channel.hpp"
#include "nxr_trelk_http_client/client/h2.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"

namespace nxr_trelk_http_client::client::pool {

namespace beast_http = boost::beast::http;
using nxr_trelk_types::body::Frame;
using nxr_trelk_types::body::HttpBody;
using nxr_trelk_types::body::SdkBody;
using nxr_trelk_types::body::SizeHint;

namespace {

constexpr std::string_view log_target = "nxr_trelk_http_client::client::pool";
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kMaxHead = 400 * 1024;

// The response parser: the head's fields, and body bytes gathered until they are handed out.
class ResponseParser final : public beast_http::basic_parser<false> {
 public:
  int status = 0;
  HeaderFields headers;
  std::string pending;

 private:
  void on_request_impl(beast_http::verb, boost::beast::string_view, boost::beast::string_view, int,
                       boost::beast::error_code&) override {}
  void on_response_impl(int code, boost::beast::string_view, int, boost::beast::error_code&) override { status = code; }
  void on_field_impl(beast_http::field, boost::beast::string_view name, boost::beast::string_view value,
                     boost::beast::error_code&) override {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (headers.empty()) headers.reserve(8);  // one allocation for a usual head
    headers.emplace_back(std::move(lower), std::string(value));
  }
  void on_header_impl(boost::beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override {
    pending.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::beast::error_code&) override {
    pending.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(boost::beast::error_code&) override {}
};

base::BoxError io_box(base::IoError e) { return base::BoxError(std::move(e)); }

}  // namespace

void ClientBuilder::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("ClientBuilder")
      .field("pool_idle_timeout", pool_idle_timeout)
      .field("pool_max_idle_per_host", pool_max_idle_per_host)
      .field("retry_canceled_requests", retry_canceled_requests)
      .field("set_host", set_host)
      .field("http2_initial_connection_window_size", http2_initial_connection_window_size)
      .field("http2_initial_stream_window_size", http2_initial_stream_window_size)
      .field("http2_max_frame_size", http2_max_frame_size)
      .field("http2_max_header_list_size", http2_max_header_list_size)
      .field("http2_max_send_buf_size", http2_max_send_buf_size)
      .field("http2_initial_max_send_streams", http2_initial_max_send_streams)
      .field("http2_keep_alive_interval", http2_keep_alive_interval)
      .finish();
}

void ProtocolError::fmt_debug(base::DebugFormatter& f) const {
  static constexpr std::string_view kNames[] = {"Parse", "User", "Canceled", "ChannelClosed",
                                                "IncompleteMessage", "Io", "Timeout", "Connect", "Http2"};
  f.debug_struct("ProtocolError")
      .field("kind", base::DebugRaw{kNames[static_cast<int>(kind_)]})
      .field("cause", cause_)
      .finish();
}

std::string PoolError::message() const {
  return kind_ == Kind::Connect ? "client error (Connect)" : "client error (SendRequest)";
}

void PoolError::fmt_debug(base::DebugFormatter& f) const {
  f.debug_tuple("PoolError")
      .field(base::DebugRaw{kind_ == Kind::Connect ? "Connect" : "SendRequest"})
      .field(cause_)
      .finish();
}

// ---- The pool ------------------------------------------------------------------------------

// A connection checked out for one request.
struct Lease {
  conn::Conn conn;
  std::shared_ptr<ConnState> state;
  bool reused = false;
  // The connection's read buffer, kept with it from request to request.
  std::unique_ptr<char[]> buf;
  std::size_t cap = 0;
};

using SharedConn = std::shared_ptr<h2::Connection>;

class PoolInner : public std::enable_shared_from_this<PoolInner> {
 public:
  PoolInner(ClientBuilder settings, ConnectFn connect) : settings_(std::move(settings)), connect_(std::move(connect)) {}
  ~PoolInner() {
    // The HTTP/2 connections close once their streams have ended.
    for (auto& [key, list] : shared_) {
      for (auto& c : list) c->retire();
    }
  }

  const ClientBuilder& settings() const { return settings_; }
  const ConnectFn& connector() const { return connect_; }

  // Keeps the connection for reuse.
  void put_idle(const std::string& key, Lease lease);
  // The most recently used idle connection for `key` that is still usable: not poisoned, not
  // expired, not closed by the server (nor spoken to by it, which HTTP/1.1 does not allow).
  std::optional<Lease> checkout(const std::string& key);

  std::size_t idle_count() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [k, v] : idle_) n += v.size();
    return n;
  }

  // HTTP/2 connections are shared: the newest open one for `key`, if any. Connections that
  // take no new streams leave the pool (retired, they close once their streams have ended).
  SharedConn checkout_shared(const std::string& key);
  void put_shared(const std::string& key, SharedConn c);
  std::size_t shared_count() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [k, v] : shared_) n += v.size();
    return n;
  }

  // While one task opens a connection to `key` that may turn out HTTP/2 (TLS, and the last
  // connection there was not HTTP/1.1), others wait for it rather than open their own: a
  // receiver of the outcome (nothing: not HTTP/2, or it failed), or nothing when this task is
  // the one to connect (it then calls connected()).
  std::optional<base::oneshot::Receiver<SharedConn>> join_connecting(const std::string& key, bool may_be_h2);
  void connected(const std::string& key, const SharedConn& c, bool h1);

 private:
  struct Idle {
    Lease lease;
    base::Instant since;
  };

  bool expired(const Idle& e, base::Instant now) const {
    return settings_.pool_idle_timeout && now - e.since >= *settings_.pool_idle_timeout;
  }
  // Closes the connections that expired or that the server closed; the time of the next expiry.
  std::optional<base::Instant> reap();
  static base::awaitable<void> reaper(std::weak_ptr<PoolInner> pool);

  void start_reaper_locked(bool& start) {
    if (settings_.pool_idle_timeout && !reaping_) start = reaping_ = true;
  }

  ClientBuilder settings_;
  ConnectFn connect_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<Idle>> idle_;
  std::unordered_map<std::string, std::vector<SharedConn>> shared_;
  std::unordered_map<std::string, std::vector<base::oneshot::Sender<SharedConn>>> connecting_;
  std::unordered_set<std::string> h1_keys_;  // the last connection there spoke HTTP/1.1
  bool reaping_ = false;  // a reaper task is running
};

SharedConn PoolInner::checkout_shared(const std::string& key) {
  std::vector<SharedConn> retired;  // let go outside the lock
  SharedConn out;
  {
    std::lock_guard lock(mutex_);
    auto it = shared_.find(key);
    if (it == shared_.end()) return nullptr;
    auto& list = it->second;
    while (!list.empty()) {
      if (list.back()->is_open()) {
        out = list.back();
        break;
      }
      retired.push_back(std::move(list.back()));
      list.pop_back();
    }
    if (list.empty()) shared_.erase(it);
  }
  for (auto& c : retired) c->retire();
  return out;
}

void PoolInner::put_shared(const std::string& key, SharedConn c) {
  bool start_reaper = false;
  {
    std::lock_guard lock(mutex_);
    shared_[key].push_back(std::move(c));
    start_reaper_locked(start_reaper);
  }
  if (start_reaper) base::spawn(reaper(weak_from_this()), "idle connection expiry");
}

std::optional<base::oneshot::Receiver<SharedConn>> PoolInner::join_connecting(const std::string& key, bool may_be_h2) {
  std::lock_guard lock(mutex_);
  if (!may_be_h2 || h1_keys_.contains(key)) return std::nullopt;
  auto it = connecting_.find(key);
  if (it == connecting_.end()) {
    connecting_.emplace(key, std::vector<base::oneshot::Sender<SharedConn>>{});
    return std::nullopt;
  }
  auto [tx, rx] = base::oneshot::channel<SharedConn>();
  it->second.push_back(std::move(tx));
  return std::move(rx);
}

void PoolInner::connected(const std::string& key, const SharedConn& c, bool h1) {
  std::vector<base::oneshot::Sender<SharedConn>> waiters;
  {
    std::lock_guard lock(mutex_);
    if (h1) {
      h1_keys_.insert(key);
    } else if (c) {
      h1_keys_.erase(key);
    }
    auto it = connecting_.find(key);
    if (it == connecting_.end()) return;
    waiters = std::move(it->second);
    connecting_.erase(it);
  }
  for (auto& w : waiters) (void)w.send(c);
}

void PoolInner::put_idle(const std::string& key, Lease lease) {
  bool start_reaper = false;
  {
    std::lock_guard lock(mutex_);
    auto& list = idle_[key];
    if (list.size() >= settings_.pool_max_idle_per_host) return;  // the lease closes
    list.push_back(Idle{std::move(lease), base::now()});
    start_reaper_locked(start_reaper);
  }
  if (start_reaper) base::spawn(reaper(weak_from_this()), "idle connection expiry");
}

std::optional<Lease> PoolInner::checkout(const std::string& key) {
  std::vector<Idle> dropped;  // closed outside the lock
  std::optional<Lease> out;
  {
    std::lock_guard lock(mutex_);
    auto it = idle_.find(key);
    if (it == idle_.end()) return std::nullopt;
    auto& list = it->second;
    base::Instant now = base::now();
    while (!list.empty()) {
      Idle e = std::move(list.back());
      list.pop_back();
      if (!e.lease.state->is_poisoned() && !expired(e, now) && !e.lease.conn->peer_gone()) {
        out.emplace(std::move(e.lease));
        out->reused = true;
        break;
      }
      dropped.push_back(std::move(e));
    }
    if (list.empty()) idle_.erase(it);
  }
  return out;
}

std::optional<base::Instant> PoolInner::reap() {
  std::vector<Idle> dropped;
  std::vector<SharedConn> retired;
  std::optional<base::Instant> next;
  std::lock_guard lock(mutex_);
  base::Instant now = base::now();
  for (auto it = shared_.begin(); it != shared_.end();) {
    auto& list = it->second;
    for (auto c = list.begin(); c != list.end();) {
      auto since = (*c)->idle_since();
      if (!(*c)->is_open() || (since && now - *since >= *settings_.pool_idle_timeout)) {
        (*c)->retire();
        retired.push_back(std::move(*c));
        c = list.erase(c);
      } else {
        // A connection in use is looked at again one idle timeout from now.
        base::Instant due = (since ? *since : now) + *settings_.pool_idle_timeout;
        if (!next || due < *next) next = due;
        ++c;
      }
    }
    it = list.empty() ? shared_.erase(it) : std::next(it);
  }
  for (auto it = idle_.begin(); it != idle_.end();) {
    auto& list = it->second;
    for (auto e = list.begin(); e != list.end();) {
      if (expired(*e, now) || e->lease.state->is_poisoned() || e->lease.conn->peer_gone()) {
        dropped.push_back(std::move(*e));
        e = list.erase(e);
      } else {
        base::Instant due = e->since + *settings_.pool_idle_timeout;
        if (!next || due < *next) next = due;
        ++e;
      }
    }
    it = list.empty() ? idle_.erase(it) : std::next(it);
  }
  if (!next) reaping_ = false;
  return next;
}

base::awaitable<void> PoolInner::reaper(std::weak_ptr<PoolInner> pool) {
  for (;;) {
    std::optional<base::Instant> next;
    {
      auto p = pool.lock();
      if (!p) co_return;
      next = p->reap();
    }
    if (!next) co_return;
    auto sleeping = base::sleep_until(*next);
    co_await std::move(sleeping);
  }
}

// ---- One exchange over a connection -------------------------------------------------------

namespace {

std::string pool_key(const base::Url& uri) {
  const std::string_view scheme = uri.scheme();
  const std::string_view host = uri.host() ? std::string_view(*uri.host()) : std::string_view();
  char port[8];
  const char* port_end = std::to_chars(port, port + sizeof port, uri.port_or_known_default().value_or(0)).ptr;
  std::string key;
  key.reserve(scheme.size() + 3 + host.size() + 1 + static_cast<std::size_t>(port_end - port));
  key.append(scheme).append("://").append(host).append(1, ':').append(port, static_cast<std::size_t>(port_end - port));
  return key;
}

bool has_header(const HeaderFields& h, std::string_view name) {
  return std::any_of(h.begin(), h.end(), [&](const auto& f) { return f.first == name; });
}

std::string request_head(const Request& r, const conn::Connected& info, std::optional<std::uint64_t> length,
                         bool chunked, bool set_host) {
  std::string head;
  head.reserve(256);
  head += r.method;
  head += ' ';
  if (info.proxied && r.uri.scheme() == "http") {
    std::string absolute = r.uri.href();
    if (auto hash = absolute.find('#'); hash != std::string::npos) absolute.resize(hash);
    head += absolute;
  } else {
    head += r.uri.path();
    if (r.uri.query()) {
      head += '?';
      head += *r.uri.query();
    }
  }
  head += " HTTP/1.1\r\n";
  if (set_host && !has_header(r.headers, "host")) {
    head += "host: ";
    if (r.uri.host()) head += *r.uri.host();
    if (auto p = r.uri.port()) {
      head += ':';
      head += std::to_string(*p);
    }
    head += "\r\n";
  }
  for (const auto& [name, value] : r.headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  if (length) {
    head += "content-length: ";
    head += std::to_string(*length);
    head += "\r\n";
  } else if (chunked) {
    head += "transfer-encoding: chunked\r\n";
  }
  head += "\r\n";
  return head;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// What writing the request came to.
enum class Written { All, NotStarted, Partly };
struct WriteFailure {
  Written how;
  ProtocolError error;
};

class Exchange;

// The body of a response, read from its connection as it is pulled. The connection goes back
// to the pool once the body has been read to its end.
class ResponseBody final : public HttpBody {
 public:
  explicit ResponseBody(std::unique_ptr<Exchange> ex);
  ~ResponseBody() override;
  base::awaitable<std::optional<std::expected<Frame, base::BoxError>>> next_frame() override;
  bool is_end_stream() const override;
  SizeHint size_hint() const override;

 private:
  std::unique_ptr<Exchange> ex_;
};

class Exchange {
 public:
  Exchange(std::shared_ptr<PoolInner> pool, std::string key, Lease lease)
      : pool_(std::move(pool)), key_(std::move(key)), lease_(std::move(lease)) {
    parser_.emplace();
    parser_->eager(true);
    parser_->header_limit(kMaxHead);
    parser_->body_limit(boost::none);
  }

  bool reused() const { return lease_.reused; }
  const std::shared_ptr<ConnState>& state() const { return lease_.state; }

  base::awaitable<std::expected<void, WriteFailure>> write_request(Request& r, bool set_host) {
    std::optional<std::uint64_t> length = r.body.content_length();
    bool has_length_header = has_header(r.headers, "content-length");
    bool has_te_header = has_header(r.headers, "transfer-encoding");
    bool chunked = false;
    if (has_length_header || has_te_header) {
      chunked = has_te_header;
      length.reset();
    } else if (length && *length == 0 && (r.method == "GET" || r.method == "HEAD" || r.method == "DELETE" ||
                                          r.method == "OPTIONS" || r.method == "CONNECT" || r.method == "TRACE")) {
      length.reset();  // no body, no header
    } else if (!length) {
      chunked = true;
    }
    is_head_ = r.method == "HEAD";
    std::string head = request_head(r, lease_.conn->connected(), length, chunked, set_host);
    // A body in memory goes out with the head in one write.
    if (auto bytes = r.body.bytes(); bytes && !chunked) {
      std::span<const std::uint8_t> parts[2] = {bytes_of(head), bytes_of(*bytes)};
      auto writing = lease_.conn->write_vectored(std::span<const std::span<const std::uint8_t>>(parts, bytes->empty() ? 1 : 2));
      auto w = co_await std::move(writing);
      if (!w) co_return std::unexpected(write_failed(Written::NotStarted, std::move(w).error()));
      co_return std::expected<void, WriteFailure>();
    }
    auto writing = lease_.conn->write_all(bytes_of(head));
    auto w = co_await std::move(writing);
    if (!w) co_return std::unexpected(write_failed(Written::NotStarted, std::move(w).error()));
    for (;;) {
      auto pulling = r.body.next();
      auto chunk = co_await std::move(pulling);
      if (!chunk) break;
      if (!*chunk) {
        co_return std::unexpected(WriteFailure{Written::Partly, ProtocolError(ProtocolError::Kind::User,
                                                                              "error from user's Body stream",
                                                                              std::move(*chunk).error())});
      }
      const base::Bytes& data = **chunk;
      if (data.empty()) continue;
      if (chunked) {
        char size_line[32];
        int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", data.size());
        std::span<const std::uint8_t> parts[3] = {
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(size_line), static_cast<std::size_t>(n)),
            data.span(), bytes_of("\r\n")};
        auto sending = lease_.conn->write_vectored(parts);
        auto s = co_await std::move(sending);
        if (!s) co_return std::unexpected(write_failed(Written::Partly, std::move(s).error()));
      } else {
        auto sending = lease_.conn->write_all(data.span());
        auto s = co_await std::move(sending);
        if (!s) co_return std::unexpected(write_failed(Written::Partly, std::move(s).error()));
      }
    }
    if (chunked) {
      auto ending = lease_.conn->write_all(bytes_of("0\r\n\r\n"));
      auto e = co_await std::move(ending);
      if (!e) co_return std::unexpected(write_failed(Written::Partly, std::move(e).error()));
    }
    co_return std::expected<void, WriteFailure>();
  }

  // Reads until the head of the final (non-1xx) response is parsed.
  base::awaitable<std::expected<void, ProtocolError>> read_head() {
    for (;;) {
      if (!buffer_empty()) {
        auto fed = feed();
        if (!fed) co_return std::unexpected(std::move(fed).error());
      }
      if (parser_->is_header_done()) {
        if (parser_->status >= 100 && parser_->status < 200 && parser_->status != 101) {
          parser_.emplace();  // an interim response: the final one follows
          parser_->eager(true);
          parser_->header_limit(kMaxHead);
          parser_->body_limit(boost::none);
          continue;
        }
        if (is_head_) parser_->skip(true);
        co_return std::expected<void, ProtocolError>();
      }
      auto reading = read_more();
      auto more = co_await std::move(reading);
      if (!more) co_return std::unexpected(std::move(more).error());
      if (!*more) {
        co_return std::unexpected(
            ProtocolError(ProtocolError::Kind::IncompleteMessage, "connection closed before message completed"));
      }
    }
  }

  int status() const { return parser_->status; }
  HeaderFields take_headers() { return std::move(parser_->headers); }
  std::optional<std::uint64_t> content_length() const {
    auto cl = parser_->content_length();
    return cl ? std::optional<std::uint64_t>(*cl) : std::nullopt;
  }

  bool done() const { return finished_; }

  // The next piece of the body; nothing at its end (the connection then goes back to the pool).
  base::awaitable<std::expected<std::optional<base::Bytes>, ProtocolError>> next_chunk() {
    for (;;) {
      if (!parser_->pending.empty()) {
        base::Bytes out(std::exchange(parser_->pending, std::string()));
        if (parser_->is_done()) finish();
        co_return std::optional<base::Bytes>(std::move(out));
      }
      if (parser_->is_done()) {
        finish();
        co_return std::optional<base::Bytes>();
      }
      if (!buffer_empty()) {
        auto fed = feed();
        if (!fed) co_return std::unexpected(std::move(fed).error());
        if (!parser_->pending.empty() || parser_->is_done()) continue;
      }
      auto reading = read_more();
      auto more = co_await std::move(reading);
      if (!more) co_return std::unexpected(std::move(more).error());
      if (!*more) {
        boost::beast::error_code ec;
        if (parser_->need_eof()) parser_->put_eof(ec);
        if (!parser_->need_eof() || ec) {
          if (!parser_->is_done()) {
            lease_.state->poison();
            co_return std::unexpected(
                ProtocolError(ProtocolError::Kind::IncompleteMessage, "connection closed before message completed"));
          }
        }
        eof_ = true;
      }
    }
  }

  // The head is parsed: a response without a body is complete at once.
  void settle_after_head() {
    if (parser_->is_done() && parser_->pending.empty()) finish();
  }

 private:
  static WriteFailure write_failed(Written how, base::IoError e) {
    return WriteFailure{how, ProtocolError(ProtocolError::Kind::Io, "error writing a body to connection", io_box(std::move(e)))};
  }

  bool buffer_empty() const { return start_ == end_; }

  // Feeds the buffered bytes to the parser.
  std::expected<void, ProtocolError> feed() {
    boost::beast::error_code ec;
    while (start_ < end_ && !parser_->is_done()) {
      std::size_t used = parser_->put(boost::asio::const_buffer(lease_.buf.get() + start_, end_ - start_), ec);
      start_ += used;
      if (ec == beast_http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) {
        if (ec == beast_http::error::header_limit) {
          return std::unexpected(ProtocolError(ProtocolError::Kind::Parse, "message head is too large"));
        }
        return std::unexpected(ProtocolError(ProtocolError::Kind::Parse, "invalid HTTP response: " + ec.message()));
      }
      if (parser_->is_header_done() && !parser_->is_done() && used == 0) break;
      if (parser_->is_header_done() && parser_->status >= 100 && parser_->status < 200 && parser_->status != 101) break;
    }
    if (start_ == end_) start_ = end_ = 0;
    return {};
  }

  // Reads more bytes into the buffer; false at the end of the stream.
  base::awaitable<std::expected<bool, ProtocolError>> read_more() {
    if (eof_) co_return false;
    if (start_ > 0) {
      std::memmove(lease_.buf.get(), lease_.buf.get() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (lease_.cap < end_ + kReadChunk) {  // a long head keeps growing it
      std::size_t cap = std::max(2 * lease_.cap, end_ + kReadChunk);
      auto grown = std::make_unique_for_overwrite<char[]>(cap);
      if (end_ > 0) std::memcpy(grown.get(), lease_.buf.get(), end_);
      lease_.buf = std::move(grown);
      lease_.cap = cap;
    }
    auto reading = lease_.conn->read_some(
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(lease_.buf.get() + end_), kReadChunk));
    auto n = co_await std::move(reading);
    if (!n) {
      co_return std::unexpected(
          ProtocolError(ProtocolError::Kind::Io, "error reading a body from connection", io_box(std::move(n).error())));
    }
    if (*n == 0) {
      eof_ = true;
      co_return false;
    }
    end_ += *n;
    co_return true;
  }

  // The message is complete: keep the connection when it may carry another one.
  void finish() {
    if (finished_) return;
    finished_ = true;
    bool reusable = !eof_ && parser_->keep_alive() && buffer_empty() && !lease_.state->is_poisoned();
    if (reusable && lease_.conn) pool_->put_idle(key_, std::move(lease_));
  }

  std::shared_ptr<PoolInner> pool_;
  std::string key_;
  Lease lease_;
  std::optional<ResponseParser> parser_;
  std::size_t start_ = 0;  // the unparsed bytes of lease_.buf: [start_, end_)
  std::size_t end_ = 0;
  bool eof_ = false;
  bool is_head_ = false;
  bool finished_ = false;

  friend class ResponseBody;
};

ResponseBody::ResponseBody(std::unique_ptr<Exchange> ex) : ex_(std::move(ex)) {}
ResponseBody::~ResponseBody() = default;  // a body dropped before its end closes the connection

base::awaitable<std::optional<std::expected<Frame, base::BoxError>>> ResponseBody::next_frame() {
  using Out = std::optional<std::expected<Frame, base::BoxError>>;
  if (!ex_ || ex_->done()) co_return Out();
  auto pulling = ex_->next_chunk();
  auto chunk = co_await std::move(pulling);
  if (!chunk) {
    ProtocolError e = std::move(chunk).error();
    ex_.reset();
    co_return Out(std::unexpected(base::BoxError(std::move(e))));
  }
  if (!*chunk) co_return Out();
  co_return Out(Frame(std::move(**chunk)));
}

bool ResponseBody::is_end_stream() const { return !ex_ || (ex_->done()); }

SizeHint ResponseBody::size_hint() const {
  if (!ex_ || ex_->done()) return SizeHint::exact(0);
  if (auto n = ex_->content_length()) return SizeHint::exact(*n);
  return SizeHint{};
}

}  // namespace

// ---- The client ----------------------------------------------------------------------------

PooledClient::PooledClient(ClientBuilder settings, ConnectFn connect)
    : inner_(std::make_shared<PoolInner>(std::move(settings), std::move(connect))) {}

std::size_t PooledClient::idle_count() const { return inner_->idle_count(); }
std::size_t PooledClient::shared_count() const { return inner_->shared_count(); }
const ClientBuilder& PooledClient::settings() const { return inner_->settings(); }

namespace {

// The request a send keeps on the heap. Requests are boxed and freed in bursts (one per stream
// of a busy connection), so their blocks come from the thread's stock.
struct Boxed final : Request, base::CachedNew<Boxed> {
  explicit Boxed(Request&& r) : Request(std::move(r)) {}
};
using BoxedRequest = std::unique_ptr<Boxed>;

// What a request without an HTTP/2 connection to share came to.
struct Unshared {
  enum class Next {
    Done,      // the exchange ended, in `done`
    OnShared,  // this task opened an HTTP/2 connection: the request goes on `shared`
    Again,     // another task opened a connection meanwhile: look again
    Retry,     // a kept connection was closed before the request went out: send it again
  };
  Next next = Next::Done;
  SharedConn shared;
  std::expected<Response, base::BoxError> done;
};

// Sends the request on an idle HTTP/1.1 connection, or opens a new connection for it (an
// HTTP/2 one is then given back to share). Apart from send_on, whose frame every request has.
base::awaitable<Unshared> send_unshared(std::shared_ptr<PoolInner> pool, const std::string& key, Request& request,
                                        bool retried) {
  using Next = Unshared::Next;
  std::optional<Lease> lease = pool->checkout(key);
  if (!lease) {
    // Another task may be opening an HTTP/2 connection that this request can share.
    if (auto waiting = pool->join_connecting(key, request.uri.scheme() == "https")) {
      auto receiving = waiting->recv();
      auto outcome = co_await std::move(receiving);
      if (outcome && *outcome) co_return Unshared{Next::Again, nullptr, {}};
    }
    // This task connects; waiters learn the outcome, also when it fails or is cancelled.
    struct Announce {
      PoolInner& pool;
      const std::string& key;
      SharedConn conn;
      bool h1 = false;
      ~Announce() { pool.connected(key, conn, h1); }
    } announce{*pool, key, nullptr};
    auto connecting = pool->connector()(request.uri);
    auto conn = co_await std::move(connecting);
    if (!conn) {
      co_return Unshared{Next::Done, nullptr,
                         std::unexpected(base::BoxError(PoolError(PoolError::Kind::Connect, std::move(conn).error())))};
    }
    auto state = std::make_shared<ConnState>((*conn)->connected());
    if (state->info().h2) {
      SharedConn shared = h2::start(std::move(*conn), state, pool->settings());
      pool->put_shared(key, shared);
      announce.conn = shared;
      co_return Unshared{Next::OnShared, std::move(shared), {}};
    }
    announce.h1 = true;
    lease.emplace(Lease{std::move(*conn), std::move(state), false, nullptr, 0});
  }
  if (request.capture) request.capture->set(lease->state);
  auto exchange = std::make_unique<Exchange>(pool, key, std::move(*lease));
  auto writing = exchange->write_request(request, pool->settings().set_host);
  auto written = co_await std::move(writing);
  if (!written) {
    WriteFailure failure = std::move(written).error();
    exchange->state()->poison();
    if (failure.how == Written::NotStarted && exchange->reused() && pool->settings().retry_canceled_requests &&
        !retried) {
      KIV_DEBUG("the pooled connection was closed before the request could be written; sending it again");
      co_return Unshared{Next::Retry, nullptr, {}};
    }
    co_return Unshared{Next::Done, nullptr,
                       std::unexpected(base::BoxError(
                           PoolError(PoolError::Kind::SendRequest, base::BoxError(std::move(failure.error)))))};
  }
  auto reading = exchange->read_head();
  auto head = co_await std::move(reading);
  if (!head) {
    exchange->state()->poison();
    co_return Unshared{Next::Done, nullptr,
                       std::unexpected(base::BoxError(
                           PoolError(PoolError::Kind::SendRequest, base::BoxError(std::move(head).error()))))};
  }
  Response response;
  response.status = static_cast<std::uint16_t>(exchange->status());
  response.headers = exchange->take_headers();
  exchange->settle_after_head();
  if (exchange->done()) {
    response.body = SdkBody::empty();
  } else {
    response.body = SdkBody::from_body(std::make_unique<ResponseBody>(std::move(exchange)));
  }
  co_return Unshared{Next::Done, nullptr, std::move(response)};
}

// The request's way through the pool. Most requests go on a shared HTTP/2 connection, and this
// frame is all they take: the request itself is on the heap and the other ways are in
// send_unshared, so the frame stays within the allocator's per-thread cache.
base::awaitable<std::expected<Response, base::BoxError>> send_on(std::shared_ptr<PoolInner> pool,
                                                                 BoxedRequest owned) {
  Request& request = *owned;
  if (!request.uri.host() || request.uri.host()->empty()) {
    co_return std::unexpected(base::BoxError(PoolError(
        PoolError::Kind::SendRequest,
        base::BoxError(ProtocolError(ProtocolError::Kind::User, "client requires absolute-form URIs")))));
  }
  std::string key = pool_key(request.uri);
  bool retried = false;
  for (;;) {
    SharedConn shared = pool->checkout_shared(key);
    if (!shared) {
      auto sending = send_unshared(pool, key, request, retried);
      Unshared other = co_await std::move(sending);
      switch (other.next) {
        case Unshared::Next::Done:
          co_return std::move(other.done);
        case Unshared::Next::Again:
          continue;
        case Unshared::Next::Retry:
          retried = true;
          continue;
        case Unshared::Next::OnShared:
          shared = std::move(other.shared);
          break;
      }
    }
    if (request.capture) request.capture->set(shared->state());
    auto sending = h2::send(shared, request, pool->settings().set_host);
    auto sent = co_await std::move(sending);
    if (sent) co_return std::move(*sent);
    if (sent.error().unsent && !retried && pool->settings().retry_canceled_requests) {
      retried = true;
      KIV_DEBUG("the pooled connection was closed before the request could be sent; sending it again");
      continue;
    }
    co_return std::unexpected(
        base::BoxError(PoolError(PoolError::Kind::SendRequest, base::BoxError(std::move(sent.error().error)))));
  }
}

}  // namespace

base::awaitable<std::expected<Response, base::BoxError>> PooledClient::send(Request&& request) const {
  return send_on(inner_, std::make_unique<Boxed>(std::move(request)));
}

}  // namespace nxr_trelk_http_client::client::pool
