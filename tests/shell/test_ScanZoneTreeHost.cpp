// The scan-zone tree on this computer: its root is "/" and its other mounted file systems are
// roots beside it, each captioned with this computer's own name for it (as the log shows paths
// here) while the tree's paths stay the drive paths the scan walks.

#include <gtest/gtest.h>

#include "core/zSharedFunctions.h"
#include "platform/HostInfo.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "shell/ZShellTree.h"
#include "shell/uMain.h"

namespace {

TEST(ScanZoneTreeHost, RootsGoByThisComputersNames) {
  ASSERT_EQ(platform::Current().kind, platform::MachineKind::Host);
  TMain main;
  main.RefreshDirInfo();
  const auto& roots = main.ZShellTreeView.Roots;
  ASSERT_FALSE(roots.empty());
  EXPECT_EQ(roots[0]->Text, u"/");
  EXPECT_EQ(main.ZShellTreeView.GetPath(roots[0].get()), u"C:");
  EXPECT_EQ(roots[0]->DriveType, 3u);
  const auto mounts = platform::HostMounts();
  ASSERT_EQ(roots.size(), mounts.size() + 1);
  for (size_t i = 0; i < mounts.size(); ++i) {
    const TZTreeNode* r = roots[i + 1].get();
    EXPECT_EQ(r->Text, UTF8ToString(mounts[i].mountPoint));
    EXPECT_EQ(main.ZShellTreeView.GetPath(r), platform::HostPathToDrivePath(mounts[i].mountPoint));
    EXPECT_EQ(r->DriveType, mounts[i].driveType);
  }
  // Below the root the folders keep their names; a path of this computer finds its node.
  TZTreeNode* tmp = main.ZShellTreeView.SearchDirNode(u"C:\\tmp");
  ASSERT_NE(tmp, nullptr);
  EXPECT_EQ(tmp->Text, u"tmp");
  EXPECT_EQ(DisplayFileName(main.ZShellTreeView.GetPath(tmp)), u"/tmp");
}

}  // namespace
