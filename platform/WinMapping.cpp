/*
 * Imitates read-only file mapping by copying file bytes into heap blocks. CreateFileMappingW
 * checks the file and stores its path, handle and size in a kernel object; MapViewOfFile turns the
 * mapping handle back into that object, reads the range and enters the copy in g_views by start
 * address. GetMappedFileNameW searches g_views for the block around an address, and
 * UnmapViewOfFile removes the entry, which frees the bytes. A view carries its own path, so name
 * queries do not need the mapping object.
 */
#include "platform/WinMapping.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Handles.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "platform/WinToken.h"

namespace win {

namespace {

class MappingObject : public platform::KernelObject {
 public:
  String path;  // "C:\dir\file"
  // Stored as given; MapViewOfFile reads through it, so it has to be open whenever a view is made.
  HANDLE file = nullptr;
  uint64_t size = 0;
};

struct View {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  String path;
};

std::mutex g_mu;
std::map<const uint8_t*, View> g_views;  // by start address

LPVOID FailPtr(DWORD e) {
  SetLastError(e);
  return nullptr;
}

}  // namespace

HANDLE CreateFileMappingW(HANDLE file, void*, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCWSTR) {
  if ((protect & 0xFF) != PAGE_READONLY) return FailPtr(ERROR_INVALID_PARAMETER);
  LARGE_INTEGER fs;
  if (!GetFileSizeEx(file, &fs)) return FailPtr(ERROR_INVALID_HANDLE);
  uint64_t want = (uint64_t(sizeHigh) << 32) | sizeLow;
  if (fs.QuadPart == 0) return FailPtr(ERROR_FILE_INVALID);
  if (want > uint64_t(fs.QuadPart))
    return FailPtr(ERROR_NOT_ENOUGH_MEMORY);  // read-only: no growth
  std::vector<char16_t> buf(4096);
  DWORD n = GetFinalPathNameByHandleW(file, buf.data(), DWORD(buf.size()), 0);
  if (!n || n >= buf.size()) return FailPtr(ERROR_INVALID_HANDLE);
  auto m = std::make_shared<MappingObject>();
  m->path.assign(buf.data(), n);
  // The path must begin with the drive, because GetMappedFileNameW takes its first two characters
  // as the device to query.
  if (m->path.compare(0, 4, u"\\\\?\\") == 0) m->path.erase(0, 4);
  m->file = file;
  m->size = want ? want : uint64_t(fs.QuadPart);
  SetLastError(ERROR_SUCCESS);
  return platform::InsertHandle(m);
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offHigh, DWORD offLow, SIZE_T count) {
  auto m = platform::ReferenceHandleAs<MappingObject>(mapping);
  if (!m) return FailPtr(ERROR_INVALID_HANDLE);
  if (access & ~DWORD(FILE_MAP_READ)) return FailPtr(ERROR_ACCESS_DENIED);
  uint64_t off = (uint64_t(offHigh) << 32) | offLow;
  if (off >= m->size) return FailPtr(ERROR_ACCESS_DENIED);
  // For a size of 10000 and an offset of 4096, a count of 0 gives 5904 bytes; 6000 would end at
  // 10096 and is refused.
  uint64_t n = count ? count : m->size - off;
  if (off + n > m->size) return FailPtr(ERROR_ACCESS_DENIED);
  // At most 256 MiB, which also lets the size fit the DWORD that ReadFile takes.
  if (n > (256u << 20)) return FailPtr(ERROR_NOT_ENOUGH_MEMORY);
  View v;
  v.size = size_t(n);
  v.bytes = std::make_unique<uint8_t[]>(v.size);
  v.path = m->path;
  // Read through the file handle, keeping its position.
  LARGE_INTEGER zero, pos, at;
  at.QuadPart = LONGLONG(off);
  if (!SetFilePointerEx(m->file, zero, &pos, FILE_CURRENT) ||
      !SetFilePointerEx(m->file, at, nullptr, FILE_BEGIN))
    return FailPtr(ERROR_INVALID_HANDLE);
  DWORD got = 0;
  BOOL ok = ReadFile(m->file, v.bytes.get(), DWORD(v.size), &got, nullptr);
  SetFilePointerEx(m->file, pos, nullptr, FILE_BEGIN);
  if (!ok) return FailPtr(GetLastError());
  // Moving the unique_ptr leaves the block where it is, so p stays valid as key and result.
  uint8_t* p = v.bytes.get();
  std::lock_guard g(g_mu);
  g_views.emplace(p, std::move(v));
  SetLastError(ERROR_SUCCESS);
  return p;
}

BOOL UnmapViewOfFile(LPCVOID base) {
  std::lock_guard g(g_mu);
  if (!g_views.erase(static_cast<const uint8_t*>(base))) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD GetMappedFileNameW(HANDLE process, LPVOID lpv, LPWSTR out, DWORD size) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  String path;
  {
    std::lock_guard g(g_mu);
    auto p = static_cast<const uint8_t*>(lpv);
    // upper_bound gives the first view starting after p, so the one before it is the only
    // candidate: a view at 0x5000 of 0x100 bytes holds 0x50FF but not 0x5100.
    auto it = g_views.upper_bound(p);
    if (it == g_views.begin()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return 0;
    }
    --it;
    if (p >= it->first + it->second.size) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return 0;
    }
    path = it->second.path;
  }
  WCHAR dev[520];
  String drive = path.substr(0, 2);
  if (!QueryDosDeviceW(drive.c_str(), dev, 520)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  String full = String(dev) + path.substr(2);
  if (!out || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Room for ten characters and a longer name give nine and a terminator, answered as 9 with
  // ERROR_INSUFFICIENT_BUFFER.
  size_t n = std::min<size_t>(full.size(), size - 1);
  std::copy(full.begin(), full.begin() + n, out);
  out[n] = 0;
  SetLastError(n < full.size() ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS);
  return DWORD(n);
}

}  // namespace win
