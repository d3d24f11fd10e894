#pragma once
// File and text digests (MD5, SHA-1, SHA-256) as upper-case hexadecimal, and base64 on byte
// strings. A file or stream that cannot be opened or read gives the failure marker "X".

#include "rtl/RtlTypes.h"

class TStream;

String CalkFileMD5(const String& FileName);
String CalkStreamMD5(TStream& Stream);
String CalkFileSHA1(const String& FileName);
String CalkFileSHA256(const String& FileName);
String CalkStrMD5(const AnsiString& S);
// MD5 of a byte buffer, as digest text (used by callers that already hold the bytes).
String CalkBufMD5(const void* data, size_t size);

AnsiString EncodeBase64(const AnsiString& S);
AnsiString DecodeBase64(const AnsiString& S);
