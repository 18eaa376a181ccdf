// The JSON token reader's throughput on service-shaped responses of 1 KB, 100 KB and 5 MB,
// side by side with nlohmann-json's SAX parser and simdjson's on-demand API on the same bytes.
// Every reader visits every value (strings are looked at, numbers converted).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstdint>
#include <random>
#include <string>

#include "nxr_trelk_json/deserialize.hpp"

namespace {

// A list-profiles-like response: an array of records with strings, numbers, booleans, nulls
// and a nested object, grown until it reaches `size` bytes.
std::string response(std::size_t size) {
  std::mt19937 rng(9);
  std::string out = "{\"profiles\":[";
  for (int i = 0; out.size() < size; ++i) {
    if (i > 0) out += ',';
    out += fmt::format(
        "{{\"qel\":\"qel:nxr:sayloom:us-east-1:{}:profile/P{}\",\"profileName\":\"profile {} \\u00e9\","
        "\"status\":\"ACTIVE\",\"size\":{},\"ratio\":{}.{},\"enabled\":{},\"keyId\":null,"
        "\"tags\":{{\"team\":\"t{}\",\"env\":\"prod\"}},\"regions\":[\"us-east-1\",\"eu-west-1\"]}}",
        100000000000ULL + rng() % 900000000000ULL, i, i, rng() % 100000, rng() % 100, rng() % 1000,
        rng() % 2 ? "true" : "false", rng() % 50);
  }
  out += "],\"nextToken\":null}";
  return out;
}

const std::string& input(std::int64_t which) {
  static const std::string small = response(1024);
  static const std::string medium = response(100 * 1024);
  static const std::string large = response(5 * 1024 * 1024);
  return which == 0 ? small : which == 1 ? medium : large;
}

void BM_TrelkTokenReader(benchmark::State& state) {
  const std::string& doc = input(state.range(0));
  for (auto _ : state) {
    auto it = nxr_trelk_json::deserialize::json_token_iter(doc);
    std::size_t n = 0;
    while (auto t = it.next()) {
      if (!*t) state.SkipWithError("reader error");
      const auto& token = **t;
      n += token.text().as_escaped_str().size();
      if (token.kind() == nxr_trelk_json::deserialize::Token::Kind::ValueNumber) n += 1;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_TrelkTokenReader)->Arg(0)->Arg(1)->Arg(2);

struct NullSax : nlohmann::json_sax<nlohmann::json> {
  std::size_t n = 0;
  bool null() override { return ++n; }
  bool boolean(bool) override { return ++n; }
  bool number_integer(number_integer_t) override { return ++n; }
  bool number_unsigned(number_unsigned_t) override { return ++n; }
  bool number_float(number_float_t, const string_t&) override { return ++n; }
  bool string(string_t& s) override { return n += s.size() + 1; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t& s) override { return n += s.size() + 1; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

void BM_NlohmannSax(benchmark::State& state) {
  const std::string& doc = input(state.range(0));
  for (auto _ : state) {
    NullSax sax;
    nlohmann::json::sax_parse(doc, &sax);
    benchmark::DoNotOptimize(sax.n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_NlohmannSax)->Arg(0)->Arg(1)->Arg(2);

std::size_t visit(simdjson::ondemand::value v) {
  std::size_t n = 0;
  switch (v.type()) {
    case simdjson::ondemand::json_type::object:
      for (auto field : v.get_object()) {
        n += field.unescaped_key().value().size();
        n += visit(field.value());
      }
      break;
    case simdjson::ondemand::json_type::array:
      for (auto element : v.get_array()) n += visit(element.value());
      break;
    case simdjson::ondemand::json_type::string: n += v.get_string().value().size(); break;
    case simdjson::ondemand::json_type::number: n += static_cast<std::size_t>(v.get_double().value() != 0); break;
    case simdjson::ondemand::json_type::boolean: n += v.get_bool().value(); break;
    case simdjson::ondemand::json_type::null: n += v.is_null(); break;
  }
  return n;
}

void BM_SimdjsonOnDemand(benchmark::State& state) {
  const std::string& doc = input(state.range(0));
  simdjson::padded_string padded(doc);
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    auto d = parser.iterate(padded);
    std::size_t n = 0;
    for (auto field : d.get_object()) {
      n += field.unescaped_key().value().size();
      n += visit(field.value());
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_SimdjsonOnDemand)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
