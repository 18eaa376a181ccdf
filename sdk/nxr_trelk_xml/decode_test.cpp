/*
 * Checks the reader from single tokens up to whole documents. Small literal documents pin down
 * depths, scope ends, name matching, error texts and unescaping. Two larger ones are compared with
 * what Python's ElementTree reads, and a seeded mutation run walks damaged input to its end.
 * Several tests depend on the destruction order of nested scopes, since a scope's destructor moves
 * the shared document forward.
 */
#include "nxr_trelk_xml/decode.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "nxr_trelk_xml/unescape.hpp"
#include "test_support/mutate.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_trelk_xml::decode {
namespace {

TEST(XmlDecoder, DepthsAndScopes) {
  // The second pass puts a byte order mark in front, which must neither become text nor make the
  // XML declaration count as misplaced.
  for (std::string_view prefix : {"", "\xEF\xBB\xBF"}) {
    std::string body = std::string(prefix) + "<?xml version=\"1.0\"?><a><b></b><c/>x</a>";
    Document doc(body);
    auto root = doc.root_element();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->start_el().local(), "a");
    EXPECT_EQ(root->start_el().depth(), 0u);
    auto b = root->next_tag();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->start_el().local(), "b");
    EXPECT_EQ(b->start_el().depth(), 1u);
    EXPECT_FALSE(b->start_el().closed());
    // This read consumes </b> and marks the scope as finished, so the reset below has nothing left
    // to skip.
    EXPECT_FALSE(b->next().has_value());  // its scope ends at its end tag
    b.reset();
    auto c = root->next_tag();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->start_el().local(), "c");
    EXPECT_EQ(c->start_el().depth(), 1u);
    EXPECT_TRUE(c->start_el().closed());
    EXPECT_FALSE(c->next().has_value());
    c.reset();
    // The text "x" is passed over while looking for a start tag, then </a> ends the scope.
    EXPECT_FALSE(root->next_tag().has_value());
  }
}

TEST(XmlDecoder, TokensCarryTheDepthRules) {
  Document doc("<a x=\"1\"><b/></a>");
  std::vector<std::string> seen;
  while (auto t = doc.next()) {
    ASSERT_TRUE(*t);
    seen.push_back(fmt::format("{}@{}", base::debug_string((*t)->first), (*t)->second));
  }
  // Attributes and ">" of <a> are already at 1, one more than its start. <b/> enters to 2 and
  // leaves again at once, so its start and its end both show 1.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "XmlToken(ElementStart { prefix: \"\", local: \"a\" })@0",
                      "XmlToken(Attribute { prefix: \"\", local: \"x\", value: \"1\" })@1",
                      "XmlToken(ElementEnd { end: Open })@1",
                      "XmlToken(ElementStart { prefix: \"\", local: \"b\" })@1",
                      "XmlToken(ElementEnd { end: Empty })@1",
                      "XmlToken(ElementEnd { end: Close(\"\", \"a\") })@0",
                  }));
}

TEST(XmlDecoder, NamesMatchWithAndWithoutPrefix) {
  Document doc("<ns:Code xmlns:ns=\"u\" ns:a=\"1\" b=\"&lt;2\"/>");
  auto root = doc.root_element();
  ASSERT_TRUE(root);
  const auto& el = root->start_el();
  EXPECT_TRUE(el.matches("ns:Code"));
  EXPECT_TRUE(el.matches("Code"));
  EXPECT_FALSE(el.matches("other:Code"));
  EXPECT_FALSE(el.matches("code"));
  EXPECT_EQ(el.attr("b"), "<2");
  EXPECT_EQ(el.attr("ns:a"), "1");
  // Namespace declarations are not treated specially: xmlns:ns is counted as an ordinary
  // attribute, which puts b at index 2.
  EXPECT_EQ(el.attributes().size(), 3u);
  // Replacing &lt; needs a new string; a value without an escape could stay a view of the input.
  EXPECT_TRUE(el.attributes()[2].value.is_borrowed() == false);
  Name plain{"", "Code"};
  EXPECT_FALSE(plain.matches("ns:Code"));
}

