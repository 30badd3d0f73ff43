// Loading, unloading and re-analysing a deck's song on its decoder thread.
#include "snd_decoder_internal.h"

#include "codecs/decoder/decoder.h"
#include "db/records/db_records.h"
#include "snd/engine/snd_context.h"
#include "snd_song_source.h"
#include "songanalysis/songanalysis.h"
#include "sys/proc/verbose.h"

#include <cstdio>

namespace {

constexpr float kNoTempo = 9999.0f;
constexpr u16 kDurationCountdown = 150;

bool isSampleDeck(const snd_decoder_context *dctx) {
    return dctx->deck->id >= DECK_S1 && dctx->deck->id <= DECK_S4;
}

bool hasText(const char *s) {
    return s != nullptr && s[0] != '\0';
}

// The analysis's seek-table file when it fits the song: no larger than the song file's frames
// can need, and sealed as the result file records (when the record names one, as the library's
// always do). A table that does not fit is not used, so the song is read without one; a
// drive's files are anybody's.
const char *fittingSeekTable(unsigned deck, const char *songPath, const DbAnalysisRec *anl) {
    if (anl == nullptr || !hasText(anl->jt_path)) return nullptr;
    // No table there: the decoder finds none itself.
    if (songanalysis_fileBytes(anl->jt_path) < 0) return anl->jt_path;
    const s64 song = songanalysis_fileBytes(songPath);
    // A result file that cannot be read fails the load by itself.
    const bool fits = song >= 0 && songanalysis_seektableFits(anl->jt_path, static_cast<u64>(song)) &&
                      (!hasText(anl->beatgrid_path) ||
                       songanalysis_validate(anl->beatgrid_path, anl->jt_path, nullptr, nullptr) !=
                           SONGANALYSIS_ERROR_FILECORRUPTED);
    if (fits) return anl->jt_path;
    std::printf("SND: Deck %u: The seek table %s does not fit the song; it is not used\n", deck, anl->jt_path);
    return nullptr;
}

// The start record's seek fields from the open file's seek status. Returns: -21 for a file
// that cannot seek (the load goes on), else 0.
int applySeekStatus(const snd_decoder_context *dctx, snd_deck_init *start) {
    const unsigned deck = dctx->deck->id;
    switch (dctx->decoder->seekStatus) {
    case DECODER_SEEK_NOTSEEKABLE:
    case DECODER_SEEK_PARTIAL_SEEKABLE:
        start->allow_jumps = false;
        start->seek_mode = SEEK_BACKWARDS_ONLY;
        std::printf("SND: Deck %u: No seek table is available, and on-the-fly seek table generation is not "
                    "implemented.\n",
                    deck);
        return DECODER_ERROR_NOTSEEKABLE;
    case DECODER_SEEK_UNKNOWN:
        std::fprintf(stderr, "SND: Deck %u: BUG: Uncertain if song is seekable\n", deck);
        return 0;
    case DECODER_SEEK_BACKWARD_SEEKABLE:
        start->allow_jumps = true;
        start->seek_mode = SEEK_BACKWARDS_ONLY;
        return 0;
    case DECODER_SEEK_SEEKABLE:
    case DECODER_SEEK_NATIVELY_SEEKABLE:
        start->allow_jumps = true;
        start->seek_mode = SEEK_FULL;
        return 0;
    }
    return 0;
}

// Loads the record's results into a free slot's object. Returns: the slot, or -1 after the
// failure line (err_out set to the analysis error).
int loadResults(snd_decoder_context *dctx, const DbAnalysisRec *anl, s32 *audio_end, int *err_out) {
    const int slot = snd_decoder_free_slot(dctx);
    songanalysis_struct *sa = snd_decoder_prepare_slot(dctx, slot);
    *audio_end = 0;
    if (anl == nullptr || !hasText(anl->beatgrid_path)) return slot;
    const int err = songanalysis_openAndLoadResults(sa, anl->beatgrid_path, nullptr);
    if (err != 0) {
        std::fprintf(stderr, "SND: Deck %u: Failed to open song analysis results (songanalysis_error=%i) from %s\n",
                     static_cast<unsigned>(dctx->deck->id), err, anl->beatgrid_path);
        *err_out = err;
        return -1;
    }
    *audio_end = sa->audioEnd;
    return slot;
}

void fillGains(snd_decoder_slot *slot, const DbAnalysisRec *anl) {
    slot->radio_gain = anl != nullptr ? anl->radio_gain : 0;
    slot->ref_gain = anl != nullptr ? anl->ref_gain : 0;
    slot->peak_amp = anl != nullptr ? anl->peak_amp : 0;
}

void failLoad(snd_decoder_context *dctx, u32 song_id, int err) {
    std::printf("SND: Deck %u: Load %u ERROR=%i\n", static_cast<unsigned>(dctx->deck->id), song_id, err);
    if (dctx->decoder != nullptr) snd_decoder_error_report(dctx, err);
    db_free_song_rec(dctx->song_rec);
    db_free_analysis_rec(dctx->anl_rec);
    dctx->song_rec = nullptr;
    dctx->anl_rec = nullptr;
    snd_decoder_send(dctx, mLoadError, static_cast<u32>(err), song_id, 0, true);
}

// Opens the song's file and checks what the deck can play. Returns 0 or the load's error.
int openFile(snd_decoder_context *dctx, const char *path, const char *seek) {
    decoder_struct *dec = dctx->decoder;
    int err = decoder_open(dec, path, DECODER_MODE_DECODE, seek, 0, SRC_QUALITY_MID);
    if (err != 0) {
        decoder_close(dec);
        return err;
    }
    // A rate of 0 would divide the length by zero and give nothing to decode.
    if (dec->sampleRate <= 0 || (isSampleDeck(dctx) && dec->sampleRate != dec->outputSampleRate)) {
        decoder_close(dec);
        return DECODER_ERROR_NOTSUPPORTED_SAMPLERATE;
    }
    if (dec->sampleRate > 44100) {
        decoder_close(dec);
        err = decoder_open(dec, path, DECODER_MODE_DECODE, seek, 0, SRC_QUALITY_LOW);
        if (err != 0) {
            decoder_close(dec);
            return err;
        }
    }
    return 0;
}

} // namespace

