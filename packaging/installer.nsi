; Per-user installer of Merovin: no administrator rights, installs into the user's local
; programs folder so that the program folder stays writable for the icon files it writes.
;
; Built by scripts/package with: makensis -INPUTCHARSET UTF8 -DPRODUCT_NAME=<name>
;   -DVERSION=x.y.z -DFILES_NSH=<list of files> -DOUTFILE=<setup.exe> -DICON=<icon.ico>
;   installer.nsi
; Name and version are the build's (CMakeLists.txt, through the build folder's product_name.txt
; and version.txt); the icon is the one the build drew for the executable.
; FILES_NSH defines the macros VELTANO_INSTALL_FILES and VELTANO_REMOVE_FILES for the staged
; program folder (everything but the executable, which this script handles itself).
;
; Command line of the uninstaller: /S for a silent run; /REMOVEDATA also removes the user's
; settings and holiday cache, and the control window's browser profile (kept otherwise).
;
; Hebrew only, whatever the language of Windows: the program itself speaks only Hebrew.

Unicode true
Target amd64-unicode

!ifndef PRODUCT_NAME
  !error "PRODUCT_NAME must be defined"
!endif
!ifndef VERSION
  !error "VERSION must be defined"
!endif
!ifndef FILES_NSH
  !error "FILES_NSH must be defined"
!endif
!ifndef OUTFILE
  !error "OUTFILE must be defined"
!endif
!ifndef ICON
  !error "ICON must be defined"
!endif

!define APP_ID "Veltano"
!define EXE_NAME "Veltano.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The program's quit signal: a named event it waits for and holds open while it runs.
!define QUIT_EVENT "Local\Veltano-quit"
!define EVENT_MODIFY_STATE 0x0002
!define SYNCHRONIZE 0x00100000
; How long the running program gets to shut down, in steps of a quarter second.
!define QUIT_WAIT_STEPS 80

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "FileFunc.nsh"
!include "${FILES_NSH}"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
; An update goes where the first installation went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ManifestSupportedOS all
ManifestDPIAware true
ShowInstDetails hide
ShowUninstDetails hide
BrandingText "${PRODUCT_NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT_NAME} ${VERSION} setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PRODUCT_NAME}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE_NAME}"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Hebrew"
; NSIS's Hebrew table writes the Close button as "סגור&", which shows a stray mark; the other
; three are its own texts.
MiscButtonText "< ה&קודם" "ה&בא >" "ביטול" "&סגור"

LangString StillRunning ${LANG_HEBREW} "${PRODUCT_NAME} עדיין פועל. סגרו אותו דרך הסמל שלו באזור ההודעות (יציאה) ונסו שוב."
LangString SecProgram ${LANG_HEBREW} "קבצי התוכנה"
LangString SecData ${LANG_HEBREW} "מחיקת ההגדרות, מטמון החגים ונתוני חלון הבקרה"

; Asks a running instance to quit through its own shutdown and waits until it has ended.
; A program that does not end in time is never killed: the user is asked to quit it, and a
; silent run fails instead (exit status 2).
!macro QUIT_RUNNING_INSTANCE un
Function ${un}QuitRunningInstance
  Push $0
  Push $1
  System::Call 'kernel32::OpenEventW(i ${EVENT_MODIFY_STATE}, i 0, w "${QUIT_EVENT}") p .r0'
  ${If} $0 P<> 0
    System::Call 'kernel32::SetEvent(p r0)'
    System::Call 'kernel32::CloseHandle(p r0)'
    ${Do}
      StrCpy $1 0
      ${Do}
        System::Call 'kernel32::OpenEventW(i ${SYNCHRONIZE}, i 0, w "${QUIT_EVENT}") p .r0'
        ${If} $0 P= 0
          ${Break}
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r0)'
        Sleep 250
        IntOp $1 $1 + 1
      ${LoopUntil} $1 >= ${QUIT_WAIT_STEPS}
      ${If} $0 P= 0
        ${Break}
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunning)" /SD IDCANCEL IDRETRY retry
      SetErrorLevel 2
      Quit
      retry:
    ${Loop}
    ; The event goes with the process's last handles; give the loader a moment to let go of
    ; the executable's image as well.
    Sleep 500
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro QUIT_RUNNING_INSTANCE ""
!insertmacro QUIT_RUNNING_INSTANCE "un."

