#pragma once
// An NTFS file system of the test's own, mounted with ntfs-3g at a folder of its temporary tree,
// as a Windows disk is examined from Linux: a volume file made by mkntfs beside the folder.
// Header only (the benchmarks use it too).
//
// Only root may mount, and FUSE needs /dev/fuse. Where the test may not (it does not run as root,
// ntfs-3g or mkntfs is missing, the system refuses the mount), Mounted() is false and Why() says
// why: such a test says it cannot run here instead of passing. The mount goes when the object
// does.

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

class NtfsDisk {
 public:
  NtfsDisk(const std::string& AFolder, size_t AMegabytes) : folder_(AFolder) {
    namespace fs = std::filesystem;
    fs::create_directories(AFolder);
    volume_ = AFolder + ".ntfs";
    if (geteuid() != 0) {
      why_ = "mounting an NTFS disk needs root";
      return;
    }
    for (const char* tool : {"ntfs-3g", "mkntfs"})
      if (!Run("command -v " + std::string(tool))) {
        why_ = std::string(tool) + " is not installed (Debian's ntfs-3g)";
        return;
      }
    if (!fs::exists("/dev/fuse")) {
      why_ = "there is no /dev/fuse";
      return;
    }
    if (!Run("truncate -s " + std::to_string(AMegabytes) + "M " + Quote(volume_)) ||
        !Run("mkntfs -F -q -f " + Quote(volume_))) {
      why_ = "mkntfs cannot make a volume here";
      return;
    }
    if (!Run("ntfs-3g " + Quote(volume_) + " " + Quote(folder_))) {
      why_ = "ntfs-3g cannot mount here";
      return;
    }
    mounted_ = true;
  }
  ~NtfsDisk() {
    if (mounted_ && umount2(folder_.c_str(), 0) != 0) umount2(folder_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove(volume_, ec);
  }
  NtfsDisk(const NtfsDisk&) = delete;
  NtfsDisk& operator=(const NtfsDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::string& Folder() const { return folder_; }

 private:
  static std::string Quote(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
  }
  static bool Run(const std::string& ACommand) {
    return std::system((ACommand + " > /dev/null 2>&1").c_str()) == 0;
  }
  std::string folder_, volume_, why_;
  bool mounted_ = false;
};

}  // namespace testsupport