void snd_decoder_do_load(snd_decoder_context *dctx, u32 song_id, u32 rbox_id) {
    const unsigned deck = dctx->deck->id;
    if (snd_decoder_is_song_loaded(dctx)) {
        if (verbose) std::printf("do_load song already loaded!\n");
        do_unload(dctx, 0);
    }
    const snd_song_source *source = snd_song_source_get();
    dctx->song_rec = source->song(song_id);
    if (dctx->song_rec == nullptr || !hasText(dctx->song_rec->filepath)) {
        std::printf("SND: Deck %u: Error loading song record -- not in database\n", deck);
        failLoad(dctx, song_id, DECODER_ERROR_ERROR);
        return;
    }
    dctx->anl_rec = source->analysis(song_id);
    const char *seek = fittingSeekTable(deck, dctx->song_rec->filepath, dctx->anl_rec);
    std::printf("SND: Deck %u: File name=%s\n", deck, dctx->song_rec->filepath);
    int err = openFile(dctx, dctx->song_rec->filepath, seek);
    if (err != 0) {
        failLoad(dctx, song_id, err);
        return;
    }
    snd_deck_init start = dctx->start;
    err = applySeekStatus(dctx, &start);
    u32 length = snd_decoder_song_length(dctx->decoder);
    if (length == 0) {
        // Nothing would ever be asked of the file.
        std::printf("SND: Deck %u: Song length unknown\n", deck);
        decoder_close(dctx->decoder);
        failLoad(dctx, song_id, DECODER_ERROR_ERROR);
        return;
    }
    if (length > PB_MAX_SONG_LEN) length = PB_MAX_SONG_LEN;
    s32 audio_end = 0;
    int sa_err = 0;
    const int slot = loadResults(dctx, dctx->anl_rec, &audio_end, &sa_err);
    if (slot < 0) {
        decoder_close(dctx->decoder);
        failLoad(dctx, song_id, err);
        return;
    }
    dctx->prev_duration = length;
    dctx->eof_length = 0;
    dctx->decode_offset = 0;
    dctx->next_duration_update = kDurationCountdown;
    dctx->decode_error.store(false, std::memory_order_release);
    start.pos = 0;
    start.duration = length;
    snd_decoder_slot &s = dctx->slots[slot];
    const DbSongRec *rec = dctx->song_rec;
    if (rec->tapped_bpm == kNoTempo) {
        start.bpm = 0.0f;
        s.bpm = 0.0f;
    } else {
        s.bpm = rec->tapped_bpm;
        start.bpm = rec->bpm == kNoTempo ? 0.0f : rec->bpm;
    }
    s.bpm_type = rec->bpm_type;
    s.start = start;
    dctx->start = start;
    fillGains(&s, dctx->anl_rec);
    dctx->loaded_slot = slot;
    dctx->loaded.store(true, std::memory_order_release);
    // Named before the confirmation, so that the audio thread finds it when it reads that.
    snd_decoder_offer(dctx, slot);
    snd_decoder_send(dctx, mLoadSongOK, song_id, rbox_id, 0, false);
    if (audio_end > 0) snd_decoder_send(dctx, mSongAudioEndSet, static_cast<u32>(audio_end), 0, 0, false);
}

