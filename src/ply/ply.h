// The player: one state machine per deck between the modules that ask for songs to be loaded,
// played and unloaded and the sound engine that does it. Its thread announces itself with
// mModuleInit (MODULE_PLY) and reports its end with mModuleDeath (MODULE_PLY) after
// mShutdownCmd. The getters are lock-free reads callable from any thread; a reader may see a
// state one message old.
#pragma once

#include "orvsys/orvint.h"
#include "sys/msg/msgvocab.h"

// A deck's state as the player keeps it.
enum state_t {
    Empty = 1,     // nothing loaded
    LdBegin = 2,   // loading or loaded, standing still
    LdPlaying = 3, // playing, or play requested
    LdPaused = 4,
    Ld_Play = 5,   // loading; starts playing once the load is confirmed
    LdPlayCue = 6, // playing while the cue button is held
    LdEnd = 7,     // a main deck reached the end of its song
};

// Returns: 0. Raises SIGABRT (printing "Error creating PLY msg_in Thread" when verbose is set)
// when its thread cannot start.
int ply_init();

// Needs: mShutdownCmd has been broadcast. Guarantees: the player's thread has ended.
void ply_destroy();

// Each returns the value for a deck 0 to 6; a deck code above 6 reads as an empty deck.
int ply_get_dekstate(DeckCode deck);
u32 ply_get_track(DeckCode deck);
int ply_get_gain(DeckCode deck);
// Decks A and B only: a gain below 100 is stored as 200 (0 dB), 140 to 230 as given; anything
// else is ignored.
void ply_set_gain(DeckCode deck, int gain);
int ply_get_mode();
u8 ply_get_xfadestate();
void ply_set_xfade(u8 position);
// Both report a load in flight on either main deck.
bool ply_get_loadA_state();
bool ply_get_loadB_state();
