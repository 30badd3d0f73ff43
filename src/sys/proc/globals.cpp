/*
 * Storage for the start-up settings; each starts off or null.
 */
#include "sys/proc/globals.h"

bool print_queries = false;
bool swap_hp_main = false;
char *WORKING_PATH = nullptr;
