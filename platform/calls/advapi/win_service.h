// The service manager, as far as the programs use it: kernel-driver services
// created, started, stopped and deleted.
//
// The service table is the machine's registry, as the platform keeps it:
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\NAME with Type, Start
// and ErrorControl (REG_DWORD), ImagePath (REG_EXPAND_SZ) and DisplayName
// (REG_SZ); a service deleted while it runs carries DeleteFlag (REG_DWORD 1)
// until it stops, and is removed then. Whether a service runs is machine
// state, since a driver outlives the process that started it: a line
// `service<TAB>NAME<TAB>running` in the devices file (machine/devices_file.h).
//
// Only kernel drivers can be created and started. Starting one checks that
// its driver file exists at ImagePath (a drive path, "\??\" allowed before
// it), and a running driver's device (\\.\NAME) can be opened; stopping it
// refuses new opens, while handles already open keep working.
//
// Every call is a journal line `service<TAB>CALL<TAB>NAME<TAB>RESULT`, RESULT
// being "ok" or "error N". The 9x family has no service manager: every call
// fails with ERROR_CALL_NOT_IMPLEMENTED there.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/calls/kernel/win_base.h"
// A driver's service and its device requests go together.
#include "platform/calls/kernel/win_ioctl.h"

struct SC_HANDLE__;
typedef SC_HANDLE__* SC_HANDLE;

#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_CREATE_SERVICE 0x0002
#define SC_MANAGER_ALL_ACCESS 0xF003F
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_START 0x0010
#define SERVICE_STOP 0x0020
#define SERVICE_ALL_ACCESS 0xF01FF

#define SERVICES_ACTIVE_DATABASEA "ServicesActive"

#define SERVICE_KERNEL_DRIVER 0x00000001
#define SERVICE_FILE_SYSTEM_DRIVER 0x00000002

#define SERVICE_BOOT_START 0
#define SERVICE_SYSTEM_START 1
#define SERVICE_AUTO_START 2
#define SERVICE_DEMAND_START 3
#define SERVICE_DISABLED 4

#define SERVICE_ERROR_IGNORE 0
#define SERVICE_ERROR_NORMAL 1
#define SERVICE_ERROR_SEVERE 2
#define SERVICE_ERROR_CRITICAL 3

#define SERVICE_CONTROL_STOP 1
#define SERVICE_CONTROL_INTERROGATE 4

#define SERVICE_STOPPED 1
#define SERVICE_START_PENDING 2
#define SERVICE_STOP_PENDING 3
#define SERVICE_RUNNING 4

#define SERVICE_ACCEPT_STOP 0x00000001

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
typedef SERVICE_STATUS* LPSERVICE_STATUS;

// The local machine only (machineName null or empty); database null or
// "ServicesActive".
SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess);
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess);
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType,
                         DWORD errorControl, LPCWSTR binaryPathName, LPCWSTR loadOrderGroup,
                         LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR password);
BOOL StartServiceA(SC_HANDLE service, DWORD numServiceArgs, LPCSTR* serviceArgVectors);
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS serviceStatus);
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS serviceStatus);
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE object);

namespace layer {

// Whether the service NAME (any case) runs on the machine.
bool IsServiceRunning(const std::filesystem::path& machineFolder, std::string_view name);

}  // namespace layer
