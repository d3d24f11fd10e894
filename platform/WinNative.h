#pragma once
// The native layer of the Windows face (ntdll.dll): NTSTATUS codes, counted texts and the native
// queries the system binds by name (platform/WinModule.h): system time of day, file name and
// stream information, registry key names, the version, and the driver load and unload calls.
//
// Drivers: on a simulated machine the kernel loads a driver whose service key
// ("\Registry\Machine\System\CurrentControlSet\Services\<name>", value ImagePath) names an image
// that carries the simulated-driver marker (platform::kSimDriverMarker, see SimulatedDriverImage);
// the loaded drivers are listed per machine (LoadedDrivers) and the device side is told through
// SetDriverLoadHook. Host and image machines load no driver: the call answers
// STATUS_DRIVER_UNABLE_TO_LOAD once the key and the image are found, as Windows does for a driver
// that cannot be started.

#include <functional>
#include <string_view>
#include <vector>

#include "platform/WinModule.h"
#include "platform/WinSys.h"
#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

namespace win {

using NTSTATUS = LONG;
using USHORT = uint16_t;
using PVOID = void*;

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_PENDING = 0x103;  // the exit status of a process that still runs
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = NTSTATUS(0x80000005u);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = NTSTATUS(0xC0000001u);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = NTSTATUS(0xC0000002u);
constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = NTSTATUS(0xC0000003u);
constexpr NTSTATUS STATUS_ACCESS_VIOLATION = NTSTATUS(0xC0000005u);
constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = NTSTATUS(0xC0000004u);
constexpr NTSTATUS STATUS_INVALID_HANDLE = NTSTATUS(0xC0000008u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = NTSTATUS(0xC000000Du);
constexpr NTSTATUS STATUS_ACCESS_DENIED = NTSTATUS(0xC0000022u);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = NTSTATUS(0xC0000023u);
constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = NTSTATUS(0xC0000033u);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = NTSTATUS(0xC0000034u);
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = NTSTATUS(0xC0000035u);
constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = NTSTATUS(0xC000003Au);
constexpr NTSTATUS STATUS_SHARING_VIOLATION = NTSTATUS(0xC0000043u);
constexpr NTSTATUS STATUS_PRIVILEGE_NOT_HELD = NTSTATUS(0xC0000061u);
constexpr NTSTATUS STATUS_INVALID_IMAGE_FORMAT = NTSTATUS(0xC000007Bu);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = NTSTATUS(0xC00000BBu);
constexpr NTSTATUS STATUS_NOT_SAME_DEVICE = NTSTATUS(0xC00000D4u);
constexpr NTSTATUS STATUS_IMAGE_ALREADY_LOADED = NTSTATUS(0xC000010Eu);
constexpr NTSTATUS STATUS_DRIVER_UNABLE_TO_LOAD = NTSTATUS(0xC000026Cu);

struct UNICODE_STRING {
  USHORT Length = 0;         // bytes, without a terminator
  USHORT MaximumLength = 0;  // bytes
  WCHAR* Buffer = nullptr;
};

struct IO_STATUS_BLOCK {
  NTSTATUS Status = 0;
  ULONG_PTR Information = 0;
};

// Information classes the stand-in answers.
constexpr ULONG SystemTimeOfDayInformation = 3;  // 48 bytes: boot time, current time, bias, ...
constexpr ULONG FileNameInformation = 9;         // ULONG length in bytes, then the name
constexpr ULONG FileRenameInformation = 10;      // see NtSetInformationFile
constexpr ULONG FileStreamInformation = 22;      // next offset, name length, size, allocation, name
constexpr ULONG KeyNameInformation = 3;          // ULONG length in bytes, then the native name
constexpr ULONG ProcessBasicInformation = 0;     // see NtQueryInformationProcess

// Copies min(Length, 48) bytes of the time-of-day record (boot time at 0, current time at 8, time
// zone bias at 16, all FILETIME counts). Image machines are not running: STATUS_NOT_IMPLEMENTED.
NTSTATUS NtQuerySystemInformation(ULONG SystemInformationClass, PVOID SystemInformation,
                                  ULONG SystemInformationLength, ULONG* ReturnLength);
// Classes 9 (the path below the volume, "\dir\file") and 22 (the stream list of
// platform::FileStreams). A buffer too small for the whole answer gives STATUS_BUFFER_OVERFLOW.
NTSTATUS NtQueryInformationFile(HANDLE FileHandle, IO_STATUS_BLOCK* IoStatusBlock,
                                PVOID FileInformation, ULONG Length, ULONG FileInformationClass);
// Class 10 (FileRenameInformation), the 32-bit record: replace-if-exists (a byte in a 4-byte
// field) at 0, root directory handle at 4 (only 0: names are full), name length in bytes at 8, the
// name in UTF-16 at 12 ("\??\" and a drive path). Renames the handle's file
// (platform::RenameOpenFile: the handle needs DELETE access). Other classes:
// STATUS_INVALID_INFO_CLASS.
NTSTATUS NtSetInformationFile(HANDLE FileHandle, IO_STATUS_BLOCK* IoStatusBlock,
                              PVOID FileInformation, ULONG Length, ULONG FileInformationClass);
// Class 0 (ProcessBasicInformation), the 32-bit record of 24 bytes: exit status at 0
// (STATUS_PENDING while it runs), the process environment block at 4, affinity mask at 8, base
// priority at 12, process id at 16, parent's id at 20. Needs a process handle with query access.
// A simulated process keeps its environment block (and its process parameters: image path and
// command line) in its memory (platform/WinProcess.h); a host process has none (address 0).
// Other classes: STATUS_INVALID_INFO_CLASS. (Implemented in WinProcess.cpp.)
NTSTATUS NtQueryInformationProcess(HANDLE ProcessHandle, ULONG ProcessInformationClass,
                                   PVOID ProcessInformation, ULONG ProcessInformationLength,
                                   ULONG* ReturnLength);
// What a native open names: a path relative to an open key, as a counted text.
struct OBJECT_ATTRIBUTES {
  ULONG Length = 24;             // the record's size on 32-bit Windows
  HKEY RootDirectory = nullptr;  // the key the name is relative to
  const UNICODE_STRING* ObjectName = nullptr;
  ULONG Attributes = 0x40;  // OBJ_CASE_INSENSITIVE
  void* SecurityDescriptor = nullptr;
  void* SecurityQualityOfService = nullptr;
};
// Opens a key by its counted name below RootDirectory: a name may hold NUL characters, which the
// registry functions' texts cannot pass ("\" still separates the keys of a path). The access and
// its 64-bit view flags are those of RegOpenKeyExW; the handle is closed with RegCloseKey. The
// stand-in opens names relative to an open key (or a root) only: without RootDirectory,
// STATUS_OBJECT_PATH_NOT_FOUND.
NTSTATUS ZwOpenKey(HKEY* KeyHandle, DWORD DesiredAccess, const OBJECT_ATTRIBUTES* ObjectAttributes);
// Class 3: the native key name ("\REGISTRY\MACHINE\SOFTWARE\x").
NTSTATUS ZwQueryKey(HKEY KeyHandle, ULONG KeyInformationClass, PVOID KeyInformation, ULONG Length,
                    ULONG* ResultLength);
// The true version of the machine; accepts the 276- and 284-byte records.
NTSTATUS RtlGetVersion(OSVERSIONINFOW* lpVersionInformation);
NTSTATUS ZwLoadDriver(const UNICODE_STRING* DriverServiceName);
NTSTATUS ZwUnloadDriver(const UNICODE_STRING* DriverServiceName);
// The native write into a process's memory: the handle needs PROCESS_VM_WRITE only (the
// kernel32 WriteProcessMemory also needs PROCESS_VM_OPERATION). Simulated processes; other
// machines STATUS_NOT_IMPLEMENTED; memory outside the process's images STATUS_ACCESS_VIOLATION.
NTSTATUS NtWriteVirtualMemory(HANDLE ProcessHandle, PVOID BaseAddress, const void* Buffer,
                              SIZE_T NumberOfBytesToWrite, SIZE_T* NumberOfBytesWritten);

void RtlInitUnicodeString(UNICODE_STRING* DestinationString, const WCHAR* SourceString);

}  // namespace win

namespace platform {

// The marker the images of the simulated drivers carry: "MZ" at 0, then somewhere the marker, a
// zero byte, the driver's name, a zero byte, its device link name and a zero byte.
inline constexpr char kSimDriverMarker[] = "QVT-SIMULATED-DRIVER";
// Reads a simulated driver image; false when the bytes are not one.
bool SimulatedDriverImage(const std::vector<uint8_t>& image, std::string& name,
                          std::string& linkName);
// A simulated driver image of that name and link (the database builder's and the tests' drivers).
std::vector<uint8_t> MakeSimulatedDriverImage(std::string_view name, std::string_view linkName);

struct LoadedDriver {
  String serviceName;  // as given in the service key path
  String imagePath;    // the image as a drive path
  std::string name;    // from the image
  std::string linkName;
};
// A private copy of ntdll.dll, loaded from its file by the caller: the entry that the code at one
// of the copy's exports reaches. That code must be the system-call stub (B8 and the 32-bit service
// number, the number below 65536); the copy then issues the system call itself, so it reaches the
// kernel's own service whatever the loaded ntdll.dll answers in its place (an interception of the
// module table does not see it). The services: ZwQuerySystemInformation and
// ZwWriteVirtualMemory (and their Nt names). Only a simulated machine has a Windows kernel to call:
// null elsewhere, for another form of code and for another export.
win::FARPROC PrivateNtdllEntry(const std::string& exportName, const uint8_t* code, size_t size);

// The drivers the simulated kernel of the current machine holds.
std::vector<LoadedDriver> LoadedDrivers();
// Called after a driver was loaded (loaded true) or unloaded, for the simulated devices.
void SetDriverLoadHook(std::function<void(const LoadedDriver&, bool loaded)> hook);

}  // namespace platform