void do_unload(snd_decoder_context *dctx, u32 rbox_id) {
    const unsigned deck = dctx->deck->id;
    if (!snd_decoder_is_song_loaded(dctx)) {
        std::printf("SND Deck %u: Got unload when no song was loaded\n", deck);
        if (dctx->decoder != nullptr) snd_decoder_error_report(dctx, 0);
        return;
    }
    const u32 track = dctx->song_rec != nullptr ? dctx->song_rec->songID : 0;
    std::printf("SND Deck %u: Unloading %u\n", deck, track);
    // An offer not yet taken is taken back; a held analysis stays open until let go.
    snd_decoder_withdraw(dctx);
    dctx->loaded.store(false, std::memory_order_release);
    decoder_close(dctx->decoder);
    dctx->loaded_slot = -1;
    db_free_song_rec(dctx->song_rec);
    db_free_analysis_rec(dctx->anl_rec);
    dctx->song_rec = nullptr;
    dctx->anl_rec = nullptr;
    dctx->decode_complete.store(true, std::memory_order_release);
    snd_decoder_send(dctx, mUnloadSongOK, track, rbox_id, 0, false);
}

void snd_decoder_do_refresh(snd_decoder_context *dctx, u32 song_id) {
    const unsigned deck = dctx->deck->id;
    const u32 track = dctx->song_rec != nullptr ? dctx->song_rec->songID : 0;
    if (song_id != track || song_id == 0) return;
    int err = 0;
    DbAnalysisRec *anl = nullptr;
    int slot = -1;
    s32 audio_end = 0;
    snd_deck_init start = dctx->start;
    if (deck != DECK_A && deck != DECK_B) {
        err = DECODER_ERROR_ERROR;
    } else if (!snd_decoder_is_song_loaded(dctx)) {
        err = DECODER_ERROR_NOTOPENED;
    }
    if (err == 0) {
        std::printf("SND: Deck %u: Attempting to reload track=%u, device=%u device-track=%u\n", deck, song_id,
                    song_id >> 22, song_id & 0x3FFFFFu);
        anl = snd_song_source_get()->analysis(song_id);
        if (anl == nullptr) err = DECODER_ERROR_OPENFILEFAILED;
    }
    if (err == 0) {
        const char *seek = fittingSeekTable(deck, dctx->song_rec->filepath, anl);
        const int r = decoder_loadSeektableFile(dctx->decoder, seek != nullptr ? seek : "");
        if (r != 0 && r != DECODER_ERROR_SEEKTABLE_NOT_NEEDED) err = r;
    }
    if (err == 0) {
        err = applySeekStatus(dctx, &start);
        int sa_err = 0;
        slot = loadResults(dctx, anl, &audio_end, &sa_err);
        if (slot >= 0) err = 0;
    }
    if (slot < 0) {
        db_free_analysis_rec(anl);
        std::printf("SND: Deck %u: Load %u ERROR=%i\n", deck, song_id, err);
        snd_decoder_error_report(dctx, err);
        return;
    }
    db_free_analysis_rec(dctx->anl_rec);
    dctx->anl_rec = anl;
    const songanalysis_struct *sa = dctx->slots[slot].analysis;
    const float tempo = sa->isOpened != 0 ? sa->beatsPerMinute : 0.0f;
    dctx->song_rec->bpm = tempo;
    dctx->song_rec->tapped_bpm = tempo;
    dctx->song_rec->bpm_type = BPM_An;
    u32 length = snd_decoder_song_length(dctx->decoder);
    if (length > PB_MAX_SONG_LEN) length = PB_MAX_SONG_LEN;
    // The seek table makes an MP3 or AAC stream's length exact, and the library lists that
    // length from now on. The deck's controller holds the last length reported to it; a
    // seekable song is never reported again until it is read to its end, so the new length
    // goes out now or the status bar keeps the estimate.
    const bool length_changed = length != dctx->prev_duration;
    dctx->prev_duration = length;
    dctx->eof_length = 0;
    start.duration = length;
    start.pos = 0;
    start.bpm = tempo;
    dctx->decode_offset = 0;
    dctx->decode_error.store(false, std::memory_order_release);
    dctx->next_duration_update = kDurationCountdown;
    snd_decoder_slot &s = dctx->slots[slot];
    s.start = start;
    dctx->start = start;
    s.bpm = tempo;
    s.bpm_type = BPM_An;
    fillGains(&s, anl);
    dctx->loaded_slot = slot;
    snd_decoder_offer(dctx, slot);
    // Ahead of the analysis, whose reply has the screens redraw the deck: they find the new length.
    if (length_changed) snd_decoder_send(dctx, mSongLengthChanged, 0, 0, length, false);
    snd_decoder_send(dctx, mSongAnalysisSet, start.allow_jumps ? 1u : 0u, static_cast<u32>(start.seek_mode), 0, false);
    if (audio_end > 0) snd_decoder_send(dctx, mSongAudioEndSet, static_cast<u32>(audio_end), 0, 0, false);
}
