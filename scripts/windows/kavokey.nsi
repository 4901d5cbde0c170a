; Installer of the kavokey Windows files (32-bit): the library, the soft
; token module, the bridge module, the command-line tools, the token
; manager with its Start menu entry, the header and the import libraries,
; with an uninstaller. makensis -DVERSION=...
; -DSTAGE=<dir of the zip's files> -DOUTFILE=<installer> kavokey.nsi.
; Silent with /S.
Unicode true
!ifndef VERSION
  !error "VERSION is not set"
!endif
!ifndef STAGE
  !error "STAGE is not set"
!endif
!ifndef OUTFILE
  !error "OUTFILE is not set"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kavokey"

Name "kavokey ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\kavokey"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "kavokey"
  SetOutPath "$INSTDIR"
  File "${STAGE}\kavokey_mp.dll"
  File "${STAGE}\kavocsp11_mp.dll"
  File "${STAGE}\kavobridge.dll"
  File "${STAGE}\kavokey.exe"
  File "${STAGE}\kavotoken.exe"
  File "${STAGE}\kavokey-manager.exe"
  File "${STAGE}\README.txt"
  SetOutPath "$INSTDIR\include"
  File "${STAGE}\include\kavokey_mp.h"
  SetOutPath "$INSTDIR\lib"
  File "${STAGE}\lib\kavokey_mp.lib"
  File "${STAGE}\lib\kavokey_mp.def"
  File "${STAGE}\lib\libkavokey_mp.dll.a"
  ; The token manager in the Start menu of every user.
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\kavokey"
  CreateShortCut "$SMPROGRAMS\kavokey\Kavokey Token Manager.lnk" "$INSTDIR\kavokey-manager.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "kavokey ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes exactly the files installed; the users' token stores (in their
; own %LOCALAPPDATA%\kavocsp11) stay.
Section "Uninstall"
  Delete "$INSTDIR\kavokey_mp.dll"
  Delete "$INSTDIR\kavocsp11_mp.dll"
  Delete "$INSTDIR\kavobridge.dll"
  Delete "$INSTDIR\kavokey.exe"
  Delete "$INSTDIR\kavotoken.exe"
  Delete "$INSTDIR\kavokey-manager.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\include\kavokey_mp.h"
  Delete "$INSTDIR\lib\kavokey_mp.lib"
  Delete "$INSTDIR\lib\kavokey_mp.def"
  Delete "$INSTDIR\lib\libkavokey_mp.dll.a"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR\include"
  RMDir "$INSTDIR\lib"
  RMDir "$INSTDIR"
  SetShellVarContext all
  Delete "$SMPROGRAMS\kavokey\Kavokey Token Manager.lnk"
  RMDir "$SMPROGRAMS\kavokey"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
