// The main function of every test binary. A binary holds the tests of one folder (tests/<folder>/,
// all its test_*.cpp files); `--qvt-file=<name>` runs only the tests written in the file
// tests/<folder>/<name>.cpp (`--qvt-file=test_zLog`, also with ".cpp"), which is how CTest runs
// each file as a test of its own, in a process of its own. The usual gtest flags apply on top
// (`--gtest_filter` narrows the file's tests further, `--gtest_list_tests` lists them). Without
// `--qvt-file` every test of the folder runs in one process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kFileFlag = "--qvt-file=";

// gtest's filter patterns: '*' any text, '?' any one character.
bool GlobMatches(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool AnyMatches(std::string_view patterns, std::string_view name) {
  while (true) {
    const size_t colon = patterns.find(':');
    if (GlobMatches(patterns.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) return false;
    patterns.remove_prefix(colon + 1);
  }
}

// gtest's filter: "POSITIVE[-NEGATIVE]", each a ':'-separated list; an empty positive part is '*'.
bool FilterMatches(std::string_view filter, std::string_view name) {
  const size_t dash = filter.find('-');
  std::string_view positive = filter.substr(0, dash);
  if (positive.empty()) positive = "*";
  if (!AnyMatches(positive, name)) return false;
  return dash == std::string_view::npos || !AnyMatches(filter.substr(dash + 1), name);
}

bool EndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// Narrows the run to the tests of one source file by setting gtest's filter to their names (those
// the caller's own filter lets through). Returns false, with the reason on stderr, when the binary
// holds no test of that file, or when one of its names also names a test of another file (the
// filter could not tell them apart).
bool SelectFile(std::string file) {
  if (!EndsWith(file, ".cpp")) file += ".cpp";
  const std::string ending = "/" + file;
  const std::string callerFilter = GTEST_FLAG_GET(filter);
  std::map<std::string, std::vector<std::string>> filesOfName;
  std::vector<std::string> selected;
  bool any = false;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const testing::TestInfo& info = *suite.GetTestInfo(j);
      const std::string name = std::string(info.test_suite_name()) + "." + info.name();
      filesOfName[name].push_back(info.file());
      if (!EndsWith(info.file(), ending) && info.file() != file) continue;
      any = true;
      if (FilterMatches(callerFilter, name)) selected.push_back(name);
    }
  }
  if (!any) {
    std::fprintf(stderr, "--qvt-file=%s: this binary holds no test of that file\n", file.c_str());
    return false;
  }
  bool clash = false;
  for (const std::string& name : selected)
    if (filesOfName[name].size() > 1) {
      std::fprintf(stderr, "the test %s is written in more than one file of this folder:\n",
                   name.c_str());
      for (const std::string& f : filesOfName[name]) std::fprintf(stderr, "  %s\n", f.c_str());
      clash = true;
    }
  if (clash) {
    std::fprintf(stderr, "rename one of them: a test is run by its name\n");
    return false;
  }
  std::string filter;
  for (const std::string& name : selected) {
    if (!filter.empty()) filter += ':';
    filter += name;
  }
  // Nothing of the file passes the caller's filter: run nothing.
  GTEST_FLAG_SET(filter, filter.empty() ? std::string("-*") : filter);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  bool fileGiven = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kFileFlag.data(), kFileFlag.size()) == 0) {
      file = argv[i] + kFileFlag.size();
      fileGiven = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  testing::InitGoogleMock(&argc, argv);
  if (fileGiven && file.empty()) {
    std::fprintf(stderr, "--qvt-file= names no file\n");
    return 1;
  }
  if (fileGiven && !SelectFile(file)) return 1;
  return RUN_ALL_TESTS();
}
