#include "support/EventLogWriter.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace testsupport {

namespace {

// zlib's CRC-32 (the reader has its own: the writer checks it against another implementation).
uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  return uint32_t(crc32(crc, p, uInt(n)));
}

// Bytes at a known place of the chunk (Base: the chunk offset of the first byte), with the
// chunk's name table: a name is written inline where it is first used, referenced after that.
struct Emitter {
  std::string b;
  size_t base = 0;
  std::map<std::u16string, uint32_t>* names = nullptr;

  size_t Pos() const { return base + b.size(); }
  void U8(uint8_t v) { b.push_back(char(v)); }
  void U16(uint16_t v) { U8(uint8_t(v)), U8(uint8_t(v >> 8)); }
  void U32(uint32_t v) { U16(uint16_t(v)), U16(uint16_t(v >> 16)); }
  void U64(uint64_t v) { U32(uint32_t(v)), U32(uint32_t(v >> 32)); }
  void Text(const std::u16string& s) {
    for (char16_t c : s) U16(c);
  }
  void Put32(size_t at, uint32_t v) {  // at: a chunk offset inside these bytes
    for (int i = 0; i < 4; ++i) b[at - base + i] = char(uint8_t(v >> (8 * i)));
  }
  // The name offset field; a name used here first stands right behind it (AInline).
  void NameRef(const std::u16string& n, bool& AInline) {
    auto it = names->find(n);
    AInline = it == names->end();
    const uint32_t off = AInline ? uint32_t(Pos() + 4) : it->second;
    if (AInline) (*names)[n] = off;
    U32(off);
  }
  void NameString(const std::u16string& n) {
    uint32_t hash = 0;
    for (char16_t c : n) hash = hash * 65599u + c;
    U32(0);
    U16(uint16_t(hash));
    U16(uint16_t(n.size()));
    Text(n);
    U16(0);
  }
};

// An element's fields to patch: its data size and its attribute list's size.
struct Open {
  size_t sizeAt = 0, attrSizeAt = 0, attrStart = 0;
};

// The start of an element as Windows writes it: the token, a dependency id (only in a template's
// definition, ATemplate), the element's size, its name's offset, the name itself where it is
// first used, then (with attributes) the size of the attribute list.
Open StartElement(Emitter& e, const std::u16string& name, bool attrs, bool ATemplate = true) {
  Open o;
  e.U8(attrs ? 0x41 : 0x01);
  if (ATemplate) e.U16(0xFFFF);
  o.sizeAt = e.Pos();
  e.U32(0);
  bool inl = false;
  e.NameRef(name, inl);
  if (inl) e.NameString(name);
  if (attrs) {
    o.attrSizeAt = e.Pos();
    e.U32(0);
  }
  o.attrStart = e.Pos();
  return o;
}

void Attribute(Emitter& e, const std::u16string& name, bool more) {
  e.U8(more ? 0x46 : 0x06);
  bool inl = false;
  e.NameRef(name, inl);
  if (inl) e.NameString(name);
}

void CloseStart(Emitter& e, const Open& o) {
  if (o.attrSizeAt) e.Put32(o.attrSizeAt, uint32_t(e.Pos() - o.attrStart));
  e.U8(0x02);
}

void CloseEmpty(Emitter& e, const Open& o) {
  if (o.attrSizeAt) e.Put32(o.attrSizeAt, uint32_t(e.Pos() - o.attrStart));
  e.U8(0x03);
  e.Put32(o.sizeAt, uint32_t(e.Pos() - (o.sizeAt + 4)));
}

void End(Emitter& e, const Open& o) {
  e.U8(0x04);
  e.Put32(o.sizeAt, uint32_t(e.Pos() - (o.sizeAt + 4)));
}

void Subst(Emitter& e, uint16_t id, uint8_t type) {
  e.U8(0x0E);
  e.U16(id);
  e.U8(type);
}

void Literal(Emitter& e, const std::u16string& s) {
  e.U8(0x05);
  e.U8(0x01);
  e.U16(uint16_t(s.size()));
  e.Text(s);
}

