; The Windows installer: for the current user, without administrator rights.
; makensis -DVERSION=x.y.z -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe> qvctrl.nsi
; /S installs (and the uninstaller uninstalls) without a question.

; 64-bit, as the programs it installs (and Wine runs it without its 32-bit half).
Target amd64-unicode
Name "qvctrl"
OutFile "${OUTFILE}"
RequestExecutionLevel user
; The user's own programs folder: writable without administrator rights.
InstallDir "$LOCALAPPDATA\Programs\qvctrl"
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
VIAddVersionKey "CompanyName" "The qvctrl Project"
VIAddVersionKey "LegalCopyright" "Copyright 2026 The qvctrl Project. Apache License 2.0."

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "qvctrl"
  SetShellVarContext current
  ; A running window cannot be replaced: say so and stop (exit code 2 with
  ; /S) rather than leave old and new programs mixed.
  ClearErrors
  Delete "$INSTDIR\qvctrl.exe"
  IfErrors 0 +3
    MessageBox MB_ICONSTOP "qvctrl is running. Close it, then run the setup again." /SD IDOK
    Abort "qvctrl is running"
  SetOutPath "$INSTDIR"
  File "${STAGE}\qvctrl.exe"
  File "${STAGE}\qvctrl-cli.exe"
  File "${STAGE}\qvctrl.ico"
  File "${STAGE}\README.txt"
  SetOutPath "$INSTDIR\licences"
  File "${STAGE}\licences\*.txt"

  CreateDirectory "${WORK_FOLDER}"
  ; A shortcut's working folder is the output path when it is made.
  SetOutPath "${WORK_FOLDER}"
  CreateShortcut "$SMPROGRAMS\qvctrl.lnk" "$INSTDIR\qvctrl.exe" "" "$INSTDIR\qvctrl.ico" 0 \
    SW_SHOWNORMAL "" "Service tool for USB touch controllers"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "qvctrl"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The qvctrl Project"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qvctrl.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The program and its shortcut go; the user's logs and notes in the working
; folder stay.
Section "Uninstall"
  SetShellVarContext current
  ; Nothing is taken while the window runs: it would stay behind unlisted.
  ClearErrors
  Delete "$INSTDIR\qvctrl.exe"
  IfErrors 0 +3
    MessageBox MB_ICONSTOP "qvctrl is running. Close it, then uninstall again." /SD IDOK
    Abort "qvctrl is running"
  Delete "$SMPROGRAMS\qvctrl.lnk"
  Delete "$INSTDIR\qvctrl-cli.exe"
  Delete "$INSTDIR\qvctrl.ico"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\licences\*.txt"
  RMDir "$INSTDIR\licences"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
