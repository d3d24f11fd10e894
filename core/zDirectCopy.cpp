#include "core/zDirectCopy.h"
bool CopyFileDirect(const String&, const String&) { return false; }
