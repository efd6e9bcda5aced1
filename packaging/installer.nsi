; Installer of Merovin. By default per user: no administrator rights, installs into the user's
; local programs folder so that the program folder stays writable for the icon files it writes.
; With /ALLUSERS per computer: Program Files, the Run value and the list entry under HKLM, the
; Start-menu entry for every user, and the program registered as the computer's service
; (Veltano, started at boot as NetworkService, restarted after a failure), whose settings live
; in %ProgramData%\Veltano; only this mode asks for administrator rights. Per user the settings
; are the user's (%APPDATA%). Nothing of a user's is written into the program folder.
;
; Built by scripts/package with: makensis -INPUTCHARSET UTF8 -DPRODUCT_NAME=<name>
;   -DVERSION=x.y.z -DFILES_NSH=<list of files> -DOUTFILE=<setup.exe> -DICON=<icon.ico>
;   -DICON_PNG=<icon.png> -DTEXTS_NSH=<installer_texts.nsh> installer.nsi
; Name and version are the build's (CMakeLists.txt, through the build folder's product_name.txt
; and version.txt); the icon is the one the build drew for the executable.
; FILES_NSH defines the macros VELTANO_INSTALL_FILES and VELTANO_REMOVE_FILES for the staged
; program folder (everything but the executable, which this script handles itself).
; TEXTS_NSH holds every text of the installer and the uninstaller, in Hebrew and Arabic: the
; build writes it from texts/he/installer.json and texts/ar/installer.json.
;
; Command line of the installer: /S for a silent run; /CONFIG=<file> puts a settings backup
; (the page's "גיבוי הגדרות") in place as the installing user's config.json when that user has
; none yet, with the licence counted as accepted; /D=<folder> (last, unquoted) for the program
; folder. /ALLUSERS installs for every user of the computer (see above); /CONFIG= then goes to
; the service's folder. The installer always ends by starting the program: per user with its
; window when the finish page's box is ticked, else (and always when silent) in the background,
; as at log-on; for all users it starts the service.
; A newer version already installed in the same mode (the list entry's DisplayVersion) is kept:
; the installer says so and ends with EXIT_DOWNGRADE, unless /ALLOWDOWNGRADE is given. Every
; installation, and every removal, writes a line into veltano.log with the versions from and to,
; the mode and the folder.
; Command line of the uninstaller: /S for a silent run; /REMOVEDATA also removes the user's
; settings and holiday cache, and the control window's browser profile (kept otherwise). It
; finds the mode that installed it in the list entry (InstallMode) of its own folder.
;
; Hebrew and Arabic. /LANG=he or /LANG=ar chooses; without it the language of Windows does
; when it is one of the two, else an earlier installation's choice, else the installer asks (a
; silent one takes Hebrew). The choice is kept in the list entry (InstallerLanguage), where the
; uninstaller finds it. The program's own language is its page's setting, not the installer's.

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
!ifndef ICON_PNG
  !error "ICON_PNG must be defined"
!endif
!ifndef TEXTS_NSH
  !error "TEXTS_NSH must be defined"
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
; The program's own argument for a start without its window (autostart.h).
!define BACKGROUND_ARGUMENT "--background"
; The all-users Run value starts each user's tray beside the computer's service.
!define TRAY_ARGUMENT "--tray"
; The program reads no settings file larger than this (JSON_TEXT_LIMIT).
!define CONFIG_LIMIT_BYTES 16777216
; How far from either end of a settings file its braces are looked for.
!define CONFIG_SCAN_BYTES 4096
; The program's own check of a settings file (main.cpp): exit status 0 when it reads all of it.
!define CHECK_SETTINGS_ARGUMENT "--check-settings"
; How long the check may take, in milliseconds; it reads one file of at most CONFIG_LIMIT_BYTES.
!define CHECK_SETTINGS_TIMEOUT 60000
; Exit status of an installation that went on without the /CONFIG= file it was given
; (ERROR_INVALID_DATA): missing, no settings file, refused by the program, or not copied.
!define EXIT_CONFIG_NOT_PLACED 13
; The installation mode as stored in the list entry, for the uninstaller.
!define MODE_ALL_USERS "AllUsers"
!define MODE_CURRENT_USER "CurrentUser"
; Exit status of a run for all users without administrator rights (ERROR_ELEVATION_REQUIRED).
!define EXIT_NEEDS_ADMIN 740
; Added by the installer itself when it starts itself again elevated, so that it does so once.
!define ELEVATED_SWITCH "/ELEVATED"
; The computer's service of an installation for all users: its name, its argument (service.h),
; its account, and its recovery actions (restart after a failure, again after a minute, the
; count of failures reset after a day).
!define SERVICE_NAME "${APP_ID}"
!define SERVICE_ARGUMENT "--service"
!define SERVICE_ACCOUNT "NT AUTHORITY\NetworkService"
!define FAILURE_RESET_SECONDS 86400
!define FAILURE_RESTART_MS 60000
; How long the service gets to stop, in steps of a quarter second.
!define SERVICE_STOP_WAIT_STEPS 120
; The control manager's access rights, kinds and codes (winsvc.h).
!define SC_MANAGER_CONNECT 0x0001
!define SC_MANAGER_CREATE_SERVICE 0x0002
!define SERVICE_QUERY_STATUS 0x0004
!define SERVICE_START 0x0010
!define SERVICE_STOP 0x0020
!define SERVICE_ALL_ACCESS 0xF01FF
!define SERVICE_DELETE_RIGHTS 0x10024 ; DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS
!define SERVICE_STOP_RIGHTS 0x24 ; SERVICE_STOP | SERVICE_QUERY_STATUS
!define SC_MANAGER_CREATE_RIGHTS 0x3 ; SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE
!define SERVICE_WIN32_OWN_PROCESS 0x10
!define SERVICE_AUTO_START 2
!define SERVICE_ERROR_NORMAL 1
!define SERVICE_NO_CHANGE 0xFFFFFFFF
!define SERVICE_CONTROL_STOP 1
!define SERVICE_STOPPED 1
!define SERVICE_CONFIG_DESCRIPTION 1
!define SERVICE_CONFIG_FAILURE_ACTIONS 2
!define SERVICE_CONFIG_FAILURE_ACTIONS_FLAG 4
!define SC_ACTION_RESTART 1
!define ERROR_SERVICE_ALREADY_RUNNING 1056
!define FILE_ATTRIBUTE_REPARSE_POINT 0x400
; Exit status of an installation for all users whose service could not be registered: the
; program is installed and rings while a user is signed in (the Run value), not at boot.
!define EXIT_NO_SERVICE 4
; An older version over a newer one only when asked for: the newer one's settings hold what the
; older does not know (a calendar, ranges of days off), which it would drop. The exit status of a
; refusal is Windows' own ERROR_PRODUCT_VERSION ("another version of this product is already
; installed"), which deployment tools know.
!define ALLOW_DOWNGRADE_SWITCH "/ALLOWDOWNGRADE"
!define EXIT_DOWNGRADE 1638
; The installer's language as the command line and the list entry name it: the program's codes.
!define LANGUAGE_SWITCH "/LANG="
!define LANGUAGE_VALUE "InstallerLanguage"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "TextFunc.nsh"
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
; The box only says how the program starts: .onInstSuccess starts it either way.
!define MUI_FINISHPAGE_RUN_FUNCTION WantWindowAtStart

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; Hebrew first: the language NSIS falls back on, and the first one the language dialog lists.
!insertmacro MUI_LANGUAGE "Hebrew"
!insertmacro MUI_LANGUAGE "Arabic"
; NSIS's Hebrew table writes the Close button as "סגור&", which shows a stray mark. Set for
; Hebrew alone: MiscButtonText would put Hebrew buttons on the Arabic pages too. Arabic's own
; ("إ&غلاق") marks a letter inside the word, as it should.
LangString ^CloseBtn ${LANG_HEBREW} "&סגור"

!include "${TEXTS_NSH}"

; The language dialog comes before a language is chosen, so it speaks both; it lists every
; language of the installer (its filter by code page would hide one on some computers).
!define MUI_LANGDLL_WINDOWTITLE "${INSTALLER_HE_LanguageTitle} / ${INSTALLER_AR_LanguageTitle}"
!define MUI_LANGDLL_INFO "${INSTALLER_HE_LanguageInfo}$\r$\n${INSTALLER_AR_LanguageInfo}"
!define MUI_LANGDLL_ALLLANGUAGES

; Set by .onInit from /CONFIG=: the settings file as given, and its full path.
Var ConfigGiven
Var ConfigFile
; "1" once a running copy of the program has been asked to quit, so it is started again.
Var ClosedRunning
; "1" when the finish page's box was ticked: the program starts with its window.
Var StartWithWindow
; "1" for an installation (or removal) for all users: HKLM, Program Files, administrator rights.
Var AllUsers
; The chosen language as the program names it ("he", "ar"): for the list entry, and for the
; command line of a copy started again elevated, which must not ask again.
Var LanguageCode
; For all users, once administrator rights are known: the service's data folder
; (%ProgramData%\Veltano), the data folder of this installation. Empty otherwise.
Var MachineData
; "1" once this run has stopped the computer's service, so that it is started again.
Var StoppedService
; The version this run replaces, as the list entry of its mode gives it; empty when none.
Var InstalledVersion

; Asks a running instance to quit through its own shutdown and waits until it has ended.
; A program that does not end in time is never killed: the user is asked to quit it, and a
; silent run fails instead (exit status 2).
!macro QUIT_RUNNING_INSTANCE un
Function ${un}QuitRunningInstance
  Push $0
  Push $1
  System::Call 'kernel32::OpenEventW(i ${EVENT_MODIFY_STATE}, i 0, w "${QUIT_EVENT}") p .r0'
  ${If} $0 P<> 0
    StrCpy $ClosedRunning 1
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

; The computer's service, through the control manager's own functions rather than sc.exe: no
; path goes through a command line's quoting, and nothing depends on the wording of a tool.

; Stops the service when it runs and waits until the control manager says it has stopped;
; $StoppedService is then 1. A service that does not stop in time is never killed: the run fails
; (exit status 2), after a message that a silent run only logs.
!macro STOP_SERVICE un
Function ${un}StopService
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p .r0'
  ${If} $0 P<> 0
    System::Call 'advapi32::OpenServiceW(p r0, w "${SERVICE_NAME}", i ${SERVICE_STOP_RIGHTS}) p .r1'
    ${If} $1 P<> 0
      ; SERVICE_STATUS: seven DWORDs, the state second.
      System::Call '*(i 0, i 0, i 0, i 0, i 0, i 0, i 0) p .r2'
      System::Call 'advapi32::QueryServiceStatus(p r1, p r2) i .r4'
      System::Call '*$2(i, i .r3)'
      ${If} $4 <> 0
      ${AndIf} $3 <> ${SERVICE_STOPPED}
        StrCpy $StoppedService 1
        System::Call 'advapi32::ControlService(p r1, i ${SERVICE_CONTROL_STOP}, p r2) i'
        StrCpy $4 0
        ${Do}
          Sleep 250
          System::Call 'advapi32::QueryServiceStatus(p r1, p r2) i'
          System::Call '*$2(i, i .r3)'
          ${If} $3 = ${SERVICE_STOPPED}
            ${Break}
          ${EndIf}
          IntOp $4 $4 + 1
        ${LoopUntil} $4 >= ${SERVICE_STOP_WAIT_STEPS}
        ${If} $3 <> ${SERVICE_STOPPED}
          Push "$(ServiceStillRunning)"
          Call ${un}InstallerLog
          MessageBox MB_OK|MB_ICONSTOP "$(ServiceStillRunning)" /SD IDOK
          SetErrorLevel 2
          Quit
        ${EndIf}
        Push "$(LogServiceStopped)"
        Call ${un}InstallerLog
        ; STOPPED is the service's last word; its process ends a moment later.
        Sleep 1000
      ${EndIf}
      System::Free $2
      System::Call 'advapi32::CloseServiceHandle(p r1)'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r0)'
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend

