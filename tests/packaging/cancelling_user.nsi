; A user who cancels the Ferrow setup: on the setup's first page presses Cancel, then
; answers Yes when asked whether to quit. installer_wine_test.sh makes it with
;   makensis -DOUTFILE=<user.exe> cancelling_user.nsi
; and runs it beside the setup. Exit code 0 once both answers were given; 1 when the setup's
; window or its question did not appear within a minute.
Unicode true
Target amd64-unicode
Name "cancelling user"
OutFile "${OUTFILE}"
SilentInstall silent
RequestExecutionLevel user

!include LogicLib.nsh

!define CAPTION "Ferrow Setup"
!define WM_COMMAND 0x0111
!define IDCANCEL 2
!define IDYES 6

; Pushes the first top-level window captioned "Ferrow Setup" that has a control with the
; given id (0 when none has): the setup's window has Cancel, its question Yes.
Function FindSetupWindow
  Exch $0  ; the control's id
  Push $1
  Push $2
  StrCpy $1 0
  ${Do}
    FindWindow $1 "#32770" "${CAPTION}" "" $1
    ${IfThen} $1 = 0 ${|} ${ExitDo} ${|}
    GetDlgItem $2 $1 $0
    ${IfThen} $2 <> 0 ${|} ${ExitDo} ${|}
  ${Loop}
  StrCpy $0 $1
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Posts a button press (WM_COMMAND with the button's id) to the first window that has the
; button, once there is one; sets the error flag when none appears within a minute. Posted,
; not sent: the setup answers Cancel with a modal question, which would block a sender.
!macro Press id
  ClearErrors
  ${For} $R0 1 600
    Push ${id}
    Call FindSetupWindow
    Pop $R1
    ${IfThen} $R1 <> 0 ${|} ${Break} ${|}
    Sleep 100
  ${Next}
  ${If} $R1 = 0
    SetErrors
  ${Else}
    System::Call 'user32::PostMessageW(p R1, i ${WM_COMMAND}, p ${id}, p 0)'
  ${EndIf}
!macroend

Section
  !insertmacro Press ${IDCANCEL}
  ${IfNot} ${Errors}
    !insertmacro Press ${IDYES}
  ${EndIf}
  ${If} ${Errors}
    SetErrorLevel 1
  ${Else}
    SetErrorLevel 0
  ${EndIf}
SectionEnd
