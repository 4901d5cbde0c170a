; Installer of the kavokey Windows files, both architectures: the library,
; the soft token module, the bridge module, the command-line tools, the
; header and the import libraries of each, with an uninstaller.
;   makensis -DVERSION=... -DSTAGE32=<the win32 zip's files>
;     -DSTAGE64=<the win64 zip's files> -DOUTFILE=<installer> kavokey.nsi
;
; One directory per architecture below one installation directory:
; <dir>\win32 (always) and <dir>\win64 (on 64-bit Windows), each the tree
; of its zip. Both builds' files carry the same names (an application
; loads kavokey_mp.dll and the library loads kavocsp11_mp.dll by bare
; name), so they cannot share a directory; one root keeps /D meaningful
; (it chooses that root), one uninstaller and one uninstall entry. The
; root is in the 64-bit Program Files on 64-bit Windows, in Program Files
; on 32-bit Windows.
;
; Silent with /S; /D=<dir> (last) chooses the root; /PATH=1 puts the tools
; of the system's own architecture on the system PATH in a silent install
; (the interactive install offers it, chosen by default).
Unicode true
!ifndef VERSION
  !error "VERSION is not set"
!endif
!ifndef STAGE32
  !error "STAGE32 is not set"
!endif
!ifndef STAGE64
  !error "STAGE64 is not set"
!endif
!ifndef OUTFILE
  !error "OUTFILE is not set"
!endif
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "Sections.nsh"
!include "WinMessages.nsh"
!include "x64.nsh"

!define PRODUCT "kavokey"
!define PUBLISHER "kavokey maintainers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kavokey"
!define ENV_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

; A signed uninstaller takes two runs of makensis: -DEXPORT_UNINST=<file>
; writes the uninstaller it makes to <file> as well, which is then signed;
; -DIMPORT_UNINST=<file> installs that file instead of writing one. The
; installer itself is signed afterwards, as a whole.
!ifdef EXPORT_UNINST
  !uninstfinalize 'cp "%1" "${EXPORT_UNINST}"'
!endif

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\kavokey"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) ${PUBLISHER}"

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var ToolsDir  ; the directory of the tools of the system's architecture

; One architecture's files: the tree of its zip.
!macro InstallTree STAGE SUB
  SetOutPath "$INSTDIR\${SUB}"
  File "${STAGE}\kavokey_mp.dll"
  File "${STAGE}\kavocsp11_mp.dll"
  File "${STAGE}\kavobridge.dll"
  File "${STAGE}\kavokey.exe"
  File "${STAGE}\kavotoken.exe"
  File "${STAGE}\kavokey-manager.exe"
  File "${STAGE}\README.txt"
  File "${STAGE}\INTEGRATORS.txt"
  SetOutPath "$INSTDIR\${SUB}\include"
  File "${STAGE}\include\kavokey_mp.h"
  SetOutPath "$INSTDIR\${SUB}\lib"
  File "${STAGE}\lib\kavokey_mp.lib"
  File "${STAGE}\lib\kavokey_mp.def"
  File "${STAGE}\lib\libkavokey_mp.dll.a"
!macroend

!macro RemoveTree SUB
  Delete "$INSTDIR\${SUB}\kavokey_mp.dll"
  Delete "$INSTDIR\${SUB}\kavocsp11_mp.dll"
  Delete "$INSTDIR\${SUB}\kavobridge.dll"
  Delete "$INSTDIR\${SUB}\kavokey.exe"
  Delete "$INSTDIR\${SUB}\kavotoken.exe"
  Delete "$INSTDIR\${SUB}\kavokey-manager.exe"
  Delete "$INSTDIR\${SUB}\README.txt"
  Delete "$INSTDIR\${SUB}\INTEGRATORS.txt"
  Delete "$INSTDIR\${SUB}\include\kavokey_mp.h"
  Delete "$INSTDIR\${SUB}\lib\kavokey_mp.lib"
  Delete "$INSTDIR\${SUB}\lib\kavokey_mp.def"
  Delete "$INSTDIR\${SUB}\lib\libkavokey_mp.dll.a"
  RMDir "$INSTDIR\${SUB}\include"
  RMDir "$INSTDIR\${SUB}\lib"
  RMDir "$INSTDIR\${SUB}"
!macroend