; Starts the service; its failure goes into the log (the control manager's recovery actions
; try again on their own after a crash, not after a start that never happened).
!macro START_SERVICE un
Function ${un}StartService
  Push $0
  Push $1
  Push $2
  Push $3
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p .r0'
  ${If} $0 P<> 0
    System::Call 'advapi32::OpenServiceW(p r0, w "${SERVICE_NAME}", i ${SERVICE_START}) p .r2'
    ${If} $2 P<> 0
      System::Call 'advapi32::StartServiceW(p r2, i 0, p 0) i .r1 ?e'
      Pop $3
      ${If} $1 <> 0
      ${OrIf} $3 = ${ERROR_SERVICE_ALREADY_RUNNING}
        Push "$(LogServiceStarted)"
      ${Else}
        StrCpy $1 $3
        Push "$(LogServiceStartFailed)"
      ${EndIf}
      Call ${un}InstallerLog
      System::Call 'advapi32::CloseServiceHandle(p r2)'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r0)'
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend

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

; $LANGUAGE from a code ("he", "ar") taken from the stack; leaves 1 when it was one of them.
!macro SET_LANGUAGE un
Function ${un}SetLanguage
  Exch $1
  ${If} $1 == "he"
    StrCpy $LANGUAGE ${LANG_HEBREW}
    StrCpy $1 1
  ${ElseIf} $1 == "ar"
    StrCpy $LANGUAGE ${LANG_ARABIC}
    StrCpy $1 1
  ${Else}
    StrCpy $1 0
  ${EndIf}
  Exch $1
