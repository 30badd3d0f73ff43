// The ids the interface's queue is registered for, in registration order.
#pragma once

#include "orvsys/orvint.h"

#include <span>

std::span<const u16> lcd_msgs();
