/*
 * Checks the partition table from both ends: documents go in as text through
 * PartitionResolver::new_from_json, and either the error text or the answers of resolve_partition
 * come out. Small helpers assemble one-partition documents, so a reader case spells out little
 * beyond the member it is about, while two resolution tests share a literal table of three
 * partitions whose lists and patterns overlap. The last test runs the same reader and lookup over
 * the built-in documents and holds them to rules that the reader does not enforce. The tests share
 * no mutable state, so they can run in any order.
 */
#include "nxr_endpoint_lib/partition.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "base/error.hpp"
#include "nxr_endpoint_lib/deployment.hpp"

namespace nxr_endpoint_lib::partition {
namespace {

// All six outputs are present, so a partition using this text can fail only for a reason outside
// its outputs. The four strings differ from one another, which lets a mix-up of fields show.
constexpr std::string_view kOutputs =
    R"({"name":"p","dnsSuffix":"p.example","dualStackDnsSuffix":"ds.p.example","supportsFIPS":true,)"
    R"("supportsDualStack":true,"implicitGlobalRegion":"p-1"})";

// A one-partition document whose partition object is `members` (the text between the braces).
std::string doc_with_partition(std::string_view members) {
  // Closes the partition, the list and the top-level object itself, so `members` must not bring
  // its own closing brace.
  return std::string(R"({"partitions":[{)") + std::string(members) + "}]}";
}
// The members of a partition that reads without error. `extra` lands straight after the outputs,
// so it has to start with its own comma, as in ,"regions":[] below.
std::string full_partition(std::string_view extra = "") {
  // The doubled backslashes sit in a raw string and reach the JSON text as they are; unescaping
  // then leaves the pattern ^p\-\d+$ for the engine.
  return std::string(R"("id":"nxr","regionRegex":"^p\\-\\d+$","outputs":)") + std::string(kOutputs) +
         std::string(extra);
}

// The text of a reader failure with its causes.
std::string failure(std::string_view document) {
  auto r = PartitionResolver::new_from_json(document);
  // An error may only be read when there is no value, so a success returns a word that no row
  // expects and the comparison fails readably.
  if (r) return "accepted";
  // Causes are joined with ": ", which is how a missing output comes to read "missing fields on
  // outputs: missing name".
  return ::base::error_chain(::base::Error::from(r.error()));
}

TEST(PartitionReader, EachFailureHasItsMessage) {
  // Three outputs are absent here: the dual-stack suffix, the dual-stack switch and the global
  // region. The expected text names just the suffix, since the first gap found is the one
  // reported.
  const std::string outputs_without = [] {
    return std::string(R"("id":"nxr","regionRegex":"x","outputs":{"name":"p","dnsSuffix":"s","supportsFIPS":true})");
  }();
  // The wording is pinned in full, so a changed reader message needs its rows changed too. An "id"
  // of "a" followed by a null one counts as undefined, because the later duplicate wins even when
  // it is null. In the row with a stray 1, the brace is at offset 0, the key at 1 to 12, the colon
  // at 13, the brackets at 14 and 15 and the comma at 16, so the error points at 17.
  struct Case {
    // The row cut to 26 characters keeps the 16 up to the partition's opening brace and the 10 of
    // "id":"nxr", so the input ends inside an open object.
    std::string document;
    // Where a partition has several faults, one is reported. A bad pattern wins over empty
    // outputs, and a missing id or pattern is named before the gaps in the outputs.
    std::string expected;
  } cases[] = {
      {"", "failed to parse JSON: expected StartObject"},
      {"[]", "failed to parse JSON: expected StartObject"},
      {R"({})", "failed to parse JSON: did not find partitions array"},
      {R"({"version":"1.1"})", "failed to parse JSON: did not find partitions array"},
      {R"({"partitions":{}})", "failed to parse JSON: expected start array"},
      {R"({"partitions":[1]})", "failed to parse JSON: expected start object"},
      {doc_with_partition(full_partition(R"(,"regions":[])")), "failed to parse JSON: expected start object"},
      {doc_with_partition(full_partition(R"(,"regions":{"r":null})")), "failed to parse JSON: expected start object"},
      {doc_with_partition(R"("id":"nxr","regionRegex":"x","outputs":null)"), "failed to parse JSON: expected start object"},
      {doc_with_partition(full_partition(R"(,"regions":{"r":{"name":5}})")),
       "failed to parse JSON: expected ValueString or ValueNull"},
      {doc_with_partition(full_partition(R"(,"regions":{"r":{"supportsFIPS":"true"}})")),
       "failed to parse JSON: expected ValueBool or ValueNull"},
      {doc_with_partition(R"("id":"nxr","regionRegex":"(","outputs":{})"), "failed to parse JSON: invalid regex: missing ): ("},
      {doc_with_partition(R"("regionRegex":"x","outputs":{})"), "failed to parse JSON: id must be defined"},
      {doc_with_partition(R"("id":"a","regionRegex":"x","id":null,"outputs":{})"), "failed to parse JSON: id must be defined"},
      {doc_with_partition(R"("id":"nxr","outputs":{})"), "failed to parse JSON: region regex must be defined"},
      {doc_with_partition(R"("id":"nxr","regionRegex":"x","regionRegex":null,"outputs":{})"),
       "failed to parse JSON: region regex must be defined"},
      {doc_with_partition(R"("id":"nxr","regionRegex":"x")"), "failed to parse JSON: outputs must be defined"},
      {doc_with_partition(R"("id":"nxr","regionRegex":"x","outputs":{"dualStackDnsSuffix":"d"})"),
       "failed to parse JSON: missing fields on outputs: missing name"},
      {doc_with_partition(R"("id":"nxr","regionRegex":"x","outputs":{"name":"p"})"),
       "failed to parse JSON: missing fields on outputs: missing dnsSuffix"},
      {doc_with_partition(outputs_without), "failed to parse JSON: missing fields on outputs: missing dual_stackDnsSuffix"},
      {doc_with_partition(
           R"("id":"nxr","regionRegex":"x","outputs":{"name":"p","dnsSuffix":"s","dualStackDnsSuffix":"d"})"),
       "failed to parse JSON: missing fields on outputs: missing supports fips"},
      {doc_with_partition(
           R"("id":"nxr","regionRegex":"x","outputs":{"name":"p","dnsSuffix":"s","dualStackDnsSuffix":"d","supportsFIPS":false})"),
       "failed to parse JSON: missing fields on outputs: missing supportsDualstack"},
      {doc_with_partition(
           R"("id":"nxr","regionRegex":"x","outputs":{"name":"p","dnsSuffix":"s","dualStackDnsSuffix":"d","supportsFIPS":false,"supportsDualStack":true,"implicitGlobalRegion":"g","implicitGlobalRegion":null})"),
       "failed to parse JSON: missing fields on outputs: missing implicitGlobalRegion"},
      {R"({"partitions":[],1})", "Error at offset 17: unexpected token '1'. Expected one of '\"'"},
      {R"({"partitions":[])",
       "failed to parse JSON: expected object key or end object, found: None"},
      {doc_with_partition(R"("id":"nxr")").substr(0, 26),
       "failed to parse JSON: expected object key or end object, found: None"},
      {R"({"partitions":[]} {})", "failed to parse JSON: found more JSON tokens after completing parsing"},
      {R"({"partitions":[]} x)", "failed to parse JSON: found more JSON tokens after completing parsing"},
      {R"({"partitions":[]}])", "failed to parse JSON: found more JSON tokens after completing parsing"},
      {R"({"p\uZZZZ":1})", "failed to unescape JSON string: invalid JSON Unicode escape: \\uZZZZ"},
  };
  for (const auto& c : cases) {
    // The rows have no labels, so the document itself is printed to identify a failing one.
    EXPECT_EQ(failure(c.document), c.expected) << c.document;
  }
}

TEST(PartitionReader, SkipsUnknownMembersAndKeepsLaterDuplicates) {
  // The unknown values include nested arrays and objects, so skipping has to follow the nesting to
  // find where each ends. The spaces, newline and tab after the last brace must be accepted,
  // unlike the extra tokens in the failure table.
  std::string document = std::string(R"({"version":{"a":[1,{"b":null}]},"x":[[],{}],"n":-1.5e3,)") +
                         R"("partitions":[{"id":"old","regionRegex":"^old$","outputs":)" + std::string(kOutputs) + "}]," +
                         R"("partitions":[{"extra":[1,2],"id":"nxr","regionRegex":"^p\\-\\d+$","outputs":)" +
                         std::string(kOutputs) +
                         R"(,"regions":{"p-1":{"description":"first","dnsSuffix":"one"},"p-1":{"dnsSuffix":"two","x":{}}},)"
                         R"("regions":{"p-2":{"description":"kept"},"p-2":{"dnsSuffix":"two"}}}],"tail":1}  )"
                         "\n\t";
  auto table = PartitionResolver::new_from_json(document);
  ASSERT_TRUE(table) << table.error().message();
  // Two "partitions" lists of one entry each give one partition, not two: a repeated key replaces
  // the earlier list instead of adding to it.
  ASSERT_EQ(table->partitions().size(), 1u);
  const auto& p = table->partitions()[0];
  EXPECT_EQ(p.id, "nxr");
  // The second "regions" replaced the first; its later "p-2" entry won.
  ASSERT_EQ(p.regions.size(), 1u);
  // The earlier "p-2" held nothing but a description and set no suffix, so finding "two" shows
  // that the later entry was taken.
  EXPECT_EQ(p.regions.at("p-2").dns_suffix, std::optional<std::string>("two"));
  // The global region is stored as given. "p-1" went away with the first "regions" object, and the
  // reader accepts a name that the list does not hold.
  EXPECT_EQ(p.outputs.implicit_global_region, "p-1");
}

TEST(PartitionReader, KeysAndStringsAreUnescaped) {
  std::string document = R"({"partition\u0073":[{"\u0069d":"n\u0078r","regionRegex":"^p\\-\\d+$",)"
                         R"("outputs":{"name":"a\"b","dnsSuffix":"s\/t","dualStackDnsSuffix":"d","supports\u0046IPS":false,)"
                         R"("supportsDualStack":null,"supportsDualStack":true,"implicitGlobalRegion":"\u00e9"}}]})";
  auto table = PartitionResolver::new_from_json(document);
  ASSERT_TRUE(table) << table.error().message();
  const auto& p = table->partitions()[0];
  EXPECT_EQ(p.id, "nxr");
  EXPECT_EQ(p.outputs.name, "a\"b");
  EXPECT_EQ(p.outputs.dns_suffix, "s/t");
  EXPECT_FALSE(p.outputs.supports_fips);
  // The null came first and true second, so true stands. In the opposite order the field would
  // count as missing, as the global region does in the failure table.
  EXPECT_TRUE(p.outputs.supports_dual_stack);
  // U+00E9 has to come out as its two UTF-8 bytes, C3 A9.
  EXPECT_EQ(p.outputs.implicit_global_region, "\xc3\xa9");
  EXPECT_TRUE(p.regex_match("p-1"));
}

// An empty list is valid, unlike an absent one. The fallback to "nxr" finds nothing either, so the
// lookup ends with a diagnostic.
TEST(PartitionReader, EmptyPartitionListAnswersNothing) {
  auto table = PartitionResolver::new_from_json(R"({"partitions":[]})");
  ASSERT_TRUE(table);
  DiagnosticCollector diagnostics;
  EXPECT_EQ(table->resolve_partition("na-east-1", diagnostics), std::nullopt);
  ASSERT_TRUE(diagnostics.last_error());
  EXPECT_EQ(diagnostics.last_error()->message(), "no NXR partition!");
}

// Three partitions: "nxr" with a pattern and overrides; "second", whose pattern also covers
// "sec-1", listed later by "third"; "third", whose explicit list names regions the earlier patterns
// would take.
constexpr std::string_view kThree = R"({"partitions":[
  {"id":"nxr","regionRegex":"^(na|eu)\\-\\w+\\-\\d+$",
   "regions":{"na-east-1":{"description":"d"},"na-fips-1":{"supportsFIPS":false},"na-null-1":{"dnsSuffix":null},
              "shared-1":{"dnsSuffix":"first.example"}},
   "outputs":{"name":"nxr","dnsSuffix":"nxr.example","dualStackDnsSuffix":"ds.nxr.example","supportsFIPS":true,
              "supportsDualStack":true,"implicitGlobalRegion":"na-east-1"}},
  {"id":"second","regionRegex":"^sec\\-\\d+$",
   "outputs":{"name":"second","dnsSuffix":"second.example","dualStackDnsSuffix":"ds.second.example",
              "supportsFIPS":false,"supportsDualStack":true,"implicitGlobalRegion":"sec-1"}},
  {"id":"third","regionRegex":"^th\\-\\d+$",
   "regions":{"sec-1":{},"eu-west-9":{"name":"renamed"},"shared-1":{"dnsSuffix":"third.example"}},
   "outputs":{"name":"third","dnsSuffix":"third.example","dualStackDnsSuffix":"ds.third.example",
              "supportsFIPS":true,"supportsDualStack":false,"implicitGlobalRegion":"th-1"}}]})";