FunctionEnd

Function ${un}LanguageCode
  ${If} $LANGUAGE = ${LANG_ARABIC}
    StrCpy $LanguageCode "ar"
  ${Else}
    StrCpy $LanguageCode "he"
  ${EndIf}
FunctionEnd
!macroend
!insertmacro SET_LANGUAGE ""
!insertmacro SET_LANGUAGE "un."

; The installer's language: /LANG= on the command line ($0), else the language of Windows when
; it is Hebrew or Arabic, else the choice of an earlier installation in the same mode, else the
; user's own in the language dialog; a silent run, which nobody can answer, takes Hebrew.
Function ChooseLanguage
  Push $1
  ClearErrors
  ${GetOptions} $0 "${LANGUAGE_SWITCH}" $1
  ${IfNot} ${Errors}
    Push $1
    Call SetLanguage
    Pop $1
    ${If} $1 = 1
      Goto chosen
    ${EndIf}
  ${EndIf}
  ; The primary language of the user's display language, whatever its country.
  System::Call 'kernel32::GetUserDefaultUILanguage() i .r1'
  IntOp $1 $1 & 0x3FF
  ${If} $1 = 0x0D
    StrCpy $LANGUAGE ${LANG_HEBREW}
    Goto chosen
  ${ElseIf} $1 = 0x01
    StrCpy $LANGUAGE ${LANG_ARABIC}
    Goto chosen
  ${EndIf}
  ${If} $AllUsers == 1
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "${LANGUAGE_VALUE}"
  ${Else}
    ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "${LANGUAGE_VALUE}"
  ${EndIf}
  Push $1
  Call SetLanguage
  Pop $1
  ${If} $1 = 1
    Goto chosen
  ${EndIf}
  StrCpy $LANGUAGE ${LANG_HEBREW}
  ${IfNot} ${Silent}
    !insertmacro MUI_LANGDLL_DISPLAY
  ${EndIf}
  chosen:
  Call LanguageCode
  Pop $1
FunctionEnd

Function .onInit
  SetShellVarContext current
  StrCpy $ClosedRunning 0
  StrCpy $StartWithWindow 0
  ${GetParameters} $0
  ; A tool that quotes the whole argument ("/CONFIG=C:\a b\x.json") means the same as one that
  ; quotes the path (/CONFIG="C:\a b\x.json"), which is the form GetOptions reads.
  ${WordReplace} $0 '"/CONFIG=' '/CONFIG="' "+" $0
  ClearErrors
  ${GetOptions} $0 "/CONFIG=" $ConfigGiven
  ${If} ${Errors}
    StrCpy $ConfigGiven ""
  ${EndIf}
  ; Resolved now: a relative path means the folder the installer was started in, which the
  ; installation's SetOutPath changes later.
  StrCpy $ConfigFile ""
  ${If} $ConfigGiven != ""
    GetFullPathName $ConfigFile $ConfigGiven
  ${EndIf}

  StrCpy $AllUsers 0
  ClearErrors
  ${GetOptions} $0 "/ALLUSERS" $1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
    ; NSIS takes /D= off the command line, so a folder still at the per-user default (or at
    ; this user's earlier per-user installation) was not chosen: an earlier installation for all
    ; users, else Program Files.
    ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $INSTDIR == "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
    ${OrIf} $INSTDIR == $1
      ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
      ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "InstallMode"
      ${If} $1 != ""
      ${AndIf} $2 == "${MODE_ALL_USERS}"
        StrCpy $INSTDIR $1
      ${Else}
        StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT_NAME}"
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ; Before anything is said, the refusal without administrator rights included.
  Call ChooseLanguage
  StrCpy $MachineData ""
  StrCpy $StoppedService 0
  ${If} $AllUsers == 1
    Call RequireAdmin
    ; SHCTX is HKLM from here on, and the Start menu is every user's.
    SetShellVarContext all
    ; $APPDATA is ProgramData in this context: the service's folder, and this run's log's.
    StrCpy $MachineData "$APPDATA\${APP_ID}"
  ${EndIf}
  Call CheckInstalledVersion
FunctionEnd

Function WantWindowAtStart
  StrCpy $StartWithWindow 1
FunctionEnd

