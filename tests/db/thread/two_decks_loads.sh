# The steps of "deckhost_two_decks_test.sh ... loads", sourced by it after its helpers: what loads
# store, and what a deck takes of a song the other deck holds. The drive holds three songs; the
# first two last 45 s, the third 20 s.
#
#   1. Stored values: the first song's cue point, hot cue 1 and a loop inside it (2 s, 20 s, 10 to
#      12 s), the third song's cue point, hot cue 1 and loop past its end (45 s, 60 s, 22.7 to
#      24.9 s).
#   2. The first song on deck A, then on deck B, both played; A leaves first, then B.
#   3. The third song on A, then on B, both played; B leaves first, then A: the first song on
#      both decks again.
#   4. The unit quits with both decks on the first song.
#      After each step the drive's songs read as they did before the first load.
#   5. A second start: the first song on both decks, both playing. Deck A sets hot cue 2, an auto
#      loop and its cue point early in the song (from its cue point, 2 s, where it loads); deck
#      B, from hot cue 1 (20 s) on, its own. B takes the second song, A pauses, B takes the first
#      song again while A holds it. The drive still holds B's values, and B plays them: back at
#      its cue point, hot cue 3 set there lies at B's cue point; after a jump to hot cue 2, a cue
#      point set there lies at B's hot cue 2; with its loop engaged, a cue point set there lies
#      in B's loop. After the quit the drive holds B's hot cue 2 and loop.

