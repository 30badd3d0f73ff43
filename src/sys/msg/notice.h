// The library's notices for the pop-up that shows a text: composed where they arise, in
// sentences the interface translates on its own thread (gettext stays there), with the drive
// names and numbers they carry kept as they are.
//
// A composed notice is one or more sentences, each "\x1e" <msgid> then "\x1f" <argument> per
// "%s" of the msgid. An argument that starts with "\x1d" is a list of catalogue words, each
// after a "\x1d", shown translated and joined by ", ". Other arguments are shown as they are;
// their control characters are made spaces when composed, so no separator can hide in a drive
// name and no name reads as a list.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The sentences a notice is made of.
enum class sys_notice_id {
    cannot_save,        // "The library cannot save anything: its card is write-protected or full."
    rebuilt,            // "The library was rebuilt for this version."
    kept,               // "Kept: %s." (a word list)
    nothing_kept,       // "Nothing of the old one could be kept."
    drive_songs_kept,   // "%s: Its database was made anew …; its songs' cue points, … were kept." (drive)
    drive_nothing_kept, // "%s: Its database was made anew …; nothing of the old one could be kept." (drive)
    first_files,        // "Only the first 50000 files of %s were added." (drive)
    too_deep,           // "Folders of %s nested deeper than 32 levels were not scanned." (drive)
    damaged,            // "The library was damaged and made anew."
    drive_damaged,      // "%s: Its database was damaged and made anew." (drive)
    part_unreadable,    // "Some of what it held could not be read."
    cursors_not_saved,  // "%s: The cue points, loops, gain and tempos of its songs could not be saved: …" (drive)
    folder_missing,     // "The library cannot save anything: its folder on the card is missing."
    folder_not_folder,  // "The library cannot save anything: its folder on the card is not a folder."
    folder_made,        // "The library's folder was missing from the card; the library was made anew."
    not_a_file,         // "The library's file was a link or not a file; the library was made anew."
};

// Limits of a composed notice; one beyond them is shown as plain text.
inline constexpr std::size_t SYS_NOTICE_MAX_BYTES = 1024;
inline constexpr int SYS_NOTICE_MAX_SENTENCES = 8;
inline constexpr int SYS_NOTICE_MAX_ARGS = 4;
inline constexpr int SYS_NOTICE_MAX_WORDS = 8;
// An argument is cut to this many bytes (at a character's start).
inline constexpr std::size_t SYS_NOTICE_MAX_ARG_BYTES = 255;

// Returns: the sentence id with its arguments, shown as they are, composed; empty when the count
// of arguments is not the sentence's.
std::string sys_notice(sys_notice_id id, std::initializer_list<std::string_view> args = {});

// Returns: the sentence id, of one argument, with that argument the list of catalogue words
// (marked with sys_gettext_noop where they stand; at most SYS_NOTICE_MAX_WORDS); empty when the
// sentence takes another count of arguments.
std::string sys_notice_list(sys_notice_id id, const std::vector<const char *> &words);

// Returns: the text to show for a pop-up's parameter. A composed notice has each sentence
// looked up with translate (nullptr: the English originals, for log lines), its arguments put
// in and the sentences joined by a space; a parameter of another form is translate(param) (or
// param) whole; a damaged or oversized composed one, its text with the separators made spaces.
std::string sys_notice_text(const char *param, const char *(*translate)(const char *));
