/*
 * Runs a TLS client over another byte stream by letting OpenSSL work on one half of a memory BIO
 * pair while coroutines carry the encrypted bytes between the other half and the inner stream.
 * connect() prepares the SSL object, hands it to a TlsStream and drives the handshake before
 * giving the stream out. Each operation calls OpenSSL under a short lock, sends what that produced
 * with send_pending(), and calls receive() and tries again when OpenSSL wants more input.
 */
#include "nxr_trelk_http_client/client/tls_stream.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <vector>

#include "base/sync.hpp"

namespace nxr_trelk_http_client::client::tls_stream {
namespace {

// Room of each direction of the memory buffer pair between the TLS library and the stream.
constexpr std::size_t kPairBuffer = 1 << 17;
// The most one receive() asks of the inner stream: 65536 bytes, half of what the pair holds in one
// direction.
constexpr std::size_t kReadChunk = 1 << 16;

// The first error of this thread's TLS error queue, which is then emptied.
std::string take_ssl_error(int ssl_error) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  // OpenSSL can fail with nothing queued; an SSL_ERROR_SYSCALL then reads "TLS error 5".
  if (e == 0) return "TLS error " + std::to_string(ssl_error);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// Marks failures of TLS itself as InvalidData; errors of the inner stream are passed on with their
// own kind.
base::IoError tls_error(std::string text) { return base::IoError::custom(base::IoErrorKind::InvalidData, std::move(text)); }

// Owns the inner stream, the SSL object and the network half of the BIO pair. The SSL object owns
// the other half through SSL_set_bio, so the destructor frees the SSL object and the network half
// and nothing else.
class TlsStream final : public conn::Stream {
 public:
  TlsStream(conn::Conn inner, SSL* ssl, BIO* net) : inner_(std::move(inner)), ssl_(ssl), net_(net) {
    in_buf_.resize(kReadChunk);
  }
  ~TlsStream() override {
    SSL_free(ssl_);  // and the inner half of the pair
    BIO_free(net_);
  }

  // Repeats one step until OpenSSL reports success: advance, send the output, wait for input if it
  // is wanted. The first pass produces the ClientHello and wants a read; the pass that succeeds
  // may still leave a last flight, which is why sending comes before the check of r.
  base::awaitable<std::expected<void, base::IoError>> handshake() {
    for (;;) {
      int r = 0;
      int err = 0;
      std::string failure;
      {
        std::lock_guard lock(mu_);
        // SSL_get_error also looks at this thread's error queue, so an entry left by another
        // connection would distort its answer.
        ERR_clear_error();
        r = SSL_do_handshake(ssl_);
        if (r != 1) {
          err = SSL_get_error(ssl_, r);
          if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
            // The verification result names the exact reason, such as a hostname mismatch, where
            // the queue has only a general certificate failure.
            long verify = SSL_get_verify_result(ssl_);
            failure = verify != X509_V_OK
                          ? std::string("invalid peer certificate: ") + X509_verify_cert_error_string(verify)
                          : take_ssl_error(err);
          }
        }
      }
      auto sending = send_pending();  // the next flight, or the alert of a failure
      auto sent = co_await std::move(sending);
      // The TLS failure is reported first, even if sending its alert failed too.
      if (!failure.empty()) co_return std::unexpected(tls_error(std::move(failure)));
      if (!sent) co_return std::unexpected(std::move(sent).error());
      if (r == 1) co_return std::expected<void, base::IoError>();
      if (err == SSL_ERROR_WANT_READ) {
        auto receiving = receive();
        auto more = co_await std::move(receiving);
        if (!more) co_return std::unexpected(std::move(more).error());
        if (!*more) {
          co_return std::unexpected(
              base::IoError::custom(base::IoErrorKind::UnexpectedEof, "tls handshake eof"));
        }
      }
    }
  }

