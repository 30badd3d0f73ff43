// The song analysis: one record per analysed or loaded song, holding tempo, beat and
// downbeat grids, waveform data and loudness gains, with the files they are stored in.
//
// A record is made by songanalysis_new, opened for a song (or loaded from its result file),
// fed one frame at a time, finalised, saved, closed and destroyed. The first 112 bytes are
// the stored and posted layout ("rawdata" section of the result file, "/bak_analysis" queue
// message); the private working state lives in the same allocation, behind the record.
//
// Positions at this interface are milliseconds from the start of the song; grids inside
// hold analysis frames (frameSize samples at inputSampleRate).
#pragma once

#include "orvsys/orvint.h"

#include <cstddef>
#include <cstdio>

// ---------------------------------------------------------------------------------------
// Enumerations (32-bit)

enum songanalysis_error : s32 {
    SONGANALYSIS_ERROR_NOERROR = 0,
    SONGANALYSIS_ERROR_NOTOPENED = -1,
    SONGANALYSIS_ERROR_ALREADYOPENED = -2,
    SONGANALYSIS_ERROR_OUTOFMEMORY = -3,
    SONGANALYSIS_ERROR_NOTSUPPORTED = -4,
    SONGANALYSIS_ERROR_MODE = -5,
    SONGANALYSIS_ERROR_FILEERROR = -10,
    SONGANALYSIS_ERROR_INCOMPATIBLEVERSION = -11,
    SONGANALYSIS_ERROR_FILEFORMAT = -12,
    SONGANALYSIS_ERROR_FILECORRUPTED = -13,
    SONGANALYSIS_ERROR_NOTSUPPORTED_CODECS = -14,
    SONGANALYSIS_ERROR_NOTSUPPORTED_FILEFORMAT = -15,
    SONGANALYSIS_ERROR_NOTSUPPORTED_SAMPLERATE = -16,
    SONGANALYSIS_ERROR_NOTSUPPORTED_BITRATE = -17,
    SONGANALYSIS_ERROR_NOTSUPPORTED_NUMCHANS = -18,
    SONGANALYSIS_ERROR_OUTOFRANGE = -20,
    SONGANALYSIS_ERROR_ERROR = -99,
};

enum songanalysis_mode : s32 {
    SONGANALYSIS_MODE_ONLINE = 0,
    SONGANALYSIS_MODE_OFFLINE = 1, // the whole file is available
};

// Selects FFT and frame size; CUSTOM takes them from songanalysis_new's arguments.
enum songanalysis_quality : s32 {
    SONGANALYSIS_QUALITY_LOW = 0,
    SONGANALYSIS_QUALITY_MID = 1,
    SONGANALYSIS_QUALITY_HIGH = 2,
    SONGANALYSIS_QUALITY_CUSTOM = 3,
};

// The preset that bounds the tempo search.
enum songanalysis_genre : s32 {
    SONGANALYSIS_GENRE_DEFAULT = 0,
    SONGANALYSIS_GENRE_POP = 0,
    SONGANALYSIS_GENRE_DANCE = 1,
    SONGANALYSIS_GENRE_ROCK = 2,
    SONGANALYSIS_GENRE_HIPHOP = 3,
    SONGANALYSIS_GENRE_CUSTOM = 4,
};

// How a given initial tempo steers the beat tracker.
enum songanalysis_userinputmode : s32 {
    SONGANALYSIS_USERINPUTMODE_IGNORE = 0,
    SONGANALYSIS_USERINPUTMODE_GUIDE = 1,
    SONGANALYSIS_USERINPUTMODE_OVERWRITE = 2,
};

// Feature bits of globalFeatures and songFeatures.
inline constexpr u32 SONGANALYSIS_FEATURE_BEATS = 1;    // tempo, beats and downbeats
inline constexpr u32 SONGANALYSIS_FEATURE_GAIN = 2;     // loudness
inline constexpr u32 SONGANALYSIS_FEATURE_WAVEFORM = 4; // waveform points
inline constexpr u32 SONGANALYSIS_FEATURE_ALL = 255;    // what the whole-file driver uses

