#pragma once
// libhivex, loaded at the first hive opened (an image machine's registry) instead of linked
// (rtl/LateLibrary.h): the runs on this computer or a simulated machine never map it.
//
// The functions are libhivex's own under the same names in this namespace, always called by their
// qualified names. While the library cannot be loaded, hivex_open answers nullptr and Api().Error
// says why; OpenHiveFile says so for each hive it then skips.

#include <hivex.h>

#include "rtl/LateLibrary.h"

// The functions of libhivex that the program calls.
#define QVT_LIBHIVEX_FUNCTIONS(X) \
  X(hivex_close)                  \
  X(hivex_commit)                 \
  X(hivex_node_add_child)         \
  X(hivex_node_children)          \
  X(hivex_node_delete_child)      \
  X(hivex_node_name)              \
  X(hivex_node_name_len)          \
  X(hivex_node_parent)            \
  X(hivex_node_set_values)        \
  X(hivex_node_timestamp)         \
  X(hivex_node_values)            \
  X(hivex_open)                   \
  X(hivex_root)                   \
  X(hivex_value_key)              \
  X(hivex_value_key_len)          \
  X(hivex_value_value)            \
  X(hivex_visit)

namespace qhivex {

struct TApi : rtl::TLateApi {
  QVT_LIBHIVEX_FUNCTIONS(QVT_LATE_SLOT)
};

// The library's functions, loaded at the first call.
const TApi& Api();
// True when libhivex is loaded (the first call loads it).
inline bool Available() { return Api().Loaded; }
// Why libhivex could not be loaded ("" when it was).
inline const std::string& LoadError() { return Api().Error; }
// Tests: libhivex loaded from that file name from now on ("" for the usual one again).
void LoadForTest(const char* AFileName);

using rtl::NotLoaded;
QVT_LIBHIVEX_FUNCTIONS(QVT_LATE_FORWARD)

}  // namespace qhivex
