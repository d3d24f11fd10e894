#pragma once
// The command reference of the script editor "vse.qvt" for the database builder: group, command
// and template records (layout in scripting/zVSEData.h), key-table row 2, minimum version 5.0.
//
// Source lines (UTF-8; a line whose first character that is not a blank is "#" is a comment):
// - "date YYYY-MM-DD [HH:MM[:SS]]" or "date now": the header date;
// - "version <n>": the program version stored with the records that follow (default 5.0);
// - "group <id> <public 0|1> <name...>": a group; the records that follow belong to it;
// - "<kind> <name> "<declaration>" [<comment...>]": a command of the group; kind is one of
// function,
//   procedure, class, method, property, constructor, constant, variable, type; a class member is
//   named "Class.Member"; the declaration must declare that name with the kind's word (function,
//   procedure, constructor, property, const, var or type; a method's is function or procedure);
//   commands are numbered from 1 in source order;
// - "template "<text>" [<comment...>]": a template of the group; "\n" in the text is a line break
//   and "\\" a backslash.
// Texts are quoted with double quotes (a quote inside doubled); a comment is the rest of the line,
// usually a message key. Texts hold at most 65535 UTF-16 code units.

#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

namespace qvtdb {

struct VseGroupSrc {
  uint16_t id = 0;
  uint8_t isPublic = 1;
  String name;
};
struct VseCommandSrc {
  uint16_t id = 0;
  uint16_t group = 0;
  uint8_t kind = 0;  // TVSEKind
  String name, declaration, comment, scriptComment;
  float version = 5.0f;
};
struct VseTemplateSrc {
  uint16_t group = 0;
  String text, comment, scriptComment;
  float version = 5.0f;
};
struct VseSource {
  TDateTime date = 0;
  std::vector<VseGroupSrc> groups;
  std::vector<VseCommandSrc> commands;
  std::vector<VseTemplateSrc> templates;
};

// The records in source order: every group, then its commands and templates.
bool BuildVseFile(const VseSource& source, TBytes& file, std::string& error, int scramble = -1);
// Reads a source file; false with a located message.
bool ParseVseSource(const std::string& sourcePath, VseSource& source, std::string& error);
bool BuildVseDatabase(const std::string& sourcePath, TBytes& file, std::string& error,
                      int scramble = -1);

}  // namespace qvtdb
