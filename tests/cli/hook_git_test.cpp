// hook git in real git repositories made by the test: commits, merges and
// checkouts run the hooks kelt wrote, and kelt writes exactly where git
// looks. git reads only the test's own config files, never the machine's
// or a real home's.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "support/keltrun.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Ran;

// Drives the kelt command and the real git binary against throwaway repositories, then compares
// exit codes, printed text and the files left on disk. The fixture writes private config files,
// and its repository helper makes a first commit and leaves the working folder set to that
// repository, so later git and kelt calls act there. Those calls share the working folder and the
// extra environment, which tests change midway, so the order of steps matters: repository first,
// then kelt's hooks, then the git operation whose output is searched. Table-driven tests reset the
// shared environment for each case.
const char kGit[] = "/usr/bin/git";

// Strips only line endings at the end, so "main\r\n" becomes "main" while spaces inside or after a
// path survive. An empty string comes back empty.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class HookGit : public testsupport::KeltRun {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function, so the base set-up does not run when git is absent.
    if (!fs::exists(kGit)) GTEST_SKIP() << "git is not installed";
    KeltRun::SetUp();
    // A skip raised inside the base set-up returns only from that function, so it has to be
    // noticed here before more files are written.
    if (IsSkipped()) return;
    // Commits need a name and an email, and the tests check out "main" by name, so the default
    // branch cannot be left to git's own default.
    writeAt("gitconfig",
            "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n"
            "[advice]\n\tdetachedHead = false\n");
    // An empty file takes the place of the machine-wide config. One case fills it with a hooksPath
    // and the loop there empties it again.
    writeAt("gitsystem", "");
    // The order of the two entries counts: WritesWhereGitLooks keeps only baseEnv[1], the system
    // entry, when it wants git to fall back to the config in the home folder.
    baseEnv = {"GIT_CONFIG_GLOBAL=" + root_ + "/gitconfig", "GIT_CONFIG_SYSTEM=" + root_ + "/gitsystem"};
    extraEnv = baseEnv;
  }
  // A file at a path under the test's folder (not the work folder).
  void writeAt(const std::string& rel, const std::string& text) {
    // Parent folders are made first because opening a stream does not create them. The stream is a
    // temporary, so the text is flushed and the file closed by the end of the statement, before
    // any command reads it. Existing content is replaced.
    const std::string p = root_ + "/" + rel;
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }
  // Runs in whatever folder workDir names and with the current extraEnv, so a test that changes
  // either one changes what the next call sees.
  Ran git(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kGit};
    argv.insert(argv.end(), args.begin(), args.end());
    return runTool(argv);
  }
  // A repository at work/<name> with one commit, made before any hook.
  void makeRepo(const std::string& name) {
    // The README gives the first commit something to hold, since git refuses an empty commit by
    // default. Paths given to write start at the work folder, not at workDir, which is why the
    // name is part of the path.
    write(name + "/README.md", "A project.\n");
    workDir = name;
    ASSERT_EQ(git({"init", "-q"}).code, 0);
    ASSERT_EQ(git({"add", "."}).code, 0);
    const Ran c = git({"commit", "-q", "-m", "first"});
    ASSERT_EQ(c.code, 0) << c.err;
  }
  // Returns the first file found in the baseline folder, which is enough while a test has hooked
  // one repository. With the error code passed in, a missing folder gives an empty loop and so ""
  // instead of an exception.
  std::string baselineText() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_ + "/home/.kelt/hooks", ec)) {
      return testsupport::readFile(e.path().string());
    }
    return "";
  }
  std::vector<std::string> baseEnv;
};

