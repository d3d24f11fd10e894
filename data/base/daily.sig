# Additions to the starter signature database (daily.qvt), dated with the main file.
date 2026-12-01 00:00:00

sample Backdoor.Win32.QvtSample.a qvt_sample_backdoor.dll script=2
sample Rootkit.Win64.QvtSample.a qvt_sample_rootkit64.sys

script 2 cure_backdoor_qvtsample.pas
