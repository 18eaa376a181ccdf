/*
 * Turns a JSON partition document into a table and looks up the partition of a region in it. The
 * readers share one token stream and each consumes exactly its own value, so the order of calls
 * follows the text and the first error ends the whole read. Keys may come in any order; fields are
 * therefore gathered as optionals and checked when their object has ended. A lookup lays a
 * region's overrides over its partition's outputs. The process-wide table comes from a file named
 * in the environment, or from the built-in document when that file is not set or not usable.
 */
#include "nxr_endpoint_lib/partition.hpp"

#include <re2/re2.h>

#include <cstdlib>
#include <utility>

#include "base/file.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "nxr_trelk_json/deserialize.hpp"
#include "nxr_trelk_json/deserialize/token.hpp"

namespace nxr_endpoint_lib::partition {

namespace {

using nxr_trelk_json::deserialize::PeekableTokens;
using nxr_trelk_json::deserialize::Token;
using nxr_trelk_json::deserialize::TokenResult;
namespace token = nxr_trelk_json::deserialize::token;

// Each reader returns its value or the error that stops the read. A null in the document is a
// value, held as an empty optional, not an error.
template <class T>
using Read = std::expected<T, DeserializeError>;

DeserializeError fail(std::string message) { return DeserializeError::custom(std::move(message)); }

// The token just taken: a reader error is passed on; otherwise the token or none at the end.
Read<const Token*> taken(const TokenResult& r) {
  if (!r) return nullptr;
  if (!*r) return std::unexpected(r->error());
  // The pointer refers into the caller's result, so that result must stay in a named variable
  // while the token is used.
  return &**r;
}

// The next token must be of `kind`; otherwise `message`.
Read<void> expect(PeekableTokens& tokens, Token::Kind kind, std::string_view message) {
  TokenResult r = tokens.next();
  auto t = taken(r);
  if (!t) return std::unexpected(std::move(t).error());
  // The end of the document gives the same message as a token of the wrong kind.
  if (*t == nullptr || (*t)->kind() != kind) return std::unexpected(fail(std::string(message)));
  return {};
}

// Reads the members of an object whose start was consumed: `on_key(unescaped key)` reads each
// member's value, until EndObject.
template <class OnKey>
Read<void> members(PeekableTokens& tokens, OnKey&& on_key) {
  // Each round expects a key or the end of the object. The callback must therefore consume the
  // whole value, or the next round would meet part of it in place of a key.
  for (;;) {
    TokenResult r = tokens.next();
    auto t = taken(r);
    if (!t) return std::unexpected(std::move(t).error());
    if (*t != nullptr && (*t)->kind() == Token::Kind::EndObject) return {};
    if (*t == nullptr || (*t)->kind() != Token::Kind::ObjectKey) return std::unexpected(token::expected_key_or_end_found(r));
    auto key = (*t)->text().to_unescaped();
    if (!key) return std::unexpected(DeserializeError::unescape_failed(std::move(key).error()));
    // The unescaped key lives until the end of this round; a callback that wants to keep the text
    // has to copy it.
    auto read = on_key(key->view());
    if (!read) return read;
  }
}

// An object: "expected start object" unless one starts here, then its members.
template <class OnKey>
Read<void> object(PeekableTokens& tokens, OnKey&& on_key) {
  if (auto s = expect(tokens, Token::Kind::StartObject, "expected start object"); !s) return s;
  return members(tokens, std::forward<OnKey>(on_key));
}

// deser::token_to_str: a string (owned, unescaped) or null.
Read<std::optional<std::string>> token_to_str(PeekableTokens& tokens) {
  TokenResult r = tokens.next();
  auto s = token::expect_string_or_null(r);
  if (!s) return std::unexpected(std::move(s).error());
  // Null counts as not set: the caller gets an empty optional, the same as if the key had been
  // left out.
  if (!*s) return std::optional<std::string>();
  auto text = (*s)->to_unescaped();
  if (!text) return std::unexpected(DeserializeError::unescape_failed(std::move(text).error()));
  return std::optional<std::string>(std::string(text->view()));
}

Read<std::optional<bool>> token_to_bool(PeekableTokens& tokens) {
  TokenResult r = tokens.next();
  return token::expect_bool_or_null(r);
}

// Stores a read value in `field`, or passes the error on.
template <class T, class U>
Read<void> assign(T& field, Read<U> value) {
  // On failure the field keeps what it had. On success it is replaced, so a key given twice ends
  // with its later value, even when that is null.
  if (!value) return std::unexpected(std::move(value).error());
  field = std::move(*value);
  return {};
}

// deser::deser_outputs
Read<PartitionOutputOverride> deser_outputs(PeekableTokens& tokens) {
  PartitionOutputOverride out;
  auto read = object(tokens, [&](std::string_view key) -> Read<void> {
    if (key == "name") return assign(out.name, token_to_str(tokens));
    if (key == "dnsSuffix") return assign(out.dns_suffix, token_to_str(tokens));
    if (key == "dualStackDnsSuffix") return assign(out.dual_stack_dns_suffix, token_to_str(tokens));
    if (key == "supportsFIPS") return assign(out.supports_fips, token_to_bool(tokens));
    if (key == "supportsDualStack") return assign(out.supports_dual_stack, token_to_bool(tokens));
    if (key == "implicitGlobalRegion") return assign(out.implicit_global_region, token_to_str(tokens));
    // Unknown keys are allowed, but their values, nested ones included, must be taken off the
    // stream to reach the next key.
    return token::skip_value(tokens);
  });
  if (!read) return std::unexpected(std::move(read).error());
  return out;
}

// deser::deser_explicit_regions
Read<RegionMap> deser_explicit_regions(PeekableTokens& tokens) {
  RegionMap regions;
  auto read = object(tokens, [&](std::string_view region) -> Read<void> {
    // A region with an empty object still gets an entry with no field set. That matters for
    // lookups: the region then matches explicitly and takes all outputs from its partition.
    return assign(regions[std::string(region)], deser_outputs(tokens));
  });
  if (!read) return std::unexpected(std::move(read).error());
  return regions;
}

// deser::deser_partition
Read<PartitionMetadata> deser_partition(PeekableTokens& tokens) {
  PartitionMetadataBuilder builder;
  auto read = object(tokens, [&](std::string_view key) -> Read<void> {
    if (key == "id") return assign(builder.id, token_to_str(tokens));
    if (key == "regionRegex") {
      auto pattern = token_to_str(tokens);
      if (!pattern) return std::unexpected(std::move(pattern).error());
      // A null pattern clears one read earlier, and the partition fails later in build unless
      // another follows.
      if (!*pattern) {
        builder.region_regex.reset();
        return {};
      }
      std::string why;
      builder.region_regex = RegionRegex::compile(**pattern, &why);
      // A pattern that does not compile stops the read of the whole document; the regex library's
      // own text goes along as the source.
      if (!builder.region_regex) return std::unexpected(DeserializeError::custom_source("invalid regex", ::base::BoxError::msg(why)));
      return {};
    }
    if (key == "regions") return assign(builder.regions, deser_explicit_regions(tokens));
    if (key == "outputs") return assign(builder.outputs, deser_outputs(tokens));
    return token::skip_value(tokens);
  });
  if (!read) return std::unexpected(std::move(read).error());
  // Required fields can be checked only now, after the last key has been seen.
  return std::move(builder).build();
}

// deser::deser_partitions
Read<std::vector<PartitionMetadata>> deser_partitions(PeekableTokens& tokens) {
  if (auto s = expect(tokens, Token::Kind::StartArray, "expected start array"); !s) return std::unexpected(s.error());
  std::vector<PartitionMetadata> partitions;
  for (;;) {
    // Only a look ahead: if this is not the end of the array, the token must still be there for
    // the partition reader to take as its start.
    const TokenResult& ahead = tokens.peek();
    if (ahead && *ahead && (*ahead)->kind() == Token::Kind::EndArray) {
      tokens.next();
      return partitions;
    }
    // Anything but an object fails here with "expected start object". So does a document that
    // stops inside the array, which keeps the loop from running on.
    auto partition = deser_partition(tokens);
    if (!partition) return std::unexpected(std::move(partition).error());
    partitions.push_back(std::move(*partition));
  }
}

// deser::deserialize_partitions
Read<PartitionResolver> deserialize_partitions(std::string_view document) {
  PeekableTokens tokens(nxr_trelk_json::deserialize::json_token_iter(document));
  {
    TokenResult first = tokens.next();
    if (auto s = token::expect_start_object(first); !s) return std::unexpected(std::move(s).error());
  }
  std::optional<std::vector<PartitionMetadata>> table;
  auto read = members(tokens, [&](std::string_view key) -> Read<void> {
    // Other top-level keys are skipped, so a document may carry more than this table needs.
    if (key != "partitions") return token::skip_value(tokens);
    return assign(table, deser_partitions(tokens));
  });
  if (!read) return std::unexpected(std::move(read).error());
  // Whatever follows the closing brace is refused, a reader error as well as a valid token: "{...}
  // 1" fails although the object itself was complete.
  if (tokens.next()) return std::unexpected(fail("found more JSON tokens after completing parsing"));
  // A missing or absent array differs from an empty one: "[]" gives a table with no partitions,
  // and each lookup in it then reports an error.
  if (!table) return std::unexpected(fail("did not find partitions array"));
  return PartitionResolver(std::move(*table));
}

// The six outputs of a PartitionOutput, a PartitionOutputOverride or a ResolvedPartition.
template <class Outputs>
void debug_outputs(::base::DebugFormatter& f, std::string_view name, const Outputs& o) {
  f.debug_struct(name)
      .field("name", o.name)
      .field("dns_suffix", o.dns_suffix)
      .field("dual_stack_dns_suffix", o.dual_stack_dns_suffix)
      .field("supports_fips", o.supports_fips)
      .field("supports_dual_stack", o.supports_dual_stack)
      .field("implicit_global_region", o.implicit_global_region)
      .finish();
}

}  // namespace

void PartitionOutput::fmt_debug(::base::DebugFormatter& f) const {
  debug_outputs(f, "PartitionOutput", *this);
}

// One shared object that lives until the program ends, so a lookup can point to it when a region
// has no overrides.
const PartitionOutputOverride& PartitionOutputOverride::empty() {
  static const PartitionOutputOverride none;
  return none;
}

// Turns optional outputs into complete ones and consumes them. The checks run in a fixed order and
// the first gap is reported: with both dnsSuffix and supportsFIPS left out, the error names
// dnsSuffix.
std::expected<PartitionOutput, DeserializeError> PartitionOutputOverride::into_partition_output() && {
  auto missing = [](std::string_view which) {
    return std::unexpected(DeserializeError::custom_source("missing fields on outputs", ::base::BoxError::msg(std::string(which))));
  };
  if (!name) return missing("missing name");
  if (!dns_suffix) return missing("missing dnsSuffix");
  if (!dual_stack_dns_suffix) return missing("missing dual_stackDnsSuffix");
  if (!supports_fips) return missing("missing supports fips");
  if (!supports_dual_stack) return missing("missing supportsDualstack");
  if (!implicit_global_region) return missing("missing implicitGlobalRegion");
  // The values are matched by position. Two strings or the two flags in the wrong order would
  // still compile.
  return PartitionOutput{std::move(*name),        std::move(*dns_suffix),  std::move(*dual_stack_dns_suffix),
                         *supports_fips,          *supports_dual_stack,    std::move(*implicit_global_region)};
}

void PartitionOutputOverride::fmt_debug(::base::DebugFormatter& f) const {
  debug_outputs(f, "PartitionOutputOverride", *this);
}

std::optional<RegionRegex> RegionRegex::compile(std::string_view pattern, std::string* error) {
  re2::RE2::Options options;  // UTF-8; \d and \w are ASCII classes
  // The error goes to the caller through `error`, so the library need not log it as well.
  options.set_log_errors(false);
  // An RE2 object cannot be copied, hence the shared pointer around it.
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) {
    if (error) *error = re->error();
    return std::nullopt;
  }
  return RegionRegex(std::move(re));
}

