// A HOSTS file that sends well-known update and security sites elsewhere.
var
  L : TStringList;
  i, k : integer;
  S : string;
  Sites : array[0..5] of string = ('windowsupdate', 'update.microsoft.com', 'download.microsoft.com',
    'virustotal.com', 'kaspersky', 'symantec');
begin
  L := TStringList.Create;
  try
    if FileExists(GetHostsFileName) then begin
      L.LoadFromFile(GetHostsFileName);
      for i := 0 to L.Count - 1 do begin
        S := LowerCase(Trim(L[i]));
        if (S <> '') and (S[1] <> '#') then
          for k := 0 to 5 do
            if Pos(Sites[k], S) > 0 then
              AddToLog('$QVT2845 ' + Sites[k] + ': ' + Trim(L[i]));
      end;
    end;
  finally
    L.Free;
  end;
end.
