// Implements setup_app.h.
#include "installer/setup_app.h"

#include "installer/install_sequence.h"
#include "installer/installer_resources.h"
#include "installer/installer_state.h"
#include "installer/registration.h"

BEGIN_MESSAGE_MAP(CSetupApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

CSetupApp::CSetupApp() : CWinApp(nullptr) {}

// Returning FALSE ends the application without a message loop once the dialog closes or the silent
// install returns; main then turns the failure flags into the exit code.
BOOL CSetupApp::InitInstance() {
    AfxEnableControlContainer();
    Enable3dControlsStatic();
    LoadSetupFiles();
    // Must be set before RunInstall, which shows no progress window when silent.
    silentMode = IsSilentRequested();
    if (silentMode) {
        RunInstall();
    } else {
        CSetupDlg dialog;
        // The main window points at a dialog on this stack, so it is cleared before the dialog
        // goes out of scope.
        m_pMainWnd = &dialog;
        dialog.DoModal();
        m_pMainWnd = nullptr;
    }
    return FALSE;
}

BEGIN_MESSAGE_MAP(CSetupDlg, CDialog)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(HELP_BUTTON_ID, OnHelpButton)
END_MESSAGE_MAP()

// The one icon the installer carries is also its window icon.
CSetupDlg::CSetupDlg(CWnd* parent) : CDialog(SETUP_DIALOG_ID, parent) {
    m_hIcon = AfxGetApp()->LoadIcon(SETUP_ICON_ID);
}

void CSetupDlg::DoDataExchange(CDataExchange* exchange) {
    CDialog::DoDataExchange(exchange);
}

BOOL CSetupDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    SStrA title;
    title.Format("%s %s", productName.Text(), productVersion.Text());
    SetWindowText(title.Text());
    const struct {
        LPCSTR key;
        int control;
    } texts[] = {
        {"Install", INSTALL_TEXT_ID}, {"Help", HELP_BUTTON_ID}, {"Yes", IDOK}, {"No", IDCANCEL}};
    for (const auto& t : texts) {
        SStrA text;
        // A key missing from both string files shows its own name, so the buttons still read Help,
        // Yes and No.
        LookUpSetupString(t.key, text);
        SetDlgItemTextA(m_hWnd, t.control, text.Text());
    }
    // From here on the progress window is owned by this dialog.
    installOwnerWindow = m_hWnd;
    ::SetFocus(::GetDlgItem(m_hWnd, IDOK));
    // FALSE because focus was already put on the Yes button; TRUE would let the dialog choose it.
    return FALSE;
}

void CSetupDlg::OnOK() {
    // The install runs to its end before the dialog closes.
    RunInstall();
    CDialog::OnOK();
}

void CSetupDlg::OnPaint() {
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    RECT client;
    GetClientRect(&client);
    // The + 1 rounds the centring up when the spare width is odd.
    int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CSetupDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}

void CSetupDlg::OnHelpButton() {
    OpenReadme();
}