// The event's template: System with the values 0 to 7 substituted, EventData the embedded
// fragment of value 8.
void TemplateFragment(Emitter& e) {
  e.U8(0x0F), e.U8(1), e.U8(1), e.U8(0);
  Open ev = StartElement(e, u"Event", true);
  Attribute(e, u"xmlns", false);
  Literal(e, u"http://schemas.microsoft.com/win/2004/08/events/event");
  CloseStart(e, ev);
  Open sys = StartElement(e, u"System", false);
  CloseStart(e, sys);
  Open prov = StartElement(e, u"Provider", true);
  Attribute(e, u"Name", false);
  Subst(e, 0, 0x01);
  CloseEmpty(e, prov);
  auto simple = [&](const char16_t* name, uint16_t id, uint8_t type) {
    Open o = StartElement(e, name, false);
    CloseStart(e, o);
    Subst(e, id, type);
    End(e, o);
  };
  simple(u"EventID", 1, 0x06);
  simple(u"Level", 2, 0x04);
  simple(u"Task", 3, 0x06);
  simple(u"Keywords", 4, 0x15);
  Open tc = StartElement(e, u"TimeCreated", true);
  Attribute(e, u"SystemTime", false);
  Subst(e, 5, 0x11);
  CloseEmpty(e, tc);
  simple(u"EventRecordID", 6, 0x0A);
  simple(u"Computer", 7, 0x01);
  End(e, sys);
  Open data = StartElement(e, u"EventData", false);
  CloseStart(e, data);
  Subst(e, 8, 0x21);
  End(e, data);
  End(e, ev);
  e.U8(0x00);
}

std::string LE(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(char(uint8_t(v >> (8 * i))));
  return s;
}

// The event data's own template: <Data Name="Param">value 0</Data>.
void DataTemplateFragment(Emitter& e) {
  e.U8(0x0F), e.U8(1), e.U8(1), e.U8(0);
  Open d = StartElement(e, u"Data", true);
  Attribute(e, u"Name", false);
  Literal(e, u"Param");
  CloseStart(e, d);
  Subst(e, 0, 0x01);
  End(e, d);
  e.U8(0x00);
}

// A template instance: the definition at ADef of the chunk, written here when ADef is 0 (ADef is
// then set), and its values.
void Instance(Emitter& e, uint32_t AId, uint32_t& ADef, void (*AFragment)(Emitter&),
              const std::vector<std::pair<uint8_t, std::string>>& AValues) {
  e.U8(0x0C);
  e.U8(0x01);
  e.U32(AId);
  if (!ADef) {
    e.U32(uint32_t(e.Pos() + 4));  // defined here
    ADef = uint32_t(e.Pos());
    e.U32(0);  // the next definition
    e.U32(AId);
    for (int i = 0; i < 12; ++i) e.U8(uint8_t(0xA0 + i));
    const size_t sizeAt = e.Pos();
    e.U32(0);
    AFragment(e);
    e.Put32(sizeAt, uint32_t(e.Pos() - (sizeAt + 4)));
  } else {
    e.U32(ADef);
  }
  e.U32(uint32_t(AValues.size()));
  for (const auto& v : AValues) {
    e.U16(uint16_t(v.second.size()));
    e.U8(v.first);
    e.U8(0);
  }
  for (const auto& v : AValues) e.b += v.second;
}

// "YYYY-MM-DDTHH:MM:SS.fffffffZ" of a file time, as an event written without templates holds it.
std::u16string IsoTime(uint64_t ft) {
  const uint64_t ticks = ft - 116444736000000000ull;
  int64_t secs = int64_t(ticks / 10000000u);
  const uint64_t fraction = ticks % 10000000u;
  const int64_t days = secs / 86400;
  secs %= 86400;
  // Civil date of a day count since 1970 (proleptic Gregorian).
  const int64_t z = days + 719468, era = z / 146097;
  const int64_t doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  char buf[96];
  snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%07uZ", int(y), int(m), int(d),
           int(secs / 3600), int(secs / 60 % 60), int(secs % 60), unsigned(fraction));
  std::u16string out;
  for (const char* p = buf; *p; ++p) out.push_back(char16_t(*p));
  return out;
}

std::u16string Decimal(uint64_t v) {
  std::u16string out;
  for (char c : std::to_string(v)) out.push_back(char16_t(c));
  return out;
}

