#!/usr/bin/env bash
# Prepares a throw-away home folder for the demo and the desktop tests:
#   demo-home.sh HOME_DIR
# a photo folder (Pictures: three JPEGs and an MP4, one album "Tatil") already chosen as the
# library, and the demo browser registered as the desktop's web browser. The caller points HOME,
# the XDG folders (see the printed lines) and GOOGLE_CLIENT_ID at it.
set -euo pipefail
home=$1
scripts=$(cd "$(dirname "$0")" && pwd)
pictures=$home/Pictures

mkdir -p "$pictures/Tatil" "$home/.config/Tarnwell" "$home/.local/share/applications" \
  "$home/.local/state" "$home/.cache" "$home/runtime"
chmod 700 "$home/runtime"

# Media with capture dates: the backup puts them into the target album in their order.
frame() {  # frame FILE PATTERN DATE
  ffmpeg -loglevel error -y -f lavfi -i "$2=size=640x480" -frames:v 1 "$1"
  if command -v exiftool >/dev/null; then
    exiftool -q -overwrite_original "-DateTimeOriginal=$3" "$1"
  fi
}
frame "$pictures/IMG_0001.jpg" testsrc "2023:06:01 09:30:00"
frame "$pictures/IMG_0002.jpg" smptebars "2023:06:02 18:05:10"
frame "$pictures/Tatil/IMG_0003.jpg" rgbtestsrc "2023:07:14 12:00:00"
ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=10 -t 1 -pix_fmt yuv420p \
  -metadata creation_time=2023-07-15T08:00:00Z "$pictures/Tatil/VID_0004.mp4"

cat > "$home/.config/Tarnwell/defaults.json" <<JSON
{"com.tarnwell.library.authorization": "authorized", "com.tarnwell.library.root": "$pictures"}
JSON

cat > "$home/.local/share/applications/tarnwell-demo-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Tarnwell demo browser
Exec=$scripts/demo-browser.sh %u
NoDisplay=true
MimeType=x-scheme-handler/http;
DESKTOP
cat > "$home/.config/mimeapps.list" <<MIME
[Default Applications]
x-scheme-handler/http=tarnwell-demo-browser.desktop
MIME
