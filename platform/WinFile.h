#pragma once
// The file side of the Windows face: files, folders, attributes, times, the folder search, moves
// and copies, with Windows semantics and error codes, over the volume map of the current machine.
// Share modes hold between the handles of this process (and the rtl file streams).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/SafeFile.h"
#include "platform/WinTypes.h"

namespace win {

// Access rights.
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD GENERIC_EXECUTE = 0x20000000;
constexpr DWORD GENERIC_ALL = 0x10000000;
constexpr DWORD DELETE = 0x00010000;
constexpr DWORD READ_CONTROL = 0x00020000;
constexpr DWORD WRITE_DAC = 0x00040000;
constexpr DWORD WRITE_OWNER = 0x00080000;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_LIST_DIRECTORY = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD FILE_READ_EA = 0x0008;
constexpr DWORD FILE_WRITE_EA = 0x0010;
constexpr DWORD FILE_EXECUTE = 0x0020;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;
constexpr DWORD FILE_ALL_ACCESS = 0x001F01FF;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD FILE_ATTRIBUTE_SPARSE_FILE = 0x200;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x800;
constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x1000;
constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;
constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x4000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
constexpr DWORD FILE_FLAG_POSIX_SEMANTICS = 0x01000000;
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
constexpr DWORD FILE_FLAG_OPEN_NO_RECALL = 0x00100000;

constexpr DWORD IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003;
constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000C;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

constexpr DWORD VOLUME_NAME_DOS = 0x0;
constexpr DWORD FILE_NAME_NORMALIZED = 0x0;

struct SECURITY_ATTRIBUTES;  // accepted and ignored
struct OVERLAPPED;           // not supported: pass nullptr

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  DWORD dwReserved0 = 0;  // the reparse tag of a reparse point
  DWORD dwReserved1 = 0;
  WCHAR cFileName[MAX_PATH] = {};
  WCHAR cAlternateFileName[14] = {};
};

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
};

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber = 0;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  DWORD nNumberOfLinks = 0;
  DWORD nFileIndexHigh = 0;
  DWORD nFileIndexLow = 0;
};

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// The path in the machine's ANSI code page.
HANDLE CreateFileA(const char* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              OVERLAPPED* lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               DWORD* lpNumberOfBytesWritten, OVERLAPPED* lpOverlapped);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh,
                     DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, LARGE_INTEGER* lpNewFilePointer,
                      DWORD dwMoveMethod);
DWORD GetFileSize(HANDLE hFile, DWORD* lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize);
BOOL SetEndOfFile(HANDLE hFile);
BOOL FlushFileBuffers(HANDLE hFile);
BOOL GetFileTime(HANDLE hFile, FILETIME* lpCreationTime, FILETIME* lpLastAccessTime,
                 FILETIME* lpLastWriteTime);
BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime);
BOOL GetFileInformationByHandle(HANDLE hFile, BY_HANDLE_FILE_INFORMATION* lpFileInformation);
// The handle's path as "\\?\C:\dir\name" (VOLUME_NAME_DOS); like the Windows call, answers the
// length without the terminating zero, or the size needed (with it) when the buffer is too small, 0
// on error.
DWORD GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                DWORD dwFlags);
BOOL CloseHandle(HANDLE hObject);

HANDLE FindFirstFileW(LPCWSTR lpFileName, WIN32_FIND_DATAW* lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, WIN32_FIND_DATAW* lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

DWORD GetFileAttributesW(LPCWSTR lpFileName);
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);
BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                          LPVOID lpFileInformation);

BOOL DeleteFileW(LPCWSTR lpFileName);
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
BOOL CreateDirectoryW(LPCWSTR lpPathName, SECURITY_ATTRIBUTES* lpSecurityAttributes);
BOOL RemoveDirectoryW(LPCWSTR lpPathName);

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique,
                      LPWSTR lpTempFileName);
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                       LPWSTR* lpFilePart);
DWORD GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer);
DWORD GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer);
// lpPath null: the program's folder, the current folder, the system folder, the Windows folder and
// the folders of the Path variable, in this order. lpExtension is added to a name without one.
DWORD SearchPathW(LPCWSTR lpPath, LPCWSTR lpFileName, LPCWSTR lpExtension, DWORD nBufferLength,
                  LPWSTR lpBuffer, LPWSTR* lpFilePart);
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
BOOL SetCurrentDirectoryW(LPCWSTR lpPathName);