; The user's data folder, by the program's own rule: APPDATA when set, else the home folder;
; joined with APP_ID. Empty when neither is set.
!macro DATA_FOLDER un
Function ${un}DataFolder
  Push $0
  ${If} $MachineData != ""
    StrCpy $0 $MachineData
    Exch $0
    Return
  ${EndIf}
  ReadEnvStr $0 "APPDATA"
  ${If} $0 == ""
    ReadEnvStr $0 "USERPROFILE"
  ${EndIf}
  ${If} $0 != ""
    StrCpy $0 "$0\${APP_ID}"
  ${EndIf}
  Exch $0
FunctionEnd
!macroend
!insertmacro DATA_FOLDER ""
!insertmacro DATA_FOLDER "un."

; A line in the program's own log (veltano.log), so that a silent installation leaves its word
; where the IT person looks. Written as UTF-8, the log's own encoding (FileWrite would write the
; ANSI code page, which has no Hebrew letters on most computers). Takes the text from the stack.
!macro INSTALLER_LOG un
Function ${un}InstallerLog
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  Call ${un}DataFolder
  Pop $8
  ${If} $8 != ""
    CreateDirectory "$8"
    ${GetTime} "" "L" $1 $2 $3 $4 $5 $6 $7
    StrCpy $0 "$3-$2-$1 $5:$6:$7 installer ${VERSION}: $0$\r$\n"
    ClearErrors
    FileOpen $4 "$8\veltano.log" a
    ${IfNot} ${Errors}
      FileSeek $4 0 END
      System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p 0, i 0, p 0, p 0) i .r5'
      ${If} $5 > 1
        System::Alloc $5
        Pop $6
        System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p r6, i r5, p 0, p 0) i .r5'
        ; Without the terminating zero.
        IntOp $5 $5 - 1
        System::Call 'kernel32::WriteFile(p r4, p r6, i r5, *i .r7, p 0)'
        System::Free $6
      ${EndIf}
      FileClose $4
    ${EndIf}
  ${EndIf}
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro INSTALLER_LOG ""
!insertmacro INSTALLER_LOG "un."
!insertmacro STOP_SERVICE ""
!insertmacro STOP_SERVICE "un."
!insertmacro START_SERVICE ""

; Registers the service for this installation's program. A new one: automatic start as
; NetworkService, the recovery actions, and the data folder made the service's (below). An
; existing one (an update) is only pointed at this program: its account, start type and recovery
; actions may be the IT person's own choice. Both get the description, in Hebrew and Arabic.
Function InstallService
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $3 '"$INSTDIR\${EXE_NAME}" ${SERVICE_ARGUMENT}'
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CREATE_RIGHTS}) p .r0 ?e'
  Pop $1
  ${If} $0 P= 0
    Goto failed
  ${EndIf}
  System::Call 'advapi32::OpenServiceW(p r0, w "${SERVICE_NAME}", i ${SERVICE_ALL_ACCESS}) p .r2'
  ${If} $2 P<> 0
    System::Call 'advapi32::ChangeServiceConfigW(p r2, i ${SERVICE_NO_CHANGE}, i ${SERVICE_NO_CHANGE}, i ${SERVICE_NO_CHANGE}, w r3, p 0, p 0, p 0, p 0, p 0, p 0) i .r4 ?e'
    Pop $1
    ${If} $4 = 0
      Goto failed_open
    ${EndIf}
    Push "$(LogServiceUpdated)"
    Call InstallerLog
  ${Else}
    Call SecureMachineData
    System::Call 'advapi32::CreateServiceW(p r0, w "${SERVICE_NAME}", w "${PRODUCT_NAME}", i ${SERVICE_ALL_ACCESS}, i ${SERVICE_WIN32_OWN_PROCESS}, i ${SERVICE_AUTO_START}, i ${SERVICE_ERROR_NORMAL}, w r3, p 0, p 0, p 0, w "${SERVICE_ACCOUNT}", p 0) p .r2 ?e'
    Pop $1
    ${If} $2 P= 0
      System::Call 'advapi32::CloseServiceHandle(p r0)'
      Goto failed
    ${EndIf}
    ; SERVICE_FAILURE_ACTIONSW on x64: the reset period, padding, the reboot message and the
    ; command (none), the count of actions, padding, and the SC_ACTION array.
    System::Call '*(i ${SC_ACTION_RESTART}, i ${FAILURE_RESTART_MS}, i ${SC_ACTION_RESTART}, i ${FAILURE_RESTART_MS}) p .r4'
    System::Call '*(i ${FAILURE_RESET_SECONDS}, i 0, p 0, p 0, i 2, i 0, p r4) p .r5'
    System::Call 'advapi32::ChangeServiceConfig2W(p r2, i ${SERVICE_CONFIG_FAILURE_ACTIONS}, p r5) i .r3 ?e'
    Pop $1
    System::Free $5
    System::Free $4
    ${If} $3 = 0
      Push "$(LogServiceRecoveryFailed)"
      Call InstallerLog
    ${EndIf}
    ; A start that fails and ends with an error counts as a failure too, not only a crash.
    System::Call '*(i 1) p .r5'
    System::Call 'advapi32::ChangeServiceConfig2W(p r2, i ${SERVICE_CONFIG_FAILURE_ACTIONS_FLAG}, p r5) i'
    System::Free $5
    Push "$(LogServiceRegistered)"
    Call InstallerLog
  ${EndIf}
  ; SERVICE_DESCRIPTIONW is one pointer to the text.
  StrCpy $5 "${INSTALLER_HE_ServiceDescription} / ${INSTALLER_AR_ServiceDescription}"
  StrLen $4 $5
  IntOp $4 $4 + 1
  System::Call '*(&w$4 r5) p .r4'
  System::Call 'advapi32::ChangeServiceConfig2W(p r2, i ${SERVICE_CONFIG_DESCRIPTION}, *p r4) i'
  System::Free $4
  System::Call 'advapi32::CloseServiceHandle(p r2)'
  System::Call 'advapi32::CloseServiceHandle(p r0)'
  Goto done

  failed_open:
  System::Call 'advapi32::CloseServiceHandle(p r2)'
  System::Call 'advapi32::CloseServiceHandle(p r0)'
  failed:
  DetailPrint "$(ServiceFailed)"
  Push "$(LogServiceFailed)"
  Call InstallerLog
  MessageBox MB_OK|MB_ICONEXCLAMATION "$(ServiceFailed)" /SD IDOK
  SetErrorLevel ${EXIT_NO_SERVICE}

  done:
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; The service's data folder, at its first registration: owned by the administrators, written by
; the service's account and the administrators (and the system), read by the users, nothing
; else. A folder that a user made there before (ProgramData lets users make folders) keeps none
; of that user's rights: its owner and every entry below it are reset. A link in its place is
; removed, never followed.
Function SecureMachineData
  Push $0
  System::Call 'kernel32::GetFileAttributesW(w "$MachineData") i .r0'
  ${If} $0 <> -1
    IntOp $0 $0 & ${FILE_ATTRIBUTE_REPARSE_POINT}
    ${If} $0 <> 0
      RMDir "$MachineData"
    ${EndIf}
  ${EndIf}
  CreateDirectory "$MachineData"
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$MachineData" /setowner *S-1-5-32-544 /T /C /Q'
  Pop $0
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$MachineData" /reset /T /C /Q'
  Pop $0
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$MachineData" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-20:(OI)(CI)M *S-1-5-32-545:(OI)(CI)RX /Q'
  Pop $0
  Pop $0
