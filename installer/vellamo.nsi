; Vellamo's installer for Windows, built on Linux by make_installer.sh with NSIS's makensis.
;
; Per machine: the program and a short README in Program Files, the Start menu shortcut for every
; user, one inbound firewall rule for the program. Per user: the start at sign-in (the current
; user's Run key). Paired iPads and the computer's key live in the user's Credential Manager,
; outside everything installed here, so an upgrade in place keeps them and an uninstall keeps
; them unless asked to forget.
;
; Defines (make_installer.sh passes them):
;   EXE       the built tamrin-connector.exe
;   OUT_DIR   where Vellamo-setup-VERSION.exe is written
;   VERSION   optional: the version to carry instead of the one in EXE's version resource
;   SIGN      optional: a command that signs the file named after it in place; the uninstaller
;             inside and the installer itself are then signed

Unicode true
; The program is 64-bit only, and so is its installer: Program Files and the registry are then
; the native ones without redirection.
Target amd64-unicode
RequestExecutionLevel admin
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh
!include Win/WinNT.nsh
!include Win/WinError.nsh

!ifndef EXE
  !error "make_installer.sh defines EXE, the program to install"
!endif
!ifndef OUT_DIR
  !error "make_installer.sh defines OUT_DIR, where the installer goes"
!endif
; The version Windows shows for the program is the one its version resource carries.
!getdllversion "${EXE}" exe_version_
!ifndef VERSION
  !define VERSION "${exe_version_1}.${exe_version_2}.${exe_version_3}"
!endif
!ifdef SIGN
  !uninstfinalize '${SIGN} "%1"' = 0
  !finalize '${SIGN} "%1"' = 0
!endif

!define PROGRAM "tamrin-connector.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vellamo"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Vellamo"
!define SHORTCUT "$SMPROGRAMS\Vellamo.lnk"
; The tray listens for iPads on this port; the rule lets nothing else through.
!define PORT 47282
!define FIREWALL_RULE "Vellamo iPad link (UDP ${PORT})"
; What the tray holds while it runs (one per user session), and its hidden window.
!define TRAY_MUTEX "Local\Vellamo.Connector.Tray"
!define TRAY_CLASS "TamrinTray"
!define TRAY_TITLE "Vellamo"
; How long a running tray gets to end after being asked, in tenths of a second.
!define CLOSE_WAIT_TENTHS 200
; How long replacing or removing the program file is tried again before the user is asked: 5 s.
!define REPLACE_ATTEMPTS 20
!define REPLACE_PAUSE_MS 250
; The credentials the program keeps (generic ones, CRED_TYPE_GENERIC).
!define CRED_TYPE_GENERIC 1
!define IDENTITY_CREDENTIAL "Tamrin/link-identity"
!define TRUST_BOOK_CREDENTIAL "Tamrin/trust-book"

Name "Vellamo"
Caption "Vellamo ${VERSION} Setup"
UninstallCaption "Uninstall Vellamo"
BrandingText "Vellamo ${VERSION}"
OutFile "${OUT_DIR}/Vellamo-setup-${VERSION}.exe"
InstallDir "$PROGRAMFILES64\Vellamo"
; An upgrade goes where the earlier version is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

; No copyright line, as in the program's own version resource.
!pragma warning disable 9100
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Vellamo"
VIAddVersionKey "FileDescription" "Vellamo Setup"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"

!define MUI_ICON "../win/app_icon.ico"
!define MUI_UNICON "../win/app_icon.ico"
!define MUI_ABORTWARNING

!define MUI_COMPONENTSPAGE_NODESC
!define MUI_PAGE_HEADER_TEXT "Options"
!define MUI_PAGE_HEADER_SUBTEXT "How Vellamo starts"
!define MUI_COMPONENTSPAGE_TEXT_TOP "Vellamo waits for your iPad in the notification area. It can start there each time you sign in to Windows."
!define MUI_COMPONENTSPAGE_TEXT_COMPLIST " "
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "Vellamo is installed, and iPads on private and work networks can reach it.$\r$\n$\r$\nTo draw on a network Windows calls Public, allow Vellamo there in Windows Security, Firewall && network protection, $\"Allow an app through firewall$\"."
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start Vellamo now"
!define MUI_FINISHPAGE_RUN_FUNCTION StartAsUser
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_HEADER_TEXT "Paired iPads"
!define MUI_PAGE_HEADER_SUBTEXT "Keep them for a later install, or forget them"
!define MUI_COMPONENTSPAGE_TEXT_TOP "Paired iPads and this computer's key are kept in Windows Credential Manager, so that installing Vellamo again finds them. Tick the box to remove them too."
!define MUI_COMPONENTSPAGE_TEXT_COMPLIST " "
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Ends a running tray of this user session before its program file is replaced or removed: WM_CLOSE
; to its hidden window, which quits it as its menu's Quit does. The tray lets go of its
; single-copy mutex as it shuts down, a moment before its process ends and the file is free, so
; whoever replaces the file waits a little more. Only "not found" means no tray: a mutex this
; process may not open belongs to a tray running with other rights (another account that
; elevated this installer, say), which still counts as running. A copy is never ended by force:
; when it does not end, the user is asked to quit it (a silent run stops).
!macro DEFINE_CLOSE_RUNNING_COPY prefix
  Function ${prefix}CloseRunningCopy
    Push $0
    Push $1
    Push $2
    Push $3
    StrCpy $2 0
    loop:
      System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${TRAY_MUTEX}") p .r0 ?e'
      Pop $3
      ${If} $0 P<> 0
        System::Call 'kernel32::CloseHandle(p r0)'
      ${ElseIf} $3 = ${ERROR_FILE_NOT_FOUND}
        Goto done
      ${EndIf}
      ; Asked once a second: a tray that is still starting has no window yet.
      IntOp $1 $2 % 10
      ${If} $1 = 0
        FindWindow $1 "${TRAY_CLASS}" "${TRAY_TITLE}"
        ${If} $1 P<> 0
          DetailPrint "Asking the running Vellamo to quit"
          System::Call 'user32::PostMessageW(p r1, i ${WM_CLOSE}, p 0, p 0)'
        ${EndIf}
      ${EndIf}
      ${If} $2 >= ${CLOSE_WAIT_TENTHS}
        ${If} $0 P= 0
          DetailPrint "Vellamo's single-copy mutex could not be opened (error $3)."
          MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Vellamo is running with other rights than this setup's, perhaps for the account that approved it, and cannot be asked to quit from here. Quit it from its icon in the notification area, then choose Retry." /SD IDCANCEL IDRETRY retry
          Abort "Vellamo is running with other rights."
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Vellamo is still running. Quit it from its icon in the notification area, then choose Retry." /SD IDCANCEL IDRETRY retry
        Abort "Vellamo is still running."
        retry:
        StrCpy $2 0
      ${EndIf}
      Sleep 100
      IntOp $2 $2 + 1
      Goto loop
    done:
    Pop $3
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd
!macroend
!insertmacro DEFINE_CLOSE_RUNNING_COPY ""
!insertmacro DEFINE_CLOSE_RUNNING_COPY "un."

; netsh with the rule's name: removes every rule of that name, all of them ours.
!macro DELETE_FIREWALL_RULE
  nsExec::Exec '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
  Pop $0
!macroend

Function AddFirewallRule
  DetailPrint "Allowing iPads to reach Vellamo on Private and Domain networks (UDP ${PORT})"
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow program="$INSTDIR\${PROGRAM}" protocol=UDP localport=${PORT} profile=private,domain enable=yes'
  Pop $0
  ${If} $0 != 0
    DetailPrint "The firewall rule was not added ($0); Windows will ask when Vellamo first listens."
  ${EndIf}
FunctionEnd

Var previous_location

Section "-Program"
  SetShellVarContext all
  ReadRegStr $previous_location HKLM "${UNINSTALL_KEY}" "InstallLocation"
  Call CloseRunningCopy
  ; Moving to another folder: the old one's files go as its uninstaller would remove them. Before
  ; anything is written, so that one folder written two ways loses nothing just installed.
  ${If} $previous_location != ""
  ${AndIf} $previous_location != $INSTDIR
    Delete "$previous_location\${PROGRAM}"
    Delete "$previous_location\README.txt"
    Delete "$previous_location\${UNINSTALLER}"
    RMDir "$previous_location"
  ${EndIf}
  SetOutPath "$INSTDIR"
  ; The tray just closed may hold the file a moment longer; a copy running in another user's
  ; session holds it until quit there, which cannot be done from here.
  SetOverwrite try
  StrCpy $1 0
  replace:
  ClearErrors
  File "/oname=${PROGRAM}" "${EXE}"
  ${If} ${Errors}
    ${If} $1 < ${REPLACE_ATTEMPTS}
      Sleep ${REPLACE_PAUSE_MS}
      IntOp $1 $1 + 1
      Goto replace
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$INSTDIR\${PROGRAM} is in use, perhaps by Vellamo running for another user of this computer. Quit it there, then choose Retry." /SD IDCANCEL IDRETRY replace
    Abort "$INSTDIR\${PROGRAM} is in use."
  ${EndIf}
  SetOverwrite on
  File "README.txt"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Vellamo"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; An upgrade in place keeps the rule as it is, with what the user changed on it (Public networks
  ; allowed too, as the finish page suggests), and adds it only when it is missing: an earlier add
  ; failed, or the user deleted it. netsh ends with a non-zero status when no rule has the name.
  ; A rule for another folder is replaced.
  ${If} $previous_location == $INSTDIR
    nsExec::Exec '"$SYSDIR\netsh.exe" advfirewall firewall show rule name="${FIREWALL_RULE}"'
    Pop $0
    ${If} $0 != 0
      Call AddFirewallRule
    ${EndIf}
  ${Else}
    !insertmacro DELETE_FIREWALL_RULE
    Call AddFirewallRule
  ${EndIf}

  ; Unticked, the start at sign-in goes, also when an earlier install had added it.
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
SectionEnd