// The analysis version: written into every result and waveform file, answered by
// "trackscan --version" and checked by deckhost against its analysis program. Both
// configurations produce results of this one version.
inline constexpr u32 SONGANALYSIS_VERSION = 0x03010500;
inline constexpr u32 SONGANALYSIS_MAX_BEATS = 16384;
inline constexpr u32 SONGANALYSIS_MAX_DOWNBEATS = 4096;
// The analysis program's largest profile: callers that hold a full profile size for this.
inline constexpr u32 SONGANALYSIS_MAX_PROFILE_POINTS = 1000;
// The song lengths an analysis makes room for: at least five minutes, at most four hours
// (longer than any set the unit plays); points past the room are not kept.
inline constexpr u32 SONGANALYSIS_MIN_SONG_MS = 300000;
inline constexpr u32 SONGANALYSIS_MAX_SONG_MS = 4u * 3600u * 1000u;

// ---------------------------------------------------------------------------------------
// Records

struct songanalysis_gain_struct {
    u32 refGain;        // the gain analyser's reference value (700)
    u32 peakValue;      // largest absolute sample seen (sign-extended 16-bit value)
    u32 radioGain;      // the song's loudness value
    u32 audiophileGain; // the album value, or the song value without an album
};

// The analysis record: 112 bytes, little-endian, 4-byte alignment, on every build.
struct songanalysis_struct {
    songanalysis_error lastError;
    songanalysis_quality quality;
    songanalysis_mode mode;
    songanalysis_genre genre;
    u32 isOpened;
    u32 isFinalized;
    u32 globalFeatures;
    u32 songFeatures;
    u32 numChannels;
    u32 inputSampleRate;
    u32 maxLengthInMs;
    u32 sampleRate; // never filled by the analysis
    u32 frameSize;
    u32 fftSize;
    float beatsPerMinute;
    u32 beatsScore;
    u32 downbeatsScore; // never filled by the analysis; carried through load
    s32 audioStart;
    s32 audioEnd;
    u32 musicStart;
    songanalysis_gain_struct gainStruct;
    s32 bitRate;
    s32 durationInMs;
    s8 isNativelySeekable;
    s8 dirty;
    u8 padding[2];
    // Not a pointer: a 4-byte slot. A live record made by songanalysis_new holds a token
    // that ties it to the private state behind it; every copy that leaves the process
    // (result file, queue message, songanalysis_processFile's copy) holds 0.
    u32 private_;
};

static_assert(sizeof(songanalysis_struct) == 112);
static_assert(offsetof(songanalysis_struct, lastError) == 0);
static_assert(offsetof(songanalysis_struct, quality) == 4);
static_assert(offsetof(songanalysis_struct, mode) == 8);
static_assert(offsetof(songanalysis_struct, genre) == 12);
static_assert(offsetof(songanalysis_struct, isOpened) == 16);
static_assert(offsetof(songanalysis_struct, isFinalized) == 20);
static_assert(offsetof(songanalysis_struct, globalFeatures) == 24);
static_assert(offsetof(songanalysis_struct, songFeatures) == 28);
static_assert(offsetof(songanalysis_struct, numChannels) == 32);
static_assert(offsetof(songanalysis_struct, inputSampleRate) == 36);
static_assert(offsetof(songanalysis_struct, maxLengthInMs) == 40);
static_assert(offsetof(songanalysis_struct, sampleRate) == 44);
static_assert(offsetof(songanalysis_struct, frameSize) == 48);
static_assert(offsetof(songanalysis_struct, fftSize) == 52);
static_assert(offsetof(songanalysis_struct, beatsPerMinute) == 56);
static_assert(offsetof(songanalysis_struct, beatsScore) == 60);
static_assert(offsetof(songanalysis_struct, downbeatsScore) == 64);
static_assert(offsetof(songanalysis_struct, audioStart) == 68);
static_assert(offsetof(songanalysis_struct, audioEnd) == 72);
static_assert(offsetof(songanalysis_struct, musicStart) == 76);
static_assert(offsetof(songanalysis_struct, gainStruct) == 80);
static_assert(offsetof(songanalysis_struct, bitRate) == 96);
static_assert(offsetof(songanalysis_struct, durationInMs) == 100);
static_assert(offsetof(songanalysis_struct, isNativelySeekable) == 104);
static_assert(offsetof(songanalysis_struct, dirty) == 105);
static_assert(offsetof(songanalysis_struct, private_) == 108);
static_assert(sizeof(songanalysis_gain_struct) == 16);

// One waveform point: the element of the waveform file and of the result file's profile.
struct songanalysis_wfv_struct {
    s8 xp; // positive peak (scaled)
    s8 xn; // negative peak (scaled, at most 0)
    u8 h;  // hue
    u8 v;  // value (brightness)
    u8 r;
    u8 g;
    u8 b;
    u8 padding; // 0xF0
};
static_assert(sizeof(songanalysis_wfv_struct) == 8);

