// Processes and the command line.
//
// A program is a real process started with posix_spawn. Our programs are
// Linux executables named as the platform names them (NAME.exe), so the
// program file a command line names, once its drive path is mapped to the
// host, is the executable that runs. "notepad" is the one exception: it runs
// the machine's `viewer` setting (a host program given a UTF-8 copy of the
// file, viewer_copy.h),
// or, when that is empty, only records the request (journal kind `viewer`)
// and prints the file's name on standard output.
//
// The command line a program sees is win_command_line.h's; waiting for a
// child and its exit code are win_wait.h's (process_children.h: how
// children are reaped).
#pragma once

#include "platform/calls/kernel/win_base.h"
#include "platform/calls/kernel/win_command_line.h"
#include "platform/calls/kernel/win_files.h"
#include "platform/calls/kernel/win_wait.h"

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
