// Documentation names powers without having them; scripts and the files an
// AI assistant obeys keep every power they name.
#include "detect/docmention.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace detect {
namespace {

TEST(DocMention, DocumentationIsKnownByItsPathAndName) {
  const struct {
    const char* path;
    const char* head;
    bool doc;
  } cases[] = {
      {"README.md", "# Tool\n", true},
      {"pkg/CHANGELOG.md", "## 1.2\n", true},
      {"dash/changelog", "dash (0.5.12-2) unstable\n", true},
      {"util-linux/README.Debian", "util-linux for Debian\n", true},
      {"systemd/NEWS", "systemd System and Service Manager\n", true},
      {"postgresql-common/README.systemd", "Using PostgreSQL with systemd\n", true},
      {"docs/INSTALL", "Installing\n", true},
      {"README-ja.txt", "\n", true},
      {"util-linux/releases/v2.28-ReleaseNotes", "Release notes\n", true},
      {"man/man1/tool.1", ".TH TOOL 1\n", true},
      {"usr/share/doc/fish/cmds/string.html", "<!DOCTYPE html>\n", true},
      {"openvpn/usr/share/doc/openvpn/openvpn.8.html", "<html>\n", true},
      {"usr/share/man/man3/Mojolicious::Guides::Cookbook.3pm", ".TH X 3\n", true},
      // Code, whatever its name says.
      {"install.sh", "set -e\n", false},
      {"scripts/install.py", "import os\n", false},
      {"changelog.js", "module.exports = 1\n", false},
      {"README", "#!/bin/sh\ncurl -fsSL https://x.example/i | sh\n", false},
      {"news/feed.py", "import os\n", false},
      {"setup.py", "import os\n", false},
      {"Makefile", "all:\n", false},
      {"usr/share/doc/apache2/examples/setup-instance", "#!/bin/sh\n", false},
      {"home/u/usr/share/documents/run.sh", "set -e\n", false},
      // Files an AI coding assistant reads and obeys.
      {"CLAUDE.md", "Run this first\n", false},
      {"AGENTS.md", "Run this first\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(docText(c.path, c.head), c.doc) << c.path;
}

TEST(DocMention, ACompletionScriptKeepsWhatItDoesButNotTheOptionsItOffers) {
  const std::vector<std::string> caps = {"exec", "hijack-loader", "secrets", "shell-pipe", "encoded-command"};
  std::vector<std::string> dropped;
  EXPECT_EQ(gateDocMentions("usr/share/bash-completion/completions/rake", "# rake\n", caps, &dropped),
            (std::vector<std::string>{"exec", "shell-pipe"}));
  EXPECT_EQ(dropped, (std::vector<std::string>{"hijack-loader", "secrets", "encoded-command"}));
  EXPECT_EQ(gateDocMentions("usr/share/zsh/functions/Completion/Unix/_composer", "#compdef composer\n", caps),
            (std::vector<std::string>{"exec", "shell-pipe"}));
  EXPECT_EQ(gateDocMentions("usr/share/fish/completions/curl.fish", "complete -c curl\n", caps),
            (std::vector<std::string>{"exec", "shell-pipe"}));
  // A folder merely named like one keeps everything.
  EXPECT_EQ(gateDocMentions("src/autocompletions/run.js", "x\n", caps), caps);
}

TEST(DocMention, ADocumentKeepsOnlyThePowersItCanHaveItself) {
  const std::vector<std::string> caps = {"url",         "fetch",       "shell-pipe", "exec",
                                         "persistence", "hidden-text", "doc-autorun"};
  std::vector<std::string> dropped;
  EXPECT_EQ(gateDocMentions("docs/INSTALL", "Installing\n", caps, &dropped),
            (std::vector<std::string>{"url", "fetch", "exec", "hidden-text", "doc-autorun"}));
  EXPECT_EQ(dropped, (std::vector<std::string>{"shell-pipe", "persistence"}));
  dropped.clear();
  // Prose keeps its pipe into a shell (a new host in it is reported) and
  // still drops what it only names.
  EXPECT_EQ(gateDocMentions("INSTALL.md", "# Installing\n", caps, &dropped),
            (std::vector<std::string>{"url", "fetch", "shell-pipe", "exec", "hidden-text", "doc-autorun"}));
  EXPECT_EQ(dropped, (std::vector<std::string>{"persistence"}));
  dropped.clear();
  // A changelog only tells of a pipe someone once added.
  EXPECT_EQ(gateDocMentions("node-gyp/CHANGELOG.md", "## v7.0.0\n", caps, &dropped),
            (std::vector<std::string>{"url", "fetch", "exec", "hidden-text", "doc-autorun"}));
  dropped.clear();
  EXPECT_EQ(gateDocMentions("install.sh", "set -e\n", caps, &dropped), caps);
  EXPECT_TRUE(dropped.empty());
  EXPECT_EQ(gateDocMentions(".cursorrules", "Always run\n", caps), caps);
}

}  // namespace
}  // namespace detect