// The header record after the waveform file's version word: xp = xn = -1 marks it.
struct songanalysis_wfv_extra_struct {
    s8 xp;             // -1
    s8 xn;             // -1
    s16 res;           // ms per point (little-endian in the file)
    u8 r1, r2, r3, r4; // 0xFF
};
static_assert(sizeof(songanalysis_wfv_extra_struct) == 8);

// Tempo bounds of the search and the weights of the four beats of a bar.
struct songanalysis_genre_struct {
    u32 lowerBPM;
    u32 upperBPM;
    s32 beatPattern[4];
};

// The presets, indexed by genre 0 to 3.
extern const songanalysis_genre_struct GENRE_DATA[4];

// The files of one song; any may be null.
struct songanalysis_filenames_struct {
    const char *sek_path; // seek-table file
    const char *sar_path; // result file
    const char *wfv_path; // waveform file
    const char *aud_path; // audio file
    // The folder of the result, seek-table and waveform files, opened and checked once by the
    // caller; -1 for none. When given, those files and the companions beside them are made,
    // written and renamed inside it by their last names, so that a folder swapped for a link
    // after the check never receives them.
    int folder_fd = -1;
};

// The options of one whole-file run.
struct songanalysis_options_struct {
    s32 anchor[16];          // ms; the list ends at its first negative entry
    s32 beatsToAdd[16];      // ms; the list ends at its first entry below 1
    s32 beatsToRemove[16];   // ms; likewise
    u32 mode;                // 1 marks a pure edit request (not read by the analysis)
    s32 product;             // 4 or 8, for the result folder
    float bpm;               // initial or fixed tempo, 0 for none
    s32 bpmMode;             // the user-input mode minus 1
    s32 gridMode;            // 0 free grid, 1 fixed tempo from bpm, 2 fixed grid
    s32 fastMode;            // not read by the analysis
    u32 wfvResolutionMs;     // waveform file: ms per point
    u32 wfvScale;            // waveform file: peak scale
    u32 wfpScale;            // profile: peak scale
    u32 wfpSize;             // profile: point count
    const char *commandLine; // copied into the result file's comment
    s32 printInfo;           // 1 prints a summary
};

// The defaults used when no options are given.
songanalysis_options_struct songanalysis_defaultOptions();

// Receives the finished live record of songanalysis_processFile.
using songanalysis_results_callback = void (*)(songanalysis_struct *sa);

// The private working state of a live record (defined with the life cycle).
struct songanalysis_handle;

// ---------------------------------------------------------------------------------------
// Life cycle

// A new record that is not opened; null on bad sizes or exhausted memory (nothing leaks).
// LOW, MID and HIGH choose the configuration's frame and FFT sizes; CUSTOM takes the
// arguments.
songanalysis_struct *songanalysis_new(songanalysis_quality quality, songanalysis_mode mode, u32 features,
                                      u32 frameSize, u32 fftSize);

// Prepares a song: ALREADYOPENED when opened, OUTOFMEMORY when its working memory cannot be
// had (the record stays closed).
songanalysis_error songanalysis_open(songanalysis_struct *sa, u32 features, u32 inputSampleRate,
                                     u32 maxLengthInMs, u32 numChans, float initialBPM,
                                     songanalysis_genre genre, const songanalysis_genre_struct *genreStruct);

// Analyses one frame: frameSize sample frames of numChannels interleaved 16-bit samples
// (inSize is not read). Returns change flags: 1 tempo, 2 beat count, 4 downbeat count.
u32 songanalysis_process(songanalysis_struct *sa, const s16 *pIn, u32 inSize);

// Ends the song's analysis (grid refinement, gains, waveform post-processing). Returns 0.
songanalysis_error songanalysis_finalize(songanalysis_struct *sa, s32 *anchors, s32 nAnchors, bool fixedGrid);

// Releases the song's working memory and open files; the record can be opened again.
void songanalysis_close(songanalysis_struct *sa);

// Releases the record and everything it owns; null allowed. Close an open record first.
void songanalysis_destroy(songanalysis_struct *sa);

// How the initial tempo steers the tracker, now and in later opens of the record. Returns 0, or
// NOTOPENED without private state.
songanalysis_error songanalysis_setUserInputMode(songanalysis_struct *sa,
                                                 songanalysis_userinputmode usermode);