// The event of a record written whole, every value a literal text: the record's own elements
// carry no dependency ids.
void WholeEvent(Emitter& e, const EvtxEvent& ev) {
  e.U8(0x0F), e.U8(1), e.U8(1), e.U8(0);
  Open event = StartElement(e, u"Event", true, false);
  Attribute(e, u"xmlns", false);
  Literal(e, u"http://schemas.microsoft.com/win/2004/08/events/event");
  CloseStart(e, event);
  Open sys = StartElement(e, u"System", false, false);
  CloseStart(e, sys);
  Open prov = StartElement(e, u"Provider", true, false);
  Attribute(e, u"Name", false);
  Literal(e, ev.provider);
  CloseEmpty(e, prov);
  auto simple = [&](const char16_t* name, const std::u16string& text) {
    Open o = StartElement(e, name, false, false);
    CloseStart(e, o);
    Literal(e, text);
    End(e, o);
  };
  simple(u"EventID", Decimal(ev.eventId));
  simple(u"Level", Decimal(ev.level));
  simple(u"Task", Decimal(ev.task));
  char kw[24];
  snprintf(kw, sizeof kw, "0x%llx", static_cast<unsigned long long>(ev.keywords));
  std::u16string keywords;
  for (const char* p = kw; *p; ++p) keywords.push_back(char16_t(*p));
  simple(u"Keywords", keywords);
  Open tc = StartElement(e, u"TimeCreated", true, false);
  Attribute(e, u"SystemTime", false);
  Literal(e, IsoTime(ev.created));
  CloseEmpty(e, tc);
  simple(u"EventRecordID", Decimal(ev.recordId));
  simple(u"Computer", ev.computer);
  End(e, sys);
  Open data = StartElement(e, u"EventData", false, false);
  CloseStart(e, data);
  Open d = StartElement(e, u"Data", true, false);
  Attribute(e, u"Name", false);
  Literal(e, u"Param");
  CloseStart(e, d);
  Literal(e, ev.data);
  End(e, d);
  End(e, data);
  End(e, event);
}

