; The Windows installer of Ferrow, made by scripts/package.sh with makensis:
;   makensis -DSTAGE=<folder with the release files> -DVERSION=<x.y.z> -DOUTFILE=<setup.exe> ferrow.nsi
;
; Installs into Program Files\Ferrow, writes the server's address and the P2P port into
; CONFIG.INI, registers the service through "Tolvane.exe -install" and starts it. Over an
; earlier installation it stops the service, replaces the programs and keeps CONFIG.INI
; (apart from the values given), LMMService.ini, the keep lists and the logs.
;
; Silent, for deployment scripts:
;   ferrow-setup-x64.exe /S /SERVERIP=192.168.1.10 [/P2PPort=6881] [/GAMEROOTS="D:\;E:\Games"]
;                        [/CHANNELKEY=<key>] [/D=C:\Other\Folder]
; /GAMEROOTS= writes GAMEROOTS into CONFIG.INI: the folders (";" between them) that every
; game folder must lie below; given empty, it removes GAMEROOTS; not given, it stays as it is.
; A channel key is written into CONFIG.INI after the file has been made readable by SYSTEM
; and Administrators alone, as the client keeps it once it holds a key.
; Exit codes: 0 done; 1 cancelled by the user; 2 a missing or invalid option, or not run as
; administrator; 3 the service did not stop or a file could not be written; 4 the service
; could not be registered or started.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh
!include nsDialogs.nsh

!define SERVICE "Lumora Ferrow Service"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ferrow"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\${SERVICE}"
!define DEFAULT_P2PPORT 6881

Name "Ferrow"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Ferrow"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Ferrow ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Ferrow"
VIAddVersionKey "FileDescription" "Ferrow setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Ferrow"

Var ServerIp
Var P2PPort
Var ChannelKey
Var ServerField
Var PortField
Var GameRoots
Var GameRootsGiven
Var KeyField

!define MUI_ABORTWARNING
Page custom ServerPage ServerPageLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; ---- The service, through the service control manager --------------------------------

; Pushes the service's state: 0 not installed, 1 stopped, 2 starting, 3 stopping, 4 running.
!macro ServiceStateFunction un
Function ${un}ServiceState
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $3 0
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p.r0'  ; SC_MANAGER_CONNECT
  ${If} $0 P<> 0
    System::Call 'advapi32::OpenServiceW(p r0, w "${SERVICE}", i 4) p.r1'  ; QUERY_STATUS
    ${If} $1 P<> 0
      System::Call '*(i, i, i, i, i, i, i) p.r2'
      System::Call 'advapi32::QueryServiceStatus(p r1, p r2) i.s'
      Pop $3
      ${If} $3 <> 0
        System::Call '*$2(i, i .r3)'
      ${Else}
        StrCpy $3 1
      ${EndIf}
      System::Free $2
      System::Call 'advapi32::CloseServiceHandle(p r1)'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r0)'
  ${EndIf}
  Exch 3
  Pop $0
  Pop $2
  Pop $1
  Exch $3
FunctionEnd
!macroend
!insertmacro ServiceStateFunction ""
!insertmacro ServiceStateFunction "un."

; Sends the service a control (1 stop) or the start request (0); the result is not checked
; here: the caller waits for the state it wants.
!macro ServiceRequestFunction un
Function ${un}ServiceRequest
  Exch $0  ; 0 start, 1 stop
  Push $1
  Push $2
  Push $3
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p.r1'
  ${If} $1 P<> 0
    System::Call 'advapi32::OpenServiceW(p r1, w "${SERVICE}", i 0x34) p.r2'  ; QUERY|START|STOP
    ${If} $2 P<> 0
      ${If} $0 = 0
        System::Call 'advapi32::StartServiceW(p r2, i 0, p 0)'
      ${Else}
        System::Call '*(i, i, i, i, i, i, i) p.r3'
        System::Call 'advapi32::ControlService(p r2, i r0, p r3)'
        System::Free $3
      ${EndIf}
      System::Call 'advapi32::CloseServiceHandle(p r2)'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r1)'
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro ServiceRequestFunction ""
!insertmacro ServiceRequestFunction "un."