# songs_table: every song of the drive and its analysis as the drive holds them.
songs_table() {
    sql "$ddb" "SELECT songid, file_path, file_modified, title, bpm, bpm_tapped, bpm_type, playtime, error_count,
                       is_bad, analysis_hash, regen_confirm, hex(triggers), volume_adj FROM Songs ORDER BY songid;"
    sql "$ddb" "SELECT hash, type, bpm_avg, playtime, hex(trig) FROM SongAnalysis ORDER BY hash;"
}
# unchanged WHEN: the drive's songs read as before the first load.
unchanged() {
    local now
    now=$(songs_table)
    [ "$now" = "$before" ] || fail "$1: the drive's songs changed:
$(diff <(echo "$before") <(echo "$now"))"
}
# plant N CUE T1 T2 T3 T4 TYPE START END: song N's first eight cursors, the rest of its blob as it
# is (the library may hold the drive's database for a write of its own: made again until it
# reads back).
plant() {
    local song=$1 hex words="" v
    shift
    hex=$(sql "$ddb" "SELECT hex(triggers) FROM Songs WHERE file_path LIKE '%/song_$song.wav';")
    for v in "$@"; do words+=$(le_word "$v"); done
    sql "$ddb" "UPDATE Songs SET triggers=x'$words${hex:64}' WHERE file_path LIKE '%/song_$song.wav';" > /dev/null
    [ "$(cursors "$song")" = "$*" ]
}
# cursor_moved N INDEX: cursor INDEX of song N differs from what mark N saw.
cursor_moved() {
    local was
    read -ra was <<< "${marked[$1]}"
    [ "$(word "$1" "$2")" != "${was[$2]}" ]
}
# changed DECK N INDEX WHAT: waits for cursor INDEX of song N to be stored anew.
changed() {
    local end=$((SECONDS + 60))
    until cursor_moved "$2" "$3"; do
        [ $SECONDS -lt $end ] ||
            fail "waited 60 s for deck ${1^^}'s $4 stored for song $2: was ${marked[$2]}, now $(cursors "$2")"
        sleep 0.2
    done
    mark "$2"
}
# near A B LIMIT: two positions in ms lie within LIMIT of each other.
near() {
    local d=$(($1 - $2))
    [ ${d#-} -le "$3" ]
}
# loop_ms N: the start and end of song N's stored loop in ms.
loop_ms() {
    echo "$(($(word "$1" 6) * 10 / 441)) $(($(word "$1" 7) * 10 / 441))"
}

# ---- The first run ----
start_unit first
wait_for 300 "the interface" test -s "$tree/backlight"
wait_for 600 "the drive's songs analysed" drive_ready

# 1. The stored values.
wait_for 60 "the first song's cursors planted" plant 1 2000 20000 $unset_word $unset_word $unset_word 1 441000 529200
wait_for 60 "the third song's cursors planted" plant 3 45000 60000 $unset_word $unset_word $unset_word 1 1000000 1100000
before=$(songs_table)
wait_for 120 "the song list" settled_list

# 2. The first song (the list's first row) on deck A, then on deck B; A leaves first.
load a
to_list
load b
playing a
playing b
pause a
pause b
unchanged "both decks loaded the first song and played it"
to_list
turn 1
load a
to_list
load b
led "reloop B" 0
unchanged "deck A left the first song, then deck B"

# 3. The short song (third row) on A, then on B; B leaves first (the first song over it), then A.
to_list
turn 1
load a
to_list
load b
playing a
playing b
pause a
pause b
unchanged "both decks loaded the short song and played it"
to_list
turn -2
load b
led "reloop B" "reloop ready"
to_list
load a
led "reloop A" "reloop ready"
unchanged "deck B left the short song, then deck A"

# 4. The unit quits with the first song on both decks, both played.
playing a
playing b
pause a
pause b
quit_unit "the first deckhost"
stop_board
unchanged "the unit quit with the first song on both decks"

# ---- 5. The second run: the latest values of a song the other deck holds ----
start_unit second
wait_for 300 "the interface" test -s "$tree/backlight"
wait_for 300 "the drive merged again" drive_ready
wait_for 120 "the song list" settled_list
load a
hot_cue_mode
to_list
load b
mark 1
playing a
playing b
# Deck A's values, early in the song.
press click hot2_a
changed a 1 2 "hot cue 2"
press click autoloop_a
led "auto loop A" 1
changed a 1 7 "auto loop"
press click autoloop_a
led "auto loop A" 0
pause a
press click cue_a
changed a 1 0 "cue point"
read -ra deck_a <<< "${marked[1]}"
# Deck B's, later: from its hot cue 1 (20 s) on, hot cue 2 at once, a loop three seconds on, its
# cue point four seconds after leaving the loop. The loop may be left just as it starts again,
# and the cue point is put on the nearest beat: four seconds keep it more than the 2.5 s that
# tells it from the loop's start below.
press click hot1_b
press click hot2_b
changed b 1 2 "hot cue 2"
sleep 3
press click autoloop_b
led "auto loop B" 1
changed b 1 7 "auto loop"
press click autoloop_b
led "auto loop B" 0
sleep 4
pause b
press click cue_b
changed b 1 0 "cue point"
read -ra deck_b <<< "${marked[1]}"
# Each of B's values lies well after A's and after B's one before (a busy machine only widens
# the gaps), so that what B plays tells whose it is.
a_loop=$((deck_a[6] * 10 / 441))
b_loop=$((deck_b[6] * 10 / 441))
[ $((deck_b[2] - deck_a[2])) -gt 5000 ] && [ $((deck_b[0] - deck_a[0])) -gt 5000 ] &&
    [ $((b_loop - a_loop)) -gt 5000 ] && [ $((b_loop - deck_b[2])) -gt 2000 ] &&
    [ $((deck_b[0] - b_loop)) -gt 2500 ] || fail "the decks' values lie too close: A ${deck_a[*]}, B ${deck_b[*]}"
# B takes the second song; A is paused; B takes the first song again while A holds it.
to_list
turn 1
load b
led "reloop B" 0
to_list
turn -1
load b
led "reloop B" "reloop ready"
expect_kept 1 "deck B took the first song back from deck A" 0 1 2 3 4 5 6 7
# B's cue point: playing, the cue button takes the deck back to it; hot cue 3 set there lies at it.
playing b
press click cue_b
led "play B" 0
press click hot3_b
changed b 1 3 "hot cue 3 at its cue point"
near "$(word 1 3)" "${deck_b[0]}" 2500 ||
    fail "deck B's cue point is not its own (${deck_b[0]} ms): hot cue 3 set at it lies at $(word 1 3) ms"
# B's hot cue 2: the deck jumps there and plays; paused at once, a cue point set there lies at it.
press click hot2_b
led "play B" 1
pause b
press click cue_b
changed b 1 0 "cue point at its hot cue 2"
near "$(word 1 0)" "${deck_b[2]}" 2000 ||
    fail "deck B's hot cue 2 is not its own (${deck_b[2]} ms): a cue point set after a jump to it lies at $(word 1 0) ms"
# B's loop: engaged, the deck stands at its start; a cue point set there lies in it.
read -r loop_start loop_end <<< "$(loop_ms 1)"
press click reloop_b
led "auto loop B" 1
press click cue_b
changed b 1 0 "cue point in its loop"
[ "$(word 1 0)" -ge $((loop_start - 1000)) ] && [ "$(word 1 0)" -le "$loop_end" ] ||
    fail "deck B's loop is not its own ($loop_start..$loop_end ms): a cue point set in it lies at $(word 1 0) ms"
press click autoloop_b
led "auto loop B" 0
quit_unit "the second deckhost"
stop_board
marked[1]="${deck_b[*]}"
expect_kept 1 "deck B's values after the quit" 2 5 6 7

rm -rf "$tree/deckhost" "$tree/trackscan" "$tree/shots"
echo "PASS: song 1 $(cursors 1); song 3 $(cursors 3)"
