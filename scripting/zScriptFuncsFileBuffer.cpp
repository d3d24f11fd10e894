#include "scripting/zScriptFuncsFileBuffer.h"

#include <vector>

#include "core/zPathMacros.h"
#include "pascal/PascalScope.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

// Loads Count bytes from offset Start (after the slice rules) into the buffer; the buffer is empty
// after any failure.
bool LoadSlice(TQvtUserScript& h, const String& AFile, int64_t ARel, int64_t ALen, bool ASlice) {
  TBytes& buf = h.Run().ScanBuf;
  buf.clear();
  try {
    TFileStream f(ExpandPathMacros(AFile), fmOpenRead | fmShareDenyNone);
    int64_t size = f.Size();
    int64_t start = 0, count = size;
    if (ASlice) {
      // Offsets and lengths from the script may be anything: compared, never added past the file.
      start = ARel < 0 ? (ARel < -size ? 0 : ARel + size) : ARel;
      count = ALen == 0 ? size : ALen;
      if (count < 0) count = 0;
      if (start >= size)
        count = 0;
      else if (count > size - start)
        count = size - start;
    }
    TBytes data(static_cast<size_t>(count));
    if (count > 0) {
      f.Seek(start, TSeekOrigin::soBeginning);
      if (f.Read(data.data(), count) != count) return false;
    }
    buf = std::move(data);
    return true;
  } catch (const Exception&) {
    buf.clear();
    return false;
  }
}

// The position rule of the reads: an offset from the start, or from Length - 1 when negative.
int64_t Position(const TBytes& buf, int64_t ARel) {
  if (ARel >= 0) return ARel;
  const int64_t last = int64_t(buf.size()) - 1;
  return ARel < -last ? 0 : last + ARel;
}

Value LoadFileToBufferFn(TQvtUserScript& h, Call& c) {
  return Value(LoadSlice(h, c[0].AsString(), 0, 0, false));
}

Value LoadFileToBufferExFn(TQvtUserScript& h, Call& c) {
  return Value(LoadSlice(h, c[0].AsString(), c[1].AsInteger(), c[2].AsInteger(), true));
}

Value FreeBufferFn(TQvtUserScript& h, Call&) {
  TBytes().swap(h.Run().ScanBuf);
  return Value(true);
}

Value GetBufferSizeFn(TQvtUserScript& h, Call&) { return Value(int64_t(h.Run().ScanBuf.size())); }

Value GetBufferByteFn(TQvtUserScript& h, Call& c) {
  const TBytes& b = h.Run().ScanBuf;
  int64_t p = Position(b, c[0].AsInteger());
  return Value(p < int64_t(b.size()) ? int(b[size_t(p)]) : 0);
}

Value GetBufferWordFn(TQvtUserScript& h, Call& c) {
  const TBytes& b = h.Run().ScanBuf;
  int64_t p = Position(b, c[0].AsInteger());
  return Value(p < int64_t(b.size()) - 1 ? int(GetLE16(b.data() + p)) : 0);
}

Value GetBufferDWordFn(TQvtUserScript& h, Call& c) {
  const TBytes& b = h.Run().ScanBuf;
  int64_t p = Position(b, c[0].AsInteger());
  return Value(p < int64_t(b.size()) - 3 ? uint32_t(GetLE32(b.data() + p)) : 0u);
}

// One character per byte, the byte's value as the character code.
Value GetBufferStrFn(TQvtUserScript& h, Call& c) {
  const TBytes& b = h.Run().ScanBuf;
  int64_t len = int64_t(b.size());
  int64_t p = Position(b, c[0].AsInteger());
  int64_t count = c[1].AsInteger();
  if (count < 0 || p >= len) return Value(String());
  if (count == 0 || count > len - p) count = len - p;
  String s(size_t(count), u'\0');
  for (int64_t i = 0; i < count; ++i) s[size_t(i)] = char16_t(b[size_t(p + i)]);
  return Value(s);
}

// ---- SearchSign ----

enum class TSignOp : uint8_t { Skip, ScanTo, NotEqual, Equal, Masked };

struct TSignItem {
  TSignOp Op;
  uint8_t Data;
  uint8_t Mask;
};

// A hexadecimal byte (modulo 256); a text that is no hexadecimal number raises.
uint8_t HexByte(const String& AText) {
  String t = Trim(AText);
  uint64_t v = 0;
  bool any = false;
  for (char16_t ch : t) {
    int d;
    if (ch >= u'0' && ch <= u'9')
      d = ch - u'0';
    else if ((ch | 0x20) >= u'a' && (ch | 0x20) <= u'f')
      d = (ch | 0x20) - u'a' + 10;
    else
      throw EConvertError(u"'$" + t + u"' is not a valid integer value");
    v = ((v << 4) | uint64_t(d)) & 0xFFFFFFFFull;
    any = true;
  }
  if (!any) throw EConvertError(u"'$" + t + u"' is not a valid integer value");
  return uint8_t(v & 0xFF);
}