; Pushes the process id of the running service (0 when it does not run).
!macro ServiceProcessFunction un
Function ${un}ServiceProcess
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $3 0
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p.r0'
  ${If} $0 P<> 0
    System::Call 'advapi32::OpenServiceW(p r0, w "${SERVICE}", i 4) p.r1'
    ${If} $1 P<> 0
      ; SERVICE_STATUS_PROCESS: nine 32-bit fields, the process id the eighth.
      System::Call '*(i, i, i, i, i, i, i, i, i) p.r2'
      System::Call 'advapi32::QueryServiceStatusEx(p r1, i 0, p r2, i 36, *i 0) i.s'
      Pop $3
      ${If} $3 <> 0
        System::Call '*$2(i, i, i, i, i, i, i, i .r3)'
      ${EndIf}
      System::Free $2
      System::Call 'advapi32::CloseServiceHandle(p r1)'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r0)'
  ${EndIf}
  Exch 3
  Pop $0
  Pop $2
  Pop $1
  Exch $3
FunctionEnd
!macroend
!insertmacro ServiceProcessFunction ""
!insertmacro ServiceProcessFunction "un."

; Stops the service when it runs and waits until it has stopped and its process has ended
; (the service host reports the stop before it ends, and a host started while the old one
; lives ends itself): the service host gives the client up to 10 s to close. Pushes 1 when
; the service is stopped or not installed.
!macro StopServiceFunction un
Function ${un}StopService
  Push $0
  Push $1
  Push $2
  Call ${un}ServiceState
  Pop $0
  ${If} $0 > 1
    DetailPrint "Stopping the service ${SERVICE}"
    Call ${un}ServiceProcess
    Pop $2
    Push 1
    Call ${un}ServiceRequest
    ${For} $1 1 120
      Call ${un}ServiceState
      Pop $0
      ${IfThen} $0 <= 1 ${|} ${Break} ${|}
      ${If} $0 = 4  ; a stop request that came too early (still starting): again
        Push 1
        Call ${un}ServiceRequest
      ${EndIf}
      Sleep 500
    ${Next}
    ${If} $0 <= 1
    ${AndIf} $2 <> 0
      System::Call 'kernel32::OpenProcess(i 0x100000, i 0, i r2) p.r2'  ; SYNCHRONIZE
      ${If} $2 P<> 0
        System::Call 'kernel32::WaitForSingleObject(p r2, i 30000)'
        System::Call 'kernel32::CloseHandle(p r2)'
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $0 <= 1
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro StopServiceFunction ""
!insertmacro StopServiceFunction "un."

; Pushes the program the service runs, as the service control manager holds it.
!macro ServiceProgramFunction un
Function ${un}ServiceProgram
  Push $0
  SetRegView 64
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  Exch $0
FunctionEnd
!macroend
!insertmacro ServiceProgramFunction ""
!insertmacro ServiceProgramFunction "un."

; ---- Options and the settings page -------------------------------------------------

; Pushes 1 when the text has 1 to the given number of characters, all from the given set.
Function IsMadeOf
  Exch $0  ; the characters allowed
  Exch
  Exch $1  ; the longest length
  Exch 2
  Exch $2  ; the text
  Push $3
  Push $4
  StrLen $3 $2
  System::Call 'msvcrt::wcsspn(w r2, w r0) i.r4'
  ${If} $3 < 1
  ${OrIf} $3 > $1
  ${OrIf} $4 <> $3
    StrCpy $0 0
  ${Else}
    StrCpy $0 1
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Exch
  Pop $1
  Exch $0
FunctionEnd

; Pushes 1 when the text is a host name or dotted address.
Function IsServerAddress
  Push 253
  Push "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-"
  Call IsMadeOf
