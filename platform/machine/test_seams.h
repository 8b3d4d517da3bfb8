// Explicit hooks through which tests shorten a program's fixed waits, widen
// a race or show it a host of their making. They are off unless a test sets
// their environment variable; a program keeps its own constants and asks here
// for the value to use.
#pragma once

#include <filesystem>

#include "platform/base/win_errors.h"
#include "platform/base/win_types.h"

namespace layer {

// Shortens a timer's period for tests: KESTRAND_TEST_PERIOD_MS.
constexpr char kTestPeriodVariable[] = "KESTRAND_TEST_PERIOD_MS";

// `periodMs`, or the shorter positive number of milliseconds that
// KESTRAND_TEST_PERIOD_MS holds. A value that is not a whole positive number
// below `periodMs` is ignored, so the hook can only shorten a wait.
UINT TestShortenedPeriod(UINT periodMs);

// Where the host's serial adapters are listed by their stable names, for
// tests a folder of their own: KESTRAND_TEST_SERIAL_BY_ID.
constexpr char kTestSerialByIdVariable[] = "KESTRAND_TEST_SERIAL_BY_ID";

// /dev/serial/by-id, or the folder that KESTRAND_TEST_SERIAL_BY_ID names.
std::filesystem::path SerialByIdFolder();

// Widens the race between a window search that finds nothing and the window
// being made, for tests of single-instance starts:
// KESTRAND_TEST_NO_WINDOW_DELAY_MS.
constexpr char kTestNoWindowDelayVariable[] = "KESTRAND_TEST_NO_WINDOW_DELAY_MS";

// Sleeps the milliseconds KESTRAND_TEST_NO_WINDOW_DELAY_MS holds (a whole
// number from 1 to 10000); does nothing without it or with anything else.
void TestDelayAfterNoWindow();

}  // namespace layer
