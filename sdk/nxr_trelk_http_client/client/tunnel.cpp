/*
 * Builds the CONNECT request text and judges a proxy's reply, without doing any I/O. The establish
 * template in the header sends the text, then calls judge_reply after each read with everything
 * received so far, so each judgement starts again at the first byte and no state is kept between
 * calls. Failures are plain kinds, which the two switches turn into message text or a debug name.
 */
#include "nxr_trelk_http_client/client/tunnel.hpp"

namespace nxr_trelk_http_client::client::tunnel {

namespace {

std::string_view text_of(TunnelError::Kind kind) {
  switch (kind) {
    case TunnelError::Kind::ConnectFailed:
      return "failed to create underlying connection";
    case TunnelError::Kind::Io:
      return "io error establishing tunnel";
    case TunnelError::Kind::MissingHost:
      return "missing destination host";
    case TunnelError::Kind::ProxyAuthRequired:
      return "proxy authorization required";
    case TunnelError::Kind::ProxyHeadersTooLong:
      return "proxy response headers too long";
    case TunnelError::Kind::TunnelUnexpectedEof:
      return "unexpected end of file";
    case TunnelError::Kind::TunnelUnsuccessful:
      return "unsuccessful";
  }
  // With no default label a compiler can warn about a kind that has no case; this return only
  // serves a value outside the enumerators.
  return "unsuccessful";
}

std::string_view name_of(TunnelError::Kind kind) {
  switch (kind) {
    case TunnelError::Kind::ConnectFailed:
      return "ConnectFailed";
    case TunnelError::Kind::Io:
      return "Io";
    case TunnelError::Kind::MissingHost:
      return "MissingHost";
    case TunnelError::Kind::ProxyAuthRequired:
      return "ProxyAuthRequired";
    case TunnelError::Kind::ProxyHeadersTooLong:
      return "ProxyHeadersTooLong";
    case TunnelError::Kind::TunnelUnexpectedEof:
      return "TunnelUnexpectedEof";
    case TunnelError::Kind::TunnelUnsuccessful:
      return "TunnelUnsuccessful";
  }
  return "TunnelUnsuccessful";
}

}  // namespace

std::string TunnelError::message() const { return "tunnel error: " + std::string(text_of(kind_)); }

void TunnelError::fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("TunnelError").field_raw(std::string(name_of(kind_))).finish(); }

std::string connect_request(std::string_view host, std::uint16_t port, const std::optional<std::string>& auth) {
  // The host is used as given, so an IPv6 address must come with its brackets: "[::1]" and 8443
  // give "[::1]:8443".
  std::string target = std::string(host) + ":" + std::to_string(port);
  std::string r = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (auth) r += "Proxy-Authorization: " + *auth + "\r\n";
  r += "\r\n";
  return r;
}

std::expected<Verdict, TunnelError> judge_reply(std::string_view received, bool eof) {
  // The end of the stream outranks the bytes held: a 200 head without its blank line ends here as
  // an error.
  if (eof) return std::unexpected(TunnelError(TunnelError::Kind::TunnelUnexpectedEof));
  if (received.size() < 12) return Verdict::ReadMore;
  std::string_view status = received.substr(0, 12);
  if (status == "HTTP/1.1 200" || status == "HTTP/1.0 200") {
    // Open needs the blank line to be the last bytes received, so nothing after the head is left
    // behind in the caller's buffer.
    return received.ends_with("\r\n\r\n") ? Verdict::Open : Verdict::ReadMore;
  }
  if (status == "HTTP/1.1 407") return std::unexpected(TunnelError(TunnelError::Kind::ProxyAuthRequired));
  return std::unexpected(TunnelError(TunnelError::Kind::TunnelUnsuccessful));
}

}  // namespace nxr_trelk_http_client::client::tunnel