FunctionEnd

; Pushes 1 when the text is a port the client accepts: 0 to 32767.
Function IsP2PPort
  Exch $0
  Push $1
  Push $0
  Push 5
  Push "0123456789"
  Call IsMadeOf
  Pop $1
  ${If} $1 = 1
  ${AndIf} $0 > 32767
    StrCpy $1 0
  ${EndIf}
  StrCpy $0 $1
  Pop $1
  Exch $0
FunctionEnd

; Pushes 1 when the text is a channel key the installer writes: 1 to 256 printable ASCII
; characters, no space and no double quote (it reads the same in every code page and on a
; command line).
Function IsChannelKey
  Push 256
  Push "!#$$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\]^_`abcdefghijklmnopqrstuvwxyz{|}~"
  Call IsMadeOf
FunctionEnd

; Makes a file readable and writable by SYSTEM and Administrators alone, nothing inherited
; (the access list the client gives CONFIG.INI once it holds the channel key). Pushes 1 on
; success.
Function RestrictToAdministrators
  Exch $0  ; the file
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $4 0
  StrCpy $5 "D:P(A;;FA;;;SY)(A;;FA;;;BA)"
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w r5, i 1, *p .r1, p 0) i .r2'
  ${If} $2 <> 0
    System::Call 'advapi32::GetSecurityDescriptorDacl(p r1, *i .r5, *p .r3, *i .r2) i .r2'
    ${If} $2 <> 0
      ; SE_FILE_OBJECT; DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION
      System::Call 'advapi32::SetNamedSecurityInfoW(w r0, i 1, i 0x80000004, p 0, p 0, p r3, p 0) i .r2'
      ${IfThen} $2 = 0 ${|} StrCpy $4 1 ${|}
    ${EndIf}
    System::Call 'kernel32::LocalFree(p r1)'
  ${EndIf}
  StrCpy $0 $4
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Ends the installer with an exit code and a message (a message box unless silent).
!macro Fail code text
  DetailPrint "${text}"
  MessageBox MB_OK|MB_ICONSTOP "${text}" /SD IDOK
  SetErrorLevel ${code}
  Abort
!macroend

Function .onInit
  SetRegView 64
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_OK|MB_ICONSTOP "Ferrow is installed by an administrator." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ; The values of an earlier installation, then those of the command line.
  ReadINIStr $ServerIp "$INSTDIR\CONFIG.INI" "SYSTEM" "SERVERIP"
  ReadINIStr $P2PPort "$INSTDIR\CONFIG.INI" "SYSTEM" "P2PPort"
  ${IfThen} $P2PPort == "" ${|} StrCpy $P2PPort ${DEFAULT_P2PPORT} ${|}
  ReadINIStr $ChannelKey "$INSTDIR\CONFIG.INI" "SYSTEM" "CHANNELKEY"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/SERVERIP=" $1
  ${IfNot} ${Errors}
    StrCpy $ServerIp $1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/P2PPort=" $1
  ${IfNot} ${Errors}
    StrCpy $P2PPort $1
  ${EndIf}
  StrCpy $GameRootsGiven 0
  ClearErrors
  ${GetOptions} $0 "/GAMEROOTS=" $1
  ${IfNot} ${Errors}
    StrCpy $GameRoots $1
    StrCpy $GameRootsGiven 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/CHANNELKEY=" $1
  ${IfNot} ${Errors}
    StrCpy $ChannelKey $1
    Push $ChannelKey
    Call IsChannelKey
    Pop $1
    ${If} $1 <> 1
      MessageBox MB_OK|MB_ICONSTOP "/CHANNELKEY takes 1 to 256 printable ASCII characters, without spaces or quotes." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
  ${If} ${Silent}
    Push $ServerIp
    Call IsServerAddress
    Pop $1
    ${If} $1 <> 1
      SetErrorLevel 2
      Quit
    ${EndIf}
    Push $P2PPort
    Call IsP2PPort
    Pop $1
    ${If} $1 <> 1
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Function ServerPage
  !insertmacro MUI_HEADER_TEXT "Cafe server" "The server this PC takes its games from."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 24u "Address of the cafe server (host name or IPv4 address):"
  Pop $0
  ${NSD_CreateText} 0 26u 60% 12u "$ServerIp"
  Pop $ServerField
  ${NSD_CreateLabel} 0 50u 100% 24u "Port of the P2P engine on this PC (0 to 32767):"
  Pop $0
  ${NSD_CreateNumber} 0 76u 25% 12u "$P2PPort"
  Pop $PortField
  ${NSD_CreateLabel} 0 100u 100% 12u "Channel key, the same as the server's (optional):"
  Pop $0
  ${NSD_CreatePassword} 0 114u 60% 12u "$ChannelKey"
  Pop $KeyField
  nsDialogs::Show
