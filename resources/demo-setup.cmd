@echo off
rem Prepares the demo job (demo.ini) on this computer, for the current user: records this
rem folder's images\ as the folder that demo.ini's Section02 reads from
rem (HKCU\Software\pelmora-demo, value ImageFolder). Nothing else is written: pelmora
rem takes its plug-ins from the plugins folder beside pelmora.exe, wherever this folder is.
rem Then start the demo with: pelmora.exe demo.ini
rem
rem The folder may have any name, such as "pelmora-1.0.0-win64 (1)" or "A & B": every path
rem stays in double quotes, and none is used inside an if (...) block, where a ")" of the
rem name would end the block.
setlocal
set "images=%~dp0images"
reg add "HKCU\Software\pelmora-demo" /v ImageFolder /t REG_SZ /d "%images%" /f >nul
if errorlevel 1 goto failed
echo Demo image folder: "%images%"

rem A viewer's plug-in folder recorded here (by Susie, or by an older pelmora demo) is the
rem one pelmora uses instead of its own plugins folder: say so, and leave it as it is.
reg query "HKCU\Software\Tolvanik\Susie\Plug-in" /v Path >nul 2>&1
if errorlevel 1 goto ready
echo Note: a Susie plug-in folder is recorded for this user, and pelmora takes its plug-ins
echo from there instead of from the plugins folder beside pelmora.exe. If an older pelmora
echo demo recorded it, remove it with:
echo   reg delete "HKCU\Software\Tolvanik\Susie\Plug-in" /v Path /f

:ready
echo Now run: pelmora.exe demo.ini
exit /b 0

:failed
echo The demo image folder could not be recorded.
exit /b 1