bool RegionRegex::search(std::string_view region) const {
  // A match anywhere in the region is enough. A pattern meant for the whole name needs its own ^
  // and $: without them "eu-west-1" would also match "eu-west-10".
  return re2::RE2::PartialMatch(re2::StringPiece(region.data(), region.size()), *re_);
}

const std::string& RegionRegex::pattern() const { return re_->pattern(); }

void RegionRegex::fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("RegionRegex").field(pattern()).finish(); }

const PartitionOutputOverride* PartitionMetadata::explicit_match(std::string_view region) const {
  if (regions.empty()) return nullptr;
  auto it = regions.find(region);
  // The pointer leads into the map and is good only while this partition and its regions stay in
  // place.
  return it == regions.end() ? nullptr : &it->second;
}

void PartitionMetadata::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("PartitionMetadata")
      .field("id", id)
      .field("region_regex", region_regex)
      .field("regions", regions)
      .field("outputs", outputs)
      .finish();
}

void ResolvedPartition::fmt_debug(::base::DebugFormatter& f) const {
  debug_outputs(f, "ResolvedPartition", *this);
}

// The explicit regions are not checked, as a partition may rely on its regex alone. The outputs
// must be complete, because they are the last source a lookup can turn to.
std::expected<PartitionMetadata, DeserializeError> PartitionMetadataBuilder::build() && {
  if (!id) return std::unexpected(fail("id must be defined"));
  if (!region_regex) return std::unexpected(fail("region regex must be defined"));
  if (!outputs) return std::unexpected(fail("outputs must be defined"));
  auto out = std::move(*outputs).into_partition_output();
  if (!out) return std::unexpected(std::move(out).error());
  return PartitionMetadata{std::move(*id), std::move(*region_regex), std::move(regions), std::move(*out)};
}

