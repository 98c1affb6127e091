// The stored (scrambled) copy of the detector patterns must be exactly the
// readable source, and every pattern must compile. Run with
// KELT_WRITE_STORED_PATTERNS=1 to rewrite the stored copy after editing the
// readable one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "detect/markerobf.h"
#include "detect/tables/detect_patterns.h"
#include "detect/tables/detect_patterns_stored.h"
#include "platform/regex.h"

namespace detect {
namespace {

namespace fs = std::filesystem;

std::string storedHeader() {
  std::string out =
      "// Generated from detect_patterns.h by the detector patterns test\n"
      "// (KELT_WRITE_STORED_PATTERNS=1); do not edit by hand.\n"
      "#ifndef KELT_DETECT_TABLES_DETECT_PATTERNS_STORED_H_\n"
      "#define KELT_DETECT_TABLES_DETECT_PATTERNS_STORED_H_\n\n"
      "#include <string_view>\n\n"
      "namespace detect::stored {\n\n";
  for (const auto& p : pat::kAll)
    out += "inline constexpr std::string_view " + std::string(p.name) + " =\n    \"" + obf(p.text) + "\";\n";
  out += "\nstruct namedPattern {\n  std::string_view name, text;\n};\ninline constexpr namedPattern kAll[] = {\n";
  for (const auto& p : pat::kAll) out += "    {\"" + std::string(p.name) + "\", " + std::string(p.name) + "},\n";
  out += "};\n\n}  // namespace detect::stored\n\n#endif  // KELT_DETECT_TABLES_DETECT_PATTERNS_STORED_H_\n";
  return out;
}

TEST(DetectPatterns, StoredCopyMatchesTheReadableSource) {
  if (std::getenv("KELT_WRITE_STORED_PATTERNS")) {
    const fs::path out = fs::path(KELT_TEST_DATA) / ".." / ".." / "src" / "detect" / "tables" / "detect_patterns_stored.h";
    std::ofstream(out, std::ios::binary) << storedHeader();
    GTEST_SKIP() << "rewrote " << out;
  }
  ASSERT_EQ(std::size(pat::kAll), std::size(stored::kAll));
  for (size_t i = 0; i < std::size(pat::kAll); ++i) {
    EXPECT_EQ(pat::kAll[i].name, stored::kAll[i].name);
    EXPECT_EQ(deobf(stored::kAll[i].text), pat::kAll[i].text) << pat::kAll[i].name << ": regenerate the stored copy";
  }
}

TEST(DetectPatterns, EveryPatternCompiles) {
  for (const auto& p : pat::kAll) EXPECT_TRUE(platform::Regex(p.text, platform::Regex::Mode::kLatin1).ok()) << p.name;
}

}  // namespace
}  // namespace detect
