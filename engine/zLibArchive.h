#pragma once
// libarchive, loaded at the first archive read or written instead of linked (rtl/LateLibrary.h):
// the library and the compression and XML libraries it draws in are then mapped only by the runs
// that open an archive, not at every start of the program.
//
// The functions are libarchive's own under the same names in this namespace, always called by
// their qualified names. While the library cannot be loaded, archive_read_new, archive_write_new
// and archive_entry_new answer nullptr (an archive that cannot be opened), every status and count
// ARCHIVE_FATAL, and NotLoadedText() says why; the callers say it where they say an archive could
// not be read or written.

#include <archive.h>
#include <archive_entry.h>

#include <type_traits>

#include "rtl/LateLibrary.h"
#include "rtl/RtlTypes.h"

// The functions of libarchive that the program calls.
#define QVT_LIBARCHIVE_FUNCTIONS(X)           \
  X(archive_entry_filetype)                   \
  X(archive_entry_free)                       \
  X(archive_entry_hardlink_utf8)              \
  X(archive_entry_is_data_encrypted)          \
  X(archive_entry_is_encrypted)               \
  X(archive_entry_new)                        \
  X(archive_entry_pathname)                   \
  X(archive_entry_pathname_utf8)              \
  X(archive_entry_set_filetype)               \
  X(archive_entry_set_mtime)                  \
  X(archive_entry_set_pathname_utf8)          \
  X(archive_entry_set_perm)                   \
  X(archive_entry_set_size)                   \
  X(archive_entry_size)                       \
  X(archive_entry_size_is_set)                \
  X(archive_entry_symlink_utf8)               \
  X(archive_error_string)                     \
  X(archive_read_add_passphrase)              \
  X(archive_read_data)                        \
  X(archive_read_data_skip)                   \
  X(archive_read_free)                        \
  X(archive_read_new)                         \
  X(archive_read_next_header)                 \
  X(archive_read_open1)                       \
  X(archive_read_open_memory)                 \
  X(archive_read_set_callback_data)           \
  X(archive_read_set_read_callback)           \
  X(archive_read_set_seek_callback)           \
  X(archive_read_set_skip_callback)           \
  X(archive_read_support_format_cab)          \
  X(archive_read_support_format_rar)          \
  X(archive_read_support_format_rar5)         \
  X(archive_read_support_format_tar)          \
  X(archive_read_support_format_zip)          \
  X(archive_read_support_format_zip_seekable) \
  X(archive_set_error)                        \
  X(archive_write_close)                      \
  X(archive_write_data)                       \
  X(archive_write_finish_entry)               \
  X(archive_write_free)                       \
  X(archive_write_header)                     \
  X(archive_write_new)                        \
  X(archive_write_open)                       \
  X(archive_write_open2)                      \
  X(archive_write_set_bytes_in_last_block)    \
  X(archive_write_set_bytes_per_block)        \
  X(archive_write_set_format_zip)             \
  X(archive_write_set_options)                \
  X(archive_write_set_passphrase)

namespace qarchive {

struct TApi : rtl::TLateApi {
  QVT_LIBARCHIVE_FUNCTIONS(QVT_LATE_SLOT)
};

// The library's functions, loaded at the first call.
const TApi& Api();
// True when libarchive is loaded (the first call loads it).
inline bool Available() { return Api().Loaded; }
// Why libarchive could not be loaded ("" when it was).
inline const std::string& LoadError() { return Api().Error; }
// "$QVT0479 <file name>: <reason>" (the library is not loaded), for the lines that say what
// could not be read or written.
String NotLoadedText();
// Tests: libarchive loaded from that file name from now on ("" for the usual one again).
void LoadForTest(const char* AFileName);

// What a call answers while the library is not loaded: ARCHIVE_FATAL for a status or a count
// (ARCHIVE_OK is 0), nullptr for an object.
template <typename R>
R NotLoaded() {
  if constexpr (std::is_void_v<R>)
    return;
  else if constexpr (std::is_integral_v<R> && std::is_signed_v<R>)
    return R(ARCHIVE_FATAL);
  else
    return R{};
}

QVT_LIBARCHIVE_FUNCTIONS(QVT_LATE_FORWARD)

}  // namespace qarchive
