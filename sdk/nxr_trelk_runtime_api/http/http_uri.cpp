/*
 * Parses, assembles and prints request targets, keeping their text as given except that a fragment
 * is dropped and an absolute URI without a path gets "/". HttpUri::parse picks the form from the
 * start of the text and from where "://" stands relative to the first '/', '?' or '#', then passes
 * the pieces to the scheme, authority and path checks. from_parts and with_path_and_query start
 * from separate pieces and meet in with_path_and_query_or_none, which sets the path last and
 * applies the length limit to the whole. Failures come back as UriError values, and which check
 * runs first decides the kind reported.
 */
#include "nxr_trelk_runtime_api/http/http_uri.hpp"

#include <array>
#include <charconv>

namespace nxr_trelk_runtime_api::http {

namespace {

// Counted without the "://": a scheme of 64 characters passes, one of 65 gives SchemeTooLong.
constexpr std::size_t kMaxSchemeLength = 64;

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_scheme_char(char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

// unreserved / sub-delims / ":" / "@" / "[" / "]" / "%"
constexpr bool is_authority_char_slow(char c) {
  if (is_alpha(c) || is_digit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case ':': case '@': case '[': case ']': case '%':
      return true;
    default:
      return false;
  }
}

// Filled at compile time, so a check at run time is one lookup instead of the switch. Bytes from
// 0x80 up come out false, whether char is signed or not, as they match no range and no case.
constexpr std::array<bool, 256> kAuthorityChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = is_authority_char_slow(static_cast<char>(c));
  return t;
}();

// The cast keeps the index within 0 to 255; where char is signed, the byte 0xC3 would otherwise be
// -61 and fall outside the table.
bool is_authority_char(char c) { return kAuthorityChars[static_cast<unsigned char>(c)]; }

// The first of the characters `Cs` in `s` from `from`, or npos. Unlike find_first_of, which
// looks every character up in the set with a call, the set is compared in line.
template <char... Cs>
std::size_t find_first(std::string_view s, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (((s[i] == Cs) || ...)) return i;
  }
  return std::string_view::npos;
}

// Visible ASCII; '#' is handled by the caller (it starts the fragment).
bool is_path_char(char c) { return c > 0x20 && c < 0x7F; }

// The order decides the error: an empty scheme or one that starts with a digit is InvalidScheme
// whatever its length, and one over the limit is SchemeTooLong before its other characters are
// looked at.
std::expected<void, UriError> check_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return std::unexpected(UriError(UriError::Kind::InvalidScheme));
  if (s.size() > kMaxSchemeLength) return std::unexpected(UriError(UriError::Kind::SchemeTooLong));
  for (char c : s) {
    if (!is_scheme_char(c)) return std::unexpected(UriError(UriError::Kind::InvalidScheme));
  }
  return {};
}

// The path and query up to a fragment, which is dropped.
std::expected<std::string, UriError> check_path_and_query(std::string_view s) {
  // Stays at the full size when there is no '#', so the whole text is returned.
  std::size_t end = s.size();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '#') {
      end = i;
      break;
    }
    if (!is_path_char(s[i])) return std::unexpected(UriError(UriError::Kind::InvalidUriChar));
  }
  // A fragment is checked although it is dropped: "/a#b c" fails on the space. Without a fragment
  // the index starts beyond the size and the loop does not run.
  for (std::size_t i = end + 1; i < s.size(); ++i) {
    if (!is_path_char(s[i])) return std::unexpected(UriError(UriError::Kind::InvalidUriChar));
  }
  // "/a?b#c" gives "/a?b". An empty text or a lone fragment gives an empty string, and it is for
  // the caller to accept, complete or refuse that.
  return std::string(s.substr(0, end));
}

// An absolute URI's path and query is never empty; a query without a path gets "/".
std::string absolute_path_and_query(std::string pq) {
  // "" becomes "/" and "?a=1" becomes "/?a=1". Other text passes unchanged, so the caller must
  // already know that it starts with '/'.
  if (pq.empty() || pq[0] == '?') pq.insert(0, "/");
  return pq;
}

}  // namespace

