; The Windows installer: the VST3 bundle and the CLAP where every Windows host looks for them,
; the Standalone and korvel-render in Program Files with a Start-menu entry, and an uninstaller in
; Windows' list of installed programs. makensis gets VERSION, COMPANY, STAGE (the folder
; packaging/windows/stage.sh fills) and OUT_FILE with /D.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define PRODUCT "KORVEL V2"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${COMPANY}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "GNU General Public License, version 3 or later"

!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; An install over an earlier one replaces it: the earlier one is uninstalled first, but only
; once the user has gone through the pages, so that cancelling leaves it as it was.
Section "-Remove the earlier install"
    SetRegView 64
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    StrCmp $0 "" done
    IfFileExists "$0\Uninstall.exe" 0 done
    ExecWait '"$0\Uninstall.exe" /S _?=$0'
    Delete "$0\Uninstall.exe"
    RMDir "$0"
done:
SectionEnd

Section "Install"
    SetRegView 64
    SetShellVarContext all

    SetOutPath "$COMMONFILES64\VST3\${PRODUCT}.vst3"
    File /r "${STAGE}/${PRODUCT}.vst3/*"
    SetOutPath "$COMMONFILES64\CLAP"
    File "${STAGE}/${PRODUCT}.clap"

    SetOutPath "$INSTDIR"
    File "${STAGE}/${PRODUCT}.exe"
    File "${STAGE}/korvel-render.exe"
    File "${STAGE}/LICENSE.txt"
    File /r "${STAGE}/notices"
!ifdef EARLIER_ONLY_FILE
    ; The installer's test makes an "earlier version" with a file of its own, which only an
    ; uninstall of that version removes.
    File "/oname=${EARLIER_ONLY_FILE}" "${STAGE}/LICENSE.txt"
!endif
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PRODUCT}.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PRODUCT}.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    ${GetSize} "$COMMONFILES64\VST3\${PRODUCT}.vst3" "/S=0K" $3 $1 $2
    IntOp $0 $0 + $3
    ${GetSize} "$COMMONFILES64\CLAP" "/M=${PRODUCT}.clap /S=0K /G=0" $3 $1 $2
    IntOp $0 $0 + $3
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    SetRegView 64
    SetShellVarContext all
    RMDir /r "$COMMONFILES64\VST3\${PRODUCT}.vst3"
    Delete "$COMMONFILES64\CLAP\${PRODUCT}.clap"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$INSTDIR\${PRODUCT}.exe"
    Delete "$INSTDIR\korvel-render.exe"
    Delete "$INSTDIR\LICENSE.txt"
    RMDir /r "$INSTDIR\notices"
!ifdef EARLIER_ONLY_FILE
    Delete "$INSTDIR\${EARLIER_ONLY_FILE}"
!endif
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
