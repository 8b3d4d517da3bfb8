// Everything of the layer a program may call, in one include: the calls, by
// the library they stand in for, and the framework classes above them. How
// the layer works, and a map of its folders, are in platform/README.md.
//
// Tested through the tests that call the layer as a program does, e.g.
// win_window_test.cpp.
#pragma once

#include "platform/calls/advapi/win_registry.h"
#include "platform/calls/advapi/win_service.h"
#include "platform/calls/crt/win_printf.h"
#include "platform/calls/gdi/win_gdi.h"
#include "platform/calls/gdi/win_gdi_brushes.h"
#include "platform/calls/gdi/win_gdi_raster.h"
#include "platform/calls/gdi/win_gdi_text.h"
#include "platform/calls/kernel/win_base.h"
#include "platform/calls/kernel/win_codepage.h"
#include "platform/calls/kernel/win_comm.h"
#include "platform/calls/kernel/win_command_line.h"
#include "platform/calls/kernel/win_environment.h"
#include "platform/calls/kernel/win_file_copy.h"
#include "platform/calls/kernel/win_file_search.h"
#include "platform/calls/kernel/win_files.h"
#include "platform/calls/kernel/win_folders.h"
#include "platform/calls/kernel/win_locale.h"
#include "platform/calls/kernel/win_mutex.h"
#include "platform/calls/kernel/win_process.h"
#include "platform/calls/kernel/win_system_folder.h"
#include "platform/calls/kernel/win_thread.h"
#include "platform/calls/kernel/win_version.h"
#include "platform/calls/kernel/win_wait.h"
#include "platform/calls/shell/win_shell.h"
#include "platform/calls/user/win_dialog.h"
#include "platform/calls/user/win_geometry.h"
#include "platform/calls/user/win_input.h"
#include "platform/calls/user/win_menu.h"
#include "platform/calls/user/win_message.h"
#include "platform/calls/user/win_msgbox.h"
#include "platform/calls/user/win_resource.h"
#include "platform/calls/user/win_window.h"

// The framework classes, a layer above the calls.
#include "platform/afx/afx_app.h"
#include "platform/afx/afx_file.h"
#include "platform/afx/afx_wnd.h"

// The hooks through which tests shorten a program's fixed waits.
#include "platform/machine/test_seams.h"
