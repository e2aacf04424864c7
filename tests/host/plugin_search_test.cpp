// The plugin search path: the folders in order (a table of environments and
// layouts), then `fxhost list` and plugins named by name, ID or file on a
// copy of fxhost laid out as an installed tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "host/core/plugin_search.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder of this test's own under the build tree.
fs::path freshFolder(const std::string& name) {
  fs::path p = fs::path(FX_TEST_WORK_DIR) / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return fs::canonical(p);
}

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

struct FolderCase {
  const char* name;
  const char* pathList;  // with {T} for the case's folder; null: unset
  bool userFolder;       // ~/.local/lib/ffgl made
  bool buildTree;        // the module lies in a build tree
  std::vector<std::string> expected;  // "origin path" with {T}, "!" after a missing folder
};

std::string expand(std::string s, const std::string& root) {
  for (size_t at; (at = s.find("{T}")) != std::string::npos;) s.replace(at, 3, root);
  return s;
}

class SearchFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(SearchFolders, InOrder) {
  const FolderCase& c = GetParam();
  const fs::path root = freshFolder(std::string("folders-") + c.name);
  const std::string t = root.string();
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  fs::create_directories(root / "prefix/bin");
  fs::create_directories(root / "prefix/lib/ffgl");
  fs::create_directories(root / "home");
  if (c.userFolder) fs::create_directories(root / "home/.local/lib/ffgl");
  if (c.buildTree) writeText(root / "prefix/CMakeCache.txt", "");

  const std::string list = c.pathList ? expand(c.pathList, t) : "";
  host::ModulePlaces places{t + "/prefix/bin", "../lib/ffgl", ".."};
  std::vector<std::string> got;
  for (const host::SearchFolder& f : host::pluginSearchFolders(c.pathList ? list.c_str() : nullptr,
                                                              (t + "/home").c_str(), places))
    got.push_back(std::string(f.origin) + " " + f.path + (f.exists ? "" : "!"));
  std::vector<std::string> expected;
  for (const std::string& e : c.expected) expected.push_back(expand(e, t));
  EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SearchFolders,
    ::testing::Values(
        FolderCase{"unset", nullptr, false, false,
                   {"user {T}/home/.local/lib/ffgl!", "installed {T}/prefix/lib/ffgl"}},
        FolderCase{"empty", "", true, false, {"user {T}/home/.local/lib/ffgl", "installed {T}/prefix/lib/ffgl"}},
        FolderCase{"set", "{T}/b:{T}/a", true, false,
                   {"FFGL_PLUGIN_PATH {T}/b", "FFGL_PLUGIN_PATH {T}/a", "user {T}/home/.local/lib/ffgl",
                    "installed {T}/prefix/lib/ffgl"}},
        // Empty entries dropped; a folder met again (also by another spelling,
        // or as the installed one) is searched where it first appears.
        FolderCase{"repeats", ":{T}/a::{T}/b/../a:{T}/prefix/lib/ffgl:", false, false,
                   {"FFGL_PLUGIN_PATH {T}/a", "FFGL_PLUGIN_PATH {T}/prefix/lib/ffgl",
                    "user {T}/home/.local/lib/ffgl!"}},
        FolderCase{"missing", "{T}/nowhere:{T}/a", false, false,
                   {"FFGL_PLUGIN_PATH {T}/nowhere!", "FFGL_PLUGIN_PATH {T}/a", "user {T}/home/.local/lib/ffgl!",
                    "installed {T}/prefix/lib/ffgl"}},
        // Run from a build tree: the build's plugins/ instead of the installed folder.
        FolderCase{"build_tree", "{T}/a", true, true,
                   {"FFGL_PLUGIN_PATH {T}/a", "user {T}/home/.local/lib/ffgl", "build tree {T}/prefix/plugins!"}}),
    [](const ::testing::TestParamInfo<FolderCase>& param) { return std::string(param.param.name); });