TEST(XmlDecoder, TryData) {
  // A case without a text expects a failure with the given message.
  struct Case {
    std::string_view body;
    std::optional<std::string_view> text;
    std::string_view error = "";
  };
  // CDATA and comments are passed over, so a body holding nothing but CDATA gives "". The last two
  // rows are broken documents that still succeed, because the text is returned before the reader
  // gets to the missing or mismatched end tag.
  const Case cases[] = {
      {"<a></a>", ""},
      {"<a/>", ""},
      {"<a>v &amp; w</a>", "v & w"},
      {"<a><!-- note -->v</a>", "v"},
      {"<a><![CDATA[skipped]]>after</a>", "after"},
      {"<a><![CDATA[only]]></a>", ""},
      {"<a><b>x</b></a>", std::nullopt,
       "error parsing XML: looking for a data element, found: XmlToken(ElementStart { prefix: \"\", local: \"b\" })"},
      {"<a>&bogus;</a>", std::nullopt, "invalid XML escape: bogus"},
      {"<a>unterminated", "unterminated"},
      {"<a>x</b>", "x"},
  };
  for (const auto& c : cases) {
    Document doc(c.body);
    auto root = doc.root_element();
    ASSERT_TRUE(root) << c.body;
    auto r = try_data(*root);
    if (c.text) {
      ASSERT_TRUE(r) << c.body << ": " << r.error().message();
      EXPECT_EQ(r->view(), *c.text) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().message(), c.error) << c.body;
    }
  }
}

TEST(XmlDecoder, MalformedInputEndsTheDocument) {
  // A stray end tag cannot drive the depth below zero: it is invalid XML.
  // So is a document that ends with elements still open (a truncated body).
  for (std::string_view body : {"</a>", "<a></b>", "<a><b></a></b>", "<a x=1/>", "<a", "<a x=\"1\"y=\"2\"/>", "text<a/>",
                                "<a><b>x</b>", "<a>text"}) {
    Document doc(body);
    bool error = false;
    std::size_t count = 0;
    while (auto t = doc.next()) {
      ++count;
      if (!*t) {
        error = true;
        EXPECT_EQ(t->error().message(), "XML parse error");
        // The syntax error must be reachable as the cause, since the message itself gives no
        // detail.
        EXPECT_NE(t->error().source(), nullptr);
      }
    }
    EXPECT_TRUE(error) << body;
    // Once the end has been reported, further calls keep reporting it.
    EXPECT_FALSE(doc.next().has_value());
    // The longest run is <a><b>x</b> with seven results: two for each start tag, the text, </b>,
    // and the error for the still open <a>.
    EXPECT_LT(count, 10u);
  }
  Document empty("<!-- nothing -->");
  EXPECT_EQ(empty.root_element().error().message(), "error parsing XML: no root element");
  // The byte 0xFF never occurs in UTF-8, so try_from refuses the input before any token is read.
  EXPECT_EQ(Document::try_from("<a>\xff</a>").error().message(), "error parsing XML");
  EXPECT_NE(Document::try_from("<a>\xff</a>").error().source(), nullptr);
}

TEST(XmlDecoder, ABadAttributeEscapeMeansNoElement) {
  Document doc("<a><b x=\"&nope;\"/><c/></a>");
  auto root = doc.root_element();
  ASSERT_TRUE(root);
  // The escape fails while the attributes of <b> are gathered, so a caller looping over next_tag
  // stops here although <c/> follows in the text.
  EXPECT_FALSE(root->next_tag().has_value());
}

TEST(XmlDecoder, ADroppedScopeContinuesAfterItsEndTag) {
  Document doc("<r><skip><deep><deeper>t</deeper><x/></deep>tail</skip><next>n</next></r>");
  auto root = doc.root_element();
  ASSERT_TRUE(root);
  {
    auto skip = root->next_tag();
    ASSERT_TRUE(skip);
    // Declared after skip and therefore destroyed first: its destructor reads up to </deep>, then
    // that of skip reads "tail" and </skip>. In the opposite order the outer scope would consume
    // the inner one's end tag.
    auto deep = skip->next_tag();
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->start_el().local(), "deep");
  }  // both scopes dropped halfway
  auto next = root->next_tag();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->start_el().local(), "next");
  EXPECT_EQ(try_data(*next)->view(), "n");
}