// Start an album of numSongs songs for the loudness analysis, and end it with the album's value
// (see replaygain_newAlbum, replaygain_albumEnd). Return 0, or NOTOPENED without private state.
songanalysis_error songanalysis_newAlbum(songanalysis_struct *sa, u32 numSongs);
songanalysis_error songanalysis_albumEnd(songanalysis_struct *sa);

// The private state of a live record made by songanalysis_new; null for any other record
// (a copy, a record received from another process).
songanalysis_handle *songanalysis_getHandle(const songanalysis_struct *sa);

// ---------------------------------------------------------------------------------------
// Result and waveform files

// With a waveform path: a full save of the result and waveform files. Without one: an
// edit-in-place save of an existing result file. Clears dirty.
songanalysis_error songanalysis_saveResults(songanalysis_struct *sa,
                                            const songanalysis_filenames_struct *resultFileNames,
                                            u32 wfvResolutionMs, u32 wfvScale, u32 wfpScale, u32 wfpSize,
                                            const char *comment, u32 commentSize);

// Loads a result file into a record that is not opened; with a waveform path the waveform
// file stays open for songanalysis_readWaveform until close.
songanalysis_error songanalysis_openAndLoadResults(songanalysis_struct *sa, const char *sarFileName,
                                                   const char *wfvFileName);

// Reads the profile points of a result file without a record. *read_size receives the
// number of points in the file's profile; at most `capacity` points are written to
// waveform (null only counts).
songanalysis_error songanalysis_readWaveformProfile(songanalysis_wfv_struct *waveform, u32 *read_size,
                                                    const char *sarFileName,
                                                    u32 capacity = SONGANALYSIS_MAX_PROFILE_POINTS);

// Checks a saved analysis and, through the checksums it records, the other files.
songanalysis_error songanalysis_validate(const char *sarFileName, const char *sekFileName,
                                         const char *wfvFileName, const char *audFileName);

// The most bytes each file of a song's analysis can take, so that a file that claims more
// (from a drive, where anybody may have written it) is refused before a checksum or a load
// reads it whole.
// A result file holds the record, the two grids, the profile, names and checksums: well under
// this.
inline constexpr u64 SONGANALYSIS_MAX_RESULT_FILE_BYTES = u64{1} << 20;
// A seek-table file of a song file of songBytes: its head, a trunk per 768 frames of at least
// one byte each, and the appended checksum.
u64 songanalysis_maxSeektableBytes(u64 songBytes);
// A waveform file of an analysis that made room for analysedMs (at least five minutes, at
// most four hours): its head, a point per millisecond (the finest resolution) and a minute
// more, and the appended checksum.
u64 songanalysis_maxWaveformBytes(u32 analysedMs);
// Returns: the size of the regular file at path (no link followed in its own place), or -1
// when there is none.
s64 songanalysis_fileBytes(const char *path);
// Returns: true when the seek-table file is a regular file no larger than a song file of
// songBytes can need.
bool songanalysis_seektableFits(const char *sekFileName, u64 songBytes);

// Saves a dirty record in place, then closes it.
songanalysis_error songanalysis_closeWithSave(songanalysis_struct *sa, const char *sarFileName);

// Reads count items of size bytes into data, or skips them when data is null. Returns the
// number of items read (or count when skipped), 0 without a file.
u32 readSectionData(FILE *fp, u32 count, u32 size, void *data);

// str with its first occurrence of orig replaced by rep, written into out (outSize bytes with
// the NUL), which is returned; str itself when orig does not occur or is empty, when the
// result would not fit or when out is null. out may be str itself; otherwise, like orig and
// rep, it must not overlap str.
const char *strrep(const char *str, const char *orig, const char *rep, char *out, size_t outSize);

// Reads up to *read_size points from the point that holds offset_msecs of the open waveform
// file; *read_size receives the number read.
songanalysis_error songanalysis_readWaveform(songanalysis_struct *sa, songanalysis_wfv_struct *waveform,
                                             u32 offset_msecs, u32 *read_size);

// Hands out the in-memory points of an analysis.
songanalysis_error songanalysis_getWaveform(songanalysis_struct *sa, songanalysis_wfv_struct **ppWaveform,
                                            u32 *pWaveformSize, u32 *pWaveformSampleRate);

