// URL hosts and the top-level-domain set.
#include "detect/dests.h"

#include <gtest/gtest.h>

#include <random>

#include "detect/capscan.h"
#include "detect/shortcuts.h"
#include "detect/tlds.h"

namespace detect {
namespace {

// Checks how hosts are taken out of URLs: by fixed tables, by comparing the joint search with one
// search per scheme, and by feeding a capScanner in pieces. Hosts collect in a hostSet, and
// sortedHosts turns it into a sorted list that can be compared. The comparison helper also
// switches the shared wide-search setting and must leave it on for later tests. The two-byte form
// of a text, a zero after each byte so that "ab" becomes a, 0, b, 0, is built here.
std::string wide(std::string_view s) {
  std::string w;
  for (char c : s) {
    w.push_back(c);
    w.push_back('\0');
  }
  return w;
}

std::vector<std::string> hostsOf(std::string_view bytes) {
  hostSet s;
  hostsIn(bytes, s);
  return sortedHosts(s);
}

using V = std::vector<std::string>;

TEST(HostsIn, Table) {
  struct c {
    const char* text;
    V want;
  } cases[] = {
      {"see HTTPS://User:pw@Example.COM:8443/x", {"example.com"}},
      {"http://example.com./", {"example.com"}},
      {"http://localhost/", {}},
      {"http://printer.local/", {"printer.local"}},
      {"http://foo.bar1/ http://foo.a-b/ http://foo.xn--p1ai/", {}},
      {"http://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84/",
       {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84"}},
      {"http://\xD0\x9F\xD1\x80\xD0\xB8.\xD0\xA0\xD0\xA4/", {"\xD0\xBF\xD1\x80\xD0\xB8.\xD1\x80\xD1\x84"}},
      {"http://1.2.3.4/ http://010.001.000.001/", {"010.001.000.001", "1.2.3.4"}},
      {"http://1.2.3.256/ http://0001.2.3.4/", {}},
      {"xmlns=\"http://www.w3.org/2000/svg\" http://dev.w3.org/x", {"dev.w3.org"}},
      {"sftp://h.example.com/x", {"h.example.com"}},
      {"git://git.example.org/r ssh://git@code.example.net:22/r wss://ws.example.io/s",
       {"code.example.net", "git.example.org", "ws.example.io"}},
      {"https://-.example.com-/", {"example.com"}},
      {"mailto:x@example.com file:///etc/passwd", {}},
      {"https://a.b", {}},  // too short to be a host
      {"https://example.unknowntld/", {}},
  };
  for (const c& x : cases) EXPECT_EQ(hostsOf(x.text), x.want) << x.text;
  // A host found in the two-byte form is returned in plain bytes, equal to one from ordinary text.
  EXPECT_EQ(hostsOf(wide("res: https://update.example.com/a")), V{"update.example.com"});
  EXPECT_TRUE(sortedHosts(hostSet{}).empty());
  EXPECT_TRUE(sortedHosts(nullptr).empty());
}

TEST(HostsIn, OneSchemeSearchAgreesWithTheSearchPerScheme) {
  std::string text = "HTTP://A.example.com ftp://b.example.org sftp://c.example.net " + wide("wss://d.example.io") +
                     " https://u@e.example.dev:99 http://:: http://1.1.1.1 ws://f.example.co.uk";
  hostSet perScheme;
  for (std::string_view s : urlSchemes) {
    // The last argument is the number of bytes each character takes: 1 for plain text, 2 for the
    // form with zeros between.
    collectHosts(text, s, 1, perScheme);
    collectHosts(text, s, 2, perScheme);
  }
  EXPECT_EQ(hostsOf(text), sortedHosts(perScheme));
}

// Keeps the list as hostsInOrder fills it, unsorted, so that two searches can be compared entry by
// entry.
std::vector<foundHost> inOrder(std::string_view bytes) {
  std::vector<foundHost> out;
  hostsInOrder(bytes, out);
  return out;
}

// The hosts in order, with the processor's wide vectors or without, and
// the set that a search for each scheme in each form finds.
void expectSameHosts(const std::string& text) {
  hostSet perScheme;
  for (std::string_view s : urlSchemes) {
    collectHosts(text, s, 1, perScheme);
    collectHosts(text, s, 2, perScheme);
  }
  // A failed ASSERT returns from this helper only, so callers test HasFatalFailure to stop their
  // loops.
  ASSERT_EQ(hostsOf(text), sortedHosts(perScheme)) << testing::PrintToString(text);
  const auto wideFound = inOrder(text);
  shortcut::UseWideSearches(false);
  const auto narrowFound = inOrder(text);
  // Turned back on before the comparisons below: a failed ASSERT returns at once and would leave
  // later tests on the narrow search.
  shortcut::UseWideSearches(true);
  // The sizes come first, since the loop uses one index for both lists.
  ASSERT_EQ(wideFound.size(), narrowFound.size()) << testing::PrintToString(text);
  for (size_t k = 0; k < wideFound.size(); ++k) {
    ASSERT_EQ(wideFound[k].name, narrowFound[k].name) << testing::PrintToString(text);
    ASSERT_EQ(wideFound[k].cut, narrowFound[k].cut) << testing::PrintToString(text);
  }
}

TEST(HostsIn, SeparatorsAtEveryPlaceOfTheBlocksSearchedTogether) {
  // The colon of "://" is looked for many places at a time with the byte
  // after it: a separator in either form, and colons that start none, at
  // every place against the edges of those places and the text's end.
  const std::string cases[] = {"https://a.example.com/x", "ftp://b.example.org", wide("wss://c.example.net/"),
                               "http:/x.example.com", "x:y http://d.example.io", "http:" + std::string(1, '\0') + "/",
                               "::" + wide("http://e.example.dev"), "http://f.example.co.uk", "ssh:",
                               "git://"};
  for (const std::string& c : cases) {
    // A hundred starts in a row cover every offset within a block of up to a hundred places.
    for (size_t pad = 0; pad < 100; ++pad) {
      SCOPED_TRACE(pad);
      expectSameHosts(std::string(pad, ':') + c);
      // The tail of 0 to 39 colons moves the end of the text too, and puts colons that start
      // nothing after the host.
      expectSameHosts(std::string(pad, ' ') + c + std::string(pad % 40, ':'));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(HostsIn, RandomTextsOfSchemesAndColonsAgreeWithTheSearchPerScheme) {
  const std::string pieces[] = {"http", "HTTPS", "ftp", "sftp", "ssh", "git", "ws", "wss", "://", ":", "/", "//", ":/",
                                std::string(1, '\0'), wide("http://"), wide("h.example.com"), "a.example.com",
                                "x.y", "@", "u:p@", ":8080", ".", "-", " ", "\n", "x", "1.2.3.4", "\xD1\x80\xD1\x84",
                                std::string(40, 'q')};
  // The seed is fixed and the numbers are reduced with % instead of a library distribution, whose
  // results may differ between implementations, so a failing text comes back everywhere.
  std::mt19937 rng(52);
  for (int n = 0; n < 3000; ++n) {
    std::string t;
    for (int k = static_cast<int>(rng() % 40); k > 0; --k) t += pieces[rng() % std::size(pieces)];
    expectSameHosts(t);
    if (HasFatalFailure()) return;
  }
}

TEST(HostsIn, HostAcrossAWriteIsWholeAndNeverCut) {
  std::string data = std::string(1000, ' ') + "see https://github.com/org/repo and https://api.example.net";
  for (size_t split = 1000; split < data.size(); ++split) {
    capScanner s;
    s.Write(std::string_view(data).substr(0, split));
    s.Write(std::string_view(data).substr(split));
    s.finish();
    EXPECT_EQ(sortedHosts(s.hosts), (V{"api.example.net", "github.com"})) << split;
  }
  // Before the content is closed, a host at the very end is already there.
  capScanner s;
  s.Write("x https://github.co");
  EXPECT_EQ(sortedHosts(s.hosts), V{"github.co"});
  // The provisional github.co has to be replaced, not joined by a second entry.
  s.Write("m/");
  EXPECT_EQ(sortedHosts(s.hosts), V{"github.com"});
}

TEST(HostsIn, AScannerKeepsABoundedNumberOfHosts) {
  std::string data;
  for (size_t i = 0; i < kMaxHosts + 500; ++i) data += "https://h" + std::to_string(i) + ".example.com/\n";
  capScanner a, b;
  a.Write(data);
  a.finish();
  // Pieces of 4096 bytes cut some hosts in two. The same hosts must survive the limit as in one
  // write, so a half-read host may not use up a place for good.
  for (size_t i = 0; i < data.size(); i += 4096) b.Write(std::string_view(data).substr(i, 4096));
  b.finish();
  EXPECT_EQ(a.hosts.size(), kMaxHosts);
  EXPECT_EQ(sortedHosts(a.hosts), sortedHosts(b.hosts));
}

TEST(HostTests, Pieces) {
  EXPECT_TRUE(isIPv4("255.0.00.1"));
  EXPECT_FALSE(isIPv4("1.2.3"));
  EXPECT_FALSE(isIPv4("1.2.3.4.5"));
  EXPECT_FALSE(isIPv4("1..3.4"));
  EXPECT_TRUE(plausibleHost("a-b.c9.com"));
  EXPECT_FALSE(plausibleHost("a_b.com"));
  EXPECT_FALSE(plausibleHost("a..com"));
  EXPECT_FALSE(plausibleHost("com"));
  EXPECT_FALSE(plausibleHost("x.\xFF"));
  EXPECT_TRUE(knownTLD("x.com"));
  EXPECT_TRUE(knownTLD("x.\xD1\x80\xD1\x84"));
  EXPECT_FALSE(knownTLD("x."));
  EXPECT_FALSE(knownTLD("com"));
  // The result counts from the start of the text, not from the given position: the match at 1 is
  // passed over and the one at 4 returned.
  EXPECT_EQ(indexFrom("abcabc", "bc", 2), 4);
  EXPECT_EQ(indexFrom("abc", "a", 3), -1);
  EXPECT_EQ(indexFrom("abc", "z", 0), -1);
}

TEST(TLDs, TheSetHoldsTheRootZoneAndThePrivateNames) {
  const auto& t = knownTLDs();
  EXPECT_GT(t.size(), 1400u);
  for (const char* n : {"aaa", "zw", "com", "org", "dev", "io", "xn--p1ai", "local", "localhost", "internal", "home",
                        "corp", "lan", "intranet", "onion", "test", "example", "invalid"})
    EXPECT_TRUE(t.count(n)) << n;
  // With this entry, a file name such as setup.exe would end in a known domain.
  EXPECT_FALSE(t.count("exe"));
  // An exact count, so adding or removing a schema host means changing this number as well.
  EXPECT_EQ(schemaHosts().size(), 16u);
}

}  // namespace
}  // namespace detect
