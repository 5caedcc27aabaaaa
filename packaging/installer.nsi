; The Windows installer of the release: the package's folder (STAGE, as the zip holds it)
; into the program's folder, TelescopeMount.plug into the planetarium's plug-in folder.
; makensis -DVERSION=1.1.0 -DSTAGE=folder -DOUTFILE=installer.exe installer.nsi
;
; Per user (the default: no administrator needed) into %LOCALAPPDATA%\Programs, or for
; every user (/AllUsers, or the first page's choice) into Program Files, which asks for an
; administrator only then. Silent: /S [/AllUsers] [/PLUGINDIR=folder] [/D=folder] (/D last).
; The uninstaller removes what was installed and leaves the user's settings, unless asked
; (/REMOVESETTINGS, or its question).

Unicode true
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh

!define PRODUCT "Telescope Controller"
!define KEY "Software\Telescope Controller"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TelescopeController"
!define SETTINGS_FOLDER "Telescope Controller"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SetCompressor /SOLID lzma
; No file times in the installer: the same files give the same bytes.
SetDateSave off
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
ShowInstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey ProductName "${PRODUCT}"
VIAddVersionKey ProductVersion "${VERSION}.0"
VIAddVersionKey FileVersion "${VERSION}.0"
VIAddVersionKey FileDescription "${PRODUCT} ${VERSION} installer"
VIAddVersionKey CompanyName "The Telescope Controller developers"
VIAddVersionKey LegalCopyright "Copyright (c) 2026-2027 the Telescope Controller developers, MIT licence"

Var AllUsers       ; 1: for every user, in Program Files, with HKLM keys
Var PluginDir      ; the planetarium's plug-in folder
Var ModeRadio

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
Page custom ModePage ModePageLeave
!define MUI_PAGE_CUSTOMFUNCTION_PRE ProgramFolderPre
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_DIRECTORYPAGE_VARIABLE $PluginDir
!define MUI_DIRECTORYPAGE_TEXT_TOP "Choose the planetarium's plug-in folder: TelescopeMount.plug is copied there, and the planetarium shows its Telescope menu once started again."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "The planetarium's plug-in folder"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\USER-GUIDE.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the user's guide"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The keys and the program folder of the mode chosen.
!macro UseMode
  ${If} $AllUsers == 1
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
!macroend

Function .onInit
  StrCpy $AllUsers 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/AllUsers" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
  ${EndIf}
  ${If} $AllUsers == 1
    UserInfo::GetAccountType
    Pop $R1
    ${If} $R1 != "Admin"
      ${If} ${Silent}
        SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
        Quit
      ${EndIf}
      ; Once more, as an administrator: Windows asks for one here and only here.
      ExecShell "runas" "$EXEPATH" "$R0"
      Quit
    ${EndIf}
    ; /D= (in $INSTDIR already) wins over the default.
    StrCmp $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT}" 0 +2
      StrCpy $INSTDIR "$PROGRAMFILES\${PRODUCT}"
  ${EndIf}
  !insertmacro UseMode
  ; The plug-in folder: given, else the one remembered, else the program's own plugin folder.
  ClearErrors
  ${GetOptions} $R0 "/PLUGINDIR=" $PluginDir
  ${If} ${Errors}
  ${OrIf} $PluginDir == ""
    ${If} $AllUsers == 1
      ReadRegStr $PluginDir HKLM "${KEY}" "PluginFolder"
    ${Else}
      ReadRegStr $PluginDir HKCU "${KEY}" "PluginFolder"
    ${EndIf}
  ${EndIf}
FunctionEnd

Function ModePage
  ${If} $AllUsers == 1
    Abort ; chosen already, and running as an administrator
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Who uses it" "Install for yourself, or for every user of this computer."
  nsDialogs::Create 1018
  Pop $R0
  ${NSD_CreateRadioButton} 0 10u 100% 12u "Just me (no administrator needed)"
  Pop $ModeRadio
  ${NSD_Check} $ModeRadio
  ${NSD_CreateRadioButton} 0 30u 100% 12u "Every user of this computer (Windows asks for an administrator)"
  Pop $R1
  nsDialogs::Show
FunctionEnd

Function ModePageLeave
  ${NSD_GetState} $ModeRadio $R0
  ${If} $R0 != ${BST_CHECKED}
    ${GetParameters} $R1
    ExecShell "runas" "$EXEPATH" "/AllUsers $R1"
    Quit
  ${EndIf}
FunctionEnd

Function ProgramFolderPre
  ${If} $PluginDir == ""
    StrCpy $PluginDir "$INSTDIR\plugin"
  ${EndIf}
FunctionEnd