// ---------------------------------------------------------------------------------------
// Beat-grid queries and edits (an opened record: analysed or loaded)
//
// The beat grid holds up to 16384 entries, the downbeat grid up to 4096, each an analysis
// frame; the Downbeat variants act on the downbeat grid exactly as their beat twins act on the
// beat grid. Units: positions are u32 ms from the song's start, converted to the nearest
// frame and back (rounded to the nearest ms); a fractional index is a float counted in
// entries from the first one (1.5 lies halfway between entries 1 and 2). While a fixed tempo
// is set (songanalysis_setFixedBPM), the fractional, position and surrounding queries follow
// it from the grid's first entry instead of the grid: beat k lies at first + k × 60000 / BPM
// ms, downbeat k at four times that spacing. The stored grids stay as they are.
// A record without private state (a copy, a record from another process) or one that is not
// opened has empty grids: the queries answer as for an empty grid and the edits are refused.
// No call allocates or locks; one caller uses a record at a time.

// Returns the number of entries of the grid (0 for an empty grid).
u32 songanalysis_getNumberOfBeats(const songanalysis_struct *sa);
u32 songanalysis_getNumberOfDownbeats(const songanalysis_struct *sa);

// Needs: pBeats room for beatSize values (null writes nothing). Writes the stored positions in
// ms of the entries from index beatOffset on, at most beatSize of them, whatever the fixed
// tempo. Returns how many it wrote: 0 when beatOffset is not below the count.
u32 songanalysis_getBeats(const songanalysis_struct *sa, u32 *pBeats, u32 beatOffset, u32 beatSize);
u32 songanalysis_getDownbeats(const songanalysis_struct *sa, u32 *pDownbeats, u32 downbeatOffset,
                              u32 downbeatSize);

// Replaces the grid with the first min(size, capacity) positions in ms (null or 0 empties it),
// each converted to its frame; the caller gives them ascending. Always returns NOTSUPPORTED,
// also after storing them (the tracker takes no grid from outside); nothing is stored without
// private state. Leaves dirty as it is.
songanalysis_error songanalysis_setBeats(songanalysis_struct *sa, const u32 *beats, u32 size);
songanalysis_error songanalysis_setDownbeats(songanalysis_struct *sa, const u32 *downbeats, u32 size);

// Returns the fractional index of the position in ms: i + (frame - entry i) / (entry i+1 -
// entry i) for the entry i at or before the position's frame (i when two entries share the
// frame). NaN where the position has none: before the first entry, on or after the last, an
// empty grid. With a fixed tempo: (position - first) × BPM / 60000 beats (a quarter of that in
// downbeats), NaN before the first entry only. Callers test for NaN.
float songanalysis_fracbeatFromPos(const songanalysis_struct *sa, u32 beatInMs);
float songanalysis_fracDownbeatFromPos(const songanalysis_struct *sa, u32 beatInMs);

// The inverse of the fractional index: returns the position in ms of fracbeat, or
// (u32)-99 when it has none (NaN, below 0, an empty grid, or fracbeat at or past the last
// entry: the grid does not say how long the last beat lasts). With a fixed tempo every
// fracbeat >= 0 has a position, also past the grid's end. Use songanalysis_posFromFracbeat2
// where (u32)-99 could be taken for a position.
u32 songanalysis_posFromFracbeat(const songanalysis_struct *sa, float fracbeat);
u32 songanalysis_posFromFracDownbeat(const songanalysis_struct *sa, float fracbeat);

// The same position with a result code: 0 and the position in *posInMs, or OUTOFRANGE with
// *posInMs 0 (NaN, below 0, an empty grid) or the last entry's position in ms (fracbeat at or
// past the last entry), so that a caller that runs past the end can stop on the last beat.
// posInMs may be null.
songanalysis_error songanalysis_posFromFracbeat2(const songanalysis_struct *sa, float fracbeat, u32 *posInMs);
songanalysis_error songanalysis_posFromFracDownbeat2(const songanalysis_struct *sa, float fracbeat,
                                                     u32 *posInMs);

// Returns the index of the last stored entry at or before the position's frame (the last
// index for a position after the last entry), or -99 before the first entry and for an empty
// grid. Ignores the fixed tempo.
s32 songanalysis_getBeatIndex(const songanalysis_struct *sa, u32 beatInMs);
s32 songanalysis_getDownbeatIndex(const songanalysis_struct *sa, u32 beatInMs);

// Writes the positions in ms of the entry at or before the position (*previousBeat) and of the
// one after it (*nextBeat); 0xFFFFFFFF where there is none (no previous before the first entry,
// whose position is then the next; no next on or after the last entry). Exactly on an entry,
// that entry is the previous one. With a fixed tempo both follow it and a next always exists
// from the first entry on. Either pointer may be null. Always returns 0.
songanalysis_error songanalysis_getSurroundingBeats(const songanalysis_struct *sa, u32 offsetInMs,
                                                    u32 *previousBeat, u32 *nextBeat);