TEST(PartitionResolution, ListsThenPatternsThenNxr) {
  auto table = PartitionResolver::new_from_json(kThree);
  ASSERT_TRUE(table) << table.error().message();
  // The records hold views, which stay valid because they point at string literals. The two
  // booleans are FIPS first, then dual stack.
  ResolvedPartition nxr{"nxr", "nxr.example", "ds.nxr.example", true, true, "na-east-1"};
  ResolvedPartition second{"second", "second.example", "ds.second.example", false, true, "sec-1"};
  ResolvedPartition third{"third", "third.example", "ds.third.example", true, false, "th-1"};
  // `p` is taken by value, so a row changes its own copy and the three base records stay intact.
  auto with = [](ResolvedPartition p, auto change) {
    change(p);
    return p;
  };
  // A fallback to "nxr" looks the same as a match of its pattern, so "NA-EAST-1" alone says
  // nothing about letter case. "SEC-2" does: a pattern that ignored case would have answered
  // "second".
  struct Case {
    std::string region;
    // An override row differs from its partition in one field. "shared-1" gets first.example as
    // its suffix but keeps ds.nxr.example.
    ResolvedPartition expected;
  } cases[] = {
      {"na-east-1", nxr},                                                        // listed, description only
      {"sec-1", third},                                                          // a later list beats an earlier pattern
      {"sec-2", second},                                                         // the pattern
      {"th-7", third},                                                           // the pattern of the last
      {"eu-west-9", with(third, [](auto& p) { p.name = "renamed"; })},           // listed later than nxr's pattern
      {"shared-1", with(nxr, [](auto& p) { p.dns_suffix = "first.example"; })},  // the earlier list wins
      {"na-fips-1", with(nxr, [](auto& p) { p.supports_fips = false; })},        // only that field
      {"na-null-1", nxr},                                                        // null overrides nothing
      {"eu-west-1", nxr},
      {"", nxr},
      {"NA-EAST-1", nxr},
      {"SEC-2", nxr},
      {" sec-2", nxr},                                                    // anchored, not trimmed
      {"sec-\xd9\xa1", nxr},                                              // ARABIC-INDIC DIGIT ONE is not \d
      {"sec-\xef\xbc\x91", nxr},                                          // FULLWIDTH DIGIT ONE neither
      {"na-\xc3\xa9t\xc3\xa9-1", nxr},                                    // \w is ASCII: falls through to nxr
      {"xx-\xff-1", nxr},                                                 // not UTF-8
  };
  for (const auto& c : cases) {
    // A fresh collector for each region keeps one row's error from showing up in the next.
    DiagnosticCollector diagnostics;
    auto got = table->resolve_partition(c.region, diagnostics);
    ASSERT_TRUE(got) << c.region;
    EXPECT_EQ(*got, c.expected) << c.region;
    // Falling back to "nxr" is a normal answer, so even an empty region or one that is not UTF-8
    // must leave no error.
    EXPECT_FALSE(diagnostics.last_error()) << c.region;
  }
}