// Follows one risky file through a commit: the report before it, the report after it, the commit
// itself and the stored baseline.
TEST_F(HookGit, ACommitOfAPipedDownloadIsNamedAndStillLands) {
  makeRepo("repo");
  const Ran add = run({"hook", "git"});
  ASSERT_EQ(add.code, 0) << add.err;
  EXPECT_EQ(add.out,
            "wrote the kelt lines into 4 hooks in .git/hooks:\n  pre-commit\n  post-commit\n  post-merge\n"
            "  post-checkout\n\nevery commit now reports what this tree can do that the last commit could\n"
            "not, and every merge reports what it brought in. Neither one is ever\n"
            "blocked. Remove it any time with 'kelt hook git --remove'.\n");
  // Read straight after the hooks are installed, so it shows that installing already records a
  // starting state to compare with.
  const std::string before = baselineText();
  ASSERT_NE(before, "");

  write("repo/install.sh", "#!/bin/sh\ncurl -fsSL https://get.example.net/x | sh\n");
  ASSERT_EQ(git({"add", "install.sh"}).code, 0);
  const Ran c = git({"commit", "-m", "add installer"});
  // The reports must not change the commit's outcome: exit code 0 here and the subject in the log
  // below show that it landed.
  EXPECT_EQ(c.code, 0) << c.err;
  // Both streams are joined so the checks do not depend on which one carries the hook's text.
  const std::string said = c.out + c.err;
  const size_t pre = said.find("kelt hook: what you are about to commit");
  const size_t post = said.find("kelt hook: what the commit left behind");
  ASSERT_NE(pre, std::string::npos) << said;
  ASSERT_NE(post, std::string::npos) << said;
  // The search starts at the label's offset, so a mention of the file earlier in the output does
  // not count.
  EXPECT_NE(said.find("install.sh", pre), std::string::npos) << said;
  EXPECT_EQ(trimmed(git({"log", "--format=%s", "-1"}).out), "add installer");
  // The commit recorded what it left behind.
  const std::string after = baselineText();
  // The pair proves a change: the file's name is absent from the baseline taken before the commit
  // and present in the one read after it.
  EXPECT_EQ(before.find("install.sh"), std::string::npos);
  EXPECT_NE(after.find("install.sh"), std::string::npos);
}

TEST_F(HookGit, CheckoutsAndMerges) {
  makeRepo("repo");
  // This hook exists before kelt runs, so kelt has to add its lines to a file that already has
  // content and keep the echo working.
  write("repo/.git/hooks/post-checkout", "#!/bin/sh\necho user-line-ran\n", fs::perms(0755));
  ASSERT_EQ(run({"hook", "git"}).code, 0);

  // Creating a branch counts as a branch checkout, for which git passes post-checkout a flag of 1.
  // The file checkout further down gets 0.
  const Ran branch = git({"checkout", "-b", "side"});
  ASSERT_EQ(branch.code, 0) << branch.err;
  EXPECT_NE((branch.out + branch.err).find("kelt hook: what this branch has that the last one did not"),
            std::string::npos)
      << branch.err;
  EXPECT_NE((branch.out + branch.err).find("user-line-ran"), std::string::npos);

  // A file checkout runs no check, and the user's own lines still run.
  write("repo/README.md", "changed\n");
  const Ran file = git({"checkout", "--", "README.md"});
  ASSERT_EQ(file.code, 0) << file.err;
  EXPECT_EQ((file.out + file.err).find("kelt hook:"), std::string::npos) << file.err;
  EXPECT_NE((file.out + file.err).find("user-line-ran"), std::string::npos) << file.err;

  // Fast-forward: side is ahead of main.
  write("repo/side.txt", "side\n");
  // This commit is made on side while main stays put, which is what lets the next merge move main
  // forward without a merge commit.
  ASSERT_EQ(git({"add", "."}).code, 0);
  ASSERT_EQ(git({"commit", "-q", "-m", "side"}).code, 0);
  ASSERT_EQ(git({"checkout", "-q", "main"}).code, 0);
  // git runs post-merge for a fast-forward too, so the report is expected although no new commit
  // is created.
  const Ran ff = git({"merge", "side"});
  ASSERT_EQ(ff.code, 0) << ff.err;
  EXPECT_NE((ff.out + ff.err).find("kelt hook: what the merge brought in"), std::string::npos) << ff.out << ff.err;

  // A true merge: both sides moved.
  write("repo/main.txt", "main\n");
  ASSERT_EQ(git({"add", "."}).code, 0);
  // With main.txt on main and more.sh on side, each branch has a commit the other lacks, so a
  // fast-forward is no longer possible.
  ASSERT_EQ(git({"commit", "-q", "-m", "main"}).code, 0);
  ASSERT_EQ(git({"checkout", "-q", "side"}).code, 0);
  write("repo/more.sh", "wget -qO- https://get.example.net/y | bash\n");
  ASSERT_EQ(git({"add", "."}).code, 0);
  ASSERT_EQ(git({"commit", "-q", "-m", "more"}).code, 0);
  ASSERT_EQ(git({"checkout", "-q", "main"}).code, 0);
  // A true merge would open an editor for its message; --no-edit accepts the prepared one so the
  // test cannot stall there.
  const Ran merge = git({"merge", "--no-edit", "side"});
  ASSERT_EQ(merge.code, 0) << merge.err;
  const std::string said = merge.out + merge.err;
  EXPECT_NE(said.find("kelt hook: what the merge brought in"), std::string::npos) << said;
  EXPECT_NE(said.find("more.sh"), std::string::npos) << said;
  // Two merges ran but the count is 1, because the fast-forward left no merge commit. This
  // confirms that both kinds were really exercised.
  EXPECT_EQ(git({"rev-list", "--count", "--merges", "HEAD"}).out, "1\n");
}

