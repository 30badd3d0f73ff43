#!/usr/bin/env bash
# The whole unit as a DJ walks it: the built deckhost with its interface on a private X server
# (Xvfb, 480x272x24), its front panel played by panelsim through a control pipe, a drive of two
# generated songs attached through the mount table and a drive event (as scripts/run attaches
# one), the unit's own analysis program and the simulated sound card. Each case walks one journey
# and checks what the screen shows (screenshots read back pixel by pixel), what the library holds
# and what lies on the drive:
#
#   unit_journey_test.sh <case> <staged tree> <work folder> <LSan suppressions> <deckhost>
#                        <developer tools folder> <source folder>
#
#   settings_exits  browse -> settings: the browse key shows the song list again as it was left,
#                   the play-queue key shows the queue as the queue key shows it from the list
#   session_delete  a short session recorded on the drive, chosen in the sessions list and
#                   deleted: gone from the list, from the library and from the drive
#   analysed_bpm    the songs' list on screen with the tempo "N/A" in red while the analysis
#                   waits; once the analysis runs, both tempos appear in white
#   deck_bpm        an analysed song's tempo in the status bar, loaded from the song information,
#                   the list and the play queue, and while both decks play
#   deck_fx         deck A's effect turned to the filter's low-pass side: its caption and value
#                   in the status bar after every load, of the same song again and of another
#   song_info       the song information screen draws its texts in the theme's colour
#   export_fails    the play queue saved under a name the library cannot record: the pop-up of
#                   the failure on screen, no playlist file, and the busy icon gone
#   power_over_questions
#                   the power key over each question of the table's top priority the panel can
#                   bring up (the song list's sort, the settings' factory reset, deck A's tempo
#                   edit, the keylock's deck, deck A's gain dial and effect choice): the power-off
#                   question takes the screen at once, and back leaves no question behind it (the
#                   factory reset given up restores nothing); then the power key over the
#                   question of a load onto the playing deck A, "Proceed" highlighted, with an
#                   update announcement waiting behind it, and enter: the unit powers off, no
#                   song is loaded and no update applied
#   svg_cover       the first song an MP3 whose ID3 cover is an SVG of nested blurred rectangles
#                   under the MIME text of a PNG (about 1.5 KB that would keep a vector renderer
#                   busy for minutes): loaded on deck A while deck B plays the other, the screen
#                   answers the panel's keys (each screenshot changes within 30 s of its key),
#                   deck B's sound keeps coming out of the main output (a WAV tap of the
#                   simulated card), and deck A's frame shows the theme's picture for no cover
#   scan_cover      the first song an MP3 whose ID3 cover is a progressive JPEG within the bounds
#                   of bytes and pixels whose last scan is repeated 185,000 times (3.9 MB; some
#                   40 minutes of one core to decode), loaded on deck A; the second an MP3 with
#                   an ordinary green cover, loaded on deck B next: deck B's frame shows it, deck
#                   A's the theme's picture for no cover, and the quit needs no forced shutdown
#
# Every wait is for something seen (a file, a row, a line, a picture that changes or settles),
# bounded generously for a loaded two-processor machine under AddressSanitizer; nothing relies on
# a fixed sleep. Each run has message queues, processes, /tmp and abstract sockets of its own
# (unshare), so neither the X server's display nor the queue names meet anything else.
set -u
ulimit -c 0

if [ "${1:-}" = --inner ]; then
    inner=1
    shift
else
    inner=0
fi
case_name=$1
stage=$2
work=$3
suppressions=$4
unit_build=$5
tools=$6
source=$7
tree=$work/tree

fail() {
    echo "FAIL ($case_name): $*" >&2
    exit 1
}

# shellcheck source=../support/unit_harness.sh
. "$source/tests/support/unit_harness.sh"