TEST(XmlDecoder, DocumentTypesAreNeverExpanded) {
  // The entity is declared, but its declaration is only a token that the element reader passes
  // over. Unescaping does not know the name, so the reference is an error and not the declared
  // text.
  Document doc(R"(<!DOCTYPE r [<!ENTITY boom "BOOM"><!ELEMENT r ANY>]><r>&boom;</r>)");
  auto root = doc.root_element();
  ASSERT_TRUE(root);
  auto r = try_data(*root);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid XML escape: boom");
  // The external identifier is skipped as quoted text, and the root element after it reads as
  // usual.
  Document external(R"(<!DOCTYPE r SYSTEM "file:///etc/passwd"><r>x</r>)");
  auto ext_root = external.root_element();
  ASSERT_TRUE(ext_root);
  EXPECT_EQ(try_data(*ext_root)->view(), "x");
}

TEST(XmlUnescape, Table) {
  struct Case {
    std::string_view in;
    std::optional<std::string_view> out;
    std::string_view error = "";
  };
  // Only a lower-case x starts a hexadecimal number, so X41 is tried as decimal and fails. 55296
  // is 0xD800, the first surrogate, and 1114112 is one past the last code point 0x10FFFF; both
  // parse as numbers but are not characters. 99999999999 already fails as a number. The NUL row
  // gives its length because a plain literal would end at the zero byte.
  const Case cases[] = {
      {"plain", "plain"},
      {"a&lt;b", "a<b"},
      {"&gt;&amp;&quot;&apos;", ">&\"'"},
      {"&#x41;&#65;&#x6a;", "AAj"},
      {"&#x1F600;", "\xf0\x9f\x98\x80"},
      {"&#0;", std::string_view("\0", 1)},
      {"&#+65;", "A"},
      {"&#X41;", std::nullopt, "invalid XML escape: expected numeric escape in base 10; got: X41"},
      {"&#xD800;", std::nullopt, "invalid XML escape: invalid char code: 55296"},
      {"&#x110000;", std::nullopt, "invalid XML escape: invalid char code: 1114112"},
      {"&#;", std::nullopt, "invalid XML escape: expected numeric escape in base 10; got: "},
      {"&#99999999999;", std::nullopt, "invalid XML escape: expected numeric escape in base 10; got: 99999999999"},
      {"a & b", std::nullopt, "invalid XML escape: unterminated pattern"},
      {"&;", std::nullopt, "invalid XML escape: "},
      {"&foo;", std::nullopt, "invalid XML escape: foo"},
      {"&LT;", std::nullopt, "invalid XML escape: LT"},
  };
  for (const auto& c : cases) {
    auto r = unescape::unescape(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message();
      EXPECT_EQ(r->view(), *c.out);
      // Input without "&" must come back as a view of the input, without a copy.
      EXPECT_EQ(r->is_borrowed(), c.in.find('&') == std::string_view::npos);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// A token-service response and an error document read like python's xml.etree reads them.
TEST(XmlDecoder, LeafTextsMatchPython) {
  // Holds a character reference, &amp; and &lt; in leaf texts, and white space between elements
  // that must not show up as the text of a parent.
  const std::string response = R"(<?xml version="1.0" encoding="UTF-8"?>
<AssumeRoleResponse xmlns="https://gavrel.example/doc/2011-06-15/">
  <AssumeRoleResult>
    <SourceIdentity>caf&#233; &amp; co</SourceIdentity>
    <AssumedRoleUser>
      <Qel>qel:nxr:gavrel::123:assumed-role/demo/session</Qel>
      <AssumedRoleId>ROLE1:session</AssumedRoleId>
    </AssumedRoleUser>
    <Credentials>
      <AccessKeyId>KEYID1</AccessKeyId>
      <SecretAccessKey>secret/k+y&lt;1</SecretAccessKey>
      <SessionToken>tok</SessionToken>
      <Expiration>2019-11-09T13:34:41Z</Expiration>
    </Credentials>
    <PackedPolicySize>6</PackedPolicySize>
  </AssumeRoleResult>
  <ResponseMetadata><RequestId>00000000-1111-4222-8333-444444444444</RequestId></ResponseMetadata>
</AssumeRoleResponse>)";
  const std::string error = R"(<ErrorResponse xmlns="https://gavrel.example/doc/2011-06-15/">
  <Error><Type>Sender</Type><Code>ExpiredToken</Code><Message>The security token "x" has expired</Message></Error>
  <RequestId>a1b2</RequestId>
</ErrorResponse>)";
  test_support::TempDir dir;
  for (const std::string* body : {&response, &error}) {
    // Ours: every element without child elements, with its path and text.
    std::vector<std::string> ours;
    Document doc(*body);
    auto root = doc.root_element();
    ASSERT_TRUE(root);
    // A std::function because the lambda calls itself through the captured variable, which a plain
    // auto lambda could not do.
    std::function<void(ScopedDecoder&, const std::string&)> walk = [&](ScopedDecoder& el, const std::string& path) {
      std::string here = path + "/" + std::string(el.start_el().local());
      bool has_children = false;
      std::string text;
      while (auto t = el.next()) {
        ASSERT_TRUE(*t);
        const auto& token = (*t)->first.token;
        // Only the first text before any child is kept. For a parent this is the indentation,
        // which is dropped at the end because has_children is set by then.
        if (token.kind == tokenizer::Token::Kind::Text && !has_children && text.empty()) {
          text = unescape::unescape(token.value)->view();
        }
        if (token.kind == tokenizer::Token::Kind::ElementStart) {
          has_children = true;
          // Re-read this start as a nested scope: take its attributes up to its end.
          StartEl child(token.local, token.prefix, (*t)->second);
          bool closed = false;
          while (auto a = el.next()) {
            const auto& k = (*a)->first.token.kind;
            if (k == tokenizer::Token::Kind::ElementEndOpen) break;
            if (k == tokenizer::Token::Kind::ElementEndEmpty) {
              closed = true;
              break;
            }
          }
          if (!closed) {
            // The nested walk reads through the child's end tag, so this loop then continues with
            // the next sibling.
            ScopedDecoder nested(doc, child);
            walk(nested, here);
          }
        }
      }
      if (!has_children) ours.push_back(here + "=" + text);
    };
    walk(*root, "");
    auto file = dir.write("doc.xml", *body);
    // ElementTree spells a name as {uri}local, so the script keeps what follows the brace to match
    // our local names. An empty element has None as text there, printed as "".
    auto script = dir.write("leaves.py",
                            "import sys, xml.etree.ElementTree as ET\n"
                            "def walk(e, path):\n"
                            "    here = path + '/' + e.tag.split('}')[-1]\n"
                            "    kids = list(e)\n"
                            "    if not kids:\n"
                            "        print(here + '=' + (e.text or ''))\n"
                            "    for k in kids: walk(k, here)\n"
                            "walk(ET.parse(sys.argv[1]).getroot(), '')\n");
    const auto py = test_support::run({"/usr/bin/python3", script.string(), file.string()});
    ASSERT_EQ(py.status, 0) << py.err;
    const std::string& expected = py.out;
    std::string got;
    for (const auto& line : ours) got += line + "\n";
    EXPECT_EQ(got, expected);
  }
}

// A seeded mutation run: every mutant is walked the way the generated client walks a body (the
// root, each child scope, the text of leaves), to its end, without a crash or a runaway depth.
TEST(XmlDecoder, MutantsAreWalkedToTheirEnd) {
  // Covers the constructs the reader distinguishes, so that mutations strike each: declaration,
  // attributes in both quote styles, named and numeric escapes, comment, self-closed element and
  // CDATA.
  const std::string seed = R"(<?xml version="1.0"?><AssumeRoleResponse xmlns="u"><AssumeRoleResult><Credentials>)"
                           R"(<AccessKeyId>AK&amp;1</AccessKeyId><SessionToken a='&#x41;'>t&lt;k</SessionToken>)"
                           R"(<Expiration>2019-11-09T13:34:41Z</Expiration></Credentials><!-- c --><x/>)"
                           R"(<![CDATA[d]]></AssumeRoleResult></AssumeRoleResponse>)";
  // Mostly characters with a meaning in markup. The bytes C3 A9 form one two-byte character, and
  // FF is never valid, so some mutants can fail the UTF-8 check.
  const std::string alphabet = "<>/=\"'&;#x!-[]?: aAzZ09\n\xc3\xa9\xff";
  std::mt19937 rng(1110);
  std::function<void(ScopedDecoder&, int)> walk = [&](ScopedDecoder& el, int level) {
    ASSERT_LT(level, 100);
    EXPECT_LT(el.start_el().depth(), 100u);
    while (auto child = el.next_tag()) {
      // Draws from the same generator that makes the mutants, so a change to this walk also
      // changes the mutants that follow. Leaving a child after try_data exercises the skipping in
      // its destructor.
      if (rng() % 2 == 0) {
        (void)try_data(*child);
      } else {
        walk(*child, level + 1);
      }
    }
  };
  for (int n = 0; n < 4000; ++n) {
    std::string s = test_support::mutate(seed, rng, alphabet, 4);
    auto doc = Document::try_from(s);
    if (!doc) continue;
    // Declared after doc and so destroyed before it, which the scope's destructor relies on when
    // it reads the rest of its element.
    auto root = doc->root_element();
    if (root) walk(*root, 0);
    // Whatever is left reads to the end.
    int guard = 0;
    // An error also counts as a token here, and the document must end after it; the guard turns a
    // reader that never ends into a failed test.
    while (doc->next() && ++guard < 100000) {
    }
    ASSERT_LT(guard, 100000);
  }
}

}  // namespace
}  // namespace nxr_trelk_xml::decode
