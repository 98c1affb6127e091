#include "pkgdb/manifest.h"

#include <gtest/gtest.h>

#include "pkgdb/fixture.h"

namespace {

using pkgdb_test::TempDir;

// An accepted document without files gives an empty string and a refused one gives its message, so
// the two stay distinct. A file without a hash shows as b=; and is still listed.
std::string entries(const std::string& text) {
  auto got = pkgdb::parseManifest(text);
  if (!got) return got.error().message();
  std::string out;
  for (const auto& e : *got) out += e.Path + "=" + e.Hash + ";";
  return out;
}

// After trimming and turning backslashes into slashes, one leading ./ and then one slash are
// removed: .//x loses both and gives x, //x gives /x. A leading ../ stays.
TEST(Manifest, Paths) {
  const std::pair<const char*, const char*> cases[] = {
      {"./bin/app", "bin/app"}, {"/bin/app", "bin/app"}, {"bin\\app", "bin/app"}, {"  .\\bin\\app \n", "bin/app"},
      {".//x", "x"},            {"//x", "/x"},           {"../x", "../x"},        {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(pkgdb::sbomPath(in), want) << in;
}

// Of several SHA-256 values the last wins, trimmed and in lower case: AA then CC gives cc. Keys
// match in any case, but the values CycloneDX and file must match exactly, and components inside a
// component are not listed.
TEST(Manifest, FormsAndFields) {
  const char* refused = "this is not an SPDX or CycloneDX manifest";
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  } cases[] = {
      {"spdx", R"({"spdxVersion":"SPDX-2.3","files":[{"fileName":"./a","checksums":[
          {"algorithm":"SHA256","checksumValue":"AA"},{"algorithm":"sha1","checksumValue":"bb"},
          {"algorithm":"sha256","checksumValue":" CC "}]},{"fileName":"b"}]})",
       "a=cc;b=;"},
      {"keys in any case", R"({"SPDXVERSION":"SPDX-2.2","Files":[{"FILENAME":"a"}]})", "a=;"},
      {"spdx without files", R"({"spdxVersion":"SPDX-2.3","packages":[]})", ""},
      {"empty spdxVersion read as CycloneDX", R"({"spdxVersion":"","bomFormat":"CycloneDX","files":[{"name":"a"}]})",
       "a=;"},
      {"empty spdxVersion alone", R"({"spdxVersion":""})", refused},
      {"spdx files of the wrong kind read as CycloneDX", R"({"spdxVersion":"SPDX-2.3","files":{},"bomFormat":"CycloneDX"})",
       refused},
      {"cyclonedx", R"({"bomFormat":"CycloneDX","files":[{"name":"/f","hashes":[{"alg":"sha256","content":"0A"}]}],
          "components":[{"type":"file","name":"c","hashes":[{"alg":"SHA-256","content":"1"},{"alg":"MD5","content":"2"}]},
                        {"type":"library","name":"lib","components":[{"type":"file","name":"nested"}]},
                        {"type":"File","name":"capital"}]})",
       "f=0a;c=1;"},
      {"cyclonedx in lower case", R"({"bomFormat":"cyclonedx","components":[]})", refused},
      {"cyclonedx with a field of the wrong kind", R"({"bomFormat":"CycloneDX","components":"x"})", refused},
      {"spdx 3", R"({"@context":"https://spdx.org/rdf/3.0.1/spdx-context.jsonld","@graph":[]})", refused},
      {"not json", "spdxVersion: SPDX-2.3", refused},
      {"not an object", "[1,2]", refused},
  };
  for (const auto& c : cases) EXPECT_EQ(entries(c.text), c.want) << c.name;
}

TEST(Manifest, DocumentsMadeByToolsAndByHand) {
  const std::string dir = std::string(KELT_TEST_DATA) + "/pkgdb/sbom";
  // The hand-written ones must be what their formats allow.
  TempDir tmp;
  EXPECT_EQ(tmp.sh("/usr/bin/python3 " + dir + "/validate.py"), 0);
  auto read = [&](const std::string& name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return entries(ss.str());
  };
  // npm's documents list packages, not files.
  EXPECT_EQ(read("npm/sbom.spdx.json"), "");
  EXPECT_EQ(read("npm/sbom.cdx.json"), "");
  const std::string files =
      "bin/app=c157672243e95600f30518227e923ff34774aafba350ac9fa33f134d7bde3de6;"
      "lib/util.txt=8ecc0f662d375185f49be064fdc266526bde7c0f7b34224ed1115e5c91bf779a;README=;";
  // Both documents describe the same three files, so one expected string serves for both forms.
  EXPECT_EQ(read("files.spdx.json"), files);
  EXPECT_EQ(read("files.cdx.json"), files);
}

}  // namespace