TEST(PartitionResolution, PatternsAreSearchedNotMatchedWhole) {
  auto table = PartitionResolver::new_from_json(doc_with_partition(
      R"("id":"other","regionRegex":"\\d\\-b","outputs":{"name":"o","dnsSuffix":"s","dualStackDnsSuffix":"d",)"
      R"("supportsFIPS":true,"supportsDualStack":true,"implicitGlobalRegion":"g"})"));
  ASSERT_TRUE(table);
  DiagnosticCollector diagnostics;
  // The pattern \d\-b has no anchors and finds "1-b" at index 2, which is enough; a match of the
  // whole string would fail.
  auto hit = table->resolve_partition("xx1-bzz", diagnostics);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->name, "o");
  // No "nxr" partition: none, and the reason in the collector.
  EXPECT_EQ(table->resolve_partition("nothing", diagnostics), std::nullopt);
  ASSERT_TRUE(diagnostics.last_error());
  EXPECT_EQ(diagnostics.last_error()->message(), "no NXR partition!");
}

TEST(PartitionResolution, CopiesAreIndependentAndAnswersAreViewsIntoTheTable) {
  auto table = PartitionResolver::new_from_json(kThree);
  ASSERT_TRUE(table);
  PartitionResolver copy = *table;
  // Replacing the first table discards its partitions, so the lookup below works only if the copy
  // owns its texts. The compiled patterns are shared, and the copy's reference keeps them alive.
  table = PartitionResolver();
  DiagnosticCollector diagnostics;
  auto got = copy.resolve_partition("sec-2", diagnostics);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dns_suffix, "second.example");
  // Compares addresses, not text: the answer points into `copy`, so it must not outlive that
  // table. Index 1 is "second".
  EXPECT_EQ(got->dns_suffix.data(), copy.partitions()[1].outputs.dns_suffix.data());
}

