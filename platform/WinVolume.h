#pragma once
// Raw volumes and the cluster map of files: `\\.\C:` opened for reading and
// FSCTL_GET_RETRIEVAL_POINTERS through DeviceIoControl. A simulated machine carries an in-memory
// volume for each drive that machine.ini marks raw (its files are laid out in clusters on first
// request); the host offers the block device of a volume and FIEMAP where the file system and the
// rights allow it; everything else answers ERROR_NOT_SUPPORTED as Windows does for a volume that
// cannot be reached this way.

#include <cstdint>
#include <mutex>

#include "platform/Handles.h"
#include "platform/WinTypes.h"

namespace win {

struct OVERLAPPED;

// FSCTL_GET_RETRIEVAL_POINTERS: device type 9 (file system), function 28, METHOD_NEITHER, any
// access.
constexpr DWORD FSCTL_GET_RETRIEVAL_POINTERS = (9u << 16) | (0u << 14) | (28u << 2) | 3u;

// In: STARTING_VCN_INPUT_BUFFER (8 bytes: the first virtual cluster). Out:
// RETRIEVAL_POINTERS_BUFFER (ExtentCount 4 bytes, 4 bytes padding, StartingVcn 8 bytes, then per
// extent NextVcn 8 bytes and Lcn 8 bytes; Lcn -1 for a hole). A buffer too small for every extent
// answers ERROR_MORE_DATA with the extents that fit. Other codes go to the device behind the handle
// (IoControlObject), else ERROR_INVALID_FUNCTION.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, DWORD* lpBytesReturned,
                     OVERLAPPED* lpOverlapped);

}  // namespace win

namespace platform {

// An object behind a handle that answers control codes (devices of the simulated kernel, raw
// volumes). Answers 0 or a Windows error code; returned is the number of output bytes.
class IoControlObject : public KernelObject {
 public:
  virtual uint32_t IoControl(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                             uint32_t outSize, uint32_t& returned) = 0;
};

// An object behind a handle that ReadFile and SetFilePointer(Ex) read and position (raw volumes).
class DeviceStream : public KernelObject {
 public:
  // Reads up to n bytes at pos; done is what was read (0 at the end). Answers 0 or an error code.
  virtual uint32_t ReadAt(uint64_t pos, uint8_t* buf, uint32_t n, uint32_t& done) = 0;
  virtual uint64_t Size() const = 0;

  std::mutex mu;
  uint64_t position = 0;
};

// Used by WinFile's ReadFile, SetFilePointerEx and SetFilePointer for DeviceStream handles.
win::BOOL DeviceReadFile(DeviceStream& d, void* buffer, uint32_t n, uint32_t* done);
win::BOOL DeviceSeek(DeviceStream& d, int64_t distance, uint32_t method, int64_t* newPos);

// Opens the raw volume of a drive letter for CreateFileW ("\\.\C:"). Answers the handle, or
// INVALID_HANDLE_VALUE with the error in err (ERROR_NOT_SUPPORTED where the machine offers none,
// ERROR_ACCESS_DENIED for a write open or when the host refuses the block device).
win::HANDLE OpenRawVolume(char16_t letter, uint32_t access, uint32_t& err);

}  // namespace platform
