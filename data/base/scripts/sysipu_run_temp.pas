// A program of the machine's Run key started from a temporary folder (both registry views on
// 64-bit Windows).
procedure Walk(AView : string);
var
  L : TStringList;
  i : integer;
  S : string;
begin
  L := TStringList.Create;
  try
    if RegKeyEnumVal('HKEY_LOCAL_MACHINE', 'SOFTWARE\Microsoft\Windows\CurrentVersion\Run', L, AView) then
      for i := 0 to L.Count - 1 do begin
        S := RegKeyStrParamRead('HKEY_LOCAL_MACHINE', 'SOFTWARE\Microsoft\Windows\CurrentVersion\Run', L[i], AView);
        if Pos('\temp\', LowerCase(S)) > 0 then
          AddToLog('$QVT2843 ' + L[i] + ' $QVT2844 ' + S);
      end;
  finally
    L.Free;
  end;
end;

begin
  Walk('');
  if IsWow64 then Walk('64');
end.