FunctionEnd

; -- Versions: the refusal of a downgrade, and the line each installation and removal leaves.

; The mode as veltano.log names it, for $AllUsers; leaves it on the stack.
!macro MODE_WORD un
Function ${un}ModeWord
  ${If} $AllUsers == 1
    Push "all-users"
  ${Else}
    Push "per-user"
  ${EndIf}
FunctionEnd
!macroend
!insertmacro MODE_WORD ""
!insertmacro MODE_WORD "un."

; The first part of a dotted version as a whole number, and the text after its dot. Leading zeros
; are dropped first (NSIS would read "08" as octal); a part that starts with no digit counts as
; 0. Stack: the text; leaves the rest, then the number on top.
Function VersionPart
  Exch $0
  Push $1
  Push $2
  ; Each step looks at the next character, so the loops end with the text.
  StrCpy $1 0
  ${Do}
    StrCpy $2 $0 1 $1
    ${If} $2 == ""
    ${OrIf} $2 == "."
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  StrCpy $2 $0 $1
  IntOp $1 $1 + 1
  StrCpy $0 $0 "" $1
  ${Do}
    StrCpy $1 $2 1
    ${If} $1 != "0"
      ${Break}
    ${EndIf}
    StrCpy $2 $2 "" 1
  ${Loop}
  IntOp $1 $2 + 0
  Pop $2
  Exch $1
  Exch
  Exch $0
  Exch
FunctionEnd

; Compares two dotted versions part by part as whole numbers: "1.10.0" is newer than "1.9.2",
; and "1.2" is the same as "1.2.0". Stack: a, then b on top; leaves 1 when a is the newer, -1
; when b is, 0 when they are the same.
Function VersionOrder
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $5 0
  ; Each round takes a part off both (an empty text gives 0 and stays empty); no version has
  ; anywhere near 32 parts.
  StrCpy $4 0
  ${Do}
    ${If} $0 == ""
    ${AndIf} $1 == ""
      ${Break}
    ${EndIf}
    Push $0
    Call VersionPart
    Pop $2
    Pop $0
    Push $1
    Call VersionPart
    Pop $3
    Pop $1
    ${If} $2 > $3
      StrCpy $5 1
      ${Break}
    ${ElseIf} $2 < $3
      StrCpy $5 -1
      ${Break}
    ${EndIf}
    IntOp $4 $4 + 1
  ${LoopUntil} $4 >= 32
  StrCpy $0 $5
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Exch $0
  Exch
  Pop $1
FunctionEnd

; The version this run replaces, from the list entry of its mode (empty for a first
; installation). A newer one is kept unless ALLOW_DOWNGRADE_SWITCH is given: the refusal is said
; in the installer's language (the installed version in $1 for its text), written into
; veltano.log, and the run ends with EXIT_DOWNGRADE before anything is touched. Called at the
; end of .onInit, once the mode and its registry view are chosen.
Function CheckInstalledVersion
  Push $0
  Push $1
  ReadRegStr $InstalledVersion SHCTX "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $InstalledVersion != ""
    Push $InstalledVersion
    Push "${VERSION}"
    Call VersionOrder
    Pop $1
    ${If} $1 = 1
      ${GetParameters} $0
      ClearErrors
      ${GetOptions} $0 "${ALLOW_DOWNGRADE_SWITCH}" $1
      ${If} ${Errors}
        StrCpy $1 $InstalledVersion
        Call ModeWord
        Pop $0
        Push "downgrade from $InstalledVersion to ${VERSION} refused (exit status ${EXIT_DOWNGRADE}), $0, folder $INSTDIR"
        Call InstallerLog
        MessageBox MB_OK|MB_ICONSTOP "$(DowngradeRefused)" /SD IDOK
        SetErrorLevel ${EXIT_DOWNGRADE}
        Quit
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; The installation's line in veltano.log: by the versions an install, a reinstall, an upgrade or
; a downgrade (one asked for), then the mode and the folder.
Function LogInstallation
  Push $0
  Push $1
  ${If} $InstalledVersion == ""
    StrCpy $0 "install of ${VERSION}"
  ${Else}
    Push $InstalledVersion
    Push "${VERSION}"
    Call VersionOrder
    Pop $1
    ${If} $1 = 0
      StrCpy $0 "reinstall of ${VERSION}"
    ${ElseIf} $1 = 1
      StrCpy $0 "downgrade from $InstalledVersion to ${VERSION} (${ALLOW_DOWNGRADE_SWITCH})"
    ${Else}
      StrCpy $0 "upgrade from $InstalledVersion to ${VERSION}"
    ${EndIf}
  ${EndIf}
  Call ModeWord
  Pop $1
  Push "$0, $1, folder $INSTDIR"
  Call InstallerLog
  Pop $1
  Pop $0
