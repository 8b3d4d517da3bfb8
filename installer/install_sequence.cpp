// Implements install_sequence.h.
#include "installer/install_sequence.h"

#include "installer/installer_state.h"
#include "installer/progress_window.h"
#include "installer/registration.h"
#include "src3/family.h"
#include "src3/file.h"
#include "src3/folder_listing.h"
#include "src3/product_names.h"

HWND installOwnerWindow = nullptr;
bool installFolderFailed = false;
bool registrationFailed = false;

namespace {

// Says that the product could not be registered, in a box captioned with
// its name, also in silent mode, like the install folder's failure.
void ShowRegistrationFailed() {
    SStrW caption(productName);
    const char16_t text[] = u"Registration failed: the system registry could not be used.";
    if (SIsWin9x())
        MessageBoxA(nullptr, SStrA(SStrW(text)).Text(), productName.Text(), MB_ICONEXCLAMATION);
    else
        MessageBoxW(nullptr, text, caption.Text(), MB_ICONEXCLAMATION);
}

bool CopyOne(const SStrW& source, const SStrW& target) {
    if (SIsWin9x())
        return CopyFileA(SStrA(source).Text(), SStrA(target).Text(), FALSE) != FALSE;
    return CopyFileW(source.Text(), target.Text(), FALSE) != FALSE;
}

}  // namespace

int CopyPercent(int done, int count) {
    // A folder emptied or grown between the two passes must neither divide
    // by zero nor show more than the whole.
    if (count <= 0 || done >= count)
        return 100;
    if (done <= 0)
        return 0;
    return static_cast<int>((100LL * done) / count);
}

SStrW InstallFolder() {
    SStrW folder(GetProgramFilesFolder());
    SStrA dest;
    projIni.GetString(dest, "Proj", "Dest", DEFAULT_INSTALL_DEST);
    SStrW wideDest(dest);
    folder.AppendPath(wideDest.Text());
    return folder;
}

void CloseRunningController() {
    LPCSTR name = CONTROLLER_WINDOW_NAME;
    HWND window = FindWindowA(name, name);
    if (!window)
        return;
    for (int attempt = 0; attempt < 5; ++attempt) {
        PostMessageA(window, WM_CLOSE, 0, 0);
        Sleep(1000);
        window = FindWindowA(name, name);
        if (!window)
            return;
    }
}

bool CreateInstallFolder() {
    SStrW path = InstallFolder();
    try {
        CreateFolderPath(path.Text());
        return true;
    } catch (...) {
    }
    SStrW fail;
    LookUpSetupStringW("Fail", fail);
    SStrW message(path);
    message.Append(u"\n\n", fail.Text(), nullptr);
    // The text is wide: the 9x family has only the narrow box working with
    // its code page, the NT family shows it as it is.
    if (SIsWin9x()) {
        MessageBoxA(nullptr, SStrA(message).Text(), productName.Text(), MB_ICONEXCLAMATION);
    } else {
        SStrW caption(productName);
        MessageBoxW(nullptr, message.Text(), caption.Text(), MB_ICONEXCLAMATION);
    }
    return false;
}

void CopyInstallFiles(HWND progress) {
    SFolderListing listing;
    if (!listing.Start(u"*.*")) {
        progressPercent = 100;
        return;
    }
    int count = 0;
    do {
        if (!listing.IsFolder())
            ++count;
    } while (listing.Next());
    listing.Close();

    int done = 0;
    if (listing.Start(u"*.*")) {
        do {
            if (listing.IsFolder())
                continue;
            SStrW target = InstallFolder();
            bool folderThere = true;
            try {
                CreateFolderPath(target.Text());
            } catch (...) {
                // The folder went away while copying: this entry fails like
                // any other copy, silently, and the count still advances.
                folderThere = false;
            }
            SStrW name = listing.Name();
            if (folderThere) {
                target.AppendPath(name.Text());
                CopyOne(name, target);
            }
            ++done;
            const int percent = CopyPercent(done, count);
            // Only a new percentage changes the bar; with many small files a
            // repaint for each would cost more than copying them.
            const bool changed = percent != progressPercent;
            progressPercent = percent;
            if (progress && changed) {
                InvalidateRect(progress, nullptr, FALSE);
                UpdateWindow(progress);
            }
        } while (listing.Next());
        listing.Close();
    }
}

void RunInstall() {
    progressPercent = 0;
    installFolderFailed = false;
    registrationFailed = false;
    HWND progress = silentMode ? nullptr : CreateProgressWindow(installOwnerWindow);
    CloseRunningController();
    // Without the registry there is no program-files folder to install
    // into (the path would be taken from the root of the current drive),
    // and nothing could be registered: nothing is copied.
    if (*GetProgramFilesFolder() == 0) {
        registrationFailed = true;
        ShowRegistrationFailed();
        if (progress)
            DestroyWindow(progress);
        return;
    }
    if (!CreateInstallFolder()) {
        installFolderFailed = true;
        if (progress)
            DestroyWindow(progress);
        return;
    }
    CopyInstallFiles(progress);
    // The full bar stays in view for a moment before the window goes.
    Sleep(1000);
    if (RegisterProduct()) {
        StartController();
    } else {
        registrationFailed = true;
        ShowRegistrationFailed();
    }
    if (progress)
        DestroyWindow(progress);
}
