// Writes the system-check report beside the program (the file name of the report is fixed there).
begin
  ExecuteSysCheck(GetQVTDirectory + 'qvt_sysinfo.htm');
end.
