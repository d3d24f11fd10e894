// qvtdb: builds the system's database files from readable sources, and dumps database files.

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/zDBContainer.h"
#include "tools/qvtdb/CleanFileDb.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/Dump.h"
#include "tools/qvtdb/EngineDb.h"
#include "tools/qvtdb/ExtractDb.h"
#include "tools/qvtdb/LangWriter.h"
#include "tools/qvtdb/ParDb.h"
#include "tools/qvtdb/Samples.h"
#include "tools/qvtdb/SignatureDb.h"
#include "tools/qvtdb/UpdateIndex.h"
#include "tools/qvtdb/VseDb.h"

namespace {

// Turns one command line into one job: building a database file from a readable source, printing
// or unpacking an existing one, or making samples, an update index or a key pair. Options and
// positional arguments are separated first, and the first positional argument picks the job. Jobs
// that write their own output return early, while the database builders fill one shared buffer
// that is written once at the end. Library calls report failure through a false result and a
// shared error text, which becomes a message on stderr and exit code 1.
const char kHelp[] =
    "usage: qvtdb <kind> <source> <output> [options]\n"
    "\n"
    "kinds:\n"
    "  samples <source> <folder>       write the generated sample files a sample source lists\n"
    "  signatures <source> <file>      a signature database (main*.qvt, daily.qvt)\n"
    "      --samples <folder>          where the source's sample files are (else beside it)\n"
    "  neural <source> <file>          a neural-profile database (neural.qvt)\n"
    "  lang|managers|dpt|ports <source> <file>   language texts and lookup databases\n"
    "  "
    "syscheck|sysipu|repair|scripts|neurale|backup|custom|keylogger|rootkit|memsig|rules|krnldrv\n"
    "      <source> <file>             script, keylogger, rootkit, memory and driver databases\n"
    "  extract <source> <file>         the unpacker library database (extract.qvt)\n"
    "  par <source> <file>             the command-line parser rules (par.qvt)\n"
    "  vse <source> <file>             the script editor's command reference (vse.qvt)\n"
    "  cleanfiles <source> <file>      a clean-file list (signf*.qvt) from sample files\n"
    "      --samples <folder>          where the source's files are (else beside it)\n"
    "  dump <database> [<file>|-]      print a database's header and records (default: stdout)\n"
    "      --kind <name>               record layout, when the file name does not tell it\n"
    "  update <folder> <qvtupd.zip>    the signed update index of every file of a folder\n"
    "      --key <private key>         the signing key (PEM; the release key stays outside the\n"
    "                                  repository)\n"
    "      --minver <v> --curver <v>   the index's MinVer and CurVer (default 0)\n"
    "      --date <YYYY-MM-DD HH:NN:SS>  when the index was made (UTC; default now): the program\n"
    "                                  refuses an index older than the one it installed\n"
    "  updkey <private> <public>       a new Ed25519 key pair for update indexes (PEM files; the\n"
    "                                  private one readable by its owner only)\n"
    "  records <database> <file>       a database's two header counts (32 bits each) and its\n"
    "                                  decoded records: the input form of the database fuzz "
    "targets\n"
    "\n"
    "  --scramble <0..255>             the header's scramble byte (default: from the content)\n"
    "  -h, --help                      this text\n"
    "\n"
    "The source formats are described in data/base/README.md.\n";

// Returns the exit code as well as printing, so a caller can report and leave main with a single
// return statement.
int Fail(const std::string& msg) {
  std::cerr << "qvtdb: " << msg << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string samplesDir, kindName, keyFile, indexDate;
  double minVer = 0, curVer = 0;
  // -1 means that no scramble byte was given; the option itself can't produce it, because the
  // range check below rejects negative values.
  int scramble = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Arguments are handled from left to right, so a bad option before this one fails first, and
    // "--kind -h" takes "-h" as the kind's value instead of showing the help.
    if (a == "-h" || a == "--help") {
      std::cout << kHelp;
      return 0;
    }
    // An option counts here only if another argument follows it. As the last argument it falls
    // through to the dash check below and is reported as unknown.
    if ((a == "--samples" || a == "--kind" || a == "--scramble" || a == "--key" ||
         a == "--minver" || a == "--curver" || a == "--date") &&
        i + 1 < argc) {
      // Advancing i consumes the value, so it is never examined as an option or stored as a
      // positional argument, even when it starts with a dash.
      std::string v = argv[++i];
      if (a == "--samples") samplesDir = v;
      if (a == "--kind") kindName = v;
      if (a == "--key") keyFile = v;
      if (a == "--date") indexDate = v;
      if (a == "--minver" || a == "--curver") {
        // std::stod throws on text that doesn't start with a number or is out of range. The
        // conditional picks the variable to assign, so "--minver 5.77" sets minVer and leaves
        // curVer alone.
        try {
          (a == "--minver" ? minVer : curVer) = std::stod(v);
        } catch (...) {
          return Fail(a + " takes a version such as 5.77");
        }
      }
      if (a == "--scramble") {
        try {
          scramble = std::stoi(v);
        } catch (...) {
          // 256 lies just outside the byte range, so unparsable text such as "abc" gets the same
          // message from the next check as a number like 300.
          scramble = 256;
        }
        if (scramble < 0 || scramble > 255) return Fail("--scramble takes 0 to 255");
      }
      continue;
    }
    // A lone "-" passes as a positional argument, because dump uses it to mean standard output.
    if (a.size() > 1 && a[0] == '-' && a != "-")
      return Fail("unknown option " + a + " (see --help)");
    args.push_back(a);
  }
  // A call without a job prints the help on stderr and exits with 2, whereas a requested help text
  // goes to stdout with 0.
  if (args.empty()) {
    std::cerr << kHelp;
    return 2;
  }
  const std::string& kind = args[0];
  std::string error;
  if (kind == "dump") {
    if (args.size() < 2 || args.size() > 3)
      return Fail("dump takes a database and an optional output");
    bool ok;
    if (args.size() == 3 && args[2] != "-") {
      std::ofstream out(args[2]);
      if (!out) return Fail("cannot write " + args[2]);
      ok = qvtdb::DumpDatabase(args[1], kindName, out, error);
    } else {
      ok = qvtdb::DumpDatabase(args[1], kindName, std::cout, error);
    }
    // The error text is tested before the result: a message gives exit code 1, and a false result
    // without one gives 3, so scripts can tell the two apart.
    if (!error.empty()) return Fail(error);
    return ok ? 0 : 3;
  }
  // Past dump, each job needs exactly a kind and two paths. What the paths mean depends on the
  // kind: updkey, for instance, uses them for the private and the public key.
  if (args.size() != 3) return Fail(kind + " takes a source and an output (see --help)");
  const std::string& source = args[1];
  const std::string& output = args[2];
  if (kind == "records") {
    TBytes stored;
    if (!qvtdb::ReadInput(source, stored, error)) return Fail(error);
    // The key-table row isn't known from the input, so rows 0 to 4 are tried in order and the
    // first that opens the data wins. Each try gets a fresh object, so nothing carries over from a
    // failed one.
    for (int row = 0; row <= 4; ++row) {
      TQVTDBFile db;
      if (db.OpenData(stored, row) != TDBOpenResult::Ok) continue;
      TBytes out;
      qvtdb::Put32(out, uint32_t(db.Header.RecCount));
      qvtdb::Put32(out, uint32_t(db.Header.SecondCount));
      // The first 30 bytes of the opened data are left out; the output is the two 32-bit counts, 8
      // bytes, followed directly by the records. An opened database must therefore hold at least
      // 30 bytes in Data.
      out.insert(out.end(), db.Data.begin() + 30, db.Data.end());
      if (!qvtdb::WriteOutput(output, out, error)) return Fail(error);
      return 0;
    }
    return Fail(source + " is not a database");
  }
  if (kind == "updkey") {
    if (!qvtdb::WriteUpdateKeyPair(source, output, error)) return Fail(error);
    return 0;
  }
  if (kind == "update") {
    if (keyFile.empty()) return Fail("update needs --key <private key>");
    if (!qvtdb::BuildUpdateFromFolder(source, keyFile, output, minVer, curVer, error, indexDate))
      return Fail(error);
    return 0;
  }
  if (kind == "samples") {
    if (!qvtdb::BuildSamples(source, output, error)) return Fail(error);
    return 0;
  }
  // The remaining kinds only fill this buffer. A failed parse or build returns before WriteOutput,
  // so the output path isn't touched by this function.
  TBytes file;
  if (kind == "signatures") {
    qvtdb::SignatureSet set;
    // Parsing must come first because it fills the set that the build reads; the short circuit
    // skips the build when parsing fails, keeping the parser's message.
    if (!qvtdb::ParseSignatureSource(source, samplesDir, set, error) ||
        !qvtdb::BuildSignatureFile(set, file, error, scramble))
      return Fail(error);
  } else if (kind == "neural") {
    std::vector<qvtdb::NeuralProfile> profiles;
    TDateTime date = 0;
    if (!qvtdb::ParseNeuralSource(source, profiles, date, error) ||
        !qvtdb::BuildNeuralFile(profiles, date, file, error))
      return Fail(error);
  } else if (kind == "cleanfiles") {
    std::vector<qvtdb::CleanFileEntry> entries;
    TDateTime date = 0;
    if (!qvtdb::ParseCleanFileSource(source, samplesDir, entries, date, error) ||
        !qvtdb::BuildCleanFileDatabase(entries, date, file, error, scramble))
      return Fail(error);
  } else if (kind == "extract") {
    if (!qvtdb::BuildExtractDatabase(source, file, error, scramble)) return Fail(error);
  } else if (kind == "par") {
    if (!qvtdb::BuildParDatabase(source, file, error, scramble)) return Fail(error);
  } else if (kind == "vse") {
    if (!qvtdb::BuildVseDatabase(source, file, error, scramble)) return Fail(error);
  } else if (qvtdb::IsEngineDbKind(kind)) {
    if (!qvtdb::BuildEngineDatabase(kind, source, file, error, scramble)) return Fail(error);
  } else if (qvtdb::IsLookupKind(kind)) {
    if (!qvtdb::BuildLookupDatabase(kind, source, file, error, scramble)) return Fail(error);
  } else {
    // Reached only with the right number of arguments; an unknown kind with a wrong count has
    // already failed at the count check.
    return Fail("unknown kind " + kind + " (see --help)");
  }
  if (!qvtdb::WriteOutput(output, file, error)) return Fail(error);
  return 0;
}