TEST(BuiltInDocument, IsCompactSortedAndReadsEveryListedRegionToItsPartition) {
  // The shared document and the identity-pool service's own.
  for (std::string_view text : {deployment::PARTITIONS_JSON, deployment::PELVANE_PARTITIONS_JSON}) {
    auto table = PartitionResolver::new_from_json(text);
    ASSERT_TRUE(table) << table.error().message();
    // Compact, with the keys of every object in alphabetical order: exactly what a sorted writer makes.
    EXPECT_EQ(nlohmann::json::parse(text).dump(), text);
    // The count and the first and last ids are fixed for both documents, so adding or moving a
    // partition may mean updating this test.
    ASSERT_EQ(table->partitions().size(), 8u);
    EXPECT_EQ(table->partitions()[0].id, "nxr");
    for (const auto& p : table->partitions()) {
      // A lookup reports the output name, not the id, so the check in the inner loop relies on the
      // two being equal.
      EXPECT_EQ(p.outputs.name, p.id);
      EXPECT_TRUE(p.outputs.supports_fips && p.outputs.supports_dual_stack) << p.id;
      EXPECT_TRUE(p.regions.contains(p.outputs.implicit_global_region)) << p.id;
      // Patterns are searched, so without both anchors one would also take longer regions that
      // merely contain a match.
      EXPECT_EQ(p.region_regex.pattern().front(), '^');
      EXPECT_EQ(p.region_regex.pattern().back(), '$');
      for (const auto& [region, over] : p.regions) {
        // A description is not kept, so a region with nothing else equals the empty override and
        // resolves to its partition's outputs unchanged.
        EXPECT_EQ(over, PartitionOutputOverride::empty()) << region;
        DiagnosticCollector diagnostics;
        auto got = table->resolve_partition(region, diagnostics);
        ASSERT_TRUE(got);
        // Lists are consulted before patterns, so a different name here would mean that an earlier
        // partition lists the same region.
        EXPECT_EQ(got->name, p.id) << region;
      }
    }
    // The government partition shares the suffixes of "nxr".
    EXPECT_EQ(table->partitions().back().id, "nxr-us-gov");
    EXPECT_EQ(table->partitions().back().outputs.dns_suffix, table->partitions()[0].outputs.dns_suffix);
    EXPECT_EQ(table->partitions().back().outputs.dual_stack_dns_suffix, table->partitions()[0].outputs.dual_stack_dns_suffix);
    EXPECT_EQ(table->partitions()[0].outputs.dns_suffix, deployment::STANDARD_DNS_SUFFIX);
  }
  auto table = PartitionResolver::new_from_json(deployment::PARTITIONS_JSON);
  DiagnosticCollector diagnostics;
  // The table holds "nxr", the last resort of a lookup, so each of these calls has an answer to
  // dereference.
  EXPECT_EQ(table->resolve_partition("NA-EAST-1", diagnostics)->name, "nxr");
  EXPECT_EQ(table->resolve_partition("", diagnostics)->name, "nxr");
  EXPECT_EQ(table->resolve_partition("na-gov-north-3", diagnostics)->name, "nxr-us-gov");
  EXPECT_EQ(table->resolve_partition("cn-south-9", diagnostics)->name, "nxr-cn");
}

}  // namespace
}  // namespace nxr_endpoint_lib::partition