class ChunkWriter {
 public:
  ChunkWriter() {
    e_.names = &names_;
    e_.b.assign(512, '\0');
  }
  // False when the record does not fit any more.
  bool Add(const EvtxEvent& ev) {
    Emitter rec;
    rec.names = &names_;
    rec.base = e_.Pos();
    const auto savedNames = names_;
    const uint32_t defBefore = templateDef_, dataDefBefore = dataDef_;
    rec.U32(0x00002A2A);
    rec.U32(0);  // size, patched
    rec.U64(ev.recordId);
    rec.U64(ev.written ? ev.written : ev.created);
    if (!ev.templated) {
      WholeEvent(rec, ev);
      return Place(ev, rec, savedNames, defBefore, dataDefBefore);
    }
    rec.U8(0x0F), rec.U8(1), rec.U8(1), rec.U8(0);
    // The values.
    std::vector<std::pair<uint8_t, std::string>> values;
    auto u16text = [](const std::u16string& s) {
      std::string b;
      for (char16_t c : s) b += LE(c, 2);
      return b;
    };
    values.push_back({0x01, u16text(ev.provider)});
    values.push_back({0x06, LE(ev.eventId, 2)});
    values.push_back({0x04, LE(ev.level, 1)});
    values.push_back({0x06, LE(ev.task, 2)});
    values.push_back({0x15, LE(ev.keywords, 8)});
    values.push_back({0x11, LE(ev.created, 8)});
    values.push_back({0x0A, LE(ev.recordId, 8)});
    values.push_back({0x01, u16text(ev.computer)});
    // The event data (embedded binary XML with a template of its own) stands last, after the
    // other values: written once its place is known, its descriptor's size patched then.
    values.push_back({0x21, std::string()});
    Instance(rec, 0x51A7E0, templateDef_, TemplateFragment, values);
    size_t valueBytes = 0;
    for (const auto& v : values) valueBytes += v.second.size();
    const size_t lastDescriptor = rec.Pos() - valueBytes - 4;
    Emitter data;
    data.names = &names_;
    data.base = rec.Pos();
    data.U8(0x0F), data.U8(1), data.U8(1), data.U8(0);
    Instance(data, 0xDA7A, dataDef_, DataTemplateFragment, {{0x01, u16text(ev.data)}});
    rec.b += data.b;
    rec.b[lastDescriptor - rec.base] = char(uint8_t(data.b.size()));
    rec.b[lastDescriptor - rec.base + 1] = char(uint8_t(data.b.size() >> 8));
    return Place(ev, rec, savedNames, defBefore, dataDefBefore);
  }
  size_t Records() const { return records_; }
  std::string Finish() {
    std::string c = e_.b;
    const uint32_t freeSpace = uint32_t(c.size());
    c.resize(65536, '\0');
    std::memcpy(&c[0], "ElfChnk\0", 8);
    auto put = [&](size_t at, uint64_t v, int n) { std::memcpy(&c[at], LE(v, n).data(), n); };
    put(8, first_, 8);
    put(16, last_, 8);
    put(24, first_, 8);
    put(32, last_, 8);
    put(40, 128, 4);
    put(44, lastRecordAt_, 4);
    put(48, freeSpace, 4);
    put(52, Crc32(reinterpret_cast<const uint8_t*>(c.data()) + 512, freeSpace - 512), 4);
    uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(c.data()), 120);
    crc = Crc32(reinterpret_cast<const uint8_t*>(c.data()) + 128, 512 - 128, crc);
    put(124, crc, 4);
    return c;
  }
  uint64_t Last() const { return last_; }

 private:
  // The record's fragment ends, its size is written at both ends, and it goes into the chunk
  // when it fits (else the chunk's names and templates are as they were).
  bool Place(const EvtxEvent& ev, Emitter& rec, const std::map<std::u16string, uint32_t>& ASaved,
             uint32_t ADef, uint32_t ADataDef) {
    rec.U8(0x00);  // the record's fragment ends
    rec.U32(0);    // the size again, patched
    const uint32_t size = uint32_t(rec.b.size());
    rec.Put32(rec.base + 4, size);
    rec.Put32(rec.base + size - 4, size);
    if (e_.b.size() + rec.b.size() > 65536) {
      names_ = ASaved;
      templateDef_ = ADef;
      dataDef_ = ADataDef;
      return false;
    }
    if (records_ == 0) first_ = ev.recordId;
    last_ = ev.recordId;
    lastRecordAt_ = uint32_t(e_.b.size());
    e_.b += rec.b;
    ++records_;
    return true;
  }

  Emitter e_;
  std::map<std::u16string, uint32_t> names_;
  uint32_t templateDef_ = 0, dataDef_ = 0;
  size_t records_ = 0;
  uint64_t first_ = 0, last_ = 0;
  uint32_t lastRecordAt_ = 0;
};

std::string EvtRecord(const EvtEvent& ev) {
  std::string names;
  for (const std::u16string* s : {&ev.source, &ev.computer}) {
    for (char16_t c : *s) names += LE(c, 2);
    names += LE(0, 2);
  }
  while ((56 + names.size()) % 4) names.push_back('\0');
  const uint32_t strings = uint32_t(56 + names.size());
  const uint32_t length = strings + 4;
  std::string r = LE(length, 4) + LE(0x654C664C, 4) + LE(ev.number, 4) + LE(ev.generated, 4) +
                  LE(ev.written ? ev.written : ev.generated, 4) + LE(ev.eventId, 4) +
                  LE(ev.type, 2) + LE(0, 2) + LE(ev.category, 2) + LE(0, 2) + LE(0, 4) +
                  LE(strings, 4) + LE(0, 4) + LE(strings, 4) + LE(0, 4) + LE(strings, 4);
  return r + names + LE(length, 4);
}

}  // namespace

