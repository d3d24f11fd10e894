#pragma once
// Compiled help files for tests, made by chmcmd (fp-utils) from HTML and other files: LZX-compressed
// CHM containers written by an independent tool.

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using ChmFiles = std::vector<std::pair<std::string, std::string>>;  // name in the project, bytes

// Writes the files and a project into folder/<name>/ and compiles folder/<name>.chm. Returns the
// path of the CHM file, or an empty string when chmcmd is missing or fails.
std::string BuildChm(const std::string& folder, const std::string& name, const ChmFiles& files);

// Text of pseudo-random words (compressible like real pages), reproducible from the seed.
std::string WordSoup(size_t bytes, unsigned seed);
// Pseudo-random bytes (incompressible), reproducible from the seed.
std::string NoiseBytes(size_t bytes, unsigned seed);

}  // namespace testsupport
