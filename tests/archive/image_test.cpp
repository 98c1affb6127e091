#include "archive/image.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "archive/register.h"
#include "compare/imagesettings.h"
#include "compare/init.h"
#include "formats/containers_fixture.h"
#include "archive/imageconfig.h"
#include "formats/registry.h"
#include "inv/watch.h"
#include "platform/digest.h"

namespace {

using kelt_test::find;
using kelt_test::sealedOf;
using kelt_test::TempDir;
using kelt_test::withOwnEntry;

// Every fixture of tests/data/images/make_images.py, made once.
class Images : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_EQ(dir_->sh("python3 '" KELT_TEST_DATA "/images/make_images.py' out"), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { archive::RegisterReaders(); }

  static std::string at(const std::string& name) { return *dir_ / ("out/" + name); }
  static inv::Inventory read(const std::string& name) {
    auto inv = withOwnEntry(name);
    EXPECT_TRUE(kelt_test::unpack(inv, at(name), name)) << name;
    return inv;
  }
  // "archive|path" of every entry but the file's own, in inventory order.
  static std::vector<std::string> listed(const inv::Inventory& inv) {
    std::vector<std::string> out;
    for (size_t i = 1; i < inv.Entries.size(); ++i)
      out.push_back(inv.Entries[i].Archive + "|" + inv.Entries[i].Path);
    return out;
  }
  static TempDir* dir_;
};
TempDir* Images::dir_ = nullptr;

const char kSettings[] = "(image)/settings";
const char kEnv[] = "(image)/environment";

std::vector<std::string> withPseudo(const std::string& label, std::vector<std::string> files) {
  std::vector<std::string> out = {label + "|" + kSettings, label + "|" + kEnv};
  for (auto& f : files) out.push_back(label + "|" + f);
  return out;
}

TEST_F(Images, LayersFoldIntoTheTreeTheImageRunsWith) {
  // The lower layer's foo/, etc/* and the paths a FIFO and a device take
  // over are gone; the top-level opaque marker and the folder member
  // "keep/" remove nothing; the upper etc/b survives its own layer's
  // opaque marker.
  std::vector<std::string> files = {"bin/run", "bin/suid", "etc/b", "foobar", "hard", "keep", "link"};
  struct Case {
    const char* file;
    const char* label;
  } cases[] = {
      {"fold.tar", "fold.tar :: localhost:5000/app"},
      {"fold-oci.tar", "fold-oci.tar :: app"},
      {"fold-oci.tar.gz", "fold-oci.tar.gz :: app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto inv = read(c.file);
    EXPECT_EQ(listed(inv), withPseudo(c.label, files));
    EXPECT_EQ(sealedOf(inv, c.file), "");
    const auto* b = find(inv, "etc/b", c.label);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->SHA256, platform::Sha256Hex("upper b\n"));
    EXPECT_EQ(find(inv, "bin/run", c.label)->Mode, 4u);
    EXPECT_EQ(find(inv, "bin/suid", c.label)->Mode, 5u);
    // Links are the text they point to, so a repointed link changes.
    const auto* link = find(inv, "link", c.label);
    EXPECT_EQ(link->Link, "etc/b");
    EXPECT_EQ(link->SHA256, platform::Sha256Hex("symlink:etc/b"));
    EXPECT_EQ(link->Size, 5);
    EXPECT_TRUE(link->Text);
    EXPECT_EQ(find(inv, "hard", c.label)->Link, "keep");
    EXPECT_EQ(find(inv, kSettings, c.label)->Note, "runs /bin/sh\nthen -c run\nas root\nin /app\non linux amd64\n");
  }
}

TEST_F(Images, LabelsComeFromTheFirstTagOrTheImageNumber) {
  struct Case {
    const char* file;
    std::vector<std::string> labels;  // in order, one per image
  } cases[] = {
      {"untagged.tar", {"untagged.tar"}},
      {"two.tar", {"two.tar :: #1", "two.tar :: #2"}},
      {"same-repo.tar", {"same-repo.tar :: app", "same-repo.tar :: app #2"}},
      {"digest-ref.tar", {"digest-ref.tar :: reg.io:443/ns/app"}},
      {"nested.tar", {"nested.tar :: app"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto inv = read(c.file);
    std::vector<std::string> labels;
    for (size_t i = 1; i < inv.Entries.size(); ++i) {
      const auto& a = inv.Entries[i].Archive;
      if (labels.empty() || labels.back() != a) labels.push_back(a);
    }
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(sealedOf(inv, c.file), "");
  }
  EXPECT_EQ(archive::repoOf("localhost:5000/team/app:1.0"), "localhost:5000/team/app");
  EXPECT_EQ(archive::repoOf("app"), "app");
  EXPECT_EQ(archive::blobPath("sha256:abc"), "blobs/sha256/abc");
  for (const char* bad : {"sha256:", ":abc", "abc", "sha256:a/b", "sha256:a\\b"})
    EXPECT_EQ(archive::blobPath(bad), "") << bad;
}

// Two images in one tar: each image's start-up change is its own, never
// the other image's.
TEST_F(Images, SettingsOfTwoImagesInOneTarStayApart) {
  compare::Init();
  const auto apps = [](const std::string& folder) {
    auto inv = withOwnEntry("apps.tar");
    EXPECT_TRUE(kelt_test::unpack(inv, at(folder + "/apps.tar"), "apps.tar")) << folder;
    return inv;
  };
  const auto changeOf = [](const std::map<std::string, std::vector<std::string>>& got, const std::string& label) {
    inv::Entry e;
    e.Path = kSettings;
    e.Archive = label;
    auto it = got.find(inv::EntryID(e));
    return it == got.end() ? std::vector<std::string>{} : it->second;
  };
  const std::vector<std::string> one = {"what it runs on start-up changed from /bin/sh to /bin/bash"};
  const std::vector<std::string> two = {"what it runs on start-up changed from /x to /y"};
  const struct {
    const char* folder;
    std::vector<std::string> first, second;
  } cases[] = {{"apps-new", one, {}}, {"apps-both", one, two}};
  const auto old = apps("apps-old");
  for (const auto& c : cases) {
    const auto got = compare::ImageSettingChanges(apps(c.folder), old);
    EXPECT_EQ(changeOf(got, "apps.tar :: app"), c.first) << c.folder;
    EXPECT_EQ(changeOf(got, "apps.tar :: app #2"), c.second) << c.folder;
  }
}

TEST_F(Images, FilesWithoutAUsableManifestAreOrdinaryTarballs) {
  // Their members are listed as they are, under the file's own name, and
  // the file says it was not read as the image it looks like.
  for (const char* file : {"late.tar", "empty-manifest.tar", "no-layer.tar", "oci-no-layers.tar", "text-first.tar.gz"}) {
    SCOPED_TRACE(file);
    auto inv = read(file);
    EXPECT_EQ(sealedOf(inv, file), archive::kImageNotRead);
    ASSERT_GT(inv.Entries.size(), 1u);
    bool manifest = false;
    for (size_t i = 1; i < inv.Entries.size(); ++i) {
      EXPECT_EQ(inv.Entries[i].Archive, file);
      EXPECT_NE(inv.Entries[i].Path, kSettings);
      manifest |= inv.Entries[i].Path == "manifest.json" || inv.Entries[i].Path == "index.json";
    }
    EXPECT_TRUE(manifest);
  }
  // "[]" falls through to the OCI index beside it.
  // A descriptor walk cut before the real manifest keeps its own reason.
  auto bogus = read("oci-bogus-first.tar");
  EXPECT_EQ(sealedOf(bogus, "oci-bogus-first.tar"), archive::kImageTooManyParts);
  EXPECT_EQ(listed(read("empty-manifest-oci.tar")), withPseudo("empty-manifest-oci.tar :: app", {"hello"}));
  EXPECT_EQ(listed(read("blobs-first.tar.gz")), withPseudo("blobs-first.tar.gz :: app", {"hello"}));
}

TEST_F(Images, LimitsAndDamageSealTheImageFile) {
  struct Case {
    const char* file;
    std::vector<std::string> listed;
    const char* sealed;
  } cases[] = {
      {"cut.tar", withPseudo("cut.tar", {"hello"}), kelt_test::kStopped},
      {"zstd-layer.tar", withPseudo("zstd-layer.tar", {}), archive::kImageLayerStopped},
      {"zstd-layer.tar.gz", withPseudo("zstd-layer.tar.gz", {}), archive::kImageLayerMissing},
      // The 1024 zero bytes of an empty layer are a layer with nothing in it.
      {"zeros-oci.tar.gz", withPseudo("zeros-oci.tar.gz :: app", {"hello"}), ""},
      // A config of the wrong shape leaves out only the pseudo-files.
      {"bad-config.tar", {"bad-config.tar|hello"}, ""},
      {"bad-ports.tar", {"bad-ports.tar|hello"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    if (!std::filesystem::exists(at(c.file))) continue;  // no zstd program
    auto inv = read(c.file);
    EXPECT_EQ(listed(inv), c.listed);
    EXPECT_EQ(sealedOf(inv, c.file), c.sealed);
  }

  // 64 of the 70 images, and a sentence for the rest.
  auto inv = read("oci70.tar");
  std::set<std::string> labels;
  for (size_t i = 1; i < inv.Entries.size(); ++i) labels.insert(inv.Entries[i].Archive);
  EXPECT_EQ(labels.size(), 64u);
  EXPECT_TRUE(labels.contains("oci70.tar :: img63"));
  EXPECT_EQ(sealedOf(inv, "oci70.tar"), archive::kImageTooManyParts);
}

TEST_F(Images, EntryLimitHoldsInBothForms) {
  auto saved = archive::imageLimits();
  archive::imageLimits().Entries = 8;  // the fold's layers hold 11 and 10 entries
  for (const char* file : {"fold.tar", "fold-oci.tar.gz"}) {
    SCOPED_TRACE(file);
    auto inv = read(file);
    EXPECT_EQ(sealedOf(inv, file), archive::kImageTooManyFiles);
    EXPECT_LE(inv.Entries.size(), 1u + 2u + 8u);
  }
  // A layer named over and over is folded only so many times.
  archive::imageLimits() = saved;
  EXPECT_EQ(sealedOf(read("repeat.tar"), "repeat.tar"), "");
  archive::imageLimits().Entries = 100;
  auto repeated = read("repeat.tar");
  EXPECT_EQ(sealedOf(repeated, "repeat.tar"), archive::kImageTooManyFiles);
  EXPECT_NE(find(repeated, "hello", "repeat.tar"), nullptr);
  archive::imageLimits().Budget = 100;
  auto inv = read("fold.tar");
  EXPECT_EQ(sealedOf(inv, "fold.tar"), kelt_test::kTooMuch);
  archive::imageLimits() = saved;
}

TEST_F(Images, HostileNamesStayNames) {
  auto inv = read("hostile.tar");
  EXPECT_EQ(listed(inv), withPseudo("hostile.tar", {"../../escape", "../b", "/abs/file"}));
  EXPECT_EQ(sealedOf(inv, "hostile.tar"), "");
}

// Images built to make a careless fold quadratic: every layer reopened
// from the start, or every whiteout tested against every file held.
class HostileImages : public Images {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_EQ(dir_->sh("python3 '" KELT_TEST_DATA "/images/make_images.py' --hostile out"), 0);
  }
};

TEST_F(HostileImages, FiftyThousandLayersFoldInBothForms) {
  for (const char* file : {"many-layers.tar", "many-layers.tar.gz"}) {
    SCOPED_TRACE(file);
    auto inv = read(file);
    EXPECT_EQ(sealedOf(inv, file), "");
    ASSERT_EQ(inv.Entries.size(), 1u + 2u + 50000u);
    EXPECT_NE(find(inv, "f/00000", file), nullptr);
    EXPECT_NE(find(inv, "f/49999", file), nullptr);
  }
}

TEST_F(HostileImages, ThousandsOfWhiteoutsOverAHundredThousandFiles) {
  auto inv = read("whiteouts.tar");
  EXPECT_EQ(sealedOf(inv, "whiteouts.tar"), "");
  // 400 folders keep 90 files each; the 100 cleared ones keep what their
  // own layer added.
  EXPECT_EQ(inv.Entries.size(), 1u + 2u + 400u * 90u + 100u);
  EXPECT_EQ(find(inv, "d499/f099", "whiteouts.tar"), nullptr);
  EXPECT_EQ(find(inv, "d500/f009", "whiteouts.tar"), nullptr);
  EXPECT_NE(find(inv, "d500/f010", "whiteouts.tar"), nullptr);
  EXPECT_NE(find(inv, "d899/f099", "whiteouts.tar"), nullptr);
  EXPECT_EQ(find(inv, "d900/f050", "whiteouts.tar"), nullptr);
  EXPECT_NE(find(inv, "d999/new", "whiteouts.tar"), nullptr);
}

// The first eight hex digits of the keyed digest of one element.
std::string keyed(const std::string& key, const std::string& element) {
  return platform::HexEncode(platform::HmacSha256(key, element)).substr(0, 8);
}

// Values are kept only as digests under the key, so a short value cannot
// be found by trying values: another key masks it otherwise.
TEST_F(Images, EnvironmentValuesAreNeverKept) {
  std::vector<std::string> notes;
  for (const std::string key : {"one key", "another key"}) {
    archive::SetEnvironmentKeySource([key] { return key; });
    auto inv = read("secret.tar");
    const auto* env = find(inv, kEnv, "secret.tar :: app");
    ASSERT_NE(env, nullptr);
    std::string want = "env [hidden keyed " + keyed(key, "BARE") + "]\nenv DB_PASSWORD=[hidden keyed " +
                       keyed(key, "DB_PASSWORD=hunter2-s3cret") + "]\nenv EMPTY=\nport 8080/tcp\nvolume /data\n";
    EXPECT_EQ(env->Note, want);
    EXPECT_EQ(env->SHA256, platform::Sha256Hex(want));
    EXPECT_EQ(env->Size, static_cast<int64_t>(want.size()));
    EXPECT_EQ(inv::EncodeInventory(inv).find("hunter2"), std::string::npos);
    EXPECT_EQ(want.find(platform::Sha256Hex("hunter2-s3cret").substr(0, 8)), std::string::npos);
    notes.push_back(want);
  }
  EXPECT_NE(notes[0], notes[1]);
  // With no source a key of the process's own is made: still no plain digest.
  archive::SetEnvironmentKeySource(nullptr);
  auto inv = read("secret.tar");
  const auto* env = find(inv, kEnv, "secret.tar :: app");
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->Note.view().find(platform::Sha256Hex("BARE").substr(0, 8)), std::string::npos);
  EXPECT_NE(env->Note.view().find("env [hidden keyed "), std::string::npos);
}

TEST(ImageRecognition, HashNamesAndGzipHints) {
  std::string hex(64, 'a');
  struct Case {
    std::string name;
    bool hash;
  } cases[] = {
      {hex, true}, {hex + ".json", true}, {hex + ".tar", true}, {hex + "/layer.tar", true},
      {hex.substr(1), false}, {"A" + hex.substr(1), false}, {hex + ".tgz", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(archive::isHashName(c.name), c.hash) << c.name;
}

// One marker of an image proves nothing (a web folder's index.json, a
// browser extension's manifest.json); a layout beside its layers does.
TEST(ImageRecognition, SignsOfAnImageInAPlainTar) {
  const std::string hash(64, 'a');
  struct Case {
    std::vector<std::string> names;
    bool image;
  } cases[] = {
      {{"index.json", "app.js"}, false},
      {{"manifest.json", "background.js", "icons/a.png"}, false},
      {{"./manifest.json", hash + "/layer.tar"}, true},
      {{"manifest.json", "blobs/sha256/" + hash}, true},
      {{"oci-layout", "index.json", "blobs/", "blobs/sha256/" + hash}, true},
      {{"index.json", "blobs/sha256/" + hash}, true},
      {{"blobs/sha256/" + hash}, false},
      {{"site/manifest.json", "site/" + hash + "/layer.tar"}, false},
  };
  for (const auto& c : cases) {
    archive::ImageSigns signs;
    for (const auto& n : c.names) signs.See(n);
    EXPECT_EQ(signs.LooksLikeImage(), c.image) << c.names.front() << " " << c.names.back();
  }
}

TEST(ImageConfigText, ControlCharactersCannotForgeALine) {
  auto cfg = archive::parseImageConfig(
      R"({"config":{"Entrypoint":["/bin/sh\nas root"],"User":"app\u001b[2J","Env":["A=1\nenv B=2"]},"os":"linux"})");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(archive::settingsText(*cfg), "runs /bin/sh\\x0aas root\nthen \nas app\\x1b[2J\nin \non linux \n");
  archive::SetEnvironmentKeySource([] { return std::string("k"); });
  EXPECT_EQ(archive::environmentText(*cfg), "env A=[hidden keyed " + keyed("k", "A=1\nenv B=2") + "]\n");
  // Keys match without regard to case; null is no value; a wrong kind
  // fails the whole document.
  auto folded = archive::parseImageConfig(R"({"CONFIG":{"user":"u","Cmd":null,"Volumes":{"/v":null}},"OS":"x"})");
  ASSERT_TRUE(folded);
  EXPECT_EQ(archive::settingsText(*folded), "runs \nthen \nas u\nin \non x \n");
  EXPECT_EQ(archive::environmentText(*folded), "volume /v\n");
  for (const char* bad : {R"({"config":{"Cmd":"x"}})", R"({"config":{"ExposedPorts":{"80":1}}})",
                          R"({"os":1})", R"([])", "{"})
    EXPECT_FALSE(archive::parseImageConfig(bad)) << bad;
}

}  // namespace

namespace {

// A real image made with umoci (a deletion in the bundle becomes a
// whiteout), saved as the OCI layout in a plain and a gzip tar and, with
// skopeo, as a docker archive; umoci's own unpacking is the reference for
// the folded tree.
TEST(ImageOracle, FoldedFilesMatchUmociUnpack) {
  if (!kelt_test::haveTool("umoci")) GTEST_SKIP() << "no umoci";
  archive::RegisterReaders();
  TempDir dir;
  ASSERT_EQ(dir.sh("set -e; umoci init --layout L; umoci new --image L:t;"
                   "umoci unpack --rootless --image L:t B; r=B/rootfs;"
                   "mkdir -p $r/etc $r/gone/deep $r/bin; echo a > $r/etc/a; echo b > $r/etc/b;"
                   "echo x > $r/gone/deep/x; printf '#!/bin/sh\\necho hi\\n' > $r/bin/run; chmod 755 $r/bin/run;"
                   "umoci repack --refresh-bundle --image L:t B;"
                   "rm -rf $r/gone $r/etc/a; echo c > $r/etc/c; echo b2 > $r/etc/b; ln $r/etc/c $r/hard;"
                   "ln -s etc/b $r/soft; umoci repack --image L:t B;"
                   "umoci config --image L:t --config.entrypoint /bin/sh --config.env SECRET=topsecret;"
                   "tar -C L -cf img.tar .; tar -C L -czf img.tar.gz .;"
                   "umoci raw unpack --rootless --image L:t R;"
                   "cd R && find . -type f ! -name hard -exec sha256sum {} + | sed 's| \\./| |' | sort > ../want"),
            0);
  std::vector<std::pair<std::string, std::string>> images = {{"img.tar", "img.tar :: t"},
                                                             {"img.tar.gz", "img.tar.gz :: t"}};
  if (kelt_test::haveTool("skopeo") && kelt_test::haveTool("unshare") &&
      dir.sh("unshare -n skopeo --insecure-policy copy oci:L:t docker-archive:x.tar:repo/app:t") == 0)
    images.push_back({"x.tar", "x.tar :: docker.io/repo/app"});
  std::string want = dir.read("want");
  ASSERT_NE(want, "");
  for (const auto& [file, label] : images) {
    SCOPED_TRACE(file);
    auto inv = withOwnEntry(file);
    ASSERT_TRUE(kelt_test::unpack(inv, dir / file, file));
    std::vector<std::string> got, links;
    for (const auto& e : inv.Entries) {
      if (e.Archive.empty()) continue;
      EXPECT_EQ(e.Archive, label);
      if (!e.Link.empty()) {
        links.push_back(e.Path + " -> " + e.Link);
      } else if (!e.Path.starts_with("(image)/")) {
        got.push_back(e.SHA256 + "  " + e.Path);
      }
    }
    std::sort(got.begin(), got.end());
    std::string text;
    for (const auto& g : got) text += g + "\n";
    EXPECT_EQ(text, want);
    EXPECT_EQ(links, (std::vector<std::string>{"hard -> etc/c", "soft -> etc/b"}));
    EXPECT_EQ(find(inv, "(image)/settings", label)->Note.substr(0, 13), "runs /bin/sh\n");
    EXPECT_EQ(inv::EncodeInventory(inv).find("topsecret"), std::string::npos);
    EXPECT_EQ(sealedOf(inv, file), "");
  }
}

}  // namespace