if [ $inner = 0 ]; then
    needs_namespaces
    needs_tools Xvfb import convert sox md5sum
    [ "$case_name" = svg_cover ] && needs_tools lame python3
    [ "$case_name" = scan_cover ] && needs_tools lame python3 convert
    rm -rf "$work"
    unit_tree "$stage" "$unit_build"
    # The hash the background analysis takes of each song is the system's own, once the journey
    # lets the analysis start (analysed_bpm holds it back until the list shows; 300 s at most).
    printf '#!/bin/sh\nn=0\nwhile [ ! -e "%s/analysis-go" ] && [ $n -lt 3000 ]; do sleep 0.1; n=$((n + 1)); done\nexec "%s" "$@"\n' \
        "$tree" "$(command -v md5sum)" > "$tree/tools/md5sum"
    chmod +x "$tree/tools/md5sum"
    [ "$case_name" = analysed_bpm ] || : > "$tree/analysis-go"
    # svg_cover: songs long enough to play through its checks, the first an MP3 with the cover.
    # scan_cover: both songs MP3s with covers.
    seconds=8 first=wav second=wav
    [ "$case_name" = svg_cover ] && seconds=90 first=mp3
    [ "$case_name" = scan_cover ] && first=mp3 second=mp3
    # power_over_questions: deck A plays on through the journey's end.
    [ "$case_name" = power_over_questions ] && seconds=120
    "$source/scripts/sample_song" "$tree/drive/song_1.$first" $seconds 122 > /dev/null || fail "sample_song"
    "$source/scripts/sample_song" "$tree/drive/song_2.$second" $seconds 126 > /dev/null || fail "sample_song"
    if [ "$case_name" = scan_cover ]; then
        convert -size 4096x2048 xc:gray50 -interlace Plane -quality 90 "$work/progressive.jpg" &&
            "$source/tests/support/hostile_pictures.py" jpeg-scans "$work/scans.jpg" "$work/progressive.jpg" 185000 &&
            "$source/tests/support/hostile_pictures.py" apic "$tree/drive/song_1.mp3" "$work/scans.jpg" image/jpeg &&
            convert -size 64x64 xc:'#00ff00' "$work/green.jpg" &&
            "$source/tests/support/hostile_pictures.py" apic "$tree/drive/song_2.mp3" "$work/green.jpg" image/jpeg ||
            fail "no covers in the songs"
    fi
    if [ "$case_name" = svg_cover ]; then
        "$source/tests/support/hostile_pictures.py" svg "$work/cover.svg" 5 &&
            "$source/tests/support/hostile_pictures.py" apic "$tree/drive/song_1.mp3" "$work/cover.svg" image/png ||
            fail "no SVG cover in the song"
    fi
    # Past the first start (no language question over the screen), the demo video off (its
    # countdown takes the panel's first press); power_over_questions: a load onto a playing deck
    # asks first.
    if [ "$case_name" = power_over_questions ]; then
        unit_settings "32 0" "30 0" "18 0"
    else
        unit_settings "32 0" "30 0"
    fi
    unshare --ipc --pid --fork --mount-proc --mount --net bash "$0" --inner "$@"
    exit $?
fi

# Inside the namespaces: a private /tmp (a work folder under /tmp is bound back at its path), a
# private X server, panelsim on its control pipe and deckhost on its panel line (their logs
# run.panel, run.out and run.err).
# shellcheck source=../support/private_tmp.sh
. "$source/tests/support/private_tmp.sh"
private_tmp "$work" "$tools" "$stage" || fail "no private /tmp"

export LSAN_OPTIONS="suppressions=$suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
pids=()
trap stop_all EXIT
start_x
main=$tree/main.wav
[ "$case_name" = svg_cover ] && playback_device="sim:main=$main"
start_unit run

# Colours by their look, not their exact shade: a reddish text (a tempo not known), a white text
# (a tempo known).
red_text='r > 200 && r - g > 80 && r - b > 80'
white_text='r > 200 && g > 200 && b > 200'

sql() {
    dbctl sql "$tree/app/local.db" "$1" 2> /dev/null
}
songs_listed() {
    [ "$(sql 'SELECT COUNT(*) FROM Songs WHERE session=0')" = 2 ]
}
songs_analysed() {
    [ "$(sql 'SELECT COUNT(*) FROM Songs WHERE session=0 AND is_analysed=1')" = 2 ]
}

# The browse screen of the drive's two songs: the library has them and the list shows them.
wait_for 300 "the interface" test -s "$tree/backlight"
wait_for 300 "the drive's songs in the library" songs_listed
list_shown() {
    settled && selected_row
}
wait_for 120 "the browse list" list_shown

