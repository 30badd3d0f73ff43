// State shared by the files of the library thread. Cross-thread fields:
//   DBSetupHandle::shutdown        written by the library thread, read by the slot's set-up thread
//   DBSetupHandle::gone            written by the slot's set-up thread, read by the library thread
//                                  after joining it
//   shut_down_scanning_threads     written by the library thread, read by every set-up thread
//   the slot table's other fields  written by the library thread under slotLock(); the set-up
//                                  thread copies its drive id and roots under it when it starts
//   db_in_q                        set before any thread starts, cleared after they are joined
// Everything in DbThreadState but the atomics belongs to the library thread alone.
#pragma once

#include "db/thread/db_thread.h"
#include "sys/dispatch/dispatch.h"

#include <array>
#include <atomic>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

struct DBSetupHandle {
    pthread_t thread_handle{};
    bool running = false; // thread_handle is a set-up thread not joined yet
    std::atomic<bool> shutdown{false};
    // The set-up found its drive no longer mounted (or was stopped before it began): it wrote
    // nothing on the drive, and the drive never came into use.
    std::atomic<bool> gone{false};
    u16 dev_id = 0;
    // A hot-plugged drive, set up only while it is mounted where it was announced (the demo
    // content is a folder of the unit's own).
    bool mounted_drive = false;
    // The drive's local row was made by this arrival.
    bool made_row = false;
    pid_t pid_umount = 0;
    int umounted = 0;
    std::string device_root;
    std::string root_folder;
};

struct DbThreadState {
    std::array<DBSetupHandle, DB_SETUP_SLOTS> dev_tasks;
    u16 pendingDevId = 0;
    bool removeREC = false;
    bool removeBAK = false;
    bool shutdownPending = false;
    std::atomic<bool> shut_down_scanning_threads{false};
    bool allLoadedSeen = false;
    // Unmount children whose drive left before they ended: reaped when their end arrives.
    std::vector<pid_t> orphanUnmounts;
    // Pending playlist export while the overwrite question is open.
    u32 stored_plist_id = 0;
    u16 stored_dev_id = 0;
    std::string stored_plist_name;
    bool stored_plist_pending = false;
    // Pending play-queue replacement.
    bool clear_RBox_first = false;
    u32 replace_plist_id = 0;
};

// The one state record; lives until the process ends.
DbThreadState &dbState();
std::mutex &slotLock();
msgq *dbInQueue();
// Returns: true when "@db_in_q" is registered for name.
bool dbReceives(u16 name);
// Returns: true on the library thread.
bool dbOnLibraryThread();

// Sets the pending eject; a change of drive forgets the confirmations of the previous one.
void dbSetPending(u16 dev_id);

// Broadcasts m (priority 15, waiting as long as needed).
void dbBroadcast(const msg &m);
void dbBroadcastId(u16 name, u16 id, u32 value);
void dbSendRefresh(u16 refresh_id);
// Asks for pop-up id with a heap copy of text (or none).
void dbPopup(unsigned id, const char *text);

// Broadcasts m from a set-up thread: to every other receiver, then to "@db_in_q" 100 ms at a
// time until it goes in; a set stop flag ends the tries after the first (the library thread may
// be joining the sender).
// Returns: true when the library got it.
bool dbPutToLibrary(const msg &m, const std::atomic<bool> &stop_a, const std::atomic<bool> &stop_b);

// Returns: the heap text (freed here) as a string; empty for null.
std::string dbTextOf(char *heap);
// Returns: the drive's name from its local row; empty when unknown.
std::string dbDriveName(u32 dev_id);

// Needs: the slot's thread joined. Zeroes the slot's drive, unmount child and state and frees
// its roots, under slotLock() (library thread).
void db_clear_setup_handle(DBSetupHandle *h);
// Frees slot index after its thread was joined: db_clear_setup_handle and the root cache
// (library thread).
void dbClearSlot(int index);
// Stops and joins the set-up thread of slot index, if any (library thread).
void dbJoinSlot(int index);

// Handlers of the library thread.
void dbHandleDevAdded(usb_block_info *info);
void dbHandleDevRemoved(usb_block_info *info);
void dbHandleFinishDevSetup(u16 slot, u32 dev_id);
void dbHandleUnloadStorage(u16 dev_id, bool forced);
void dbHandleConfirmPly(u16 dev_id);
void dbHandleConfirmRecBak(u16 dev_id, bool from_rec);
void dbHandleChildExited(pid_t pid, int status);
void dbHandleChildKilled(pid_t pid);
void dbHandleExportCmd(u16 dev_id, u32 plist_id, char *name);
// Returns: true when the id was a settings change or get (answered).
bool dbHandleSetting(u16 name, u32 value);

// The cue point, hot cues and loop of the songs on decks A and B, written as the engine
// confirms the DJ's changes of them (library thread). The song of a deck comes from its load
// confirmation (0 after its unload); positions on a deck without a song, triggers other than
// the three hot cues and the cue point, and what the engine confirms of a load (loaded, or a
// loop flagged LOOP_LOADED) are ignored.
void dbDeckCursorsReset();
void dbDeckSongChanged(u16 deck, u32 song);
void dbDeckTriggerConfirmed(u16 deck, u8 tnum, u32 pos, bool loaded);
void dbDeckLoopConfirmed(u16 deck, u8 type, u8 flag, u32 start, u32 end);

// The set-up thread's entry; arg is the slot index.
void *db_dev_setup_task(void *arg);

// What the library has to tell the user about its own start (a database it cannot write, one
// rebuilt from an older version), as composed notices (sys/msg/notice.h). The interface starts
// after the library, so the text waits and is shown once, in one pop-up, when the first drive
// news arrives (library thread).
void dbAddStartNotice(const std::string &text);
void dbShowStartNotice();

// Needs: result the set-up's result for drive dev_id (set-up thread).
// Returns: result, or, when it is a failure and the card cannot take local.db's writes, the
// result of merging the whole drive again into local.db, which now lives in memory.
dbRtnCode dbMergeAfterCardFailure(u16 dev_id, dbRtnCode result, const std::atomic<bool> &global_stop,
                                  const std::atomic<bool> &own_stop);

// Tells the user once that nothing will be saved, after the library moved local.db into memory:
// with the start's notice at_start, else at once (library thread).
void dbTellCardFailureOnce(bool at_start);

// The library's listener of the move to local.db in memory once it runs, on the thread that
// made it: on the library thread it tells the user at once; from another it wakes the library
// thread, which tells it before anything else.
void dbTellCardFailureNow();
