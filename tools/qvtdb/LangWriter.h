#pragma once
// Language text databases ("lang_" + code + ".qvt") and the small lookup databases
// ("managers.qvt", "dpt.qvt", "ports.qvt") for the database builder: the readable sources
// (data/lang/, data/lookup/) and the record encoders.
//
// Every source is UTF-8 text; lines starting with "#" and empty lines are skipped; a line
// "@date YYYY-MM-DD" sets the database date.
// - lang:     "NNNN=text" (four digits); a text with blanks at either end is written in double
//             quotes; "\n" stands for a line break (CR LF) and "\\" for a backslash.
// - managers: "[NAME]" opens a configuration; the lines up to the next "[...]" line are its XML.
// - dpt:      "number=display name".
// - ports:    "port;flags;comment;program" (flags decimal or 0x hex: bit 0 UDP, bits 1 to 6 the
//             kinds of program that use the port).

#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

namespace qvtdb {

struct LangText {
  uint16_t id = 0;
  String text;
};

struct ManagerConfigSrc {
  std::string name;  // as written
  String xml;
};

struct ProductTypeSrc {
  uint32_t id = 0;
  String name;
};

struct PortSrc {
  uint16_t port = 0;
  uint8_t flags = 0;
  String comment;
  String program;
};

bool ParseLangText(const std::string& utf8, std::vector<LangText>& texts, TDateTime& date,
                   std::string& error);
bool ParseManagersText(const std::string& utf8, std::vector<ManagerConfigSrc>& configs,
                       TDateTime& date, std::string& error);
bool ParseProductTypesText(const std::string& utf8, std::vector<ProductTypeSrc>& types,
                           TDateTime& date, std::string& error);
bool ParsePortsText(const std::string& utf8, std::vector<PortSrc>& ports, TDateTime& date,
                    std::string& error);

// Whole database files. ANSI texts are written in the current ANSI code page; a text that does
// not fit its 16-bit length field is an error.
bool BuildLangFile(const std::vector<LangText>& texts, TDateTime date, TBytes& file,
                   std::string& error, int scramble = -1);
bool BuildManagersFile(const std::vector<ManagerConfigSrc>& configs, TDateTime date, TBytes& file,
                       std::string& error, int scramble = -1);
bool BuildProductTypesFile(const std::vector<ProductTypeSrc>& types, TDateTime date, TBytes& file,
                           std::string& error, int scramble = -1);
bool BuildPortsFile(const std::vector<PortSrc>& ports, TDateTime date, TBytes& file,
                    std::string& error, int scramble = -1);

// Reads a source file of the kind ("lang", "managers", "dpt", "ports") and builds its database.
// False with a message for an unknown kind, an unreadable file or a bad line.
bool BuildLookupDatabase(const std::string& kind, const std::string& sourcePath, TBytes& file,
                         std::string& error, int scramble = -1);
bool IsLookupKind(const std::string& kind);

}  // namespace qvtdb
