# The starter signature database (main.qvt). Format: data/base/README.md.
date 2026-12-01 00:00:00

sample Virus.DOS.EICAR-Test-File.a eicar.com
sample Trojan.Win32.QvtSample.a qvt_sample_trojan.exe script=1
sample Worm.VBS.QvtSample.a qvt_sample_worm.vbs nopartial
sample Trojan-Dropper.DOS.QvtSample.a qvt_sample_dropper.com

script 1 cure_trojan_qvtsample.pas
