// Shortcut files: the target from the link information (local and network), the item list and the
// environment-variable block, the arguments; damaged and foreign files refused without reading past
// their end.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/WinShellLink.h"
#include "support/LnkWriter.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

using platform::ParseShellLink;
using platform::ShellLinkData;
using platform::ShellLinkTargetPath;

namespace {

bool Parse(const std::string& bytes, ShellLinkData& out) {
  return ParseShellLink(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
}

}  // namespace

TEST(ShellLink, TargetsAndArguments) {
  testsupport::LnkSpec local;
  local.localPath = "C:\\Tools\\run.exe";
  local.arguments = u" /start  ";
  local.workingDir = u"C:\\Tools";
  ShellLinkData d;
  ASSERT_TRUE(Parse(testsupport::MakeLnk(local), d));
  EXPECT_EQ(ShellLinkTargetPath(d, win::SLGP_UNCPRIORITY), u"C:\\Tools\\run.exe");
  EXPECT_EQ(d.arguments, u" /start  ");
  EXPECT_EQ(d.workingDir, u"C:\\Tools");

  // a network target: first with the UNC-priority flag, the local path otherwise
  testsupport::LnkSpec net = local;
  net.netShare = "\\\\server\\share";
  net.suffix = "bin\\tool.exe";
  ASSERT_TRUE(Parse(testsupport::MakeLnk(net), d));
  EXPECT_EQ(ShellLinkTargetPath(d, win::SLGP_UNCPRIORITY), u"\\\\server\\share\\bin\\tool.exe");
  EXPECT_EQ(ShellLinkTargetPath(d, 0), u"C:\\Tools\\run.exebin\\tool.exe");

  // only the item list names the target
  testsupport::LnkSpec ids;
  ids.idListDrive = "C:\\";
  ids.idListNames = "Program Files\\App\\app.exe";
  ASSERT_TRUE(Parse(testsupport::MakeLnk(ids), d));
  EXPECT_EQ(ShellLinkTargetPath(d, 0), u"C:\\Program Files\\App\\app.exe");

  // only the environment block: raw or expanded (nothing to expand here)
  testsupport::LnkSpec env;
  env.envTarget = "D:\\Portable\\x.exe";
  ASSERT_TRUE(Parse(testsupport::MakeLnk(env), d));
  EXPECT_EQ(ShellLinkTargetPath(d, win::SLGP_RAWPATH), u"D:\\Portable\\x.exe");

  // no file-system target at all (a shell folder only)
  testsupport::LnkSpec empty;
  empty.arguments = u"x";
  ASSERT_TRUE(Parse(testsupport::MakeLnk(empty), d));
  EXPECT_EQ(ShellLinkTargetPath(d, win::SLGP_UNCPRIORITY), u"");
}

TEST(ShellLink, DamagedAndForeignBytesAreRefused) {
  ShellLinkData d;
  EXPECT_FALSE(Parse("", d));
  EXPECT_FALSE(Parse("MZ this is a program, not a shortcut", d));
  EXPECT_FALSE(ParseShellLink(nullptr, 100, d));

  testsupport::LnkSpec spec;
  spec.localPath = "C:\\Tools\\run.exe";
  spec.idListDrive = "C:\\";
  spec.idListNames = "Tools\\run.exe";
  spec.arguments = u"--flag";
  spec.envTarget = "C:\\Tools\\run.exe";
  const std::string good = testsupport::MakeLnk(spec);
  ASSERT_TRUE(Parse(good, d));
  // every truncation: refused or read within bounds (the sanitizer builds check the latter)
  for (size_t n = 0; n < good.size(); ++n) {
    const std::string cut = good.substr(0, n);
    ShellLinkData part;
    if (Parse(cut, part)) {
      EXPECT_LE(part.arguments.size(), spec.arguments.size());
    }
  }
  // lengths that point past the end
  std::string bad = good;
  bad[0x4C] = char(0xFF);
  bad[0x4D] = char(0xFF);  // item list size
  EXPECT_FALSE(Parse(bad, d));
  bad = good;
  const size_t infoAt = 0x4C + 2 + (uint8_t(good[0x4C]) | (uint8_t(good[0x4D]) << 8));
  bad[infoAt + 16] = char(0xF0);  // local base path offset outside the block
  EXPECT_FALSE(Parse(bad, d));
}

TEST(ShellLink, LoadsTheMachinesFile) {
  testsupport::TempDir dir;
  testsupport::SimMachine sim(dir / "m");
  testsupport::LnkSpec spec;
  spec.localPath = "C:\\Tools\\run.exe";
  sim.File('C', "Links/run.lnk", testsupport::MakeLnk(spec));
  sim.File('C', "Links/big.lnk", std::string(platform::kMaxShellLinkSize + 1, 'L'));
  sim.Folder('C', "Links/folder.lnk");
  testsupport::ScopedMachine machine(sim.Load());
  ShellLinkData d;
  ASSERT_TRUE(platform::LoadShellLink(u"C:\\Links\\RUN.LNK", d));
  EXPECT_EQ(d.localPath, u"C:\\Tools\\run.exe");
  EXPECT_FALSE(platform::LoadShellLink(u"C:\\Links\\missing.lnk", d));
  EXPECT_FALSE(platform::LoadShellLink(u"C:\\Links\\big.lnk", d));
  EXPECT_FALSE(platform::LoadShellLink(u"C:\\Links\\folder.lnk", d));
}
