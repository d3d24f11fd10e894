#pragma once
// Sample files that the build makes for the shipped signature database: the standard anti-virus
// test file and a few generated files, described by a sample source (data/base/samples.src).

#include <string>

#include "rtl/RtlTypes.h"

namespace qvtdb {

// The 68-byte standard anti-virus test file. It is assembled at run time, so that neither the
// sources nor the tool's binary hold it.
TBytes AntivirusTestFile();

// Deterministic generated content: "random" bytes (first two bytes "MZ" when mz), printable text
// lines (text), or a small PE file with one code section and the rest as overlay (pe, with the
// DLL and 64-bit flags).
TBytes GeneratedSample(const std::string& kind, uint32_t size, uint32_t seed, bool dll = false,
                       bool is64 = false);

// Writes every sample of the source into outDir.
bool BuildSamples(const std::string& sourcePath, const std::string& outDir, std::string& error);

}  // namespace qvtdb