std::string UriError::message() const {
  switch (kind_) {
    case Kind::InvalidUriChar: return "invalid uri character";
    case Kind::InvalidScheme: return "invalid scheme";
    case Kind::InvalidAuthority: return "invalid authority";
    case Kind::InvalidPort: return "invalid port";
    case Kind::InvalidFormat: return "invalid format";
    case Kind::SchemeMissing: return "scheme missing";
    case Kind::AuthorityMissing: return "authority missing";
    case Kind::PathAndQueryMissing: return "path missing";
    case Kind::TooLong: return "uri too long";
    case Kind::Empty: return "empty string";
    case Kind::SchemeTooLong: return "scheme too long";
  }
  return "invalid uri";
}

void UriError::fmt_debug(base::DebugFormatter& f) const {
  // Indexed by the numeric value of kind_, so the names must stand in the order of the Kind
  // enumerators; a kind added or moved there needs the same change here.
  static constexpr std::string_view kNames[] = {
      "InvalidUriChar", "InvalidScheme",       "InvalidAuthority", "InvalidPort", "InvalidFormat", "SchemeMissing",
      "AuthorityMissing", "PathAndQueryMissing", "TooLong",          "Empty",       "SchemeTooLong"};
  f.debug_tuple("InvalidUri").field(base::DebugRaw{kNames[static_cast<int>(kind_)]}).finish();
}

// Checks the characters and finds the '@' in one pass, then splits what follows into host and
// port. The host is kept as offsets into the stored text, not as a view, so it stays right when
// the object is copied or moved. For "u@h:80" the '@' is at 1, the host spans 2 to 3 and the port
// is 80.
std::expected<Authority, UriError> Authority::parse(std::string_view text) {
  auto invalid = [] { return std::unexpected(UriError(UriError::Kind::InvalidAuthority)); };
  if (text.empty() || text.size() > HttpUri::kMaxLength) return invalid();
  std::size_t at = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!is_authority_char(c)) return invalid();
    if (c == '@') {
      // The character table allows '@', so a second one has to be caught here; with two, the end
      // of the userinfo would be ambiguous.
      if (at != std::string_view::npos) return invalid();
      at = i;
    }
  }
  Authority a;
  a.text_ = std::string(text);
  std::size_t host_begin = at == std::string_view::npos ? 0 : at + 1;
  std::string_view rest = text.substr(host_begin);
  std::size_t host_len = rest.size();
  if (!rest.empty() && rest[0] == '[') {
    // A bracketed host may hold colons, so it ends at ']' and not at the first ':'. For
    // "[::1]:443" close is 4 and the host length 5, brackets included; close is 1 for the empty
    // "[]".
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close == 1) return invalid();
    if (find_first<'[', '@'>(rest.substr(1, close - 1)) != std::string_view::npos) return invalid();
    host_len = close + 1;
    // Only a port may follow the bracket, so "[::1]x" is refused.
    if (host_len < rest.size() && rest[host_len] != ':') return invalid();
  } else {
    if (find_first<'[', ']'>(rest) != std::string_view::npos) return invalid();
    std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
      // Outside brackets a second ':' would leave the start of the port unclear, which is why a
      // bare "::1" is not accepted.
      if (rest.find(':', colon + 1) != std::string_view::npos) return invalid();
      host_len = colon;
    }
  }
  // Catches ":80" and "user@", where there is text but no host.
  if (host_len == 0) return invalid();
  if (host_len < rest.size()) {
    std::string_view port = rest.substr(host_len + 1);
    // Comes before the number is read, so a bracket here counts as InvalidAuthority, while "h:x"
    // gives InvalidPort.
    if (find_first<'[', ']'>(port) != std::string_view::npos) return invalid();
    std::uint16_t value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars reports a number above 65535 as out of range and stops at the first character
    // that is not a digit, so comparing p with the end refuses "80a". A ':' with nothing after it
    // is an error too, not a missing port.
    if (port.empty() || ec != std::errc() || p != port.data() + port.size()) {
      return std::unexpected(UriError(UriError::Kind::InvalidPort));
    }
    a.port_ = value;
  }
  // The lengths above count from the start of rest, while the stored offsets count from the start
  // of the full text, userinfo included.
  a.host_begin_ = host_begin;
  a.host_end_ = host_begin + host_len;
  return a;
}