// False for a "~" token without a comma (the search then answers -1).
bool ParseSign(const String& ASign, std::vector<TSignItem>& AItems) {
  for (const String& raw : SplitString(Trim(ASign), u" ")) {
    String tok = Trim(raw);
    if (tok.empty()) continue;
    switch (tok[0]) {
      case u'?': {
        int n = ((StrToIntDef(Copy(tok, 2, 20), 1) % 256) + 256) % 256;
        if (n == 0) n = 1;
        AItems.push_back({TSignOp::Skip, uint8_t(n), 0});
        break;
      }
      case u'*':
        AItems.push_back({TSignOp::ScanTo, HexByte(Copy(tok, 2, 5)), 0});
        break;
      case u'!':
        AItems.push_back({TSignOp::NotEqual, HexByte(Copy(tok, 2, 5)), 0});
        break;
      case u'~': {
        String part = Copy(tok, 2, 5);
        size_t comma = part.find(u',');
        if (comma == String::npos) return false;
        AItems.push_back(
            {TSignOp::Masked, HexByte(part.substr(0, comma)), HexByte(part.substr(comma + 1))});
        break;
      }
      default:
        AItems.push_back({TSignOp::Equal, HexByte(tok), 0});
    }
  }
  return true;
}

// What a "*" item found last: its byte's first place at or after From was At (-1: none up to the
// end). The places an item starts from only grow from one start of the search to the next, so each
// item scans every byte once over the whole search.
struct TScanMemo {
  int64_t From = -1, At = -1;
};

enum class TMatch { Yes, No, Never };

// Whether the items match from s; every byte tested and every skipped byte lies at or before AEnd.
// Never: a "*" item finds its byte nowhere up to AEnd, so no later start can match either.
TMatch MatchAt(const TBytes& b, int64_t s, int64_t AEnd, const std::vector<TSignItem>& AItems,
               std::vector<TScanMemo>& AMemo) {
  int64_t p = s;
  for (size_t i = 0; i < AItems.size(); ++i) {
    const TSignItem& it = AItems[i];
    switch (it.Op) {
      case TSignOp::Skip:
        p += it.Data;
        if (p > AEnd + 1) return TMatch::No;
        break;
      case TSignOp::ScanTo: {
        TScanMemo& m = AMemo[i];
        if (m.From < 0 || p < m.From || p > m.At) {
          int64_t q = p;
          while (q <= AEnd && b[size_t(q)] != it.Data) ++q;
          m.From = p;
          m.At = q <= AEnd ? q : -1;
        }
        if (m.At < 0) return TMatch::Never;
        p = m.At + 1;
        break;
      }
      case TSignOp::NotEqual:
        if (p > AEnd || b[size_t(p++)] == it.Data) return TMatch::No;
        break;
      case TSignOp::Equal:
        if (p > AEnd || b[size_t(p++)] != it.Data) return TMatch::No;
        break;
      case TSignOp::Masked:
        if (p > AEnd || (b[size_t(p++)] & it.Mask) != it.Data) return TMatch::No;
        break;
    }
  }
  return TMatch::Yes;
}

Value SearchSignFn(TQvtUserScript& h, Call& c) {
  const TBytes& b = h.Run().ScanBuf;
  int64_t len = int64_t(b.size());
  int64_t rel = c[1].AsInteger(), alen = c[2].AsInteger();
  int64_t start = rel > 0 ? rel : rel < 0 ? (rel < -(len - 1) ? 0 : len - 1 + rel) : 0;
  // The region runs from Start to its last byte End, both included: ALen bytes, or to the end.
  int64_t end = alen > 0 && alen <= len - start ? start + alen - 1 : len - 1;
  if (start > len - 1 || end < start) return Value(-1);
  std::vector<TSignItem> items;
  if (!ParseSign(c[0].AsString(), items) || items.empty()) return Value(-1);
  std::vector<TScanMemo> memo(items.size());
  for (int64_t s = start; s <= end; ++s) {
    switch (MatchAt(b, s, end, items, memo)) {
      case TMatch::Yes:
        return Value(s);
      case TMatch::Never:
        return Value(-1);
      case TMatch::No:
        break;
    }
    if ((s & 0xFFF) == 0) h.CheckStop();
  }
  return Value(-1);
}

}  // namespace

void AddFileBufferScriptFunctions(TScriptBranchTable& t) {
  t[u"LOADFILETOBUFFER"] = {LoadFileToBufferFn};
  t[u"LOADFILETOBUFFEREX"] = {LoadFileToBufferExFn};
  t[u"FREEBUFFER"] = {FreeBufferFn};
  t[u"GETBUFFERSIZE"] = {GetBufferSizeFn};
  t[u"GETBUFFERBYTE"] = {GetBufferByteFn};
  t[u"GETBUFFERWORD"] = {GetBufferWordFn};
  t[u"GETBUFFERDWORD"] = {GetBufferDWordFn};
  t[u"GETBUFFERSTR"] = {GetBufferStrFn};
  t[u"SEARCHSIGN"] = {SearchSignFn};
}
