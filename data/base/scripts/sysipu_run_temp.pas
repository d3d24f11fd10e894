// A program of the Run key started from a temporary folder.
var
  L : TStringList;
  i : integer;
  S : string;
begin
  L := TStringList.Create;
  try
    if RegKeyEnumVal('HKEY_LOCAL_MACHINE', 'SOFTWARE\Microsoft\Windows\CurrentVersion\Run', L) then
      for i := 0 to L.Count - 1 do begin
        S := RegKeyStrParamRead('HKEY_LOCAL_MACHINE', 'SOFTWARE\Microsoft\Windows\CurrentVersion\Run', L[i]);
        if Pos('\temp\', LowerCase(S)) > 0 then
          AddToLog('$QVT2843 ' + L[i] + ' $QVT2844 ' + S);
      end;
  finally
    L.Free;
  end;
end.