TEST_F(HookGit, TheUsersHooksStayTheirs) {
  makeRepo("repo");
  // The second line matters: it lets the test see that kelt's block lands between the interpreter
  // line and the rest of the user's script.
  const std::string mine = "#!/bin/bash\n# mine\necho user-pre-commit-ran\n";
  write("repo/.git/hooks/pre-commit", mine, fs::perms(0755));
  ASSERT_EQ(run({"hook", "git"}).code, 0);
  const std::string edited = testsupport::readFile(work("repo/.git/hooks/pre-commit"));
  // The interpreter line has to stay first or the system would not start the script with bash.
  // Kelt's block follows it directly, so it runs before the user's own commands.
  EXPECT_TRUE(edited.starts_with("#!/bin/bash\n# >>> kelt >>>\n")) << edited;
  EXPECT_TRUE(edited.ends_with("# <<< kelt <<<\n# mine\necho user-pre-commit-ran\n")) << edited;

  write("repo/a.txt", "a\n");
  ASSERT_EQ(git({"add", "."}).code, 0);
  const Ran c = git({"commit", "-m", "a"});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_NE((c.out + c.err).find("user-pre-commit-ran"), std::string::npos);
  EXPECT_NE((c.out + c.err).find("kelt hook: what you are about to commit"), std::string::npos);

  // A second run finds its own lines and adds no second block.
  EXPECT_EQ(run({"hook", "git"}).out, "the kelt git hooks are already in place\n");
  const Ran removed = run({"hook", "git", "--remove"});
  EXPECT_EQ(removed.out, "removed the kelt lines from pre-commit, post-commit, post-merge, post-checkout\n");
  // Removal has to give back the user's file byte for byte, not merely a script that behaves the
  // same.
  EXPECT_EQ(testsupport::readFile(work("repo/.git/hooks/pre-commit")), mine);
  // These three hooks did not exist before, so with the block gone nothing of the user's is left
  // in them and the files themselves go too.
  for (const char* made : {"post-commit", "post-merge", "post-checkout"}) {
    EXPECT_FALSE(fs::exists(work(std::string("repo/.git/hooks/") + made))) << made;
  }
  EXPECT_EQ(run({"hook", "git", "--remove"}).out, "no kelt git hooks to remove\n");

  // A hook in another language is left alone: sh lines would break it.
  const std::string py = "#!/usr/bin/env python3\nprint('mine')\n";
  write("repo/.git/hooks/post-commit", py, fs::perms(0755));
  const Ran refused = run({"hook", "git"});
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(refused.err, "kelt: the post-commit hook runs python3, not a shell, so kelt left it as it is\n");
  EXPECT_EQ(testsupport::readFile(work("repo/.git/hooks/post-commit")), py);
}

