// The main function of every test binary. A binary holds the tests of one folder (tests/<folder>/,
// all its test_*.cpp files):
//   <folder>_tests --qvt-file=test_<name>   the tests written in tests/<folder>/test_<name>.cpp
//                                           (also with ".cpp"): how CTest runs each file, as a test
//                                           of its own in a process of its own
//   <folder>_tests                          every file, one after the other, each in a process of
//                                           its own as CTest runs it; the exit code is 1 when one
//                                           failed
//   <folder>_tests --qvt-one-process        every test of the folder in this one process
// The usual gtest flags apply on top: `--gtest_filter` narrows the tests further (and is passed on
// to each file's process), `--gtest_list_tests` lists them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kFileFlag = "--qvt-file=";
constexpr std::string_view kOneProcessFlag = "--qvt-one-process";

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

// The source files of the binary's tests, in the order they were linked.
std::vector<std::string> SourceFiles() {
  std::vector<std::string> files;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const std::string file = suite.GetTestInfo(j)->file();
      bool known = false;
      for (const std::string& f : files) known = known || f == file;
      if (!known) files.push_back(file);
    }
  }
  return files;
}

// Whether a test of the file passes the caller's filter.
bool FileHasSelectedTests(const std::string& file) {
  const std::string filter = GTEST_FLAG_GET(filter);
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const testing::TestInfo& info = *suite.GetTestInfo(j);
      if (info.file() == file &&
          FilterMatches(filter, std::string(info.test_suite_name()) + "." + info.name()))
        return true;
    }
  }
  return false;
}

// Runs this binary once for each source file (`--qvt-file=<file>` and the caller's own arguments),
// so that the files do not share a process, as under CTest. Returns the exit code.
int RunEachFileApart(const char* argv0, const std::vector<std::string>& args) {
  std::vector<std::string> failed;
  int ran = 0;
  for (const std::string& path : SourceFiles()) {
    if (!FileHasSelectedTests(path)) continue;
    const std::string file = path.substr(path.find_last_of('/') + 1);
    std::vector<std::string> childArgs = {argv0, std::string(kFileFlag) + file};
    childArgs.insert(childArgs.end(), args.begin(), args.end());
    std::vector<char*> childArgv;
    for (std::string& a : childArgs) childArgv.push_back(a.data());
    childArgv.push_back(nullptr);
    std::printf("[ qvt-file ] %s\n", file.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    ++ran;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execv("/proc/self/exe", childArgv.data());
      std::perror("execv /proc/self/exe");
      ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
      failed.push_back(file + " (not started)");
    } else if (WIFSIGNALED(status)) {
      failed.push_back(file + " (ended by signal " + std::to_string(WTERMSIG(status)) + ")");
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      failed.push_back(file);
    }
  }
  std::printf(
      "[ qvt-file ] %d of this binary's files run, each in a process of its own; %zu failed\n", ran,
      failed.size());
  for (const std::string& f : failed) std::printf("[  FAILED  ] %s\n", f.c_str());
  return failed.empty() ? 0 : 1;
}

bool InProcessOnly(std::string_view arg) {
  return arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?" ||
         arg.substr(0, 12) == "--gtest_help" || arg.substr(0, 18) == "--gtest_list_tests" ||
         arg.substr(0, 19) == "--gtest_internal_ru";
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  bool fileGiven = false, oneProcess = false, inProcessOnly = false;
  std::vector<std::string> passOn;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kFileFlag.size()) == kFileFlag) {
      file = arg.substr(kFileFlag.size());
      fileGiven = true;
    } else if (arg == kOneProcessFlag) {
      oneProcess = true;
    } else {
      inProcessOnly = inProcessOnly || InProcessOnly(arg);
      passOn.emplace_back(arg);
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
  if (fileGiven) {
    if (!SelectFile(file)) return 1;
  } else if (!oneProcess && !inProcessOnly) {
    return RunEachFileApart(argv[0], passOn);
  }
  return RUN_ALL_TESTS();
}
