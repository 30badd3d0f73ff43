// The library bakharness runs the scheduler on.
#pragma once

#include "orvsys/orvint.h"

#include <string>

// Makes the local database when it is missing, and the drive's database with its Devices row;
// a drive without songs gets every audio file under its root folder (outside its database
// folder), by path order. Returns: false after a message when a database cannot be made.
bool harness_add_drive(u32 drive, const std::string &root);

// Forgets every song's analysis in the local and the drive databases (the files stay).
void harness_clear_hashes();
