// Implements remove_main.h.
#include "uninstaller/remove_main.h"

#include <cstdio>
#include <string>

#include "src3/family.h"
#include "src3/file.h"
#include "src3/ini.h"
#include "src3/product_names.h"
#include "src3/switches.h"
#include "uninstaller/removal.h"

namespace {

// The exit codes the header describes: a complete removal or a No, something left or nothing done,
// and an unknown option.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_LEFT_OVER = 1;
constexpr int EXIT_USAGE = 2;

// Only the first unknown word is kept; later ones are ignored.
struct Options {
    bool silent = false;
    SStrW unknown;  // the first word that is not a switch
};

bool IsBlank(WCHAR c) {
    return c == ' ' || c == '\t';
}

// Exactly two characters, so "-s", "/S" and "-S" match, while "-silent" and "--s" become unknown
// words.
bool IsSilentSwitch(const SStrW& word) {
    LPCWSTR w = word.Text();
    return word.Length() == 2 && (w[0] == '-' || w[0] == '/') && (w[1] == 's' || w[1] == 'S');
}

Options ReadOptions() {
    Options options;
    // Words are split on blanks only, and quotes are not handled. For "-s --all", `silent` becomes
    // true and `unknown` is "--all", whatever the order.
    LPCWSTR rest = SSwitchArea(GetCommandLineW());
    while (rest && *rest) {
        while (IsBlank(*rest))
            ++rest;
        int32_t n = 0;
        while (rest[n] && !IsBlank(rest[n]))
            ++n;
        if (n == 0)
            break;
        SStrW word;
        word.AssignN(rest, n);
        if (IsSilentSwitch(word))
            options.silent = true;
        else if (options.unknown.Length() == 0)
            options.unknown = word;
        rest += n;
    }
    return options;
}

struct Product {
    SStrW name;
    SStrW dest;
};

Product ReadProduct(const SStrW& folder) {
    Product product;
    SIni projectIni;
    SStrW path(folder);
    path.AppendPath(PROJECT_FILE_NAME);
    projectIni.LoadText(path.Text(), 2);
    projectIni.GetStringW(product.name, "Proj", "Name", DEFAULT_PRODUCT_NAME);
    // An empty Name falls back on the default caption. An empty Dest has no such fallback; it
    // makes IsInstallFolder rely on the registered UninstallString alone.
    if (product.name.Length() == 0)
        product.name.Assign(DEFAULT_PRODUCT_NAME);
    projectIni.GetStringW(product.dest, "Proj", "Dest", DEFAULT_INSTALL_DEST);
    return product;
}

// A message for the user: a box captioned with the product's name, or in
// silent mode a line on standard error. The box's answer, or IDOK.
int Tell(bool silent, const Product& product, const SStrW& text, UINT type) {
    // Silent mode never shows a box. Every message goes to standard error as UTF-8, and IDOK is
    // returned.
    if (silent) {
        std::string line = "remove.exe: " + layer::WideToUtf8(text.Text()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return IDOK;
    }
    if (SIsWin9x()) {
        SStrA narrowText(text);
        SStrA narrowCaption(product.name);
        return MessageBoxA(nullptr, narrowText.Text(), narrowCaption.Text(), type);
    }
    return MessageBoxW(nullptr, text.Text(), product.name.Text(), type);
}

void ReportLeftOvers(bool silent, const Product& product, const RemovalFailures& failures,
                     bool keptForAnotherRun) {
    SStrW text;
    // The result is the heading, then one failure per line after a blank line, then the "kept"
    // sentence when it applies.
    text.Format(u"%s could not be removed completely. Still there:\n", product.name.Text());
    for (const SStrW& failure : failures)
        text.Append(u"\n", failure.Text(), nullptr);
    if (keptForAnotherRun)
        text.Append(
            u"\n\nremove.exe and the entry in the list of programs were kept, "
            u"so that the removal can be run again.",
            nullptr);
    Tell(silent, product, text, MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

int RemoveMain() {
    // The product is read before the options are checked, so even the usage message carries the
    // product's name as its caption.
    Options options = ReadOptions();
    SStrW folder = GetProgramFolder();
    Product product = ReadProduct(folder);
    SStrW text;

    // This is checked before anything is touched. Because `silent` is set wherever -s appears, "-s
    // --all" reports on standard error.
    if (options.unknown.Length() > 0) {
        text.Format(u"Unknown option %s. Use: remove.exe [-s]", options.unknown.Text());
        Tell(options.silent, product, text, MB_OK | MB_ICONEXCLAMATION);
        return EXIT_USAGE;
    }
    if (!IsInstallFolder(folder, product.dest)) {
        text.Format(
            u"%s is not installed in %s, the folder remove.exe was started from. Nothing was "
            u"removed.",
            product.name.Text(), folder.Text());
        Tell(options.silent, product, text, MB_OK | MB_ICONEXCLAMATION);
        return EXIT_LEFT_OVER;
    }
    if (!options.silent) {
        text.Format(u"Do you want to remove %s and all of its files from %s?", product.name.Text(),
                    folder.Text());
        // Any answer other than Yes, including closing the box, ends with code 0 and nothing
        // removed.
        if (Tell(false, product, text, MB_YESNO | MB_ICONQUESTION) != IDYES)
            return EXIT_DONE;
    }
    // The controller must be gone before the first removal, so a refusal leaves everything in
    // place.
    if (!CloseRunningController()) {
        text.Format(
            u"%s is still running and did not close, so nothing was removed. Close it "
            u"and run remove.exe again.",
            product.name.Text());
        Tell(options.silent, product, text, MB_OK | MB_ICONEXCLAMATION);
        return EXIT_LEFT_OVER;
    }

    RemovalFailures failures;
    // The Run value goes first and stays removed even when the folder later fails, which is what
    // the tests expect.
    RemoveRunValue(failures);
    RemoveFolderEntries(folder, failures);
    // With anything left in the folder, remove.exe and its entry stay, so
    // that the removal can be run again once the obstacle is gone.
    bool keep = !failures.empty();
    if (!keep) {
        // The Uninstall key goes only once the uninstaller's own file is gone.
        keep = !RemoveOwnFileAndFolder(folder, failures);
        if (!keep)
            RemoveUninstallKey(failures);
    }
    // Failures can also come after the own file was deleted, such as a folder that would not go.
    // Then `keep` is false and the "kept" sentence is left out.
    if (!failures.empty()) {
        ReportLeftOvers(options.silent, product, failures, keep);
        return EXIT_LEFT_OVER;
    }
    // A complete silent removal writes nothing, so standard error stays empty.
    if (!options.silent) {
        text.Format(u"%s has been removed.", product.name.Text());
        Tell(false, product, text, MB_OK | MB_ICONINFORMATION);
    }
    return EXIT_DONE;
}
