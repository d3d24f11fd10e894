// fuzz-libs: qvtdb_lib
// The lookup databases on any records: byte 0 picks the list windows' configurations
// ("managers.qvt", key row 3, with each configuration read as XML as the list windows read it),
// the product-type names ("dpt.qvt") or the well-known ports ("ports.qvt"); the rest is a database
// as FuzzSupport.h packs it.
#include <cstdint>

#include "FuzzSupport.h"
#include "core/zLookupDB.h"
#include "core/zxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: {
      const String file = fuzzsupport::PackedDatabase("managers.qvt", data + 1, size - 1, 3);
      TQVTManagerConfigs db(u"");
      db.LoadBinDatabaseFile(file, true);
      for (const auto& c : db.Configs) {
        TXMLParser xml;
        xml.ParseXML(db.GetConfig(c.ItemID));
      }
      break;
    }
    case 1: {
      const String file = fuzzsupport::PackedDatabase("dpt.qvt", data + 1, size - 1, 0);
      TQVTWinTypesDecoder db(u"");
      db.LoadBinDatabaseFile(file, true);
      for (const auto& t : db.ProductTypes) db.GetProductType(Int64(t.ItemID));
      db.GetProductType(-1);
      break;
    }
    default: {
      const String file = fuzzsupport::PackedDatabase("ports.qvt", data + 1, size - 1, 0);
      TIpPortsDB db(u"");
      db.LoadBinDatabaseFile(file, true);
    }
  }
  return 0;
}