std::expected<PartitionResolver, DeserializeError> PartitionResolver::new_from_json(std::string_view document) {
  return deserialize_partitions(document);
}

// Tries three ways in turn: a region listed by name, then a matching regex, then the partition
// "nxr". Within each way the first partition in document order wins.
std::optional<ResolvedPartition> PartitionResolver::resolve_partition(std::string_view region,
                                                                      DiagnosticCollector& diagnostics) const {
  const PartitionMetadata* chosen = nullptr;
  const PartitionOutputOverride* over = &PartitionOutputOverride::empty();
  // This pass covers the whole table before any regex is tried, so a region listed in the last
  // partition is found there even if the first one's regex would match it.
  for (const auto& p : partitions_) {
    if (const auto* entry = p.explicit_match(region)) {
      chosen = &p;
      over = entry;
      break;
    }
  }
  if (chosen == nullptr) {
    for (const auto& p : partitions_) {
      if (p.regex_match(region)) {
        chosen = &p;
        break;
      }
    }
  }
  if (chosen == nullptr) {
    // An unknown region still gets an answer from this partition, with its outputs unchanged since
    // no override was chosen.
    for (const auto& p : partitions_) {
      if (p.id == "nxr") {
        chosen = &p;
        break;
      }
    }
  }
  if (chosen == nullptr) {
    // There is no error to return, so the reason goes to the collector and the caller sees just an
    // empty result.
    diagnostics.report_error("no NXR partition!");
    return std::nullopt;
  }
  const PartitionOutput& base = chosen->outputs;
  // Both choices are existing strings, so no temporary is made and the view refers to text held by
  // the table.
  auto text = [](const std::optional<std::string>& o, const std::string& b) -> std::string_view { return o ? *o : b; };
  // Each output is merged on its own. With a base that supports FIPS and an override that sets
  // only supportsFIPS to false, the result is false, since a set false still counts as set, and
  // the other five come from the base.
  return ResolvedPartition{
      text(over->name, base.name),
      text(over->dns_suffix, base.dns_suffix),
      text(over->dual_stack_dns_suffix, base.dual_stack_dns_suffix),
      over->supports_fips.value_or(base.supports_fips),
      over->supports_dual_stack.value_or(base.supports_dual_stack),
      text(over->implicit_global_region, base.implicit_global_region),
  };
}

