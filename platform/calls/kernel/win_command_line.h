// The command line a program sees.
//
// A child started through CreateProcess
// sees exactly the text its parent passed, carried in the environment
// variable KESTRAND_COMMAND_LINE (the host executable it is meant for, a line
// end, then the text in UTF-8) and removed at the child's first use so that
// its own children do not inherit it. A program started any other way (from
// a Linux shell) sees its path as it was typed, in double quotes (a relative
// path stays relative with '/' written '\', an absolute one becomes a drive
// path), then its arguments separated by spaces, an argument with a space in
// double quotes.
//
// Tested through win_process_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/calls/kernel/win_base.h"

// The process's command line; the same buffer on every call. The narrow one
// is in the ANSI code page. Both work on either family.
LPWSTR GetCommandLineW();
LPSTR GetCommandLineA();

namespace layer {

// The environment variable that carries a child's command line.
inline constexpr char kCommandLineCarrier[] = "KESTRAND_COMMAND_LINE";

// Takes a carried command line out of this process's environment (once), so
// that it reaches none of its children.
void SettleOwnCommandLine();
// What separates arguments: a space or a tab.
bool IsArgumentBlank(char16_t c);
// The program token of a command line (quoted, or up to the first blank) and
// where the rest begins.
std::pair<std::u16string, size_t> FirstToken(const std::u16string& line);
// The platform's splitting of arguments, for a host program's argv.
std::vector<std::string> SplitArguments(std::u16string_view text);

}  // namespace layer