FunctionEnd

; The removal's line in veltano.log. Written before the data folder goes with /REMOVEDATA, which
; takes the log with it.
Function un.LogRemoval
  Push $0
  Call un.ModeWord
  Pop $0
  Push "removal of ${VERSION}, $0, folder $INSTDIR"
  Call un.InstallerLog
  Pop $0
FunctionEnd

; Administrator rights for a run for all users. Without them, an installer with its pages
; starts itself again elevated (Windows asks for the rights) and this copy ends; a silent one,
; which nobody may be watching, refuses: its reason goes into veltano.log and the exit status is
; ERROR_ELEVATION_REQUIRED. $0 holds the run's command line; the elevated copy gets it with the
; folder decided here at its end (/D= for the installer, _?= for the uninstaller's temporary copy).
!macro REQUIRE_ADMIN un message folder_switch
Function ${un}RequireAdmin
  Push $1
  Push $2
  UserInfo::GetAccountType
  Pop $1
  ${If} $1 != "Admin"
    ClearErrors
    ${GetOptions} $0 "${ELEVATED_SWITCH}" $2
    ${IfNot} ${Silent}
    ${AndIf} ${Errors}
      ClearErrors
      ExecShell "runas" '"$EXEPATH"' '$0 ${LANGUAGE_SWITCH}$LanguageCode ${ELEVATED_SWITCH} ${folder_switch}$INSTDIR'
      ${IfNot} ${Errors}
        SetErrorLevel 0
        Quit
      ${EndIf}
    ${EndIf}
    Push "$(${message})"
    Call ${un}InstallerLog
    MessageBox MB_OK|MB_ICONSTOP "$(${message})" /SD IDOK
    SetErrorLevel ${EXIT_NEEDS_ADMIN}
    Quit
  ${EndIf}
  Pop $2
  Pop $1
FunctionEnd
!macroend
!insertmacro REQUIRE_ADMIN "" NeedsAdmin "/D="
!insertmacro REQUIRE_ADMIN "un." UnNeedsAdmin "_?="

; The byte of an open file at an offset from its start, or -1 past its end or on an error.
; Stack: handle, offset (offset on top); leaves the byte.
Function ByteAt
  Exch $1 ; offset
  Exch
  Exch $0 ; handle
  Push $2
  StrCpy $2 -1
  ${If} $1 >= 0
    FileSeek $0 $1 SET
    ClearErrors
    FileReadByte $0 $2
    ${If} ${Errors}
      StrCpy $2 -1
    ${EndIf}
  ${EndIf}
  StrCpy $1 $2
  Pop $2
  Pop $0
  Exch $1
FunctionEnd

!macro BYTE_AT handle offset result
  Push ${handle}
  Push ${offset}
  Call ByteAt
  Pop ${result}
!macroend

; Puts the /CONFIG= file in place as config.json, with the licence counted as accepted: the
; deployment itself is the acceptance. The file is copied as it is, and one member is added at
; the end of its object; the program reads the last of two equal keys, so a backup that says
; "eula_accepted": false is accepted all the same. What cannot be a settings object (empty, too
; large, not between braces) is left out, and so is anything over an existing config.json: the
; installation goes on, the program starts with what the user has (or with the defaults), and
; the details and veltano.log say why, and the installer ends with EXIT_CONFIG_NOT_PLACED
; (over an existing config.json, which is kept by design, it ends as usual). What passes the
; shape test is then asked of the installed program itself (--check-settings): a file it does
; not read whole (damaged inside, or with bells in a form it cannot read) is not placed either,
; and its reason goes into veltano.log with the file's path.
Function PlaceConfig
  ${If} $ConfigGiven == ""
    Return
  ${EndIf}
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $R0
  Call DataFolder
  Pop $6
  ${If} $6 == ""
    StrCpy $0 "APPDATA"
    DetailPrint "$(ConfigFailed)"
    Push "$(LogNoDataFolder)"
    Call InstallerLog
    SetErrorLevel ${EXIT_CONFIG_NOT_PLACED}
    Goto done
  ${EndIf}
  ${If} ${FileExists} "$6\config.json"
    StrCpy $0 "$6\config.json"
    DetailPrint "$(ConfigKept)"
    Push "$(LogConfigKept)"
    Call InstallerLog
    Goto done
  ${EndIf}
  StrCpy $0 $ConfigGiven
  ${If} $ConfigFile == ""
  ${OrIfNot} ${FileExists} "$ConfigFile"
  ${OrIf} ${FileExists} "$ConfigFile\*.*"
    DetailPrint "$(ConfigMissing)"
    Push "$(LogConfigMissing)"
    Call InstallerLog
    SetErrorLevel ${EXIT_CONFIG_NOT_PLACED}
    Goto done
  ${EndIf}

  ; The shape of an object: "{" first (after a byte-order mark and blanks), "}" last.
  ClearErrors
  FileOpen $1 "$ConfigFile" r
  ${If} ${Errors}
    DetailPrint "$(ConfigMissing)"
    Push "$(LogConfigUnreadable)"
    Call InstallerLog
    SetErrorLevel ${EXIT_CONFIG_NOT_PLACED}
    Goto done
  ${EndIf}
  FileSeek $1 0 END $2 ; size
  StrCpy $3 0
  !insertmacro BYTE_AT $1 0 $4
  ${If} $4 = 0xEF
    StrCpy $3 3
  ${EndIf}
  ${Do}
    !insertmacro BYTE_AT $1 $3 $4
    ${If} $4 = 32
    ${OrIf} $4 = 9
    ${OrIf} $4 = 10
    ${OrIf} $4 = 13
      IntOp $3 $3 + 1
    ${Else}
      ${Break}
    ${EndIf}
  ${LoopUntil} $3 > ${CONFIG_SCAN_BYTES}
  StrCpy $5 $4 ; the first byte of substance
  IntOp $3 $2 - 1
  ${Do}
    !insertmacro BYTE_AT $1 $3 $4
    ${If} $4 = 32
    ${OrIf} $4 = 9
    ${OrIf} $4 = 10
    ${OrIf} $4 = 13
      IntOp $3 $3 - 1
    ${Else}
      ${Break}
    ${EndIf}
    IntOp $0 $2 - $3
  ${LoopUntil} $0 > ${CONFIG_SCAN_BYTES}
  ; $3: the offset of the closing brace; is the object empty (only blanks back to its "{")?
  StrCpy $0 $3
  StrCpy $2 -1
  ${Do}
    IntOp $0 $0 - 1
    IntOp $R0 $3 - $0
    ${If} $0 < 0
    ${OrIf} $R0 > ${CONFIG_SCAN_BYTES}
      StrCpy $2 -1
      ${Break}
    ${EndIf}
    !insertmacro BYTE_AT $1 $0 $2
    ${If} $2 <> 32
    ${AndIf} $2 <> 9
    ${AndIf} $2 <> 10
    ${AndIf} $2 <> 13
      ${Break}
    ${EndIf}
  ${Loop}
  FileSeek $1 0 END $0
  FileClose $1
  ; $0: size, $2: the byte before the closing brace, $4: the last byte, $5: the first.
  ${If} $0 < 2
  ${OrIf} $0 > ${CONFIG_LIMIT_BYTES}
  ${OrIf} $5 <> 0x7B
  ${OrIf} $4 <> 0x7D
    StrCpy $0 $ConfigGiven
    DetailPrint "$(ConfigBroken)"
    Push "$(LogConfigBroken)"
    Call InstallerLog
    SetErrorLevel ${EXIT_CONFIG_NOT_PLACED}
    Goto done
  ${EndIf}

  ; Copied beside config.json first, then renamed: the program never finds half a file.
  CreateDirectory "$6"
  StrCpy $0 "$6\config.json"
  Delete "$6\config.json.setup"
  ClearErrors
  CopyFiles /SILENT /FILESONLY "$ConfigFile" "$6\config.json.setup"
  ${If} ${Errors}
    Goto failed
  ${EndIf}
  FileOpen $1 "$6\config.json.setup" a
  ${If} ${Errors}
    Goto failed
  ${EndIf}
  ; Over the closing brace and what follows it (only blanks, which the new end covers or which
  ; stay as blanks after it).
  FileSeek $1 $3 SET
  ${If} $2 = 0x7B
    FileWrite $1 '$\r$\n  "eula_accepted": true$\r$\n}'
  ${Else}
    FileWrite $1 ',$\r$\n  "eula_accepted": true$\r$\n}'
  ${EndIf}
  FileClose $1
  ${If} ${Errors}
    Goto failed
  ${EndIf}
  ; The program decides what it can read: the copy as it would be placed, by the executable
  ; just installed. Its answer (one line, in English) is what veltano.log gets.
  nsExec::ExecToStack /TIMEOUT=${CHECK_SETTINGS_TIMEOUT} \
    '"$INSTDIR\${EXE_NAME}" ${CHECK_SETTINGS_ARGUMENT} "$6\config.json.setup"'
  Pop $1 ; the exit status, or "error" / "timeout"
  Pop $4 ; what it wrote
  ${If} $1 != 0
    Delete "$6\config.json.setup"
    ${TrimNewLines} $4 $4
    ${If} $4 == ""
      StrCpy $4 "the program's check ended with $1"
    ${EndIf}
    StrCpy $0 $ConfigGiven
    DetailPrint "$(ConfigRefused)"
    Push "$(LogConfigRefused) $4"
    Call InstallerLog
    SetErrorLevel ${EXIT_CONFIG_NOT_PLACED}
    Goto done
  ${EndIf}
  Rename "$6\config.json.setup" "$6\config.json"
  ${If} ${Errors}
    Goto failed
  ${EndIf}
  StrCpy $0 $ConfigGiven
  DetailPrint "$(ConfigPlaced)"
  Push "$(LogConfigPlaced)"
  Call InstallerLog
  Goto done

  failed:
  Delete "$6\config.json.setup"
  DetailPrint "$(ConfigFailed)"
  Push "$(LogConfigFailed)"
  Call InstallerLog
  SetErrorLevel ${EXIT_CONFIG_NOT_PLACED}

  done:
  Pop $R0
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; The end of every installation: the program runs again, so the bells never wait for someone
; to start it by hand. In the background (as at log-on: no licence screen, no window, no message
; on a computer nobody watches) unless the finish page's box asked for the window.
Function StartProgram
  ${IfNot} ${FileExists} "$INSTDIR\${EXE_NAME}"
    Return
  ${EndIf}
  SetOutPath "$INSTDIR"
  ${If} $StartWithWindow == 1
    Exec '"$INSTDIR\${EXE_NAME}"'
  ${Else}
    Exec '"$INSTDIR\${EXE_NAME}" ${BACKGROUND_ARGUMENT}'
  ${EndIf}
FunctionEnd

; For all users the computer's service rings; a desktop copy started beside it would only end.
Function .onInstSuccess
  ${If} $AllUsers == 1
    Call StartService
    Return
  ${EndIf}
  ${If} ${Silent}
    StrCpy $StartWithWindow 0
  ${EndIf}
  Call StartProgram
FunctionEnd

; An installation that stopped halfway after closing the running program puts back what it can:
; the service it stopped, else the copy on disk, in the background.
Function .onInstFailed
  ${If} $StoppedService == 1
    Call StartService
  ${ElseIf} $ClosedRunning == 1
    StrCpy $StartWithWindow 0
    Call StartProgram
  ${EndIf}
FunctionEnd

Section "!$(SecProgram)" SecProgramFiles
  SectionIn RO
  Call QuitRunningInstance
  ${If} $AllUsers == 1
    Call StopService
  ${EndIf}

  ; Files an earlier version delivered and this one does not: the page's single script before
  ; it became modules. Nothing loads it, but an update should leave no stale copy behind.
  Delete "$INSTDIR\web\app.js"
  !insertmacro VELTANO_INSTALL_FILES
  ${If} $AllUsers == 1
    ; Program Files is read-only for the users, so the program cannot draw its icon files
    ; there at its start: they come with the installation (the build drew them).
    SetOutPath "$INSTDIR\assets"
    File "/oname=icon.ico" "${ICON}"
    File "/oname=icon.png" "${ICON_PNG}"
    SetOutPath "$INSTDIR"
  ${EndIf}
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0

  ; SHCTX: HKCU, or HKLM for all users (SetShellVarContext in .onInit).
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PRODUCT_NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE_NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  ${If} $AllUsers == 1
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallMode" "${MODE_ALL_USERS}"
  ${Else}
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallMode" "${MODE_CURRENT_USER}"
  ${EndIf}
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "${LANGUAGE_VALUE}" "$LanguageCode"
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; Starting with Windows, in the form the program writes itself (autostart_command): the bells
  ; come back after a restart even before the program has run once. A user who turned it off
  ; on the page has it removed again by the program at its start.
  ${If} $AllUsers == 1
    WriteRegStr SHCTX "${RUN_KEY}" "${APP_ID}" '"$INSTDIR\${EXE_NAME}" ${TRAY_ARGUMENT}'
  ${Else}
    WriteRegStr SHCTX "${RUN_KEY}" "${APP_ID}" '"$INSTDIR\${EXE_NAME}" ${BACKGROUND_ARGUMENT}'
  ${EndIf}

  ${If} $AllUsers == 1
    ; Before the settings are placed: a new service's folder is made the service's first.
    Call InstallService
  ${EndIf}
  Call LogInstallation
  Call PlaceConfig
SectionEnd

Section "!un.$(SecProgram)" SecUnProgram
  SectionIn RO
  Call un.QuitRunningInstance
  ${If} $AllUsers == 1
    Call un.StopService
    ; Gone from the control manager's list once the last handle to it closes, which is this
    ; one's (the service has stopped).
    System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p .r0'
    ${If} $0 P<> 0
      System::Call 'advapi32::OpenServiceW(p r0, w "${SERVICE_NAME}", i ${SERVICE_DELETE_RIGHTS}) p .r1'
      ${If} $1 P<> 0
        System::Call 'advapi32::DeleteService(p r1) i .r2'
        System::Call 'advapi32::CloseServiceHandle(p r1)'
        ${If} $2 <> 0
          Push "$(LogServiceRemoved)"
          Call un.InstallerLog
        ${EndIf}
      ${EndIf}
      System::Call 'advapi32::CloseServiceHandle(p r0)'
    ${EndIf}
  ${EndIf}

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
  ; Run in place (_?=, as the MSI package does to wait for the removal) this file cannot be
  ; deleted while it runs, but it can be moved out, so that the folder goes; the copy in the
  ; temporary folder goes at the next restart.
  ${If} $EXEPATH == "$INSTDIR\Uninstall.exe"
    GetTempFileName $0
    Delete "$0"
    ClearErrors
    Rename "$EXEPATH" "$0"
    ${IfNot} ${Errors}
      Delete /REBOOTOK "$0"
    ${EndIf}
  ${EndIf}
  Delete "$INSTDIR\Uninstall.exe"
  ; Not recursive: a folder the user has put files of their own into stays with them.
  RMDir "$INSTDIR\assets"
  RMDir "$INSTDIR\web"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"

  ; The Run value goes when it names an executable that no longer exists, which is this
  ; installation's one now; one that names another copy of the program still on disk stays.
  ReadRegStr $0 SHCTX "${RUN_KEY}" "${APP_ID}"
  ${If} $0 != ""
    Push $0
    Call un.RunValuePath
    Pop $0
    ${IfNot} ${FileExists} "$0"
      DeleteRegValue SHCTX "${RUN_KEY}" "${APP_ID}"
    ${EndIf}
  ${EndIf}
  Call un.LogRemoval
SectionEnd

; Off unless the user ticks it or passes /REMOVEDATA. The folders follow the program's own
; rules: the data folder under APPDATA when set, else the user's home folder; the browser
; profile under LOCALAPPDATA when set, else the home folder's AppData\Local.
Section /o "un.$(SecData)" SecData
  ; For all users the service's settings, cache and logs too.
  ${If} $MachineData != ""
    RMDir /r "$MachineData"
  ${EndIf}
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
  ; Installed for all users when the computer's list entry says so and names this folder;
  ; the temporary copy's folder (_?=) may end with a backslash.
  StrCpy $AllUsers 0
  StrCpy $1 $INSTDIR "" -1
  ${If} $1 == "\"
    StrCpy $INSTDIR $INSTDIR -1
  ${EndIf}
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallMode"
  ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 == "${MODE_ALL_USERS}"
  ${AndIf} $2 == $INSTDIR
    StrCpy $AllUsers 1
  ${EndIf}
  ; The installer's language, as this installation's list entry keeps it; /LANG= before it.
  ; Without either (an installation by an earlier version), NSIS's own choice by the language
  ; of Windows, else Hebrew.
  StrCpy $3 0
  ClearErrors
  ${GetOptions} $0 "${LANGUAGE_SWITCH}" $1
  ${IfNot} ${Errors}
    Push $1
    Call un.SetLanguage
    Pop $3
  ${EndIf}
  ${If} $3 = 0
    ${If} $AllUsers == 1
      ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "${LANGUAGE_VALUE}"
    ${Else}
      ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "${LANGUAGE_VALUE}"
    ${EndIf}
    Push $1
    Call un.SetLanguage
    Pop $3
  ${EndIf}
  Call un.LanguageCode
  StrCpy $MachineData ""
  StrCpy $StoppedService 0
  ${If} $AllUsers == 1
    Call un.RequireAdmin
    SetShellVarContext all
    StrCpy $MachineData "$APPDATA\${APP_ID}"
  ${EndIf}
FunctionEnd
