// What the result-file save, its edit in place and the load share: the sections a save owns,
// their encoding, and the seals of the companion files. Users of the record never include
// this header.
#pragma once

#include "songanalysis/songanalysis.h"
#include "songanalysis/resultfile/songanalysis_sections.h"

#include "orvsys/uniquefd.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// One section ready to be written: name and little-endian data.
struct songanalysis_section {
    std::array<char, 8> name{};
    std::vector<u8> data;
};

songanalysis_section songanalysis_u32Section(const char *name, u32 value);
songanalysis_section songanalysis_floatSection(const char *name, float value);
songanalysis_section songanalysis_bytesSection(const char *name, const void *data, size_t size);

// The sections at the start of every save, from "version" to "gain", as the record holds them
// now (grids in ms). OUTOFMEMORY when a grid could not be had: that grid is left out and the
// other sections are still built.
songanalysis_error songanalysis_headSections(const songanalysis_struct *sa,
                                             std::vector<songanalysis_section> *out);

// The last section of every save: the fixed tempo in BPM, 0 for none.
songanalysis_section songanalysis_fixbpmSection(const songanalysis_struct *sa);

// True for the sections that every save writes anew (the head sections and "fixbpm");
// the others are the full save's and are carried over unchanged by an edit.
bool songanalysis_isOwnedSection(const songanalysis_section_head &head);

// Writes the sections at the file's position; false when a write fails. Empty sections are
// left out: a head of size 0 ends every walk over the sections.
bool songanalysis_writeSections(FILE *fp, const std::vector<songanalysis_section> &sections);

// The printable tempo of the fixed grid, 0 when none is set.
float songanalysis_fixedBPMOrZero(const songanalysis_struct *sa);

// A file written next to its final path and put in its place by rename once it is complete,
// so that a failed or interrupted write leaves the old file as it was. The temporary file is
// hidden (a dot and six random letters before the final name, whose ending it keeps) and is
// made, renamed and removed inside one folder opened once: `folderFd` when given (the file's
// last name is used there), else the folder of finalPath as it is when the object is made. A
// final name longer than that folder takes fails at once (ENAMETOOLONG).
class songanalysis_atomicFile {
  public:
    explicit songanalysis_atomicFile(const char *finalPath, int folderFd = -1);
    ~songanalysis_atomicFile(); // removes the temporary file unless committed
    songanalysis_atomicFile(const songanalysis_atomicFile &) = delete;
    songanalysis_atomicFile &operator=(const songanalysis_atomicFile &) = delete;

    FILE *get() const { return fp_; } // null when it could not be made
    // The file's name until it is committed; a writer of its own may fill it by this name.
    const std::string &tempPath() const { return temp_; }
    // Flushes, closes and renames over the final path; false (old file kept) on any failure.
    bool commit();

    // The steps of a commit for files put in place together (songanalysis_fileSet).
    // Flushes, syncs and closes the temporary file; false on any failure.
    bool finish();
    // Needs: finish(). Puts the file in its place. A file already there is renamed aside,
    // not replaced, so that undo() can bring it back; a folder there fails the step.
    // Returns: false (nothing changed, errno set) on failure.
    bool place();
    // Takes the placed file away again and brings back the one that was there.
    void undo();
    // Removes the old file that place() kept aside.
    void dropOld();

  private:
    std::string final_;
    std::string name_;     // the last part of final_
    orv::UniqueFd ownedFolder_;
    int folder_;           // where both files lie
    size_t nameMax_ = 0;   // the longest name folder_ takes
    std::string tempName_; // the temporary file's name in folder_, until committed
    std::string temp_;
    std::string asideName_; // the old file's name in folder_ while place() keeps it aside
    bool placed_ = false;
    FILE *fp_ = nullptr;
};

// The files of one save, each written aside (songanalysis_atomicFile) and put in place
// together: either all of them or, when any step fails, none, with the files they would have
// replaced as they were. So a drive never holds part of a new analysis, nor loses an old one
// to a save that failed. Files not committed are removed with the set.
class songanalysis_fileSet {
  public:
    // A file of the set, written aside; its get() is null when the temporary file could not
    // be made. `placedLast` files are put in place after all others: the result file, whose
    // presence makes the analysis count for the unit, comes last.
    songanalysis_atomicFile *add(const char *finalPath, int folderFd, bool placedLast = false);
    // Returns: the set's file for finalPath, or null.
    songanalysis_atomicFile *find(const char *finalPath) const;
    // Puts every file in its place, or none. Returns: false (errno set) when one could not be.
    bool commit();

  private:
    struct Entry {
        std::string finalPath;
        bool placedLast;
        std::unique_ptr<songanalysis_atomicFile> file;
    };
    std::vector<Entry> files_;
};

// Appends the checksum of a finished companion file (seek table, waveform) and returns it.
// A file that is already sealed keeps its seal, so saving twice never stacks checksums.
// 0xFFFFFFFF when the file cannot be opened or written. With a folder (not -1) the file is
// the one of path's last name in that opened folder.
u32 songanalysis_sealCompanion(const char *path, int folderFd = -1);

// The save without a waveform path: rewrites the sections a save owns in an existing result
// file and seals it again, keeping every other section as it is. With a folder (not -1) the
// file is the one of the path's last name in that opened folder.
songanalysis_error songanalysis_editResultsInPlace(songanalysis_struct *sa, const char *sarFileName,
                                                   int folderFd = -1);

// The device configuration's text and beat-marker files beside the result file, named after
// the audio file, written aside into `files`. Nothing in the desktop configuration.
// Returns: SONGANALYSIS_ERROR_FILEERROR when either cannot be written whole (a name too long
// for the drive, a full drive), with a line on standard error; else no error.
songanalysis_error songanalysis_writeCompanionFiles(songanalysis_struct *sa,
                                                    const songanalysis_filenames_struct *names,
                                                    songanalysis_fileSet *files);

// songanalysis_saveResults, but the files of a full save and the companions are only written
// aside into `files`, beside any the caller put there (a seek-table file written aside there is
// sealed by the save): they reach their places when the caller commits the set. An edit in
// place is in place at once.
// Returns: as songanalysis_saveResults, before the commit.
songanalysis_error songanalysis_saveResultsAside(songanalysis_struct *sa,
                                                 const songanalysis_filenames_struct *resultFileNames,
                                                 u32 wfvResolutionMs, u32 wfvScale, u32 wfpScale, u32 wfpSize,
                                                 const char *comment, u32 commentSize,
                                                 songanalysis_fileSet *files);
