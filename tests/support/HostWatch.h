#pragma once
// Watches a tree of this computer's files that a run must leave alone: every open, read, change,
// creation, removal or move below it (inotify on each of its folders), and the access times of its
// files (each set before the mtime first, so that a file system mounted relatime records the next
// read too). Header only; nothing else of the tree is touched while it is watched.

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class HostWatch {
 public:
  explicit HostWatch(const std::string& ARoot) {
    namespace fs = std::filesystem;
    std::vector<std::string> folders{ARoot};
    for (const auto& e : fs::recursive_directory_iterator(ARoot)) {
      const fs::file_status st = e.symlink_status();
      if (fs::is_directory(st)) folders.push_back(e.path().string());
      if (!fs::is_regular_file(st)) continue;
      struct stat s {};
      if (lstat(e.path().c_str(), &s) != 0) continue;
      struct timespec times[2] = {{s.st_mtim.tv_sec - 3600, 0}, s.st_mtim};
      utimensat(AT_FDCWD, e.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
      lstat(e.path().c_str(), &s);
      atimes_[e.path().string()] = s.st_atim;
    }
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const std::string& f : folders) {
      const int wd = inotify_add_watch(
          fd_, f.c_str(),
          IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
              IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_DONT_FOLLOW);
      if (wd >= 0) folders_[wd] = f;
    }
  }
  ~HostWatch() {
    if (fd_ >= 0) close(fd_);
  }
  HostWatch(const HostWatch&) = delete;
  HostWatch& operator=(const HostWatch&) = delete;

  bool Watching() const { return fd_ >= 0 && !folders_.empty(); }

  // What happened below the root since the last call: "<path> <event>" lines.
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    alignas(inotify_event) char buf[65536];
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        std::string path = folders_[e->wd];
        if (e->len) path += "/" + std::string(e->name);
        out.push_back(path + " " + Name(e->mask));
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return out;
  }

  // The files whose access time moved since the watch began.
  std::vector<std::string> ReadFiles() const {
    std::vector<std::string> out;
    for (const auto& [path, was] : atimes_) {
      struct stat s {};
      if (lstat(path.c_str(), &s) != 0) {
        out.push_back(path + " (gone)");
        continue;
      }
      if (s.st_atim.tv_sec != was.tv_sec || s.st_atim.tv_nsec != was.tv_nsec) out.push_back(path);
    }
    return out;
  }

 private:
  static std::string Name(uint32_t mask) {
    static const std::pair<uint32_t, const char*> names[] = {
        {IN_OPEN, "OPEN"},         {IN_ACCESS, "ACCESS"},       {IN_MODIFY, "MODIFY"},
        {IN_ATTRIB, "ATTRIB"},     {IN_CLOSE_WRITE, "WRITTEN"}, {IN_CREATE, "CREATE"},
        {IN_DELETE, "DELETE"},     {IN_DELETE_SELF, "GONE"},    {IN_MOVED_FROM, "MOVED_FROM"},
        {IN_MOVED_TO, "MOVED_TO"}, {IN_MOVE_SELF, "MOVED"},     {IN_IGNORED, "IGNORED"}};
    std::string s;
    for (const auto& [bit, name] : names)
      if (mask & bit) s += (s.empty() ? "" : "|") + std::string(name);
    return s;
  }

  int fd_ = -1;
  std::map<int, std::string> folders_;
  std::map<std::string, struct timespec> atimes_;
};

}  // namespace testsupport
