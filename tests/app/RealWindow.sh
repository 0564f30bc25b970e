#!/bin/sh
# The program in a real X server with a window manager, typed at with xdotool
# as a person would:
#  - three words, each typed with Tab from the word to its description, are
#    stored exactly as typed;
#  - "b", "o" in the search box over "bad" and "book" lands on "book", which is
#    then deleted with confirmation;
#  - the window, moved by the user, stays where it was over ten restarts, and
#    its title bar reads the dictionary's name alone;
#  - the interface switched to English through its menu stays English;
#  - a search in the descriptions (Ctrl+F) typed and its result chosen makes
#    that word the current one.
# The main window, the Options dialog and the About box are photographed in
# each language (main-ru.png, options-ru.png, about-ru.png, ...-en.png).
#   RealWindow.sh PROGRAM HELPER ARTIFACT_DIR
set -eu
program=$1
helper=$2
artifacts=$3

for tool in Xvfb xdotool xwininfo openbox; do
    command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done
mkdir -p "$artifacts"
work=$(mktemp -d /tmp/vantor-window-XXXXXX)
xvfb_pid=
wm_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "$@"
    cat "$work/app.log" 2>/dev/null || true
    exit 1
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=:$(cat "$work/display")
export DISPLAY
unset QT_QPA_PLATFORM
# A window manager gives the windows frames and title bars, as on a desktop.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "the window manager did not start"

# shot NAME [WINDOW]: the whole screen, or only the window given.
shot() {
    if command -v import >/dev/null; then import -window "${2:-root}" "$artifacts/$1.png"
    elif command -v xwd >/dev/null; then xwd -root -silent >"$artifacts/$1.xwd"
    else echo "no screenshot tool for $1"; fi
}

# The program keeps its tables beside itself, so it runs from a copy.
mkdir "$work/app"
cp "$program" "$work/app/vantor-dictionery"
# Russian, the native language, for the first runs: the menu positions below
# are those of the Russian captions.
printf '[Description]\nDictionery Name=Мой словарь\n[Language]\nLangID=0\n' >"$work/app/settings.ini"
start() {
    "$work/app/vantor-dictionery" >>"$work/app.log" 2>&1 &
    app_pid=$!
    window=$(xdotool search --sync --all --onlyvisible --pid "$app_pid" --name 'Мой словарь' | head -1)
    xdotool windowfocus --sync "$window"
    sleep 0.5
}
stop() {
    xdotool windowfocus --sync "$window"
    xdotool key alt+x
    for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && fail "the window did not close"
    wait "$app_pid" || true
    app_pid=
}
# The menu "Сервис" / "Service" (fourth in the bar), opened by a click.
menu_x=192
service_menu() {
    xdotool mousemove --window "$window" "$menu_x" 8 click 1
    sleep 0.5
}
# dialog NAME: the visible window of the program called NAME.
dialog() {
    xdotool search --sync --all --onlyvisible --pid "$app_pid" --name "^$1\$" | head -1
}
# Where the window's content area is on the screen.
position() {
    xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x "," y}'
}
# Options ("Сервис", past "Автозамена", "Параметры...") and the About box
# ("Сервис", two menus on to "?", its first item), photographed.
shoot_dialogs() {
    service_menu
    xdotool key Down Down Return
    options=$(dialog "$1")
    sleep 0.3
    shot "options-$3" "$options"
    xdotool key Escape
    sleep 0.3
    service_menu
    xdotool key Right Right Down Return
    about=$(dialog "$2")
    sleep 0.3
    shot "about-$3" "$about"
    xdotool key Return
    sleep 0.3
}

start
[ "$(xdotool getwindowname "$window")" = "Мой словарь" ] ||
    fail "title bar: $(xdotool getwindowname "$window")"
# Read-only mode is on at start: "Сервис", past "Автозамена" and
# "Параметры...", "Только чтение".
service_menu
xdotool key Down Down Down Return
sleep 0.3
# Each word goes from its cell to its description with Tab alone.
for entry in "apple:A round red fruit" "bad:Not good" "book:A written work"; do
    word=${entry%%:*}
    text=${entry#*:}
    xdotool key ctrl+Insert
    sleep 0.3
    xdotool type --delay 40 "$word"
    xdotool key Tab
    sleep 0.2
    xdotool type --delay 20 "$text"
    xdotool key ctrl+s
    sleep 0.4
done
shot added
stop
contents=$("$helper" dump "$work/app/")
expected=$(printf 'apple\tA round red fruit\nbad\tNot good\nbook\tA written work')
[ "$contents" = "$expected" ] || fail "the table holds:
$contents"

start
# To the search box (from the word list): "b" completes "bad", "o" over the
# completed rest makes "bo", which is "book".
xdotool key ctrl+Insert
sleep 0.2
xdotool key Escape shift+Tab
sleep 0.2
xdotool type --delay 150 "bo"
sleep 0.3
shot found
xdotool key ctrl+Delete
sleep 0.5
shot confirm
xdotool key Return
sleep 0.3
# The user moves the window; it must stay there.
xdotool windowmove --sync "$window" 200 150
sleep 0.5
placed=$(position)
stop
grep -q '^Height=' "$work/app/settings.ini" || fail "no settings written at close"
words=$("$helper" list "$work/app/")
[ "$words" = "apple
bad" ] || fail "expected apple and bad, the table holds:
$words"

stored=$(grep -E '^(Left|Top)=' "$work/app/settings.ini")
for run in $(seq 10); do
    start
    [ "$(position)" = "$placed" ] || fail "start $run: the window is at $(position), it was at $placed"
    stop
    [ "$(grep -E '^(Left|Top)=' "$work/app/settings.ini")" = "$stored" ] ||
        fail "start $run: the stored position moved to $(grep -E '^(Left|Top)=' "$work/app/settings.ini")"
done

start
shot main-ru "$window"
shoot_dialogs "Параметры" "Прайс-лист" ru
# "Сервис", its last item "Язык", the submenu's second item "Английский".
service_menu
xdotool key Up Right
sleep 0.3
xdotool key Down Return
sleep 0.5
shot main-en "$window"
menu_x=155
shoot_dialogs "Options" "Price-list" en
stop
grep -q '^LangID=1' "$work/app/settings.ini" || fail "English was not kept: $(cat "$work/app/settings.ini")"

# Search in descriptions: Ctrl+F, "not go" (a whole word and the beginning of
# the next) lists "bad", Enter makes it the current word, which Ctrl+Del then
# deletes: only "apple" is left.
start
xdotool key ctrl+f
sleep 0.3
xdotool type --delay 80 "not go"
sleep 0.4
shot text-search "$window"
xdotool key Return
sleep 0.3
xdotool key ctrl+Delete
sleep 0.5
xdotool key Return
sleep 0.3
stop
words=$("$helper" list "$work/app/")
[ "$words" = "apple" ] || fail "the description search did not make bad current; the table holds:
$words"
echo "real window test passed"