// ---- fxhost on an installed layout -------------------------------------------

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs a shell command with stderr joined to stdout.
Outcome run(const std::string& command) {
  Outcome r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, p)) r.out.append(buffer, n);
  int s = pclose(p);
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return r;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// A copy of fxhost in PREFIX/bin with its installed plugin folder, a home of
// its own and a few folders to put on FFGL_PLUGIN_PATH.
class InstalledHost : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    bin_ = root_ / "prefix" / FX_INSTALL_BINDIR;
    installed_ = root_ / "prefix" / FX_INSTALL_FFGL_DIR;
    fs::create_directories(bin_);
    fs::create_directories(installed_);
    fs::create_directories(root_ / "home");
    fs::copy_file(FXHOST, bin_ / "fxhost");
    fs::copy_file(fs::path(FX_PLUGIN_DIR) / "ZunFxPhoneLcd.so", installed_ / "ZunFxPhoneLcd.so");
  }

  // fxhost run from another folder, with nothing of the caller's environment
  // that could add folders.
  Outcome fxhost(const std::string& args, const char* pathList = nullptr) {
    std::string env = "env -u FFGL_PLUGIN_PATH HOME=" + quoted((root_ / "home").string());
    if (pathList) env += " FFGL_PLUGIN_PATH=" + quoted(pathList);
    return run("cd " + quoted(root_.string()) + " && " + env + " " + quoted((bin_ / "fxhost").string()) + " " + args);
  }

  // The line of `fxhost list` that ends with the file (and its note), or "".
  static std::string lineOf(const std::string& out, const fs::path& file) {
    std::regex line("(^|\n)([^\n]*  " + std::regex_replace(file.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                              R"(\$&)") + R"((  \([^\n]*\))?)(?=\n|$))");
    std::smatch m;
    return std::regex_search(out, m, line) ? m[2].str() : "";
  }

  fs::path root_, bin_, installed_;
};

