#!/bin/sh
# The demo's browser: opens a sign-in page of the fake Google server on this machine (consent is
# given at once), takes the redirect it answers with and opens that through the desktop's scheme
# handler, as a browser does with the address of an application.
url=$1
case "$url" in
  http://127.0.0.1:*) ;;
  *) echo "demo browser: only pages of the fake Google server are opened, not $url" >&2; exit 1 ;;
esac
# The Location header as sent: curl's own redirect_url resolves an address of an application's
# scheme (a reversed client id) as a path relative to the page.
headers=$(curl --silent --output /dev/null --max-time 10 --dump-header - -- "$url") || exit 1
location=$(printf '%s\n' "$headers" | tr -d '\r' | sed -n 's/^[Ll]ocation: *//p' | head -n 1)
if [ -z "$location" ]; then
  echo "demo browser: the sign-in page answered without a redirect" >&2
  exit 1
fi
# gio, as browsers do: xdg-open 1.1.3 takes a scheme with digits (every Google client's) for a file.
exec gio open "$location"
