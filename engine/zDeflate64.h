#pragma once
// Deflate64 decoding (ZIP method 9): deflate with a 64 KiB window, length code 285 carrying 16
// extra bits on a base of 3 (lengths up to 65538) and distance codes 30 and 31 (from 32769 and
// 49153, 14 extra bits each). The same decoder reads plain raw deflate when asked. Bounded: it
// never reads more than the packed size it is given, never writes more than the caller allows,
// and every symbol consumes input, so damaged data ends with an error, never a hang.

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

class EDeflate64Error : public Exception {
 public:
  using Exception::Exception;
};

// Decodes one raw stream from AIn's position, reading at most AInSize bytes, and writes the
// decoded bytes to AOut. With ADeflate64 false the stream is plain deflate (32 KiB window, code
// 285 = 258, distance codes 30 and 31 invalid). Returns the number of bytes written. Raises
// EDeflate64Error for damaged data, input that ends before the final block, and output beyond
// AMaxOut; what AOut raises (a budget) passes through.
Int64 Inflate64(TStream& AIn, Int64 AInSize, TStream& AOut, Int64 AMaxOut, bool ADeflate64 = true);