  base::awaitable<std::expected<std::size_t, base::IoError>> read_some(std::span<std::uint8_t> into) override {
    if (into.empty()) co_return std::size_t{0};
    for (;;) {
      int err = 0;
      std::size_t n = 0;
      std::string failure;
      bool output = false;
      {
        std::lock_guard lock(mu_);
        ERR_clear_error();
        if (SSL_read_ex(ssl_, into.data(), into.size(), &n) == 1) co_return n;
        err = SSL_get_error(ssl_, 0);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE && err != SSL_ERROR_ZERO_RETURN) {
          failure = take_ssl_error(err);
        }
        output = BIO_ctrl_pending(net_) > 0;
      }
      if (output) {  // a reply to a post-handshake message
        auto sending = send_pending();
        auto sent = co_await std::move(sending);
        if (!sent && failure.empty()) co_return std::unexpected(std::move(sent).error());
      }
      if (!failure.empty()) co_return std::unexpected(tls_error(std::move(failure)));
      // Both a close_notify and a bare close of the connection end here as 0 bytes, the latter
      // because connect() sets SSL_OP_IGNORE_UNEXPECTED_EOF.
      if (err == SSL_ERROR_ZERO_RETURN) co_return std::size_t{0};
      if (err == SSL_ERROR_WANT_READ) {
        auto receiving = receive();
        auto more = co_await std::move(receiving);
        // A false result needs no branch: receive() has closed the pair for writing, so the next
        // SSL_read_ex meets the end and the loop finishes above.
        if (!more) co_return std::unexpected(std::move(more).error());
      }
    }
  }

  base::awaitable<std::expected<void, base::IoError>> write_all(std::span<const std::uint8_t> data) override {
    // Lives in the coroutine frame, so the span over it stays valid while the write is suspended.
    std::span<const std::uint8_t> part[1] = {data};
    auto writing = write_vectored(part);
    co_return co_await std::move(writing);
  }

  base::awaitable<std::expected<void, base::IoError>> write_vectored(
      std::span<const std::span<const std::uint8_t>> parts) override {
    for (const auto& part : parts) {
      std::size_t off = 0;
      while (off < part.size()) {
        int err = 0;
        std::string failure;
        {
          std::lock_guard lock(mu_);
          ERR_clear_error();
          std::size_t n = 0;
          // With partial writes on, a call takes at most one record: 40000 bytes go as 16384,
          // 16384 and 7232, each sent before the next. On failure off stays put, and the same
          // bytes are offered again.
          if (SSL_write_ex(ssl_, part.data() + off, part.size() - off, &n) == 1) {
            off += n;
          } else {
            err = SSL_get_error(ssl_, 0);
            if (err != SSL_ERROR_WANT_WRITE && err != SSL_ERROR_WANT_READ) failure = take_ssl_error(err);
          }
        }
        if (!failure.empty()) co_return std::unexpected(tls_error(std::move(failure)));
        // The library must read before it can go on writing. The end of the stream is an error
        // here, unlike in read_some(), since data is still unsent.
        if (err == SSL_ERROR_WANT_READ) {
          auto receiving = receive();
          auto more = co_await std::move(receiving);
          if (!more) co_return std::unexpected(std::move(more).error());
          if (!*more) co_return std::unexpected(base::IoError::from_kind(base::IoErrorKind::UnexpectedEof));
          continue;
        }
        // Records are sent as the buffer fills, so large writes never wait on a full buffer.
        auto sending = send_pending();
        auto sent = co_await std::move(sending);
        if (!sent) co_return std::unexpected(std::move(sent).error());
      }
    }
    co_return std::expected<void, base::IoError>();
  }

  base::awaitable<std::expected<void, base::IoError>> flush() override {
    auto sending = send_pending();
    co_return co_await std::move(sending);
  }

  base::awaitable<void> shutdown() override {
    {
      std::lock_guard lock(mu_);
      ERR_clear_error();
      (void)SSL_shutdown(ssl_);
      ERR_clear_error();
    }
    // The close_notify has to leave before the inner stream closes. Its failure is ignored so that
    // the inner stream is shut down in any case.
    auto sending = send_pending();
    (void)co_await std::move(sending);
    auto closing = inner_->shutdown();
    co_await std::move(closing);
  }

  bool peer_gone() const override {
    {
      std::lock_guard lock(mu_);
      // Unread input, decrypted or not, answers true as well, before the inner stream is asked.
      if (eof_ || SSL_pending(ssl_) > 0 || BIO_ctrl_pending(SSL_get_rbio(ssl_)) > 0) return true;
    }
    return inner_->peer_gone();
  }

  void set_nodelay(bool on) override { inner_->set_nodelay(on); }

  conn::Connected connected() const override {
    conn::Connected c = inner_->connected();
    std::lock_guard lock(mu_);
    const unsigned char* proto = nullptr;
    unsigned int len = 0;
    SSL_get0_alpn_selected(ssl_, &proto, &len);
    // This layer's ALPN result replaces the inner stream's h2 value. Without a selected protocol
    // len is 0, and proto is not dereferenced.
    c.h2 = len == 2 && proto[0] == 'h' && proto[1] == '2';
    return c;
  }