FunctionEnd

Function ServerPageLeave
  ${NSD_GetText} $ServerField $ServerIp
  ${NSD_GetText} $PortField $P2PPort
  ${NSD_GetText} $KeyField $ChannelKey
  Push $ServerIp
  Call IsServerAddress
  Pop $0
  ${If} $0 <> 1
    MessageBox MB_OK|MB_ICONEXCLAMATION "Enter the cafe server as a host name or an IPv4 address."
    Abort
  ${EndIf}
  Push $P2PPort
  Call IsP2PPort
  Pop $0
  ${If} $0 <> 1
    MessageBox MB_OK|MB_ICONEXCLAMATION "Enter a P2P port from 0 to 32767."
    Abort
  ${EndIf}
  ${If} $ChannelKey != ""
    Push $ChannelKey
    Call IsChannelKey
    Pop $0
    ${If} $0 <> 1
      MessageBox MB_OK|MB_ICONEXCLAMATION "Enter a channel key of printable ASCII characters, without spaces or quotes, or none."
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd

; ---- Install -----------------------------------------------------------------------

Section "Ferrow"
  SetRegView 64
  SetShellVarContext all
  Call StopService
  Pop $0
  ${If} $0 <> 1
    !insertmacro Fail 3 "The service ${SERVICE} did not stop."
  ${EndIf}

  SetOutPath "$INSTDIR"
  ClearErrors
  SetOverwrite on
  File "${STAGE}\FerrowService.exe"
  File "${STAGE}\Tolvane.exe"
  File "${STAGE}\LumoraP2P.dll"
  File "${STAGE}\Dravik.dll"
  File "${STAGE}\INSTALL.txt"
  SetOutPath "$INSTDIR\licenses"
  File "${STAGE}\licenses\*.txt"
  ; A program still running outside the service (started by hand, say) cannot be replaced:
  ; stop before the settings are touched, so that they stay as the cafe left them.
  ${If} ${Errors}
    !insertmacro Fail 3 "Files could not be written to $INSTDIR."
  ${EndIf}
  SetOutPath "$INSTDIR"
  ; The settings of an earlier installation stay; the samples only fill a new one.
  SetOverwrite off
  File "${STAGE}\CONFIG.INI"
  File "${STAGE}\LMMService.ini"
  SetOverwrite on
  WriteINIStr "$INSTDIR\CONFIG.INI" "SYSTEM" "SERVERIP" "$ServerIp"
  WriteINIStr "$INSTDIR\CONFIG.INI" "SYSTEM" "P2PPort" "$P2PPort"
  ${If} $GameRootsGiven = 1
    ${If} $GameRoots == ""
      DeleteINIStr "$INSTDIR\CONFIG.INI" "SYSTEM" "GAMEROOTS"
    ${Else}
      WriteINIStr "$INSTDIR\CONFIG.INI" "SYSTEM" "GAMEROOTS" "$GameRoots"
    ${EndIf}
  ${EndIf}
  ; The key is a secret: the file is closed to everyone but SYSTEM and Administrators before
  ; the key goes in (Users may read the programs' folder).
  ${If} $ChannelKey != ""
    Push "$INSTDIR\CONFIG.INI"
    Call RestrictToAdministrators
    Pop $0
    ${If} $0 <> 1
      !insertmacro Fail 3 "CONFIG.INI could not be made readable by administrators alone: the channel key was not written."
    ${EndIf}
    WriteINIStr "$INSTDIR\CONFIG.INI" "SYSTEM" "CHANNELKEY" "$ChannelKey"
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    !insertmacro Fail 3 "Files could not be written to $INSTDIR."
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Ferrow"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Ferrow"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tolvane.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The service: registered once for this folder; a registration for another folder
  ; (an earlier copy installed by hand) is replaced.
  Call ServiceState
  Pop $0
  Call ServiceProgram
  Pop $1
  ${If} $0 <> 0
  ${AndIf} $1 != '"$INSTDIR\Tolvane.exe"'
    DetailPrint "Removing the service of $1"
    ExecWait '"$INSTDIR\Tolvane.exe" -uninstall' $2
    ${For} $2 1 20
      Call ServiceState
      Pop $0
      ${IfThen} $0 = 0 ${|} ${Break} ${|}
      Sleep 500
    ${Next}
  ${EndIf}
  ; Registered anew, or brought up to date when this folder's service is there already (its
  ; recovery after failures, the folder's owner and access list).
  DetailPrint "Registering the service ${SERVICE}"
  ExecWait '"$INSTDIR\Tolvane.exe" -install' $2
  Call ServiceState
  Pop $0
  ${If} $2 <> 0
  ${OrIf} $0 = 0
    !insertmacro Fail 4 "The service ${SERVICE} could not be registered."
  ${EndIf}

  DetailPrint "Starting the service ${SERVICE}"
  Push 0
  Call ServiceRequest
  ${For} $1 1 60
    Call ServiceState
    Pop $0
    ${IfThen} $0 = 4 ${|} ${Break} ${|}
    Sleep 500
  ${Next}
  ${If} $0 <> 4
    !insertmacro Fail 4 "The service ${SERVICE} did not start."
  ${EndIf}
SectionEnd

; ---- Uninstall ---------------------------------------------------------------------
; Removes the service and what the installer put in the folder; the cafe's settings, keep
; lists and logs stay (the folder goes only when nothing else is in it). Game folders lie
; elsewhere and are never looked at.

Function un.onInit
  SetRegView 64
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_OK|MB_ICONSTOP "Ferrow is removed by an administrator." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetRegView 64
  Call un.StopService
  Pop $0
  ${If} $0 <> 1
    DetailPrint "The service ${SERVICE} did not stop."
    MessageBox MB_OK|MB_ICONSTOP "The service ${SERVICE} did not stop." /SD IDOK
    SetErrorLevel 3
    Abort
  ${EndIf}
  Call un.ServiceProgram
  Pop $1
  ${If} $1 == '"$INSTDIR\Tolvane.exe"'
    DetailPrint "Removing the service ${SERVICE}"
    ExecWait '"$INSTDIR\Tolvane.exe" -uninstall' $2
  ${EndIf}
  ; The firewall rules the client added for itself, whatever their names.
  DetailPrint "Removing the firewall rules of $INSTDIR\FerrowService.exe"
  nsExec::Exec '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name=all program="$INSTDIR\FerrowService.exe"'
  Pop $2

  Delete "$INSTDIR\FerrowService.exe"
  Delete "$INSTDIR\Tolvane.exe"
  Delete "$INSTDIR\LumoraP2P.dll"
  Delete "$INSTDIR\Dravik.dll"
  Delete "$INSTDIR\INSTALL.txt"
  Delete "$INSTDIR\licenses\*.txt"
  RMDir "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR\SyncTemp"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