Section "Start Vellamo when I sign in" SIGN_IN
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\${PROGRAM}"'
SectionEnd

Section "-un.Program"
  SetShellVarContext all
  Call un.CloseRunningCopy
  ; As on install, the tray just closed may hold the file a moment longer.
  StrCpy $1 0
  remove:
  ClearErrors
  Delete "$INSTDIR\${PROGRAM}"
  ${If} ${Errors}
    ${If} $1 < ${REPLACE_ATTEMPTS}
      Sleep ${REPLACE_PAUSE_MS}
      IntOp $1 $1 + 1
      Goto remove
    ${EndIf}
    MessageBox MB_OK|MB_ICONEXCLAMATION "$INSTDIR\${PROGRAM} is in use, perhaps by Vellamo running for another user of this computer, and stays until it is deleted by hand." /SD IDOK
  ${EndIf}
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: the folder may have been chosen with other files in it.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  !insertmacro DELETE_FIREWALL_RULE
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; The user's own credentials: the uninstaller runs with the rights of the user who confirmed the
; elevation, whose Credential Manager the program used.
; One that is not there (never made, or forgotten before) is as good as forgotten.
!macro FORGET_CREDENTIAL name what
  System::Call 'advapi32::CredDeleteW(w "${name}", i ${CRED_TYPE_GENERIC}, i 0) i .r0 ?e'
  Pop $1
  ${If} $0 = 0
  ${AndIf} $1 <> ${ERROR_NOT_FOUND}
    DetailPrint "${what} could not be forgotten (error $1); Credential Manager still has ${name}."
    StrCpy $2 1
  ${EndIf}
