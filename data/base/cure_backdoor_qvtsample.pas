begin
 StopService('QvtSampleBackdoor');
 DeleteService('QvtSampleBackdoor');
 RegKeyDel('HKEY_LOCAL_MACHINE', 'SYSTEM\CurrentControlSet\Services\QvtSampleBackdoor');
end.