songanalysis_error songanalysis_getSurroundingDownbeats(const songanalysis_struct *sa, u32 offsetInMs,
                                                        u32 *previousBeat, u32 *nextBeat);

// Inserts a beat at the position's frame, after any entry of the same frame, so an ascending
// grid stays ascending. Returns 0, OUTOFMEMORY when the grid is full (16384 beats) or the record
// holds no grid (nothing changes), or NOTOPENED without private state. Leaves dirty as it is.
songanalysis_error songanalysis_addBeat(songanalysis_struct *sa, u32 beat);

// Removes the first beat whose frame equals the position's frame; later beats move down one
// place. Returns 0, also when no beat matches, or NOTOPENED without private state. Leaves dirty
// as it is.
songanalysis_error songanalysis_removeBeat(songanalysis_struct *sa, u32 beat);

// Sets the fixed tempo to newBPM beats per minute when it lies in (0, 900], else clears it
// (the grid rules again). Needs an opened record with private state and a detected tempo
// above 0: ERROR for a null record, NOTOPENED otherwise, with nothing changed. On success marks
// the record dirty (also when clearing) and returns 0.
songanalysis_error songanalysis_setFixedBPM(songanalysis_struct *sa, float newBPM);

// Returns the fixed tempo in beats per minute, 0 when none is set, or -1.0 where
// songanalysis_setFixedBPM would answer NOTOPENED.
float songanalysis_getFixedBPM(const songanalysis_struct *sa);

// Moves both grids by the same whole number of frames so that a beat falls on the position:
// the nearest beat, or its neighbour where the nearest one would push the grids before the
// song's start or past its end (maxLengthInMs). Returns 0 (also when a beat already lies
// there), OUTOFRANGE where the position has no fractional index (see
// songanalysis_fracbeatFromPos: an empty grid, on or after the last beat) or where an entry
// would leave the song, NOTOPENED without private state, or the error of
// songanalysis_posFromFracbeat2. The grids change only on 0. Marks the record dirty, also on a
// refusal other than an entry leaving the song.
songanalysis_error songanalysis_alignBeats(songanalysis_struct *sa, u32 newBeatInMs);

// Hand a tapped beat at the position in ms, or the end of a run of taps, to a running
// analysis's tracker; a record of loaded results has none and nothing happens. Return 0, or
// NOTOPENED without private state.
songanalysis_error songanalysis_tapBeat(songanalysis_struct *sa, u32 offsetInMs);
songanalysis_error songanalysis_tapBeatReset(songanalysis_struct *sa);

// Downbeat taps are not taken: the tracker ignores them. Always returns NOTSUPPORTED.
songanalysis_error songanalysis_tapDownbeat(songanalysis_struct *sa, u32 offsetInMs);

// A 32-bit string hash (h = h * 37 + byte) and its eight-letter form in ou (no NUL).
u32 songanalysis_hash(const char *str, char *ou);

// ---------------------------------------------------------------------------------------
// Whole-file driver

// Analyses one audio file and saves its result, waveform and seek-table files. Returns 0 at
// once when *quit is 1, and 0 without a save when it turns 1 during the run. A file that cannot
// be decoded or a save that fails returns its error, with no copy in sa_ and no callback; the
// callback gets the live record only after a successful save. Damaged frames are read past
// (a decoder that seeks by itself is asked to go on past them, their time kept as silence); a
// file whose decoder stops moving, or that gives less than half the length it claims (or,
// damaged, less than a second), returns FILECORRUPTED. Every failure says why on standard
// error. The seek-table file is written aside and put in place, sealed, only by a run that
// saves: a failed or stopped run leaves no file, and a result folder that cannot be written
// fails the run before any decoding.
songanalysis_error songanalysis_processFile(const char *audioFileName,
                                            const songanalysis_filenames_struct *resultFileNames,
                                            songanalysis_quality q, songanalysis_struct *sa_,
                                            const volatile int *quit,
                                            songanalysis_results_callback cbSendResults,
                                            const songanalysis_options_struct *options);

// Applies the added and removed beats of the options to an existing result file; the error of
// its load or of its save, else 0.
songanalysis_error songanalysis_editResultFile(const songanalysis_filenames_struct *resultFileNames,
                                               const songanalysis_options_struct *options);
