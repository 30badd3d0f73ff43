/*
 * Defines the single global engine record that all engine code shares.
 */
#include "snd/engine/snd_context.h"

struct snd_main_context snd_main_context{};