TEST_F(InstalledHost, ListFindsTheInstalledFolderWithNoEnvironment) {
  Outcome r = fxhost("list");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(installed_.string() + "  (installed)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find((root_ / "home/.local/lib/ffgl").string() + "  (user; no such folder)"), std::string::npos)
      << r.out;
  EXPECT_TRUE(std::regex_match(lineOf(r.out, installed_ / "ZunFxPhoneLcd.so"),
                               std::regex(R"(Zun FX PhoneLCD +Zu09  effect  .*)")))
      << r.out;
  // Nothing of the build tree: this copy is installed.
  EXPECT_EQ(r.out.find("build tree"), std::string::npos) << r.out;
}

// The table of the issue's cases in one layout: a folder on the variable that
// holds both libraries and a file that is no plugin, a user folder with the
// Person library again, a missing folder, and the installed PhoneLCD.
TEST_F(InstalledHost, ListInSearchOrderWithShadowedAndSkipped) {
  const fs::path first = root_ / "first", user = root_ / "home/.local/lib/ffgl";
  fs::create_directories(first);
  fs::create_directories(user);
  fs::copy_file(fs::path(FX_PLUGIN_DIR) / "ZunFxPhoneLcd.so", first / "ZunFxPhoneLcd.so");
  fs::copy_file(fs::path(FX_PLUGIN_DIR) / "ZunFxPerson.so", first / "Renamed.so");
  fs::copy_file(fs::path(FX_PLUGIN_DIR) / "ZunFxPerson.so", user / "ZunFxPerson.so");
  writeText(first / "notes.so", "not a library\n");
  fs::copy_file(fs::path(FX_TEST_PLUGIN_DIR) / "FxTestNoEntry.so", first / "NoEntry.so");
  fs::copy_file(fs::path(FX_TEST_PLUGIN_DIR) / "FxTestOdd.so", user / "FxTestOdd.so");

  const std::string missing = (root_ / "nowhere").string();
  Outcome r = fxhost("list", (missing + ":" + first.string()).c_str());
  ASSERT_EQ(r.status, 0) << r.out;

  struct Expect {
    fs::path file;
    const char* pattern;
  } table[] = {
      {first / "NoEntry.so", R"(- +-     -       \S+  \(skipped: .*exports no plugMain\))"},
      {first / "Renamed.so", R"(Zun FX Person +ZuPe  effect  \S+)"},
      {first / "ZunFxPhoneLcd.so", R"(Zun FX PhoneLCD +Zu09  effect  \S+)"},
      {first / "notes.so", R"(- +-     -       \S+  \(skipped: .*not an ELF file\)\))"},
      {user / "FxTestOdd.so", R"(Test Odd Table L +Zt02  effect  \S+)"},
      {user / "ZunFxPerson.so", R"(Zun FX Person +ZuPe  effect  \S+  \(shadowed by \S+/first/Renamed\.so\))"},
      {installed_ / "ZunFxPhoneLcd.so",
       R"(Zun FX PhoneLCD +Zu09  effect  \S+  \(shadowed by \S+/first/ZunFxPhoneLcd\.so\))"},
  };
  size_t previous = 0;
  for (const Expect& e : table) {
    const std::string line = lineOf(r.out, e.file);
    EXPECT_TRUE(std::regex_match(line, std::regex(e.pattern))) << e.file << ": '" << line << "'\n" << r.out;
    // In search order: folders in turn, files by name within a folder.
    const size_t at = r.out.find(line);
    EXPECT_GT(at, previous) << e.file << "\n" << r.out;
    previous = at;
  }
  EXPECT_NE(r.out.find(missing + "  (FFGL_PLUGIN_PATH; no such folder)"), std::string::npos) << r.out;
}

// A plugin named by name, ID or file name is the first one found; `info`
// names the file it loaded.
TEST_F(InstalledHost, PluginNamedByNameIdOrFile) {
  const fs::path first = root_ / "first";
  fs::create_directories(first);
  fs::copy_file(fs::path(FX_PLUGIN_DIR) / "ZunFxPhoneLcd.so", first / "ZunFxPhoneLcd.so");
  struct Case {
    const char* argument;
    const char* pathList;
    fs::path expected;
  } table[] = {
      {"\"Zun FX PhoneLCD\"", nullptr, installed_ / "ZunFxPhoneLcd.so"},
      {"\"zun fx phonelcd\"", nullptr, installed_ / "ZunFxPhoneLcd.so"},
      {"Zu09", nullptr, installed_ / "ZunFxPhoneLcd.so"},
      {"ZunFxPhoneLcd", nullptr, installed_ / "ZunFxPhoneLcd.so"},
      {"ZunFxPhoneLcd.so", nullptr, installed_ / "ZunFxPhoneLcd.so"},
      {"\"Zun FX PhoneLCD\"", "FIRST", first / "ZunFxPhoneLcd.so"},
  };
  for (const Case& c : table) {
    const std::string list = c.pathList ? first.string() : "";
    Outcome r = fxhost("info " + std::string(c.argument), c.pathList ? list.c_str() : nullptr);
    EXPECT_EQ(r.status, 0) << c.argument << "\n" << r.out;
    EXPECT_NE(r.out.find("plugin       " + c.expected.string() + "\n"), std::string::npos) << c.argument << "\n"
                                                                                          << r.out;
  }
}

TEST_F(InstalledHost, UnknownPluginIsRefusedWithTheSearchPath) {
  Outcome r = fxhost("render \"Zun FX Nothing\" --out x.png");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("no file and no plugin named 'Zun FX Nothing'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(installed_.string()), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(root_ / "x.png"));
  // With a folder in it, the argument is a file: the loader's message, not a search.
  r = fxhost("info ./ZunFxPhoneLcd.so");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(r.out.find("no plugin named"), std::string::npos) << r.out;
}

// The build tree's fxhost looks in the build's plugins/ folder.
TEST(BuildTreeHost, ListsTheBuildsPlugins) {
  const fs::path home = freshFolder("build-tree-home");
  Outcome r = run("env -u FFGL_PLUGIN_PATH HOME=" + quoted(home.string()) + " " + quoted(FXHOST) + " list");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string plugins = fs::canonical(FX_PLUGIN_DIR).string();
  EXPECT_NE(r.out.find(plugins + "  (build tree)"), std::string::npos) << r.out;
  for (const char* file : {"ZunFxPerson.so", "ZunFxPhoneLcd.so"})
    EXPECT_NE(r.out.find("  " + plugins + "/" + file + "\n"), std::string::npos) << file << "\n" << r.out;
  EXPECT_EQ(r.out.find("(installed)"), std::string::npos) << r.out;
}

}  // namespace
