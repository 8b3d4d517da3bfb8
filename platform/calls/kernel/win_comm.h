// Serial ports: line settings, purging, the event mask, waiting for a received
// character, the pending count. A port is opened with CreateFile("COM1") and
// read with ReadFile (calls/kernel/win_files.h).
//
// Ports are real terminal devices (platform/machine/serial_device.h): the machine's
// devices file maps each COM name to a host device or to a pseudo-terminal
// that `desk remote` drives. Everything here works synchronously; the
// overlapped record is passed over as for files.
//
// WaitCommEvent blocks until a character is queued (EV_RXCHAR) or until
// another thread changes the event mask (TRUE with an event mask of 0);
// ERROR_OPERATION_ABORTED when the handle was closed under it. When the device
// vanishes, reads fail at once (ERROR_GEN_FAILURE) and WaitCommEvent sleeps
// on until the same device is back, which the port then opens again under
// the same handle with the line settings, event mask and lock it had.
#pragma once

#include "platform/calls/kernel/win_base.h"
#include "platform/calls/kernel/win_files.h"

#define CBR_110 110
#define CBR_300 300
#define CBR_600 600
#define CBR_1200 1200
#define CBR_2400 2400
#define CBR_4800 4800
#define CBR_9600 9600
#define CBR_19200 19200
#define CBR_38400 38400
#define CBR_57600 57600
#define CBR_115200 115200

#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4

#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2

#define DTR_CONTROL_DISABLE 0x00
#define DTR_CONTROL_ENABLE 0x01
#define DTR_CONTROL_HANDSHAKE 0x02
#define RTS_CONTROL_DISABLE 0x00
#define RTS_CONTROL_ENABLE 0x01
#define RTS_CONTROL_HANDSHAKE 0x02
#define RTS_CONTROL_TOGGLE 0x03

#define PURGE_TXABORT 0x0001
#define PURGE_RXABORT 0x0002
#define PURGE_TXCLEAR 0x0004
#define PURGE_RXCLEAR 0x0008

// Only EV_RXCHAR is ever reported; the others may be part of the mask.
#define EV_RXCHAR 0x0001
#define EV_RXFLAG 0x0002
#define EV_TXEMPTY 0x0004
#define EV_CTS 0x0008
#define EV_DSR 0x0010
#define EV_RLSD 0x0020
#define EV_BREAK 0x0040
#define EV_ERR 0x0080
#define EV_RING 0x0100

#define CE_RXOVER 0x0001
#define CE_OVERRUN 0x0002
#define CE_RXPARITY 0x0004
#define CE_FRAME 0x0008
#define CE_BREAK 0x0010

struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
typedef DCB* LPDCB;

struct COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
};
typedef COMSTAT* LPCOMSTAT;

// The line as the device has it: baud, byte size, parity, stop bits, flow
// control and its characters.
BOOL GetCommState(HANDLE file, LPDCB dcb);
// Applies baud, byte size, parity (with fParity: check received parity) and
// stop bits; flow control stays as the device has it. A rate or form the
// device cannot take: ERROR_INVALID_PARAMETER. A pseudo-terminal takes every
// valid setting and reports it back, as an adapter would.
BOOL SetCommState(HANDLE file, LPDCB dcb);
// PURGE_RXCLEAR and PURGE_TXCLEAR drop what is queued; the abort flags have
// nothing to abort, since no call here is left pending.
BOOL PurgeComm(HANDLE file, DWORD flags);
// Changing the mask makes a WaitCommEvent pending in another thread return at
// once with an event mask of 0.
BOOL SetCommMask(HANDLE file, DWORD eventMask);
BOOL GetCommMask(HANDLE file, LPDWORD eventMask);
// With an empty mask: ERROR_INVALID_PARAMETER.
BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, LPOVERLAPPED overlapped);
// *errors is 0 (the line's errors are not tracked); stat gets the queued
// counts. Either may be null.
BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT stat);