std::string_view Authority::host() const {
  // The view points into text_, so it must not outlive this Authority or a change to it.
  return std::string_view(text_).substr(host_begin_, host_end_ - host_begin_);
}

std::optional<std::uint16_t> Authority::port() const { return port_; }

std::expected<HttpUri, UriError> HttpUri::parse(std::string_view text) {
  if (text.empty()) return std::unexpected(UriError(UriError::Kind::Empty));
  if (text.size() > kMaxLength) return std::unexpected(UriError(UriError::Kind::TooLong));
  HttpUri uri;
  // The asterisk form is the whole text "*"; something like "*a" goes on to be read as an
  // authority.
  if (text == "*" || text[0] == '/') {
    auto pq = check_path_and_query(text);
    if (!pq) return std::unexpected(pq.error());
    uri.path_and_query_ = std::move(*pq);
    return uri;
  }
  std::size_t sep = text.find("://");
  std::size_t first_delim = find_first<'/', '?', '#'>(text);
  if (sep != std::string_view::npos && sep < first_delim) {
    std::string_view scheme = text.substr(0, sep);
    if (auto ok = check_scheme(scheme); !ok) return std::unexpected(ok.error());
    std::string_view rest = text.substr(sep + 3);
    std::size_t end = find_first<'/', '?', '#'>(rest);
    std::string_view authority = rest.substr(0, end);
    if (authority.empty()) return std::unexpected(UriError(UriError::Kind::InvalidFormat));
    auto parsed = Authority::parse(authority);
    if (!parsed) return std::unexpected(parsed.error());
    // substr(npos) would throw, so an authority that runs to the end of the text passes on an
    // empty path, which becomes "/" below.
    auto pq = check_path_and_query(end == std::string_view::npos ? std::string_view() : rest.substr(end));
    if (!pq) return std::unexpected(pq.error());
    uri.scheme_ = std::string(scheme);
    uri.authority_ = std::move(*parsed);
    uri.path_and_query_ = absolute_path_and_query(std::move(*pq));
    return uri;
  }
  // Authority form: nothing may follow the authority.
  if (first_delim != std::string_view::npos) {
    // A bad character takes precedence over the wrong form: "h/a b" gives InvalidUriChar, "h/a"
    // gives InvalidFormat.
    for (char c : text) {
      if (!is_path_char(c)) return std::unexpected(UriError(UriError::Kind::InvalidUriChar));
    }
    return std::unexpected(UriError(UriError::Kind::InvalidFormat));
  }
  auto parsed = Authority::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  uri.authority_ = std::move(*parsed);
  // A new HttpUri starts out with "/", which would otherwise show up in path() and to_string() of
  // an authority alone.
  uri.path_and_query_.reset();
  return uri;
}

std::expected<HttpUri, UriError> HttpUri::from_parts(std::optional<std::string_view> scheme,
                                                     std::optional<std::string_view> authority,
                                                     std::optional<std::string_view> path_and_query) {
  // These checks let through three combinations: all parts together, the authority alone, or the
  // path and query alone.
  if (scheme) {
    if (!authority) return std::unexpected(UriError(UriError::Kind::AuthorityMissing));
    if (!path_and_query) return std::unexpected(UriError(UriError::Kind::PathAndQueryMissing));
  } else if (authority && path_and_query) {
    return std::unexpected(UriError(UriError::Kind::SchemeMissing));
  }
  if (!authority && !path_and_query) return std::unexpected(UriError(UriError::Kind::PathAndQueryMissing));
  HttpUri uri;
  uri.path_and_query_.reset();
  if (scheme) {
    if (auto ok = check_scheme(*scheme); !ok) return std::unexpected(ok.error());
    uri.scheme_ = std::string(*scheme);
  }
  if (authority) {
    auto parsed = Authority::parse(*authority);
    if (!parsed) return std::unexpected(parsed.error());
    uri.authority_ = std::move(*parsed);
  }
  return std::move(uri).with_path_and_query_or_none(path_and_query);
}

