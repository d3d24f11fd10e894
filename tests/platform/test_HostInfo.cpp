// What the protocol says of the Linux host: the os-release text read as the format defines it,
// and the facts uname and the user database give; the mounted file systems the scan-zone tree
// shows beside "/".

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/HostInfo.h"

namespace {

TEST(HostInfo, OsReleaseValues) {
  const std::string text =
      "NAME=\"Debian GNU/Linux\"\nVERSION_ID='12'\nPRETTY_NAME=\"Debian \\\"x\\\" 12 (bookworm)\"\n"
      "ID=debian\nEMPTY=\nNAMES=wrong\n";
  struct Case {
    const char* key;
    const char16_t* value;
  } cases[] = {
      {"NAME", u"Debian GNU/Linux"},
      {"VERSION_ID", u"12"},
      {"PRETTY_NAME", u"Debian \"x\" 12 (bookworm)"},
      {"ID", u"debian"},
      {"EMPTY", u""},
      {"MISSING", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::OsReleaseValue(text, c.key), c.value) << c.key;
}

// Of a mount table only the file systems that hold files of a disk or a share are kept, each
// mount point once, blanks in names undone, with the drive type they are shown as.
TEST(HostInfo, MountedFileSystemsOfAMountTable) {
  const std::string table =
      "proc /proc proc rw 0 0\n"
      "sysfs /sys sysfs rw 0 0\n"
      "/dev/sda2 / ext4 rw 0 0\n"
      "/dev/sda1 /boot/efi vfat rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "/dev/sdb1 /media/me/MY\\040STICK vfat rw 0 0\n"
      "/dev/sr0 /media/me/CD iso9660 ro 0 0\n"
      "/dev/loop3 /snap/core/1 squashfs ro 0 0\n"
      "srv:/export /mnt/share nfs4 rw 0 0\n"
      "/dev/sda3 /home/ ext4 rw 0 0\n"
      "/dev/sda3 /home ext4 rw 0 0\n"
      "/dev/sdc1 /dev/odd ext4 rw 0 0\n"
      "overlay /var/lib/docker/x overlay rw 0 0\n"
      "broken line\n";
  const auto mounts = platform::ParseHostMounts(
      table, [](const std::string& point) { return point.find("STICK") != std::string::npos; });
  struct Expect {
    const char* point;
    uint32_t driveType;
  } expect[] = {{"/boot/efi", 3},
                {"/media/me/MY STICK", 2},
                {"/media/me/CD", 5},
                {"/mnt/share", 4},
                {"/home", 3}};
  ASSERT_EQ(mounts.size(), std::size(expect));
  for (size_t i = 0; i < mounts.size(); ++i) {
    EXPECT_EQ(mounts[i].mountPoint, expect[i].point);
    EXPECT_EQ(mounts[i].driveType, expect[i].driveType) << expect[i].point;
  }
  // This computer's own: folders that exist, never "/" itself.
  for (const platform::HostMount& m : platform::HostMounts()) {
    EXPECT_NE(m.mountPoint, "/");
    EXPECT_EQ(access(m.mountPoint.c_str(), F_OK), 0) << m.mountPoint;
  }
}

TEST(HostInfo, FactsOfThisComputer) {
  const platform::HostFacts& h = platform::Host();
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(h.kernel, UTF8ToString(std::string(u.sysname) + " " + u.release));
  EXPECT_EQ(h.architecture, UTF8ToString(u.machine));
  EXPECT_EQ(h.superUser, geteuid() == 0);
  EXPECT_FALSE(h.userName.empty());
}

// The descriptor table grows at once to what a long run holds, within the process's limit, and
// no descriptor is left open for it.
long TableSize() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("FDSize:", 0) == 0) return std::stol(line.substr(7));
  return -1;
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

TEST(HostInfo, TheDescriptorTableIsReservedWithinTheLimit) {
  // In a child of its own: a table once grown stays, and the limit is lowered for one case.
  for (const rlim_t soft : {rlim_t(0), rlim_t(200)}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rlimit lim{};
      getrlimit(RLIMIT_NOFILE, &lim);
      if (soft) {
        lim.rlim_cur = soft;
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(2);
      }
      const long want = long(std::min<rlim_t>(lim.rlim_cur, 1024));
      const int open = OpenDescriptors();
      platform::ReserveDescriptorTable();
      _exit(TableSize() >= want && OpenDescriptors() == open ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "limit " << soft;
  }
}

}  // namespace
