/*
 * Opens and closes files for the rtl, turning its mode word into the Win32 access, share and
 * disposition values OpenHostFile takes. The rtl gets a bare descriptor, so the share token is
 * kept here under the descriptor's number until Close passes it to ReleaseShare. A file opened
 * here must therefore be closed here too.
 */
#include "platform/FileOpener.h"

#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include "platform/WinFile.h"
#include "rtl/FileHooks.h"

namespace platform {

namespace {

class MachineFileOpener : public rtl::FileOpener {
 public:
  int Open(const String& path, uint32_t mode, uint32_t& err) override {
    uint32_t access, disposition;
    if ((mode & 0xFF00) == fmCreate) {
      access = win::GENERIC_READ | win::GENERIC_WRITE;
      disposition = win::CREATE_ALWAYS;
    } else {
      switch (mode & 3) {
        case fmOpenRead:
          access = win::GENERIC_READ;
          break;
        case fmOpenWrite:
          access = win::GENERIC_WRITE;
          break;
        case fmOpenReadWrite:
          access = win::GENERIC_READ | win::GENERIC_WRITE;
          break;
        default:
          err = win::ERROR_INVALID_PARAMETER;
          return -1;
      }
      disposition = win::OPEN_EXISTING;
    }
    // Delphi's share table: compatibility and exclusive share nothing.
    uint32_t share;
    // Bits 4 to 7 choose the sharing, also for a create: 0x40 gives 4, sharing both reading and
    // writing, and 5 to 15 are refused before the open.
    switch ((mode & 0xF0) >> 4) {
      case 0:
      case 1:
        share = 0;
        break;
      case 2:
        share = win::FILE_SHARE_READ;
        break;
      case 3:
        share = win::FILE_SHARE_WRITE;
        break;
      case 4:
        share = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE;
        break;
      default:
        err = win::ERROR_INVALID_PARAMETER;
        return -1;
    }
    HostFile f;
    err = OpenHostFile(path, access, share, disposition, win::FILE_ATTRIBUTE_NORMAL, f);
    if (err) return -1;
    std::lock_guard<std::mutex> g(mu_);
    tokens_[f.fd] = f.shareToken;
    return f.fd;
  }

  void Close(int fd) override {
    uint64_t token = 0;
    {
      // The entry goes before close(fd): once closed, the number can be reused by a concurrent
      // Open, whose new token would be erased instead.
      std::lock_guard<std::mutex> g(mu_);
      auto it = tokens_.find(fd);
      if (it != tokens_.end()) {
        token = it->second;
        tokens_.erase(it);
      }
    }
    ReleaseShare(token);
    if (fd >= 0) close(fd);
  }

 private:
  std::mutex mu_;
  std::unordered_map<int, uint64_t> tokens_;
};

}  // namespace

void InstallFileOpener() {
  // Static, so repeated installs pass the same address and keep the tokens of open files.
  static MachineFileOpener opener;
  rtl::SetFileOpener(&opener);
}

}  // namespace platform
