# Sourced. Points Wine at a private prefix and a sandboxed HOME, and creates
# and configures the prefix on first use.  Usage: source wine-env.sh DIR
# (DIR holds the prefix in DIR/prefix and the sandbox home in DIR/home).

wineDir=$1
export WINEPREFIX="$wineDir/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME="$wineDir/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export WINE64=/usr/lib/wine/wine64

configurePrefix() {
  # wineboot now and then ends before it has made the Windows folder (seen
  # once in a demo build: the next step then fails); a second run finishes it.
  local attempt
  for attempt in 1 2 3; do
    "$WINE64" wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    [ -d "$WINEPREFIX/drive_c/windows/Fonts" ] && break
  done
  # This Wine build does not find the fonts of fonts-wine by itself: captions
  # would show "0 1 r" instead of the buttons' texts.
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  # The user folders are symlinks into HOME; the tests need real folders.
  local user
  for user in "$WINEPREFIX"/drive_c/users/*/; do
    for link in "$user"*; do
      [ -L "$link" ] && rm "$link" && mkdir -p "$link"
    done
  done
  # Without a window manager every modal window stalls 2 s unless Wine
  # manages none of them; a crash must not wait at a dialog.
  cat > "$wineDir/settings.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
  "$WINE64" regedit /S "$(winepath -w "$wineDir/settings.reg" 2>/dev/null)" >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.configured"
}

mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
(
  flock 9
  [ -f "$WINEPREFIX/.configured" ] || { rm -rf "$WINEPREFIX"; configurePrefix; }
) 9>"$wineDir/.lock"