case_settings_exits() {
    wait_for 300 "the songs' analysis" songs_analysed
    settle
    local browse=$now
    # The queue as its key shows it from the song list.
    press_and_settle click queue
    local queue=$now
    cp "$last" "$tree/before.png"
    press click browse
    wait_for 120 "the song list again" shows "$browse"
    press_and_settle click settings
    local settings=$now
    press click browse
    wait_for 120 "the song list after the browse key in settings" shows "$browse"
    press click settings
    wait_for 120 "the settings screen again" shows "$settings"
    press click queue
    wait_for 120 "the play queue after its key in settings" shows "$queue"
}

case_session_delete() {
    settle
    press_and_settle click record                 # the drives to record to
    press click enter                             # the only one
    local sessions=$tree/drive/Quilo4_Sessions
    recording() {
        local file
        file=$(ls "$sessions"/*.wav 2> /dev/null | head -n1)
        [ -n "$file" ] && [ "$(stat -c %s "$file")" -gt 200000 ]
    }
    wait_for 120 "a session of a second on the drive" recording
    local file
    file=$(ls "$sessions"/*.wav | head -n1)
    press click record                            # stop
    stored() {
        [ "$(sql 'SELECT COUNT(*) FROM Songs WHERE session=1')" = 1 ]
    }
    wait_for 120 "the session in the library" stored
    settle
    # The sort choice, down to its last row (Sessions): one knob detent a move.
    press_and_settle click f15
    local turn
    for turn in 1 2 3 4 5 6 7; do press_and_settle turn knob 1; done
    press_and_settle click enter
    selected_row || fail "the sessions list shows no row (see $last)"
    # Delete (side button 6), then Confirm: the question starts on Cancel.
    press_and_settle click hot1_b
    press_and_settle turn knob -1
    press click enter
    gone() {
        [ ! -e "$file" ] && [ "$(sql 'SELECT COUNT(*) FROM Songs WHERE session=1')" = 0 ]
    }
    wait_for 120 "the session gone from the drive and the library" gone
    list_empty() {
        settled && ! selected_row
    }
    wait_for 120 "the session gone from the list" list_empty
    [ -e "$tree/drive/song_1.wav" ] && [ -e "$tree/drive/song_2.wav" ] || fail "the songs went too"
}

case_analysed_bpm() {
    # The list with both songs, their tempos not known: "N/A" in red. The second row, not
    # selected, is read: a selected row draws its texts in the selection's colours.
    not_known() {
        settled && [ "$(pixels "$last" "50x40+346+97" "$red_text")" -gt 10 ]
    }
    wait_for 120 "the songs' list with N/A" not_known
    local rows
    rows=$(band "$last")
    [ -n "$rows" ] || fail "no selected row in the list (see $last)"
    set -- $rows
    # Below the band, past the focus line under it.
    local bpm="50x$(($2 - $1))+346+$(($2 + 2))"
    [ "$(pixels "$last" "$bpm" "$red_text")" -gt 5 ] || fail "no N/A in red on the second row (see $last)"
    [ "$(pixels "$last" "$bpm" "$white_text")" -lt 5 ] || fail "a tempo before the analysis (see $last)"
    : > "$tree/analysis-go"
    wait_for 300 "the songs' analysis" songs_analysed
    known() {
        shot
        [ "$(pixels "$last" "$bpm" "$white_text")" -gt 10 ] && [ "$(pixels "$last" "$bpm" "$red_text")" -lt 5 ]
    }
    wait_for 120 "the tempo in the list" known
}

case_deck_bpm() {
    wait_for 300 "the songs' analysis" songs_analysed
    settle
    # The status bar's tempo of a deck (x of its value): the song's, in white, never a red
    # "N/A".
    tempo_shown() {
        shot
        [ "$(pixels "$last" "60x16+$1+50" "$white_text")" -gt 10 ] && [ "$(pixels "$last" "60x16+$1+50" "$red_text")" -lt 5 ]
    }
    local deck_a=92 deck_b=332 loads
    # From the song information screen, from the list, and from the play queue.
    press_and_settle click enter
    press click hot3_a
    wait_for 120 "the tempo of deck A loaded from the song information" tempo_shown $deck_a
    # The browse key leads back to the song information, its back key to the list.
    press click browse
    settle
    press click back
    settle
    press click hot3_b
    wait_for 120 "the tempo of deck B loaded from the list" tempo_shown $deck_b
    press click browse
    settle
    press click hot2_b                            # ToPlaylst
    queued() {
        [ "$(sql 'SELECT COUNT(*) FROM RBox')" -ge 1 ]
    }
    wait_for 120 "the song in the play queue" queued
    press_and_settle click queue
    loads=$(grep -c "Deck A Loaded" "$tree/run.out")
    press click hot3_a
    reloaded() {
        [ "$(grep -c "Deck A Loaded" "$tree/run.out")" -gt "$loads" ] && tempo_shown $deck_a
    }
    wait_for 120 "the tempo of deck A loaded from the play queue" reloaded
    # Playing keeps them.
    press click play_a
    press click play_b
    wait_for 120 "deck A's tempo while playing" tempo_shown $deck_a
    tempo_shown $deck_b || fail "no tempo on deck B while playing (see $last)"
}

case_deck_fx() {
    wait_for 300 "the songs' analysis" songs_analysed
    settle
    # Deck A's effect caption and value in the status bar: the filter's low-pass side, its
    # parameter 2 at 100 of 255 (rate 50), drawn at once on the empty deck in place of the
    # value of the panel's start (rate 0). The effect is its caption and value as two
    # screenshots in a row show them.
    local caption="60x11+152+41" value="60x13+152+52" effect="" start loads n
    start=$(region_sum "$last" "$value")
    press move fx2_a 100
    turned() {
        grep -q 'Updating DECK \[0\], FX Sel\[0\] State\[0\] Rate\[50\]' "$tree/run.out" || return 1
        shot
        local seen
        seen=$(region_sum "$last" "$caption" "$value")
        [ "$seen" = "$effect" ] && [ "$(region_sum "$last" "$value")" != "$start" ] &&
            [ "$(pixels "$last" "$value" "$white_text")" -gt 10 ] && return 0
        effect=$seen
        return 1
    }
    wait_for 120 "deck A's effect value" turned
    # A load that unloads a song first clears the deck; the value comes back with the song.
    effect_shown() {
        shot
        [ "$(region_sum "$last" "$caption" "$value")" = "$effect" ]
    }
    loaded_again() {
        [ "$(grep -c "Deck A Loaded" "$tree/run.out")" -gt "$loads" ]
    }
    for n in 1 2 3; do
        if [ $n = 3 ]; then press_and_settle turn knob 1; fi # the other song
        loads=$(grep -c "Deck A Loaded" "$tree/run.out")
        press click hot3_a
        wait_for 120 "load $n on deck A" loaded_again
        wait_for 120 "deck A's effect after load $n" effect_shown
        # The load leads to the deck screen; the browse key back to the list.
        press click browse
        settle
    done
    grep "Deck A Loaded" "$tree/run.out" | tail -n1 | grep -q 'song_2' ||
        fail "the last load was not the other song: $(grep "Deck A Loaded" "$tree/run.out")"
}

case_song_info() {
    wait_for 300 "the songs' analysis" songs_analysed
    settle
    press_and_settle click enter
    # The title, artist and album lines, above the cover: text in the theme's colour.
    local theme
    theme=$(sed -n 's/^ *fg\[NORMAL\] *= *"#\([0-9a-fA-F]\{6\}\)".*/\1/p' \
        "$tree/deckhost/resources/themes/GrayRed480x272/gtk-2.0/gtkrc" | head -n1)
    [ -n "$theme" ] || fail "no text colour in the theme"
    local r=$((16#${theme:0:2})) g=$((16#${theme:2:2})) b=$((16#${theme:4:2}))
    local near="(r - $r) ^ 2 < 600 && (g - $g) ^ 2 < 600 && (b - $b) ^ 2 < 600"
    [ "$(pixels "$last" "420x45+30+68" "$near")" -gt 50 ] ||
        fail "no text in the theme's colour #$theme on the song information screen (see $last)"
}

case_export_fails() {
    wait_for 300 "the songs' analysis" songs_analysed
    settle
    # The library will refuse the playlist: a row of the local database holds the id that the
    # drive's first playlist takes.
    sql "INSERT INTO Playlists (id, file_path, title) SELECT (id << 22) | 1, '/x.m3u', 'x' FROM Devices;" ||
        fail "no row put in the way"
    press click hot2_b                            # ToPlaylst: the selected song joins the queue
    queued() {
        [ "$(sql 'SELECT COUNT(*) FROM RBox')" -ge 1 ]
    }
    wait_for 120 "the song in the play queue" queued
    press_and_settle click queue
    press_and_settle click hot2_a                 # Save: the drives
    press_and_settle click hot3_b                 # Select: the name's character wheel
    local wheel=$now
    press click hot3_b                            # Save, under the wheel's "A"
    # The library's answer: a pop-up of the pop-ups' colour with its text, over the middle of the
    # screen.
    local popup
    popup=$(sed -n '/^style "lcd-popup"/,/^}/s/^ *bg\[NORMAL\] *= *"#\([0-9a-fA-F]\{6\}\)".*/\1/p' \
        "$tree/deckhost/resources/themes/GrayRed480x272/gtk-2.0/gtkrc")
    [ -n "$popup" ] || fail "no pop-up colour in the theme"
    local r=$((16#${popup:0:2})) g=$((16#${popup:2:2})) b=$((16#${popup:4:2}))
    answered() {
        changed_from "$wheel" &&
            [ "$(pixels "$last" "200x120+140+76" "r == $r && g == $g && b == $b")" -gt 15000 ] &&
            [ "$(pixels "$last" "200x120+140+76" "$white_text")" -gt 100 ]
    }
    wait_for 120 "the pop-up of the failed export" answered
    [ ! -e "$tree/drive/Quilo4_Playlists/A.m3u" ] || fail "a playlist file was left"
    # The pop-up closed, the status bar's icon is no longer the busy one (a white disc).
    press_and_settle click back
    [ "$(pixels "$last" "28x28+240+45" "$white_text")" -lt 5 ] || fail "the busy icon is still shown (see $last)"
}

case_power_over_questions() {
    wait_for 300 "the songs' analysis" songs_analysed
    settle
    local box="200x120+140+76" list list_box question
    list=$now
    list_box=$(region_sum "$last" "$box")
    # The power-off question's look, over the song list: the middle of the screen.
    press_and_settle click power
    question=$(region_sum "$last" "$box")
    press click back
    wait_for 120 "the song list again" shows "$list"
    box_is() {
        shot
        [ "$(region_sum "$last" "$box")" = "$1" ]
    }
    # power_over WHAT BEHIND: the power key over the question showing: the power-off question
    # takes the screen; back leaves it, and the question it covered is gone (the middle of the
    # screen is BEHIND's again).
    power_over() {
        press click power
        wait_for 120 "the power-off question over $1" box_is "$question"
        press click back
        wait_for 120 "$1 given up" box_is "$2"
    }
    press_and_settle click f15
    power_over "the sort question" "$list_box"

    # The settings' factory reset (the fourth category's sixth row) asks first; "Proceed"
    # highlighted, the power key takes the screen, and back restores nothing.
    press_and_settle click settings
    local turn factory_box category_box
    for turn in 1 2 3; do press_and_settle turn knob 1; done
    category_box=$(region_sum "$last" "$box")
    press_and_settle click enter
    # The rows pass the clock's page, whose seconds never let the screen settle: a move is the
    # selected row's band moving. A turn that comes while the list still holds off after the
    # last one is lost, so it is turned again until the band moves.
    band_moved() {
        shot
        local now_band
        now_band=$(band "$last")
        [ -n "$now_band" ] && [ "$now_band" != "$1" ]
    }
    step_down() {
        local before tries end
        shot
        before=$(band "$last")
        for tries in $(seq 24); do
            press turn knob 1
            end=$((SECONDS + 5))
            while [ $SECONDS -lt $end ]; do
                band_moved "$before" && return 0
                sleep 0.2
            done
        done
        fail "the settings' selected row did not move (see $last)"
    }
    for turn in 1 2 3 4 5; do step_down; done
    settle
    factory_box=$(region_sum "$last" "$box")
    press_and_settle click enter
    grep -q "LCD: pop-up 12 " "$tree/run.out" && fail "the factory reset's question went at once"
    press_and_settle turn knob -1
    # Back after the power-off question may also take the settings up to their categories.
    press click power
    wait_for 120 "the power-off question over the factory reset's" box_is "$question"
    press click back
    factory_given_up() {
        box_is "$factory_box" || [ "$(region_sum "$last" "$box")" = "$category_box" ]
    }
    wait_for 120 "the factory reset's question given up" factory_given_up
    grep -q "LCD: pop-up 12 gave the screen to the power-off question" "$tree/run.out" ||
        fail "the power key came over no factory reset's question: $(grep 'LCD: pop-up' "$tree/run.out")"
    grep -q "LCD is sending restore default request message" "$tree/run.out" &&
        fail "the factory defaults were restored"
    press click browse
    wait_for 120 "the song list after the settings" shows "$list"

    # Deck A loaded: the deck screen's questions.
    loaded() {
        grep -q "Deck A Loaded" "$tree/run.out"
    }
    press click hot3_a
    wait_for 120 "song 1 on deck A" loaded
    settle
    local deck_box
    deck_box=$(region_sum "$last" "$box")
    press_and_settle click hot2_a
    power_over "deck A's tempo edit" "$deck_box"
    press_and_settle click f19
    power_over "the keylock's deck" "$deck_box"
    # The dials come while back is held (the shift): the gain with the knob, the effect with
    # its button. Back let go, the power-off question stays; back again closes it.
    local shifted
    for shifted in "turn knob 1" "click filter_a"; do
        press press back
        # shellcheck disable=SC2086
        press $shifted
        wait_for 120 "the dial of \"$shifted\"" changed_from "$now"
        press click power
        wait_for 120 "the power-off question over the dial of \"$shifted\"" box_is "$question"
        press release back
        settle
        box_is "$question" || fail "the power-off question went with the shift (see $last)"
        press click back
        wait_for 120 "the dial of \"$shifted\" given up" box_is "$deck_box"
        settle
    done

    # Deck A plays; on the song list the other song loaded onto it asks first. "Proceed"
    # highlighted and an update announcement waiting behind, the power key and enter.
    press click play_a
    press click browse
    settle
    press_and_settle turn knob 1
    press_and_settle click hot3_a
    press_and_settle turn knob -1
    echo "update:/media/usb/deck_4.2.update" > "$tree/update-notify"
    wait_for 120 "the update announcement" grep -q "LCD: pop-up 47: " "$tree/run.out"
    press click power
    wait_for 120 "the power-off question over the load's" box_is "$question"
    press click enter
    local end=$((SECONDS + 60))
    while kill -0 "$unit" 2> /dev/null; do
        [ $SECONDS -lt $end ] || fail "the unit did not power off: $(grep -e 'LCD: pop-up' -e 'Loaded' "$tree/run.out" | tail)"
        sleep 0.2
    done
    wait "$unit"
    local rc=$?
    [ $rc = 0 ] || fail "the unit ended with $rc: $(tail -20 "$tree/run.err")"
    grep -q "Deck A Loaded: Title >song_2<" "$tree/run.out" &&
        fail "the song was loaded onto the playing deck: $(grep "Loaded" "$tree/run.out")"
    [ ! -e "$tree/requested-fwupdate" ] || fail "the update was taken"
    return 0
}

case_svg_cover() {
    # loaded <deck letter>: true once the deck's load count has grown past $loads.
    loaded() { [ "$(grep -c "^Deck $1 Loaded" "$tree/run.out")" -gt "$loads" ]; }
    # sound_since <byte>: true once the main output holds more than a second of sound past byte
    # <byte> of its tap.
    sound_since() {
        local size
        size=$(stat -c %s "$main" 2> /dev/null || echo 0)
        [ "$size" -gt $(($1 + 176400)) ] &&
            [ "$(tail -c +$(($1 + 1)) "$main" | head -c 176400 | tr -d '\0' | wc -c)" -gt 10000 ]
    }
    # The list's tempos turn from red to white as the analysis ends, and the list is compared
    # with itself below: on a busy machine the analysis can outlast the first steps.
    wait_for 300 "the songs' analysis" songs_analysed
    # Deck B plays the second song at full level.
    press_and_settle turn knob 1
    loads=$(grep -c "^Deck B Loaded" "$tree/run.out")
    press click hot3_b
    wait_for 120 "deck B's load" loaded B
    press move level_b 255
    press click play_b
    local start
    start=$(stat -c %s "$main" 2> /dev/null || echo 0)
    wait_for 60 "deck B's sound" sound_since "$start"
    press click browse
    press_and_settle turn knob -1
    local browse=$now queue playing_from
    # The SVG song onto deck A: its cover is read while the screen keeps answering. The decks'
    # screen never settles while a deck plays: it is known by being neither of the others.
    loads=$(grep -c "^Deck A Loaded" "$tree/run.out")
    press click hot3_a
    wait_for 120 "deck A's load" loaded A
    playing_from=$(stat -c %s "$main")
    press click browse
    wait_for 30 "the list after the browse key" shows "$browse"
    press click queue
    wait_for 30 "the play queue after its key" changed_from "$browse"
    queue=$now
    decks_shown() {
        local sum
        shot_sum
        [ "$sum" != "$browse" ] && [ "$sum" != "$queue" ]
    }
    press click home
    wait_for 30 "the decks after the home key" decks_shown
    press click browse
    wait_for 30 "the list again" shows "$browse"
    press click home
    wait_for 30 "the decks again" decks_shown
    wait_for 60 "deck B's sound meanwhile" sound_since "$playing_from"
    grep -q "Couldn't load album art from $tree/drive/song_1.mp3" "$tree/run.out" ||
        fail "the SVG cover was not turned down: $(grep -i -e 'album art' -e Opening "$tree/run.out" | tail -5)"
    # Deck A's frame shows the theme's picture for no cover (a red disc), as deck B's song without
    # a cover does, once the cover's thread has turned the picture down (a busy machine takes a
    # while).
    local cover_a="100x100+73+99" cover_b="100x100+288+99"
    covers_alike() {
        shot
        [ "$(region_sum "$last" "$cover_a")" = "$(region_sum "$last" "$cover_b")" ]
    }
    wait_for 60 "deck A's cover to be the picture for no cover" covers_alike
    [ "$(pixels "$last" "$cover_a" 'r > 120 && g < 60 && b < 60')" -gt 1000 ] ||
        fail "no picture in deck A's frame (see $last)"
}

case_scan_cover() {
    loaded() { [ "$(grep -c "^Deck $1 Loaded" "$tree/run.out")" -gt "$loads" ]; }
    # The JPEG of 185,000 scans onto deck A: its cover is asked for first.
    loads=$(grep -c "^Deck A Loaded" "$tree/run.out")
    press click hot3_a
    wait_for 120 "deck A's load" loaded A
    press click browse
    settle
    # The other song onto deck B, asked for next.
    press_and_settle turn knob 1
    loads=$(grep -c "^Deck B Loaded" "$tree/run.out")
    press click hot3_b
    wait_for 120 "deck B's load" loaded B
    # The decks' screen from the list (the home key on the decks' screen changes its view).
    press click browse
    settle
    press click home
    # Deck B's frame shows its green cover; deck A's the theme's picture for no cover (a red disc).
    local cover_a="100x100+73+99" cover_b="100x100+288+99"
    covers_shown() {
        shot
        [ "$(pixels "$last" "$cover_b" 'g > 200 && r < 60 && b < 60')" -gt 9000 ] &&
            [ "$(pixels "$last" "$cover_a" 'r > 120 && g < 60 && b < 60')" -gt 1000 ]
    }
    wait_for 120 "deck B's cover, and deck A's picture for no cover" covers_shown
    grep -q "Couldn't load album art from $tree/drive/song_1.mp3" "$tree/run.out" ||
        fail "the cover of 185,000 scans was not turned down: $(grep -i -e 'album art' -e Opening "$tree/run.out" | tail -5)"
}

"case_$case_name"
quit_unit deckhost
if [ "$case_name" = scan_cover ]; then
    grep -q -e "Teardown did not finish" -e "ForceShutdownCmd received" "$tree/run.out" &&
        fail "the end was forced: $(grep -e "Teardown did not" -e "ForceShutdown" "$tree/run.out")"
fi
# Passed: the program copies and the screenshots go (a failure keeps them for a look).
rm -rf "$tree/deckhost" "$tree/trackscan" "$tree/shots"
exit 0
