; The Windows installer: for the current user, without administrator rights.
; makensis -DVERSION=x.y.z -DPUBLISHER=<name> -DPROJECT_URL=<address> -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe>
;          -DFILES=<files.nsh> [-DSIGN=<signing command>] qvctrl.nsi
; FILES lists the stage's files (scripts/package-windows writes it): the
; InstallFiles and UninstallFiles macros. SIGN, when given, signs the
; uninstaller and the installer as they are made.
; /S installs (and the uninstaller uninstalls) without a question.
; Exit codes: 0 done, 1 cancelled, 2 stopped (a program of it was running, or
; a file could not be replaced or removed); the uninstaller gives its own
; only when run with _?=<its folder>, as Windows' "Apps" does not.

!include "FileFunc.nsh"
!include "${FILES}"
!ifdef SIGN
!finalize '"${SIGN}" "%1"' = 0
!uninstfinalize '"${SIGN}" "%1"' = 0
!endif

; 64-bit, as the programs it installs (and Wine runs it without its 32-bit half).
Target amd64-unicode
Name "qvctrl"
OutFile "${OUTFILE}"
RequestExecutionLevel user
; The user's own programs folder: writable without administrator rights.
InstallDir "$LOCALAPPDATA\Programs\qvctrl"
; Installed again (the same version or another): into the same folder, listed
; once.
InstallDirRegKey HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall\qvctrl" "InstallLocation"
SetCompressor /SOLID lzma
Icon "${STAGE}\qvctrl.ico"
UninstallIcon "${STAGE}\qvctrl.ico"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\qvctrl"
; The tool reads qvctrl.conf and writes its logs (Rvn.log, the test logs, the
; backup notes) in its working folder: one the user can write and find.
!define WORK_FOLDER "$DOCUMENTS\qvctrl"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "qvctrl"
VIAddVersionKey "FileDescription" "qvctrl setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright 2026 ${PUBLISHER}. Apache License 2.0."

Page directory "" "" StayWhileEitherRuns
Page instfiles
UninstPage uninstConfirm "" "" un.StayWhileEitherRuns
UninstPage instfiles

; Stops with exit code 2 (and, unless /S, a box naming it) when FILE is
; there but cannot be written: a program of ours that is running. Nothing is
; changed by the test.
!macro StopIfRunning FILE NAME WHAT
  IfFileExists "${FILE}" 0 +9
    ClearErrors
    FileOpen $0 "${FILE}" a
    IfErrors +3 0
      FileClose $0
      Goto +4
    MessageBox MB_ICONSTOP "${NAME} is running. Close it, then ${WHAT} again." /SD IDOK
    SetErrorLevel 2
    Abort "${NAME} is running"
!macroend

!macro StopIfEitherRuns WHAT
  !insertmacro StopIfRunning "$INSTDIR\qvctrl.exe" "qvctrl" "${WHAT}"
  !insertmacro StopIfRunning "$INSTDIR\qvctrl-cli.exe" "qvctrl-cli" "${WHAT}"
!macroend

; Asked before anything starts: a running program keeps the user on the
; page where Install (Uninstall) was clicked, to close it and click again.
!macro StayIfRunning FILE NAME WHAT
  IfFileExists "${FILE}" 0 +8
    ClearErrors
    FileOpen $0 "${FILE}" a
    IfErrors +3 0
      FileClose $0
      Goto +3
    MessageBox MB_ICONSTOP "${NAME} is running. Close it, then click ${WHAT} again."
    Abort
!macroend

Function StayWhileEitherRuns
  !insertmacro StayIfRunning "$INSTDIR\qvctrl.exe" "qvctrl" "Install"
  !insertmacro StayIfRunning "$INSTDIR\qvctrl-cli.exe" "qvctrl-cli" "Install"
FunctionEnd

Function un.StayWhileEitherRuns
  !insertmacro StayIfRunning "$INSTDIR\qvctrl.exe" "qvctrl" "Uninstall"
  !insertmacro StayIfRunning "$INSTDIR\qvctrl-cli.exe" "qvctrl-cli" "Uninstall"
FunctionEnd

Section "qvctrl"
  SetShellVarContext current
  ; A running program cannot be replaced: say so and stop before anything
  ; changes, rather than leave old and new programs mixed.
  !insertmacro StopIfEitherRuns "run the setup"
  ; A file that still cannot be written stops the setup (exit code 2).
  ; What the version before put there and this one does not (Qt's licence
  ; was one file then).
  Delete "$INSTDIR\licences\qt.txt"
  SetOverwrite on
  ClearErrors
  !insertmacro InstallFiles
  IfErrors 0 +4
    MessageBox MB_ICONSTOP "A file in $INSTDIR could not be written. Close every program that uses it, then run the setup again." /SD IDOK
    SetErrorLevel 2
    Abort "a file could not be written"

  CreateDirectory "${WORK_FOLDER}"
  ; A shortcut's working folder is the output path when it is made.
  SetOutPath "${WORK_FOLDER}"
  CreateShortcut "$SMPROGRAMS\qvctrl.lnk" "$INSTDIR\qvctrl.exe" "" "$INSTDIR\qvctrl.ico" 0 \
    SW_SHOWNORMAL "" "Service tool for USB touch controllers"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "qvctrl"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${PROJECT_URL}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qvctrl.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; The size "Apps" shows, in KiB.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; The program and its shortcut go; the user's logs and notes in the working
; folder stay. The entry among the installed programs goes only once the
; programs are gone: a leftover stays listed, and can be uninstalled again.
Section "Uninstall"
  SetShellVarContext current
  ; Nothing is taken while a program of it runs: it would stay behind.
  !insertmacro StopIfEitherRuns "uninstall"
  Delete "$SMPROGRAMS\qvctrl.lnk"
  !insertmacro UninstallFiles
  IfFileExists "$INSTDIR\qvctrl.exe" +2 0
  IfFileExists "$INSTDIR\qvctrl-cli.exe" 0 +4
    MessageBox MB_ICONSTOP "qvctrl could not be removed from $INSTDIR. Close every program that uses it, then uninstall again." /SD IDOK
    SetErrorLevel 2
    Abort "a file could not be removed"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
