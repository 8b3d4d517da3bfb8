// When the remote is listened to: the user's choice (kept in the registry
// value "Enable"), the hardware's blocking bit polled every 3 seconds, resume
// from suspend, and the tray icon with its popup menu that shows and changes
// the state.
#pragma once

#include "platform/win32.h"

constexpr UINT TRAY_ICON_ID = 13398;
constexpr UINT WM_TRAYNOTIFY = 0x500;
constexpr UINT IDM_ENABLE = 32771;
constexpr UINT IDM_DISABLE = 32772;
constexpr UINT IDM_CANCEL = 2;
constexpr WORD IDI_ENABLED = 131;
constexpr WORD IDI_DISABLED = 132;
constexpr WORD IDR_TRAY_ENABLE = 129;
constexpr WORD IDR_TRAY_DISABLE = 130;
constexpr UINT_PTR POLL_TIMER_ID = 0x1234;
constexpr UINT POLL_PERIOD_MS = 3000;

// 1 from the moment a start begins until a stop completes.
extern BYTE listening;
// The user's choice: 1 Enable, 0 Disable.
extern BYTE userEnabled;

// Adds, modifies or deletes the tray icon; `icon` 0 for none, `tip` null for
// none. False without calling the shell when the icon cannot be loaded.
bool SetTrayIcon(DWORD action, WORD icon, LPCSTR tip);
void StartListening();
void StopListening();
void ApplyInitialState();
void OnEnableCommand();
void OnDisableCommand();
void OnTimerTick();
void OnPowerBroadcast(WPARAM event);
void OnTrayNotify(WPARAM iconId, LPARAM mouseMessage);
