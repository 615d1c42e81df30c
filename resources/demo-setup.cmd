@echo off
rem Prepares the demo job (demo.ini) on this computer, for the current user:
rem - the plug-in folder: this folder's plugins\, unless a Susie plug-in folder is
rem   already recorded (then that one is used and left as it is);
rem - the folder that demo.ini's Section02 reads from: this folder's images\.
rem Then start the demo with: pelmora.exe demo.ini
setlocal
set here=%~dp0
reg query "HKCU\Software\Tolvanik\Susie\Plug-in" /v Path >nul 2>&1
if errorlevel 1 (
  reg add "HKCU\Software\Tolvanik\Susie\Plug-in" /v Path /t REG_SZ /d "%here%plugins" /f >nul
  echo Plug-in folder: %here%plugins
) else (
  echo A Susie plug-in folder is already recorded; it is kept.
)
reg add "HKCU\Software\pelmora-demo" /v ImageFolder /t REG_SZ /d "%here%images" /f >nul
echo Demo image folder: %here%images
echo Now run: pelmora.exe demo.ini
