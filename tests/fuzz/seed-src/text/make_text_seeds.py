#!/usr/bin/env python3
"""Writes the seeds of the fuzz targets over text files of an examined machine and of the program:
machinefiles (HOSTS, win.ini, system.ini, wininit.ini, a task file), filebuffer, cookies and
profile.
Run from the repository's root:  python3 tests/fuzz/seed-src/text/make_text_seeds.py tests/fuzz/corpus
"""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else "tests/fuzz/corpus"


def put(target, name, data):
    os.makedirs(os.path.join(out, target), exist_ok=True)
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(data)


# machinefiles: byte 0 picks the file.
put("machinefiles", "hosts.bin", b"\x00# hosts\r\n127.0.0.1 localhost\r\n10.0.0.1 update.example\r\n"
    b"  \r\n#10.0.0.2 off.example\r\n")
put("machinefiles", "win.ini.bin", b"\x01[windows]\r\nload=C:\\Tools\\loader.exe /q\r\n"
    b"run=\"C:\\Program Files\\App\\run.exe\"\r\n[Mail]\r\nMAPI=1\r\n")
put("machinefiles", "system.ini.bin", b"\x02[boot]\r\nshell=Explorer.exe C:\\x\\extra.exe\r\n"
    b"SCRNSAVE.EXE=C:\\Windows\\ss.scr\r\n[boot-]\r\nshell=explorer.exe\r\n")
put("machinefiles", "wininit.bin", b"\x04[boot]\r\nx=1\r\n[Rename]\r\nNUL=C:\\old.exe\r\n")
task = ("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
        "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
        "  <RegistrationInfo><Description>Updater &amp; &#x41;gent</Description></RegistrationInfo>\r\n"
        "  <Settings><Enabled>true</Enabled></Settings>\r\n"
        "  <Actions Context=\"Author\">\r\n"
        "    <Exec><Command>C:\\Tools\\upd.exe</Command><Arguments>/silent &quot;x&quot;</Arguments>"
        "<WorkingDirectory>C:\\Tools</WorkingDirectory></Exec>\r\n"
        "    <Exec><Command>run.exe</Command></Exec>\r\n"
        "  </Actions>\r\n</Task>\r\n")
put("machinefiles", "task.bin", b"\x03" + task.encode("utf-16-le"))

# filebuffer: seven 64-bit numbers, the signature's length and characters (indexes into
# "0123456789ABCDEFaf?*!~, "), then the file.
alphabet = "0123456789ABCDEFaf?*!~, "
sig = "4D 5A ?2 *50 ~45,FF !00"
numbers = struct.pack("<7q", 0, 0, 0, -1, 2, 60, 4)
put("filebuffer", "pe.bin", numbers + bytes([len(sig)]) + bytes(alphabet.index(c) for c in sig) +
    b"MZ\x90\x00" + b"\x00" * 56 + b"PE\x00\x00" + bytes(range(64)))

# cookies: byte 0 even an Internet Explorer cookie file, odd a Firefox cookies.txt; byte 1 the
# length of the search text that follows.
text = b"tracker,c2.example"
put("cookies", "ie.bin", b"\x00" + bytes([len(text)]) + text +
    b"id\ndGhlIHRyYWNrZXIgaWQ=\nexample.com/\n1024\n3567587328\n30000000\n*\n")
put("cookies", "firefox.bin", b"\x01" + bytes([len(text)]) + text +
    b"# Netscape HTTP Cookie File\n.example.com\tTRUE\t/\tFALSE\t2000000000\tsid\tc2%2Eexample\n"
    b"host\tFALSE\t/\tTRUE\t0\tqp\tc2=2Eexample\n")

# profile: option lines, plain names, scan lines, a nested name that is no file.
put("profile", "options.bin", b"\xef\xbb\xbfScan=C:\\Users\r\nScan=C:\\Users\r\nNOSCAN=C:\\Windows\r\n"
    b"ScanAllFiles=Y\r\nMaxArcSize=50\r\n/home/user/Downloads\r\nLANG=EN\r\nDelVir=\r\n")