!macroend
Section /o "un.Also forget paired iPads and this computer's key" FORGET
  StrCpy $2 0
  !insertmacro FORGET_CREDENTIAL "${TRUST_BOOK_CREDENTIAL}" "The paired iPads"
  !insertmacro FORGET_CREDENTIAL "${IDENTITY_CREDENTIAL}" "This computer's key"
  ${If} $2 = 0
    DetailPrint "Forgot the paired iPads and this computer's key"
  ${EndIf}
SectionEnd

; With UAC off, a standard user's setup is not elevated and would fail partway through, past
; files it could not write; it stops before anything instead, with a status a script can see.
!macro REQUIRE_ADMINISTRATOR what
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_OK|MB_ICONSTOP "${what} Vellamo needs an administrator of this computer. Sign in as one, or ask one to run it." /SD IDOK
    SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
    Quit
  ${EndIf}
!macroend

; Switches for administrators, besides NSIS's own /S (silent) and /D=FOLDER (install folder):
; /NOAUTOSTART leaves out the start at sign-in.
Function .onInit
  !insertmacro REQUIRE_ADMINISTRATOR "Installing"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOAUTOSTART" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SIGN_IN}
  ${EndIf}
FunctionEnd

; /FORGET also forgets the paired iPads and the key, which a silent uninstall otherwise keeps.
Function un.onInit
  !insertmacro REQUIRE_ADMINISTRATOR "Removing"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/FORGET" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${FORGET}
  ${EndIf}
FunctionEnd

; The installer runs elevated; started from here the tray would be too. The shell starts it with
; the signed-in user's own rights, as the shortcut and the start at sign-in do.
Function StartAsUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\${PROGRAM}"'
FunctionEnd