 private:
  // Sends, in order, every byte the TLS library has produced.
  base::awaitable<std::expected<void, base::IoError>> send_pending() {
    // Held across the writes, unlike mu_: a reader's reply and a writer's data may be sent at the
    // same time, and the peer can only decrypt records in the order they were made.
    auto locking = send_mu_.lock();
    auto guard = co_await std::move(locking);
    for (;;) {
      int n = 0;
      {
        std::lock_guard lock(mu_);
        std::size_t pending = BIO_ctrl_pending(net_);
        if (pending == 0) break;
        out_buf_.resize(pending);
        n = BIO_read(net_, out_buf_.data(), static_cast<int>(pending));
      }
      if (n <= 0) break;
      auto writing = inner_->write_all(std::span<const std::uint8_t>(out_buf_.data(), static_cast<std::size_t>(n)));
      auto written = co_await std::move(writing);
      if (!written) co_return written;
    }
    co_return std::expected<void, base::IoError>();
  }

  // Hands the TLS library what the stream has; false at the end of the stream.
  base::awaitable<std::expected<bool, base::IoError>> receive() {
    std::size_t room = 0;
    {
      std::lock_guard lock(mu_);
      if (eof_) co_return false;
      // The number of bytes BIO_write is sure to accept, so nothing read from the inner stream is
      // lost: with 1000 bytes free, at most 1000 are read.
      room = BIO_ctrl_get_write_guarantee(net_);
    }
    // A full pair already holds input, so the caller should let OpenSSL consume some instead of
    // waiting for more.
    if (room == 0) co_return true;
    auto reading = inner_->read_some(std::span<std::uint8_t>(in_buf_.data(), std::min(room, in_buf_.size())));
    auto n = co_await std::move(reading);
    if (!n) co_return std::unexpected(std::move(n).error());
    std::lock_guard lock(mu_);
    if (*n == 0) {
      eof_ = true;
      // Lets OpenSSL see an end of input, after the bytes still in the pair, instead of asking for
      // more forever.
      BIO_shutdown_wr(net_);
      co_return false;
    }
    BIO_write(net_, in_buf_.data(), static_cast<int>(*n));
    co_return true;
  }

  conn::Conn inner_;
  SSL* ssl_;
  BIO* net_;
  mutable std::mutex mu_;  // the TLS objects; never held across a suspension
  base::AsyncMutex send_mu_;
  std::vector<std::uint8_t> in_buf_;   // the reader's
  std::vector<std::uint8_t> out_buf_;  // under send_mu_
  bool eof_ = false;
};

}  // namespace

base::awaitable<std::expected<conn::Conn, base::BoxError>> connect(conn::Conn inner, const tls::ClientConfig& config,
                                                                   std::string host,
                                                                   std::span<const std::string_view> alpn) {
  SSL* ssl = SSL_new(config.native());
  if (ssl == nullptr) co_return std::unexpected(base::BoxError(tls_error(take_ssl_error(0))));
  if (auto prepared = tls::prepare_connection(ssl, host); !prepared) {
    SSL_free(ssl);
    co_return std::unexpected(base::BoxError::msg("invalid server name for TLS handshake: " + prepared.error()));
  }
  if (!alpn.empty()) {
    std::string wire;
    // The wire form puts a length byte before each name: {"h2", "http/1.1"} becomes 3 + 9 = 12
    // bytes.
    for (auto p : alpn) {
      wire.push_back(static_cast<char>(p.size()));
      wire.append(p);
    }
    SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(wire.data()), static_cast<unsigned>(wire.size()));
  }
  // A peer that closes without close_notify ends the stream; the HTTP framing tells a cut-off
  // message from a complete one.
  SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  BIO* internal = nullptr;
  BIO* net = nullptr;
  BIO_new_bio_pair(&internal, kPairBuffer, &net, kPairBuffer);
  // One BIO serves both directions, and the SSL object takes over its single reference.
  SSL_set_bio(ssl, internal, internal);
  SSL_set_connect_state(ssl);
  // From here the stream owns ssl, net and inner, so a failed handshake needs no cleanup of its
  // own; before this point ssl is freed by hand.
  auto stream = std::make_unique<TlsStream>(std::move(inner), ssl, net);
  auto shaking = stream->handshake();
  auto done = co_await std::move(shaking);
  if (!done) co_return std::unexpected(base::BoxError(std::move(done).error()));
  co_return conn::Conn(std::move(stream));
}

}  // namespace nxr_trelk_http_client::client::tls_stream