std::string EvtxFile(const std::vector<EvtxEvent>& AEvents, size_t APerChunk) {
  std::vector<std::string> chunks;
  auto w = std::make_unique<ChunkWriter>();
  uint64_t next = 1;
  for (const EvtxEvent& ev : AEvents) {
    if (w->Records() >= APerChunk || !w->Add(ev)) {
      chunks.push_back(w->Finish());
      w = std::make_unique<ChunkWriter>();
      w->Add(ev);
    }
    next = ev.recordId + 1;
  }
  if (w->Records()) chunks.push_back(w->Finish());
  std::string head(4096, '\0');
  auto put = [&](size_t at, uint64_t v, int n) { std::memcpy(&head[at], LE(v, n).data(), n); };
  std::memcpy(&head[0], "ElfFile\0", 8);
  put(8, 0, 8);
  put(16, chunks.empty() ? 0 : chunks.size() - 1, 8);
  put(24, next, 8);
  put(32, 128, 4);
  put(36, 1, 2);
  put(38, 3, 2);
  put(40, 4096, 2);
  put(42, chunks.size(), 2);
  put(120, 0, 4);
  put(124, Crc32(reinterpret_cast<const uint8_t*>(head.data()), 120), 4);
  std::string file = head;
  for (const std::string& c : chunks) file += c;
  return file;
}

void EvtxSetHeader(std::string& AFile, uint32_t AFlags, uint16_t AChunkCount) {
  auto put = [&](size_t at, uint64_t v, int n) { std::memcpy(&AFile[at], LE(v, n).data(), n); };
  put(42, AChunkCount, 2);
  put(120, AFlags, 4);
  put(124, AFlags & 4 ? 0 : Crc32(reinterpret_cast<const uint8_t*>(AFile.data()), 120), 4);
}

void EvtxInsertUnusedChunks(std::string& AFile, size_t AAt, size_t ACount) {
  AFile.insert(EvtxChunkOffset(AAt), std::string(ACount * 65536, '\0'));
}

void EvtxMoveFreeSpace(std::string& AFile, size_t AChunk, uint32_t ADelta) {
  const size_t c = EvtxChunkOffset(AChunk);
  auto get = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(AFile[c + at + i])) << (8 * i);
    return v;
  };
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&AFile[c + at], LE(v, 4).data(), 4); };
  const auto* b = reinterpret_cast<const uint8_t*>(AFile.data()) + c;
  const uint32_t free = get(48) + ADelta;
  put(48, free);
  put(52, Crc32(b + 512, free - 512));
  std::string head(AFile, c, 120);
  head.append(AFile, c + 128, 384);
  put(124, Crc32(reinterpret_cast<const uint8_t*>(head.data()), head.size()));
}

std::string EvtFile(const std::vector<EvtEvent>& AEvents, uint32_t AFileSize, uint32_t AStart,
                    bool ADirty) {
  std::string f(AFileSize, '\0');
  const uint32_t ring = AFileSize - 0x30;
  uint64_t pos = AStart;
  bool wrapped = false;
  auto place = [&](const std::string& bytes) {
    for (char ch : bytes) {
      if (pos >= AFileSize) {
        pos = 0x30 + (pos - AFileSize) % ring;
        wrapped = true;
      }
      f[size_t(pos++)] = ch;
    }
  };
  for (const EvtEvent& ev : AEvents) place(EvtRecord(ev));
  if (pos >= AFileSize) pos = 0x30 + (pos - AFileSize) % ring;
  const uint32_t eofAt = uint32_t(pos);
  const uint32_t oldest = AEvents.empty() ? 0 : AEvents.front().number;
  const uint32_t current = AEvents.empty() ? 1 : AEvents.back().number + 1;
  place(LE(0x28, 4) + LE(0x11111111, 4) + LE(0x22222222, 4) + LE(0x33333333, 4) +
        LE(0x44444444, 4) + LE(AStart, 4) + LE(eofAt, 4) + LE(current, 4) + LE(oldest, 4) +
        LE(0x28, 4));
  // A log that was not closed: its header still names an older start and end.
  const std::string head =
      LE(0x30, 4) + LE(0x654C664C, 4) + LE(1, 4) + LE(1, 4) + LE(ADirty ? 0x30 : AStart, 4) +
      LE(ADirty ? 0x30 : eofAt, 4) + LE(ADirty ? 1 : current, 4) + LE(ADirty ? 0 : oldest, 4) +
      LE(AFileSize, 4) + LE((ADirty ? 1 : 0) | (wrapped ? 2 : 0), 4) + LE(0, 4) + LE(0x30, 4);
  std::memcpy(&f[0], head.data(), head.size());
  return f;
}

}  // namespace testsupport
