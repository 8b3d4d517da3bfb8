// Everything of the layer a program may call, in one include.
#pragma once

#include "platform/win_base.h"
#include "platform/win_codepage.h"
#include "platform/win_environment.h"
#include "platform/win_printf.h"
#include "platform/win_version.h"
#include "platform/win_registry.h"
#include "platform/win_locale.h"
#include "platform/win_files.h"
#include "platform/win_comm.h"
#include "platform/win_process.h"
#include "platform/win_thread.h"
#include "platform/win_input.h"
#include "platform/afx_file.h"
#include "platform/win_window.h"
#include "platform/win_msgbox.h"
#include "platform/win_service.h"
