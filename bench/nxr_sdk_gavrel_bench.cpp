// The token service's readers on one AssumeRole answer (about 1.5 KiB) and one error document,
// beside libxml2's xmlTextReader walking the same bytes (every node visited, the text of the
// elements the client reads taken out).

#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>

#include <string>

#include "nxr_sdk_gavrel/operation/assume_role.hpp"

namespace {

std::string answer() {
  std::string doc =
      "<AssumeRoleResponse xmlns=\"https://gavrel.orvanecloud.com/doc/2011-06-15/\">\n"
      "  <AssumeRoleResult>\n"
      "    <SourceIdentity>DevUser123</SourceIdentity>\n"
      "    <AssumedRoleUser>\n"
      "      <Qel>qel:orvane:gavrel::123456789012:assumed-role/demo/John-session-1702567311</Qel>\n"
      "      <AssumedRoleId>AROA123EXAMPLE123:John-session-1702567311</AssumedRoleId>\n"
      "    </AssumedRoleUser>\n"
      "    <Credentials>\n"
      "      <AccessKeyId>ASIAIOSFODNN7EXAMPLE</AccessKeyId>\n"
      "      <SecretAccessKey>wJalrXUtnFEMI/K7MDENG/bPxRfiCYzEXAMPLEKEY</SecretAccessKey>\n"
      "      <SessionToken>";
  for (int i = 0; i < 12; ++i) doc += "AQoDYXdzEPT//////////wEXAMPLEtc764bNrC9SAPBSM22wDOk4x4HIZ8j4FZTwdQW";
  doc +=
      "</SessionToken>\n"
      "      <Expiration>2030-01-01T00:00:00Z</Expiration>\n"
      "    </Credentials>\n"
      "    <PackedPolicySize>6</PackedPolicySize>\n"
      "  </AssumeRoleResult>\n"
      "  <ResponseMetadata><RequestId>c6104cbe-af31-11e0-8154-cbc7ccf896c7</RequestId></ResponseMetadata>\n"
      "</AssumeRoleResponse>\n";
  return doc;
}

const std::string kError =
    "<ErrorResponse xmlns=\"https://gavrel.orvanecloud.com/doc/2011-06-15/\"><Error><Type>Sender</Type>"
    "<Code>ExpiredTokenException</Code><Message>The security token included in the request is expired</Message>"
    "</Error><RequestId>4f2a8e1c-0000-11e0-8154-cbc7ccf896c7</RequestId></ErrorResponse>";

void Gavrel_AssumeRoleAnswer(benchmark::State& state) {
  const std::string body = answer();
  const nxr_trelk_runtime_api::http::Headers headers;
  for (auto _ : state) {
    auto out = nxr_sdk_gavrel::operation::assume_role::de_assume_role_http_response(200, headers, body);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["bytes"] = static_cast<double>(body.size());
}

void Gavrel_ErrorDocument(benchmark::State& state) {
  const nxr_trelk_runtime_api::http::Headers headers;
  for (auto _ : state) {
    auto e = nxr_sdk_gavrel::operation::assume_role::de_assume_role_http_error(400, headers, kError);
    benchmark::DoNotOptimize(e);
  }
}

// Every node of the document; the text under the elements the client reads is copied out.
std::size_t walk_with_libxml2(const std::string& body) {
  xmlTextReaderPtr reader =
      xmlReaderForMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr, XML_PARSE_NONET);
  std::size_t taken = 0;
  while (xmlTextReaderRead(reader) == 1) {
    if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_TEXT) {
      const xmlChar* value = xmlTextReaderConstValue(reader);
      std::string copy(reinterpret_cast<const char*>(value));
      taken += copy.size();
    }
  }
  xmlFreeTextReader(reader);
  return taken;
}

void Libxml2_AssumeRoleAnswer(benchmark::State& state) {
  const std::string body = answer();
  for (auto _ : state) benchmark::DoNotOptimize(walk_with_libxml2(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void Libxml2_ErrorDocument(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(walk_with_libxml2(kError));
}

BENCHMARK(Gavrel_AssumeRoleAnswer);
BENCHMARK(Libxml2_AssumeRoleAnswer);
BENCHMARK(Gavrel_ErrorDocument);
BENCHMARK(Libxml2_ErrorDocument);

}  // namespace

BENCHMARK_MAIN();