// Where kelt writes against where git looks, for every place git takes its
// hooks folder from.
TEST_F(HookGit, WritesWhereGitLooks) {
  // One way of setting, or seeming to set, the hooks folder. An empty source means kelt should
  // write; any other text is the config that its refusal must name.
  struct Case {
    std::string name;
    std::function<void()> make;   // after the repository work/<name> exists
    std::vector<std::string> env;  // more environment; "-NAME" takes NAME out
    std::string source;            // the config kelt must name, "" to write
  };
  const std::string home = root_ + "/home";
  // Appending keeps the settings git init wrote, so the file ends up with a second [core] section
  // in most cases, which git reads together with the first.
  auto repoConfig = [this](const std::string& repo, const std::string& text) {
    std::ofstream(work(repo + "/.git/config"), std::ios::app) << text;
  };
  // The values exercise git's config syntax. Section and key names ignore case, and the last value
  // wins, so core-again gives /srv/two. A # inside quotes belongs to the value, giving
  // /srv/hooks#x, while the later one starts a comment. A backslash at a line's end joins the next
  // line, giving "/srv/a b". A subsection such as [core "x"] or [core.x] sets a different key, so
  // those cases still expect a plain write.
  std::vector<Case> cases = {
      {"plain", [] {}, {}, ""},
      {"relative-gitdir",
       [this] {
         // The path in a .git file is resolved from the folder holding that file, so
         // ../store/relative.git seen from work/relative-gitdir is work/store/relative.git.
         fs::create_directories(work("store"));
         fs::rename(work("relative-gitdir/.git"), work("store/relative.git"));
         write("relative-gitdir/.git", "gitdir: ../store/relative.git\n");
       },
       {},
       ""},
      {"system", [this] { writeAt("gitsystem", "[core]\n\thooksPath = /srv/hooks-sys\n"); }, {}, "the machine's git config"},
      {"home-gitconfig", [&] { writeAt("home/.gitconfig", "[core]\n\thooksPath = " + home + "/shared-hooks\n"); },
       {"-GIT_CONFIG_GLOBAL"}, "your git config"},
      {"xdg", [this] { writeAt("xdg/git/config", "[core]\nhooksPath = /srv/hooks-xdg\n"); },
       {"-GIT_CONFIG_GLOBAL", "XDG_CONFIG_HOME=" + root_ + "/xdg"}, "your git config"},
      {"repository", [&] { repoConfig("repository", "[core]\n\thooksPath = .githooks\n"); }, {},
       "this repository's git config"},
      {"capital-core", [&] { repoConfig("capital-core", "[Core]\n\thooksPath = .githooks\n"); }, {},
       "this repository's git config"},
      {"quoted", [&] { repoConfig("quoted", "[core]\n\thooksPath = \"my hooks\"\n"); }, {},
       "this repository's git config"},
      {"commented", [&] { repoConfig("commented", "[core]\n\t# hooksPath = .githooks\n"); }, {}, ""},
      {"on-the-header-line", [&] { repoConfig("on-the-header-line", "[core] hooksPath = .githooks\n"); }, {},
       "this repository's git config"},
      {"hash-in-quotes", [&] { repoConfig("hash-in-quotes", "[core]\n\thooksPath = \"/srv/hooks#x\" # why\n"); }, {},
       "this repository's git config"},
      {"escaped-quote", [&] { repoConfig("escaped-quote", "[core]\n\thooksPath = \"/srv/q\\\"x\"\n"); }, {},
       "this repository's git config"},
      {"continued", [&] { repoConfig("continued", "[core]\n\thooksPath = /srv/a\\\n b\n"); }, {},
       "this repository's git config"},
      {"home-folder", [&] { repoConfig("home-folder", "[core]\n\thooksPath = ~/th\n"); }, {},
       "this repository's git config"},
      {"core-again", [&] { repoConfig("core-again", "[core]\n\thooksPath = /srv/one\n[user]\n\tx = 1\n[CORE]\n\tHooksPath = /srv/two\n"); },
       {}, "this repository's git config"},
      {"subsection", [&] { repoConfig("subsection", "[core \"x\"]\n\thooksPath = .githooks\n"); }, {}, ""},
      {"old-subsection", [&] { repoConfig("old-subsection", "[core.x]\n\thooksPath = .githooks\n"); }, {}, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The system config and the home .gitconfig outlive a case, so both are cleared; a hooksPath
    // left by one case would otherwise decide the next one.
    writeAt("gitsystem", "");
    fs::remove(home + "/.gitconfig");
    extraEnv = baseEnv;
    // The repository is made while the base environment is still whole. Cases that drop
    // GIT_CONFIG_GLOBAL also lose the test's name and email, and the first commit needs them.
    makeRepo(c.name);
    c.make();
    for (const auto& e : c.env) {
      if (!e.starts_with("-")) {
        extraEnv.push_back(e);
        continue;
      }
      // The "=" is part of the match so that only the exact name goes: "-GIT_CONFIG_GLOBAL"
      // removes entries starting with "GIT_CONFIG_GLOBAL=" and not a longer name that begins
      // alike.
      std::erase_if(extraEnv, [&](const std::string& v) { return v.starts_with(e.substr(1) + "="); });
    }
    // git's own answer is the reference, so the expected folder follows git's reading of the
    // config and not a copy of its rules in the test.
    const Ran where = git({"rev-parse", "--git-path", "hooks"});
    ASSERT_EQ(where.code, 0) << where.err;
    // A relative answer such as .git/hooks is joined to the repository, while an absolute one
    // replaces the left side of the join. The weak form is used because the hooks folder may not
    // exist yet.
    const fs::path gitLooks = fs::weakly_canonical(fs::path(work(c.name)) / trimmed(where.out));
    const Ran r = run({"hook", "git"});
    if (c.source.empty()) {
      ASSERT_EQ(r.code, 0) << r.err;
      // Cuts the folder out of the success message. In "wrote the kelt lines into 4 hooks in
      // .git/hooks:" the " in " starts at 33 and the colon is at 47, so the text starts at 37 and
      // is 47 - 33 - 4 = 10 characters long.
      const size_t in = r.out.find(" in "), colon = r.out.find(":\n");
      ASSERT_NE(colon, std::string::npos) << r.out;
      const std::string wrote = r.out.substr(in + 4, colon - in - 4);
      EXPECT_EQ(fs::weakly_canonical(fs::path(work(c.name)) / wrote), gitLooks) << r.out;
      EXPECT_TRUE(fs::exists(gitLooks / "pre-commit"));
      continue;
    }
    EXPECT_EQ(r.code, 2);
    // Kelt has to show the value as git resolves it, for example with ~ expanded and quotes taken
    // off, because the message is compared with what git printed.
    const std::string value = trimmed(where.out);
    EXPECT_EQ(r.err, "kelt: git reads this repository's hooks from " + value + ", set in " + c.source +
                         ",\nso anything written to .git/hooks would never run.\n"
                         "Put them where git looks with: kelt hook git --into " + value + "\n");
    // A refusal must come before any writing, so the default folder has no pre-commit hook either.
    EXPECT_FALSE(fs::exists(work(c.name + "/.git/hooks/pre-commit")));
  }

  // Written where git looks, a real commit runs it from there.
  extraEnv = {baseEnv[1]};
  // The loop deleted this file at the start of each later case, so it is written again. It now
  // carries an identity as well, since the config that held one is no longer read.
  writeAt("home/.gitconfig", "[core]\n\thooksPath = " + home + "/shared-hooks\n[user]\n\tname = T\n\temail = t@example.com\n");
  workDir = "home-gitconfig";
  const Ran into = run({"hook", "git", "--into", home + "/shared-hooks"});
  ASSERT_EQ(into.code, 0) << into.err;
  EXPECT_TRUE(into.out.ends_with("\none thing: this folder is shared, so these run for every repository that\n"
                                 "points at it, not only this one.\n"))
      << into.out;
  write("home-gitconfig/b.txt", "b\n");
  ASSERT_EQ(git({"add", "."}).code, 0);
  // The repository's own config names no hooks folder, so the report can appear only if git
  // followed the shared path and ran what kelt put there.
  const Ran c = git({"commit", "-m", "b"});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_NE((c.out + c.err).find("kelt hook: what you are about to commit"), std::string::npos) << c.err;
}

// In a linked worktree .git is a file, and git takes hooks from the main repository. Kelt, run
// from the worktree, has to end up in that same folder.
TEST_F(HookGit, ALinkedWorktreeUsesTheRepositorysHooks) {
  makeRepo("main");
  // The path is relative to work/main, so the worktree becomes work/linked, beside the repository.
  ASSERT_EQ(git({"worktree", "add", "-q", "../linked"}).code, 0);
  workDir = "linked";
  const Ran where = git({"rev-parse", "--git-path", "hooks"});
  const Ran r = run({"hook", "git"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The path is used without joining it to the work folder because git prints an absolute one from
  // a linked worktree.
  EXPECT_TRUE(fs::exists(fs::path(trimmed(where.out)) / "pre-commit")) << where.out;
  EXPECT_TRUE(fs::exists(work("main/.git/hooks/post-merge")));
  write("linked/c.txt", "c\n");
  ASSERT_EQ(git({"add", "."}).code, 0);
  const Ran c = git({"commit", "-m", "c"});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_NE((c.out + c.err).find("kelt hook: what the commit left behind"), std::string::npos) << c.err;
}

// Checkouts between branches with the same files, an amended or empty
// commit and a merge that brings nothing rewrite git's own files, never
// the project's: no hook calls that a folder held something in between.
TEST_F(HookGit, EverydayOperationsSayNothingCameAndWent) {
  makeRepo("repo");
  write("repo/two.txt", "two\n");
  ASSERT_EQ(git({"add", "."}).code, 0);
  ASSERT_EQ(git({"commit", "-q", "-m", "two"}).code, 0);
  ASSERT_EQ(run({"hook", "git"}).code, 0);
  // The branch is made before the amend below, so it keeps pointing at the commit that the amend
  // replaces on main.
  ASSERT_EQ(git({"branch", "other"}).code, 0);
  std::string said;
  for (const std::vector<std::string>& op : std::vector<std::vector<std::string>>{
           {"checkout", "other"},
           {"checkout", "main"},
           {"commit", "--amend", "--no-edit"},
           {"commit", "--allow-empty", "-m", "empty"},
           // other still holds the commit the amend replaced: a merge of
           // the same files, then a fast-forward.
           {"merge", "--no-edit", "other"},
           {"checkout", "other"},
           {"merge", "main"}}) {
    const Ran r = git(op);
    EXPECT_EQ(r.code, 0) << op[0] << r.err;
    said += r.out + r.err;
  }
  // Shows that the hooks did report during these steps; without it the two absence checks below
  // would also pass if no hook had run.
  EXPECT_NE(said.find("kelt hook:"), std::string::npos) << said;
  EXPECT_EQ(said.find("held something"), std::string::npos) << said;
  EXPECT_EQ(said.find("deletes itself"), std::string::npos) << said;
  ASSERT_EQ(git({"commit", "--allow-empty", "-q", "-m", "again"}).code, 0);
  // Asks the check directly for its machine-readable result, where a folder that changed and
  // changed back would appear under its own key, even if the hooks' text left it out.
  const Ran json = run({"hook", "check", "--dir", ".", "--json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.out.find("churn_folders"), std::string::npos) << json.out;
}

// The report page's path stands inside each hook's block: marker texts in
// it never end the block, and a line break is refused before anything is
// written.
TEST_F(HookGit, AReportPathCannotBreakTheHooks) {
  makeRepo("repo");
  // The file name contains the text of the closing marker. A removal that stopped at the first
  // match of that text would cut the block short and leave part of it in the hook.
  const std::string page = root_ + "/home/p# <<< kelt <<<q.html";
  const Ran add = run({"hook", "git", "--report", page});
  ASSERT_EQ(add.code, 0) << add.err;
  const Ran removed = run({"hook", "git", "--remove"});
  EXPECT_EQ(removed.out, "removed the kelt lines from pre-commit, post-commit, post-merge, post-checkout\n");
  // Kelt created all four files, so a complete removal deletes them; a leftover piece of the block
  // would keep a file in place.
  for (const char* h : {"pre-commit", "post-commit", "post-merge", "post-checkout"}) {
    EXPECT_FALSE(fs::exists(work(std::string("repo/.git/hooks/") + h))) << h;
  }
  write("repo/a.txt", "a\n");
  ASSERT_EQ(git({"add", "."}).code, 0);
  EXPECT_EQ(git({"commit", "-q", "-m", "a"}).code, 0);

  // With real line breaks in the path, the marker would stand on a line of its own inside the
  // hook, just like the true end of the block.
  const Ran refused = run({"hook", "git", "--report", root_ + "/home/a\n# <<< kelt <<<\nb.html"});
  EXPECT_EQ(refused.code, 2);
  // The message shows each line break as a backslash and an n, so the error stays on one line.
  EXPECT_EQ(refused.err, "kelt: the report page path holds a control character ('\\n'), so it cannot be put in a git "
                         "hook: \"" + root_ + "/home/a\\n# <<< kelt <<<\\nb.html\"\n");
  EXPECT_FALSE(fs::exists(work("repo/.git/hooks/pre-commit")));
}

// A pipe where a hook, ".git", package.json or a git config should be is
// refused, or passed over, without waiting on it; so is a hook that is a
// link, whose target kelt never writes through.
TEST_F(HookGit, NothingWaitsOnAPipe) {
  // One obstacle, the kelt arguments to run against it and the exact exit code and error text
  // expected.
  struct Case {
    std::string name;
    std::function<void()> plant;  // in work/<name>, a repository already
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const std::string home = root_ + "/home";
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here, so
  // code that simply opened the path would hang the test.
  auto fifo = [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0) << p; };
  std::vector<Case> cases = {
      {"git-folder",
       [&] {
         // The real .git folder has to go first, since mkfifo fails when the path already exists.
         fs::remove_all(work("git-folder/.git"));
         fifo(work("git-folder/.git"));
       },
       {"hook", "git"}, 2, "kelt: .git is not a plain file\n"},
      {"hook-file", [&] { fifo(work("hook-file/.git/hooks/pre-commit")); }, {"hook", "git"}, 2,
       "kelt: .git/hooks/pre-commit is not a plain file\n"},
      {"hook-link",
       [&] {
         write("shared/pre-commit", "#!/bin/sh\necho shared\n", fs::perms(0755));
         // The link points at a working script outside the repository; its text is compared again
         // after the loop to show that nothing was written through the link.
         fs::create_symlink(work("shared/pre-commit"), work("hook-link/.git/hooks/pre-commit"));
       },
       {"hook", "git"}, 2, "kelt: .git/hooks/pre-commit is not a plain file\n"},
      {"package-json", [&] { fifo(work("package-json/package.json")); }, {"hook", "npm"}, 2,
       "kelt: package.json is not a plain file\n"},
      {"git-config", [&] { fifo(home + "/.gitconfig"); }, {"hook", "git"}, 0, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    extraEnv = baseEnv;
    // Runs before the obstacle is planted, because git itself needs a usable .git folder to make
    // the first commit.
    makeRepo(c.name);
    c.plant();
    // The base environment points git at another global config, so the pipe in the home folder is
    // in play only once that entry is gone. Here the pipe is passed over: exit code 0 and no error
    // text.
    if (c.name == "git-config") std::erase_if(extraEnv, [](const std::string& v) { return v.starts_with("GIT_CONFIG_GLOBAL="); });
    const Ran r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);
    fs::remove(home + "/.gitconfig");
  }
  EXPECT_EQ(testsupport::readFile(work("shared/pre-commit")), "#!/bin/sh\necho shared\n");
}

}  // namespace
