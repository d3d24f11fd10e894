#pragma once
// The compiler of the script language: parses a program text, resolves every name against the
// program's own declarations and then the given scope chain, checks argument counts, var arguments
// and the types that cannot meet, and builds the compiled form. It runs nothing.

#include <memory>

#include "pascal/PascalRuntime.h"

namespace pascal {

// Raises ECompileError (message and line:col) on the first error.
std::shared_ptr<CompiledProgram> CompileProgram(StringView text, const Scope& scope);

}  // namespace pascal
