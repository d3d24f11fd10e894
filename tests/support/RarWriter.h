#pragma once
// Writes small RAR 4 archives with stored members (method 0x30), as the published format lays
// them out: marker block, archive header, one file header and its bytes per member, end block.

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

std::string Rar4Stored(const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace testsupport