Section "-files"
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  ; The directories this installation makes (CreatedDir0 the innermost,
  ; then its parents), so that the uninstaller removes those and no
  ; directory that was there before.
  StrCpy $R0 "$INSTDIR"
  StrCpy $R1 0
  ${DoUntil} $R0 == ""
    ${If} ${FileExists} "$R0\*.*"
      ${Break}
    ${EndIf}
    WriteRegStr HKLM "${UNINSTALL_KEY}" "CreatedDir$R1" "$R0"
    IntOp $R1 $R1 + 1
    ${GetParent} "$R0" $R0
  ${Loop}

  !insertmacro InstallTree "${STAGE32}" "win32"
  StrCpy $ToolsDir "$INSTDIR\win32"
  ${If} ${RunningX64}
    !insertmacro InstallTree "${STAGE64}" "win64"
    StrCpy $ToolsDir "$INSTDIR\win64"
  ${EndIf}
  !ifdef IMPORT_UNINST
    SetOutPath "$INSTDIR"
    File "/oname=uninstall.exe" "${IMPORT_UNINST}"
  !else
    WriteUninstaller "$INSTDIR\uninstall.exe"
  !endif

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$ToolsDir\kavokey.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; Start menu, for every user: the token manager, the package's notes and
  ; a command prompt with the tools at hand.
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\kavokey"
  CreateShortcut "$SMPROGRAMS\kavokey\Kavokey Token Manager.lnk" "$ToolsDir\kavokey-manager.exe"
  CreateShortcut "$SMPROGRAMS\kavokey\kavokey README.lnk" "$ToolsDir\README.txt"
  CreateShortcut "$SMPROGRAMS\kavokey\kavokey command prompt.lnk" "$WINDIR\System32\cmd.exe" \
    '/k "set "PATH=$ToolsDir;%PATH%" && cd /d "%USERPROFILE%" && kavokey --version"' \
    "$ToolsDir\kavokey.exe" 0
SectionEnd

Section "Put the tools on the system PATH" SEC_PATH
  ReadRegStr $0 HKLM "${ENV_KEY}" "Path"
  ${WordReplace} "$0" ";$ToolsDir" "" "+" $1
  ${If} $1 == $0
    WriteRegExpandStr HKLM "${ENV_KEY}" "Path" "$0;$ToolsDir"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "PathEntry" "$ToolsDir"
    SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
SectionEnd

Function .onInit
  ${If} ${RunningX64}
    ; A /D given on the command line has already set INSTDIR.
    ${If} $INSTDIR == "$PROGRAMFILES\kavokey"
      StrCpy $INSTDIR "$PROGRAMFILES64\kavokey"
    ${EndIf}
  ${EndIf}
  ; Silent installs change PATH only when asked (/PATH=1).
  ${If} ${Silent}
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/PATH=" $R1
    ${If} ${Errors}
    ${OrIf} $R1 != "1"
      !insertmacro UnselectSection ${SEC_PATH}
    ${EndIf}
  ${EndIf}
FunctionEnd

!ifndef IMPORT_UNINST
; Removes exactly what was installed: the files, the two trees, the Start
; menu entries, the PATH entry it added, the directories it made; the
; users' token stores (in their own %LOCALAPPDATA%\kavocsp11) stay.
Section "Uninstall"
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "PathEntry"
  ${If} $0 != ""
    ReadRegStr $1 HKLM "${ENV_KEY}" "Path"
    ${un.WordReplace} "$1" ";$0" "" "+" $2
    WriteRegExpandStr HKLM "${ENV_KEY}" "Path" "$2"
    SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
  SetShellVarContext all
  Delete "$SMPROGRAMS\kavokey\Kavokey Token Manager.lnk"
  Delete "$SMPROGRAMS\kavokey\kavokey README.lnk"
  Delete "$SMPROGRAMS\kavokey\kavokey command prompt.lnk"
  RMDir "$SMPROGRAMS\kavokey"

  !insertmacro RemoveTree "win32"
  !insertmacro RemoveTree "win64"
  Delete "$INSTDIR\uninstall.exe"
  ; The directories the installer made, innermost first; each only if
  ; empty, so that nothing put there since is lost.
  StrCpy $R1 0
  ${Do}
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "CreatedDir$R1"
    ${If} $0 == ""
      ${Break}
    ${EndIf}
    RMDir "$0"
    IntOp $R1 $R1 + 1
  ${Loop}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
!endif