!macro WriteKeys ROOT
  WriteRegStr ${ROOT} "${KEY}" "InstallFolder" "$INSTDIR"
  WriteRegStr ${ROOT} "${KEY}" "PluginFolder" "$PluginDir"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "Publisher" "The Telescope Controller developers"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\host\ombrel.exe"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD ${ROOT} "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD ${ROOT} "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD ${ROOT} "${UNINSTALL_KEY}" "EstimatedSize" $R9
!macroend

Section "Telescope Controller"
  ${If} $PluginDir == ""
    StrCpy $PluginDir "$INSTDIR\plugin"
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "${STAGE}\USER-GUIDE.txt"
  File "${STAGE}\TELESCOPES.txt"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\SHA256SUMS.txt"
  SetOutPath "$INSTDIR\licences"
  File "${STAGE}\licences\*.txt"
  ; The reference host and validator, with the sample plug-in it loads by default.
  SetOutPath "$INSTDIR\host"
  File "${STAGE}\host\ombrel.exe"
  SetOutPath "$INSTDIR\plugin"
  File "${STAGE}\plugin\Telescope.plug"
  ; The plug-in SDK, when the package carries one.
  !if /FileExists "${STAGE}\sdk\*"
    SetOutPath "$INSTDIR\sdk"
    File /r "${STAGE}\sdk\*"
  !endif
  SetOutPath "$PluginDir"
  File "${STAGE}\plugin\TelescopeMount.plug"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\User's guide.lnk" "$INSTDIR\USER-GUIDE.txt"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\Telescopes.lnk" "$INSTDIR\TELESCOPES.txt"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\Licences.lnk" "$INSTDIR\licences\README.txt"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\Settings folder.lnk" "$APPDATA\${SETTINGS_FOLDER}"
  !if /FileExists "${STAGE}\sdk\README.txt"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}\Plug-in kit.lnk" "$INSTDIR\sdk\README.txt"
  !endif
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\Uninstall.lnk" "$INSTDIR\Uninstall.exe"

  ${GetSize} "$INSTDIR" "/S=0K" $R9 $R8 $R7
  ${If} $AllUsers == 1
    !insertmacro WriteKeys HKLM
  ${Else}
    !insertmacro WriteKeys HKCU
  ${EndIf}
SectionEnd

Function un.onInit
  ; Only from the folder it was installed into (a wrong /_?= must delete nothing).
  ${IfNot} ${FileExists} "$INSTDIR\Uninstall.exe"
  ${OrIfNot} ${FileExists} "$INSTDIR\host\ombrel.exe"
    ${IfNot} ${Silent}
      MessageBox MB_ICONSTOP "${PRODUCT} is not installed in $INSTDIR."
    ${EndIf}
    SetErrorLevel 2
    Quit
  ${EndIf}
  ; The mode the install used: its keys are where the uninstaller's own folder is named.
  StrCpy $AllUsers 0
  ReadRegStr $R0 HKLM "${KEY}" "InstallFolder"
  ${If} $R0 == $INSTDIR
    StrCpy $AllUsers 1
  ${EndIf}
  !insertmacro UseMode
  ${If} $AllUsers == 1
    ReadRegStr $PluginDir HKLM "${KEY}" "PluginFolder"
  ${Else}
    ReadRegStr $PluginDir HKCU "${KEY}" "PluginFolder"
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\USER-GUIDE.txt"
  Delete "$INSTDIR\TELESCOPES.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\SHA256SUMS.txt"
  Delete "$INSTDIR\licences\*.txt"
  RMDir "$INSTDIR\licences"
  Delete "$INSTDIR\host\ombrel.exe"
  RMDir "$INSTDIR\host"
  Delete "$INSTDIR\plugin\Telescope.plug"
  !if /FileExists "${STAGE}\sdk\*"
    RMDir /r "$INSTDIR\sdk"
  !endif
  ${If} $PluginDir != ""
    Delete "$PluginDir\TelescopeMount.plug"
    RMDir "$PluginDir" ; only when the plug-in was all it held
  ${EndIf}
  RMDir "$INSTDIR\plugin"
  Delete "$SMPROGRAMS\${PRODUCT}\*.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"

  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVESETTINGS" $R1
  ${IfNot} ${Errors}
    StrCpy $R2 1
  ${ElseIfNot} ${Silent}
    MessageBox MB_YESNO|MB_DEFBUTTON2 "Also delete your settings ($APPDATA\${SETTINGS_FOLDER})?" IDYES 0 IDNO +2
    StrCpy $R2 1
  ${EndIf}
  ${If} $R2 == 1
    SetShellVarContext current
    Delete "$APPDATA\${SETTINGS_FOLDER}\TelescopeMount.ini"
    RMDir "$APPDATA\${SETTINGS_FOLDER}"
    !insertmacro UseMode
  ${EndIf}

  ${If} $AllUsers == 1
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DeleteRegKey HKLM "${KEY}"
  ${Else}
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "${KEY}"
  ${EndIf}
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
