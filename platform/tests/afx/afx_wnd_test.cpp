// The framework classes: the application object and entry, a dialog class
// with a message map run modally, commands routed to the application, the
// base dialog's centring and its OK and Cancel.
//
// The dialog classes need the one application object a program has, so the
// application's own tests (afx_app) are here with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/afx/afx_app.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::TempMachine;

constexpr WORD kTemplate = 911;  // at 0,0: centred by OnInitDialog
constexpr WORD kPlaced = 912;    // at 10,10: left where it is

const layer::DialogTable dialogs({
    {kTemplate,
     true,
     WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
     0,
     0,
     0,
     284,
     109,
     "framework",
     9,
     "System",
     {{"Button", "Help", 3, 7, 80, 73, 22, BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP},
      {"Button", "Yes", IDOK, 106, 80, 73, 22, BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP},
      {"Button", "No", IDCANCEL, 204, 80, 73, 22, BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP}}},
    {kPlaced,
     false,
     WS_POPUP | WS_VISIBLE | DS_MODALFRAME,
     0,
     10,
     10,
     50,
     20,
     "",
     10,
     "System",
     {{"Button", "OK", IDOK, 0, 0, 20, 10, BS_PUSHBUTTON | WS_VISIBLE}}},
});

std::vector<std::string> events;

class CTestApp : public CWinApp {
  public:
    BOOL InitInstance() override {
        events.push_back("init");
        AfxEnableControlContainer();
        Enable3dControlsStatic();
        return FALSE;
    }
    afx_msg void OnAppHelp() { events.push_back("app help"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
ON_COMMAND(ID_HELP, OnAppHelp)
END_MESSAGE_MAP()

CTestApp theApp;

// The steps are messages posted to the dialog at its initialisation, in
// order; the last one should end the dialog.
class CTestDlg : public CDialog {
  public:
    CTestDlg(UINT id, std::vector<std::pair<UINT, WPARAM>> steps)
        : CDialog(id), steps_(std::move(steps)) {}

    RECT placed{};
    HICON icon = LoadIconA(nullptr, IDI_APPLICATION);
    LRESULT dragIcon = 0;

  protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::GetWindowRect(m_hWnd, &placed);
        GetDlgItem(IDOK)->SetFocus();
        for (auto [message, wParam] : steps_)
            ::PostMessageA(m_hWnd, message, wParam, 0);
        return FALSE;
    }
    void OnOK() override {
        events.push_back("ok");
        CDialog::OnOK();
    }
    void DoDataExchange(CDataExchange* exchange) override {
        events.push_back(exchange->m_bSaveAndValidate ? "save" : "load");
    }
    afx_msg void OnPaint() {
        events.push_back("paint");
        CDialog::OnPaint();
    }
    afx_msg HCURSOR OnQueryDragIcon() { return icon; }
    afx_msg void OnHelpButton() { events.push_back("help button"); }
    afx_msg void OnStep() { events.push_back("step"); }
    DECLARE_MESSAGE_MAP()

  private:
    std::vector<std::pair<UINT, WPARAM>> steps_;
};

constexpr UINT kStep = 4000;

BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(3, OnHelpButton)
ON_COMMAND(kStep, OnStep)
END_MESSAGE_MAP()

TEST(Framework, EntryRunsInitInstanceAndEndsWithExitInstance) {
    TempMachine machine;
    events.clear();
    EXPECT_EQ(AfxGetApp(), &theApp);
    EXPECT_EQ(AfxWinMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOWNORMAL), 0);
    EXPECT_EQ(events, std::vector<std::string>{"init"});
    EXPECT_EQ(theApp.m_hInstance, GetModuleHandleA(nullptr));
    EXPECT_EQ(theApp.LoadIcon(4242), nullptr);  // the test program has no icons
}

TEST(Framework, ModalDialogDispatchesItsMessageMap) {
    TempMachine machine;
    events.clear();
    std::vector<std::pair<UINT, WPARAM>> steps = {
        {WM_COMMAND, MAKEWPARAM(3, BN_CLICKED)},  // the Help button
        {WM_COMMAND, ID_HELP},                    // not the dialog's: the application's
        {WM_COMMAND, kStep},
        {WM_KEYDOWN, VK_RETURN},  // the default button: OnOK
    };
    CTestDlg dialog(kTemplate, std::move(steps));
    theApp.m_pMainWnd = &dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    theApp.m_pMainWnd = nullptr;
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    std::vector<std::string> expected = {"load", "help button", "app help", "step", "ok", "save"};
    std::erase(events, "paint");
    EXPECT_EQ(events, expected);
    // 574x242 centred on 1024x768.
    EXPECT_EQ(dialog.placed.left, 225);
    EXPECT_EQ(dialog.placed.top, 263);
    EXPECT_EQ(dialog.placed.right, 225 + 574);
}

TEST(Framework, CancelPaintAndDragIconGoThroughTheMap) {
    TempMachine machine;
    events.clear();
    CTestDlg dialog(kPlaced, {{WM_PAINT, 0}, {WM_QUERYDRAGICON, 0}, {WM_CLOSE, 0}});
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_NE(std::find(events.begin(), events.end(), "paint"), events.end());
    // Not at 0,0 in its template: not moved.
    EXPECT_EQ(dialog.placed.left, 20);
    EXPECT_EQ(dialog.placed.top, 20);
}

TEST(Framework, QueryDragIconAnswersTheHandlersIcon) {
    TempMachine machine;
    static LRESULT answer;
    class CDragDlg : public CTestDlg {
      public:
        CDragDlg() : CTestDlg(kPlaced, {}) {}
        BOOL OnInitDialog() override {
            answer = ::SendMessageA(m_hWnd, WM_QUERYDRAGICON, 0, 0);
            EndDialog(IDOK);
            return TRUE;
        }
    } dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(answer, reinterpret_cast<LRESULT>(dialog.icon));
}

}  // namespace