// Wow64 file-system redirection of the calling thread (64-bit machines; elsewhere they fail with
// ERROR_INVALID_FUNCTION as on 32-bit Windows).
BOOL Wow64DisableWow64FsRedirection(LPVOID* OldValue);
BOOL Wow64RevertWow64FsRedirection(LPVOID OlValue);

}  // namespace win

namespace platform {

// The name a folder search found (at most MAX_PATH units, up to its terminating zero).
String FindDataName(const win::WIN32_FIND_DATAW& AData);

// An open host file of the machine, as CreateFileW opens it (used by the rtl file hook).
struct HostFile {
  int fd = -1;
  uint64_t shareToken = 0;  // hand back through ReleaseShare when the descriptor is closed
  int64_t size = 0;         // as the open found it (0 for folders)
  uint64_t dev = 0;         // the host device that holds it
  bool regular = false;     // a regular file (not a folder, FIFO, device or socket)
};
// Closes a file OpenHostFile or a walk opened (share token first, then the descriptor).
void CloseHostFile(HostFile& f);
// Opens path of the current machine with CreateFileW's rules (access, share, disposition, flags).
// Answers 0, or the Windows error code.
uint32_t OpenHostFile(const String& path, uint32_t access, uint32_t share, uint32_t disposition,
                      uint32_t flags, HostFile& out);
void ReleaseShare(uint64_t token);

// The attributes Windows reports for a host file: R, H, S, A from the "user.DOSATTRIB" extended
// attribute (as Samba writes it) or the NTFS attribute of an ntfs-3g or ntfs3 mount, else read-only
// from the mode bits; directories; symbolic links as reparse points. INVALID_FILE_ATTRIBUTES when
// the file does not exist.
uint32_t HostFileAttributes(const std::string& hostPath);

// What GetFileAttributesW tells of a name's kind, without the attributes the file system stores:
// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_REPARSE_POINT (with the directory bit for
// one that leads to a folder) for a symbolic link, FILE_ATTRIBUTE_NORMAL for anything else, or
// INVALID_FILE_ATTRIBUTES with the error GetFileAttributesW sets. For the tests whether a file or
// a folder is there, which need nothing more.
uint32_t NameKindAttributes(const char16_t* name);

// The subfolders of a folder of the current machine (a link to a folder counts as one), by their
// names as a folder search gives them, and whether it holds anything else: what FindFirstFileW of
// "<folder>\*" lists, read from the folder's listing alone (only a link is asked where it leads),
// never asking an entry for its attributes. Answers 0 or the Windows error code.
uint32_t ListSubfolders(const String& AFolder, std::vector<String>& AFolders, bool& AHasFiles);

// The NTFS streams of an open file, as the native stream query lists them: "::$DATA" for the main
// stream of a file (folders have none), and on ntfs-3g mounts (streams as extended attributes) each
// named stream as ":<name>:$DATA". Answers 0 or a Windows error code.
struct StreamInfo {
  String name;
  uint64_t size = 0;
};
uint32_t FileStreams(win::HANDLE file, std::vector<StreamInfo>& out);

// Renames the file of an open handle (the native rename by handle): the handle needs DELETE
// access; its own share mode does not block it, other handles that do not share delete do; the
// target must not exist unless replace is set; no copy to another volume. The handle keeps its
// file. Answers 0 or a Windows error code.
uint32_t RenameOpenFile(win::HANDLE file, const String& target, bool replace);

// Whether the file system that holds a host device can hold NTFS streams (ntfs-3g and ntfs3
// mounts), decided once per device; hostPath is any path on it.
bool DeviceMayHoldStreams(uint64_t dev, const std::string& hostPath);
// The same for a Windows path of the current machine (false when it cannot be resolved), and for
// an open file.
bool PathMayHoldStreams(const String& path);
bool FileMayHoldStreams(const HostFile& f);

// A folder opened for a walk: its entries come in the order of the folder search (folded names,
// without "." and ".."), and its subfolders and files are opened relative to it, so that a walk
// reaches any depth and resolves no name twice. A walk never follows a link: links are entries
// of their own kind, and a folder entry replaced by a link is refused.
class WalkFolder {
 public:
  enum class Kind { File, Folder, Link, Other };  // Other: FIFO, device or socket
  struct Entry {
    String name;           // as the system sees it (HostNameToString)
    std::string hostName;  // the host's bytes
    Kind kind = Kind::Other;
    uint64_t ino = 0;  // the entry's inode, as the listing gave it
  };
  ~WalkFolder();
  WalkFolder(const WalkFolder&) = delete;
  WalkFolder& operator=(const WalkFolder&) = delete;

