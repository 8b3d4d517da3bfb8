// Processes and the command line.
//
// A program is a real process started with posix_spawn. Our programs are
// Linux executables named as the platform names them (NAME.exe), so the
// program file a command line names, once its drive path is mapped to the
// host, is the executable that runs. "notepad" is the one exception: it runs
// the machine's `viewer` setting (a host program given the file's host path),
// or, when that is empty, only records the request (journal kind `viewer`)
// and prints the file's name on standard output.
//
// The command line a program sees: a child started through CreateProcess
// sees exactly the text its parent passed, carried in the environment
// variable KESTRAND_COMMAND_LINE (the host executable it is meant for, a line
// end, then the text in UTF-8) and removed at the child's first use so that
// its own children do not inherit it. A program started any other way (from
// a Linux shell) sees its path as it was typed, in double quotes (a relative
// path stays relative with '/' written '\', an absolute one becomes a drive
// path), then its arguments separated by spaces, an argument with a space in
// double quotes.
//
// Process and thread handles are waitable: a pidfd polls readable when the
// process ends. One background thread reaps every child this layer started,
// so none is left a zombie whether or not anyone waits for it. A child ended
// by a signal has 128 + the signal's number as its exit code.
#pragma once

#include "platform/calls/win_base.h"
#include "platform/calls/win_files.h"

#define STILL_ACTIVE 259
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

#define NORMAL_PRIORITY_CLASS 0x00000020
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define STARTF_USESTDHANDLES 0x00000100

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
typedef STARTUPINFOW* LPSTARTUPINFOW;
typedef STARTUPINFOA* LPSTARTUPINFOA;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

// The process's command line; the same buffer on every call. Works on either
// family.
LPWSTR GetCommandLineW();

// With no application name the program is the command line's first token
// (quoted, or up to the first space or tab); a name without an extension gets
// ".exe"; a name without a folder is looked for in the current folder, then
// in the PATH folders. With an application name, that file is the program,
// as named. The current folder, when given, must be an existing folder
// (ERROR_DIRECTORY otherwise). STARTF_USESTDHANDLES hands file handles to the
// child as its standard input, output and error. Every start is journaled
// (kind `process`: command line, program, pid, working folder).
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation);

// Waits for any waitable kernel object of the layer (processes, threads).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// STILL_ACTIVE while the process runs.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
