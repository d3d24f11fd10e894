#pragma once
// The in-memory library loader: maps a 32-bit PE DLL image held in memory onto a buffer in its
// virtual layout (headers, sections, base relocations for the chosen load address, the import
// list, the section protections) and binds exports by name.
//
// No code of a mapped image ever runs: memory is never made executable, the image's entry
// point is never called, and no library it imports is loaded (its imports are listed, not
// resolved). An export found by name binds the caller's variable to the adapter the caller
// supplies for that name, our own implementation of that entry point; the export's address in
// the mapped image is kept beside it. Every offset, size and table of the image is checked
// against the image before it is used.

#include <utility>
#include <vector>

#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

using TProcAddress = void (*)();
// The DLL entry point as Windows defines it (kept for the record's shape; never called).
using TDllEntryProc = bool (*)(void* hinstDLL, Cardinal dwReason, void* lpvReserved);

// One export to bind.
struct TImportItem {
  AnsiString Name;                   // compared exactly
  TProcAddress* PProcVar = nullptr;  // receives Adapter when the image exports Name
  TProcAddress Adapter = nullptr;    // what the variable is bound to
  Cardinal Address = 0;              // the export's address in the mapped image, 0 when absent
  AnsiString Forward;                // "LIB.Name" or "LIB.#n" for a forwarded export (not bound)
};

// One function the image imports.
struct TLibImport {
  String Library;
  AnsiString Name;   // empty when imported by ordinal
  Word Ordinal = 0;  // the low 16 bits of an ordinal thunk
  bool ByOrdinal = false;
};

// The page protection a section gets from its characteristics.
struct TLibSection {
  Cardinal RVA = 0;
  Cardinal Size = 0;     // the section's virtual size
  Cardinal Protect = 0;  // PAGE_* value, with PAGE_NOCACHE when the section is not cacheable
};

// A mapped library.
struct TLibInfo {
  uint8_t* ImageBase = nullptr;     // the mapped image, nil when not mapped
  TDllEntryProc DllProc = nullptr;  // never set: no entry point of a mapped image is called
  // The libraries the imports name, each once (names compared ignoring case), in import order,
  // with the module handle of the load (nil: imported libraries are not loaded).
  std::vector<std::pair<String, win::HMODULE>> LibsUsed;
  Cardinal LoadAddress = 0;  // the 32-bit address the image was relocated for
  Cardinal Delta = 0;        // LoadAddress minus the preferred image base
  Cardinal EntryPoint = 0;   // LoadAddress + AddressOfEntryPoint, 0 when there is none
  Cardinal SizeOfImage = 0;
  Cardinal RelocationsApplied = 0;
  std::vector<TLibImport> Imports;
  std::vector<TLibSection> Sections;
  TBytes Memory;  // owns the mapped image
};

// Page protections (the Windows values).
constexpr Cardinal PAGE_NOACCESS = 0x01, PAGE_READONLY = 0x02, PAGE_READWRITE = 0x04,
                   PAGE_WRITECOPY = 0x08, PAGE_EXECUTE = 0x10, PAGE_EXECUTE_READ = 0x20,
                   PAGE_EXECUTE_READWRITE = 0x40, PAGE_EXECUTE_WRITECOPY = 0x80,
                   PAGE_NOCACHE = 0x200;

// The protection of a section's characteristics (execute, read, write, not-cached flags).
Cardinal SectionProtection(Cardinal Characteristics);

// Maps the image and binds the exports of the table. LoadAddress 0 maps the image at its
// preferred base. False, with nothing mapped and nothing bound, for an image that is not a
// well-formed 32-bit PE DLL or whose tables leave the image.
bool LoadLibraryFromMemory(const TBytes& AImage, std::vector<TImportItem>& ATable,
                           TLibInfo& ALibInfo, Cardinal ALoadAddress = 0);

// Forgets the libraries of LibsUsed and releases the mapped image; true.
bool FreeLibraryFromMemory(TLibInfo& ALibInfo);
