#pragma once
// Implode decoding (ZIP method 6, the sliding dictionary with Shannon-Fano trees of the early
// ZIP programs). The general-purpose flags of the member choose the form: bit 1 an 8 KiB
// dictionary (else 4 KiB), bit 2 three trees with a literal tree (else two, literals as plain
// bytes). The stream has no end mark: it decodes up to the member's unpacked size. Bounded: it
// never reads more than the packed size, never writes more than the unpacked size, and every
// step consumes input, so damaged data ends with an error, never a hang.

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

class EImplodeError : public Exception {
 public:
  using Exception::Exception;
};

constexpr Word kImplodeLargeWindow = 0x02;  // general-purpose flag: 8 KiB dictionary
constexpr Word kImplodeLiteralTree = 0x04;  // general-purpose flag: three trees

// Decodes one imploded member from AIn's position, reading at most AInSize bytes, into exactly
// AOutSize bytes written to AOut; AFlags are the member's general-purpose flags. Raises
// EImplodeError for damaged trees and input that ends before the output is complete; what AOut
// raises (a budget) passes through.
void Explode(TStream& AIn, Int64 AInSize, TStream& AOut, Int64 AOutSize, Word AFlags);