  // Opens a folder of the current machine by its Windows path (resolved once). Answers 0 or the
  // Windows error code.
  static uint32_t Open(const String& winPath, std::unique_ptr<WalkFolder>& out);
  // Opens a folder entry below this one.
  uint32_t OpenFolder(const Entry& e, std::unique_ptr<WalkFolder>& out) const;
  // Reads the entries. Answers 0 or the Windows error code (the folder cannot be read).
  uint32_t List(std::vector<Entry>& out) const;
  // Opens a file entry for reading, sharing read, as the scan opens files; anything but a
  // regular file is refused (ERROR_BAD_FILE_TYPE) and never opened for reading.
  uint32_t OpenFile(const Entry& e, HostFile& out) const;

  const String& Path() const { return path_; }           // the Windows path, ending with "\"
  const std::string& HostPath() const { return host_; }  // the host path (may be long)
  uint64_t Device() const { return dev_; }
  uint64_t Inode() const { return ino_; }
  bool MayHoldStreams() const;

 private:
  WalkFolder() = default;
  // Makes the folder of an open descriptor (closed on failure).
  static uint32_t Adopt(int fd, String path, std::string host, std::unique_ptr<WalkFolder>& out);
  int fd_ = -1;
  String path_;
  std::string host_;
  uint64_t dev_ = 0, ino_ = 0;
};

// The program's own folders on this computer (its own folder, the quarantine base, the temporary
// folder), as host folders; replaces the list. Below them files are created and written, folders
// made and names removed or renamed as on an examined disk: every folder from the own folder down
// is reached without following a link, the name itself is never a link or a special file, a new
// name is created exclusively; a refusal is said in the log. The folders themselves may be links
// (they are named by the user or the program).
void SetOwnFolders(std::vector<std::string> hostFolders);
std::vector<std::string> OwnFolders();

// A folder the program made for itself (the run's temporary folder): files in it are created and
// removed under their exact names relative to its handle, never looked up without case, never
// created through a link.
class OwnFolder {
 public:
  ~OwnFolder();
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;
  static uint32_t Open(const String& winPath, std::unique_ptr<OwnFolder>& out);
  // Creates name exclusively for writing (a name that is taken fails with ERROR_FILE_EXISTS).
  uint32_t CreateFile(const String& name, HostFile& out) const;
  // Removes name; true when it is gone (also when it was never there).
  bool Remove(const String& name) const;
  // The folder name in this one, made first when create and it is not there; anything else at
  // that name (a file, a link) is refused (ERROR_DIRECTORY; ERROR_ACCESS_DENIED for a link).
  uint32_t Folder(const String& name, bool create, std::unique_ptr<OwnFolder>& out) const;
  // What stands at name, not followed.
  EntryKind Kind(const String& name) const;
  const String& Path() const { return path_; }  // the Windows path, ending with "\"

 private:
  OwnFolder() = default;
  int fd_ = -1;
  String path_;
};

}  // namespace platform
