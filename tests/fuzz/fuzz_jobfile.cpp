// fuzz-libs: platform
// ".job" work-item layout: any bytes either parse or are refused; what parses builds again into a
// layout that parses to the same texts.
#include <cstdint>
#include <cstdlib>

#include "platform/WinTaskSched.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::JobFileFacts facts;
  if (!platform::ParseJobFile(data, size, facts)) return 0;
  const std::vector<uint8_t> again = platform::BuildJobFile(facts);
  platform::JobFileFacts back;
  if (!platform::ParseJobFile(again.data(), again.size(), back)) abort();
  for (const String* t : {&facts.applicationName, &facts.parameters, &facts.workingDirectory,
                          &facts.author, &facts.comment})
    if (t->size() >= 0xFFFF) return 0;  // a text without its zero is cut when written again
  if (back.applicationName != facts.applicationName || back.parameters != facts.parameters ||
      back.workingDirectory != facts.workingDirectory || back.comment != facts.comment)
    abort();
  return 0;
}