void PartitionResolver::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("PartitionResolver").field("partitions", partitions_).finish();
}

// A custom table that cannot be used is logged as an error and does not stop the program; the
// built-in one takes its place.
PartitionResolver load_process_table(std::string_view log_target, std::string_view builtin_document) {
  const char* value = std::getenv(std::string(CUSTOM_PARTITION_ENV).c_str());
  // A value that is not valid UTF-8 is treated as if the variable were not set. An empty one
  // counts as set, and reading its path is attempted.
  if (value != nullptr && ::base::utf8::is_valid(value)) {
    std::string path = value;
    ::base::log::emit(::base::log::Level::Debug, log_target, "loading custom partitions located at " + path);
    auto report = [&](std::string_view what, std::string cause) {
      const ::base::log::Field fields[] = {{"path", path}};
      ::base::log::emit(::base::log::Level::Error, log_target, std::string(what) + ": " + cause, fields);
    };
    // Reading, the UTF-8 check and parsing run in this order, each only after the one before
    // succeeded, so at most one error is logged.
    auto text = ::base::file::read_file(path);
    if (!text) {
      report("should be able to read a custom partition JSON", text.error().message());
    } else if (auto utf8 = ::base::utf8::validate(*text); !utf8) {
      report("should be able to read a custom partition JSON", "stream did not contain valid UTF-8: " + utf8.error().message());
    } else if (auto table = PartitionResolver::new_from_json(*text); !table) {
      report("valid JSON", ::base::error_chain(::base::Error::from(table.error())));
    } else {
      return std::move(*table);
    }
  } else {
    ::base::log::emit(::base::log::Level::Debug, log_target, "loading default partitions");
  }
  // Reached without a custom path and also after any failure with one.
  auto table = PartitionResolver::new_from_json(builtin_document);
  // Nothing is left to fall back on, and the document is part of the program, so a bad one ends
  // the process.
  if (!table) ::base::panic("the built-in partition document is invalid: " + table.error().message());
  return std::move(*table);
}

}  // namespace nxr_endpoint_lib::partition