; The executable a Run value names: the text between its first two double quotes when it starts
; with one (the program writes the quoted path, then --background), else the whole value.
; Takes the value from the stack and leaves the path there.
Function un.RunValuePath
  Exch $0
  Push $1
  Push $2
  StrCpy $1 $0 1
  ${If} $1 == '"'
    StrCpy $0 $0 "" 1
    StrCpy $2 0
    ${Do}
      StrCpy $1 $0 1 $2
      ${If} $1 == ""
        ${Break}
      ${EndIf}
      ${If} $1 == '"'
        StrCpy $0 $0 $2
        ${Break}
      ${EndIf}
      IntOp $2 $2 + 1
    ${Loop}
  ${EndIf}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Function .onInit
  SetShellVarContext current
FunctionEnd

Section "!$(SecProgram)" SecProgramFiles
  SectionIn RO
  Call QuitRunningInstance

  !insertmacro VELTANO_INSTALL_FILES
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; A silent installation has no finish page: start the program here. The working folder is
  ; the program folder.
  ${If} ${Silent}
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\${EXE_NAME}"'
  ${EndIf}
SectionEnd

Section "!un.$(SecProgram)" SecUnProgram
  SectionIn RO
  Call un.QuitRunningInstance

  ; The executable first: while it cannot be deleted the program is still running, and
  ; nothing else is touched.
  ${Do}
    ClearErrors
    Delete "$INSTDIR\${EXE_NAME}"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunning)" /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Quit
    retry:
  ${Loop}

  !insertmacro VELTANO_REMOVE_FILES
  ; Written by the program at every start, so not in the list of delivered files.
  Delete "$INSTDIR\assets\icon.png"
  Delete "$INSTDIR\assets\icon.ico"
  Delete "$INSTDIR\Uninstall.exe"
  ; Not recursive: a folder the user has put files of their own into stays with them.
  RMDir "$INSTDIR\assets"
  RMDir "$INSTDIR\web"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The Run value goes when it names an executable that no longer exists, which is this
  ; installation's one now; one that names another copy of the program still on disk stays.
  ReadRegStr $0 HKCU "${RUN_KEY}" "${APP_ID}"
  ${If} $0 != ""
    Push $0
    Call un.RunValuePath
    Pop $0
    ${IfNot} ${FileExists} "$0"
      DeleteRegValue HKCU "${RUN_KEY}" "${APP_ID}"
    ${EndIf}
  ${EndIf}
SectionEnd

; Off unless the user ticks it or passes /REMOVEDATA. The folders follow the program's own
; rules: the data folder under APPDATA when set, else the user's home folder; the browser
; profile under LOCALAPPDATA when set, else the home folder's AppData\Local.
Section /o "un.$(SecData)" SecData
  ReadEnvStr $0 "APPDATA"
  ${If} $0 == ""
    ReadEnvStr $0 "USERPROFILE"
  ${EndIf}
  ${If} $0 != ""
    RMDir /r "$0\${APP_ID}"
  ${EndIf}
  ReadEnvStr $0 "LOCALAPPDATA"
  ${If} $0 == ""
    ReadEnvStr $0 "USERPROFILE"
    ${If} $0 != ""
      StrCpy $0 "$0\AppData\Local"
    ${EndIf}
  ${EndIf}
  ${If} $0 != ""
    RMDir /r "$0\${APP_ID}\ui-profile"
    ; Not recursive: only the program's own folder, and only once it is empty.
    RMDir "$0\${APP_ID}"
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecData}
  ${EndIf}
FunctionEnd