// Takes a URI that has both scheme and authority or neither of them; one in authority form is
// refused with SchemeMissing, because adding a path to it would give a mix that parse does not
// accept either.
std::expected<HttpUri, UriError> HttpUri::with_path_and_query(std::string_view path_and_query) && {
  if (scheme_ && !authority_) return std::unexpected(UriError(UriError::Kind::AuthorityMissing));
  if (!scheme_ && authority_) return std::unexpected(UriError(UriError::Kind::SchemeMissing));
  return std::move(*this).with_path_and_query_or_none(path_and_query);
}

std::expected<HttpUri, UriError> HttpUri::with_path_and_query_or_none(std::optional<std::string_view> path_and_query) && {
  // The old path is gone from here on, even if a check below fails, so the caller must not go on
  // using this object after an error.
  path_and_query_.reset();
  if (path_and_query) {
    // parse drops a fragment, but a path given as a separate part must not have one. The test has
    // to come first, since the check below would cut the fragment off silently.
    if (path_and_query->find('#') != std::string_view::npos) {
      return std::unexpected(UriError(UriError::Kind::InvalidUriChar));
    }
    auto pq = check_path_and_query(*path_and_query);
    if (!pq) return std::unexpected(pq.error());
    // With a scheme, "" and "?q" are completed to "/" and "/?q", but "a/b" is refused, since
    // behind the authority "h" it would read as the host "ha". Without a scheme nothing is
    // completed: the text must be "*" or start with '/'.
    if (scheme_) {
      if (!pq->empty() && (*pq)[0] != '/' && (*pq)[0] != '?') {
        return std::unexpected(UriError(UriError::Kind::InvalidFormat));
      }
      *pq = absolute_path_and_query(std::move(*pq));
    } else if (*pq != "*" && (pq->empty() || (*pq)[0] != '/')) {
      return std::unexpected(UriError(UriError::Kind::InvalidFormat));
    }
    path_and_query_ = std::move(*pq);
  }
  // Equals the length of to_string(), with 3 for the "://", without building the string. Parts
  // that are each short enough can still be too long together.
  const std::size_t length = (scheme_ ? scheme_->size() + 3 : 0) + (authority_ ? authority_->as_str().size() : 0) +
                             (path_and_query_ ? path_and_query_->size() : 0);
  if (length > kMaxLength) return std::unexpected(UriError(UriError::Kind::TooLong));
  return std::move(*this);
}

std::string_view HttpUri::path() const {
  if (!path_and_query_) return {};
  std::string_view pq = *path_and_query_;
  // Without a '?' find gives npos, and substr then takes the whole text.
  return pq.substr(0, pq.find('?'));
}

std::optional<std::string_view> HttpUri::query() const {
  if (!path_and_query_) return std::nullopt;
  std::string_view pq = *path_and_query_;
  std::size_t q = pq.find('?');
  // "/a" has no query, while "/a?" has an empty one.
  if (q == std::string_view::npos) return std::nullopt;
  return pq.substr(q + 1);
}

// Joins the stored parts without escaping. Equality in the header compares this text, so a change
// to the output also changes which URIs count as equal.
std::string HttpUri::to_string() const {
  std::string out;
  if (scheme_) {
    out += *scheme_;
    out += "://";
  }
  if (authority_) out += authority_->as_str();
  if (path_and_query_) out += *path_and_query_;
  return out;
}

}  // namespace nxr_trelk_runtime_api::http
