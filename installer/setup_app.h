// The installer's application and its one dialog: start-up reads the
// project and string files and either installs at once (silent) or shows the
// dialog with Help, Yes and No.
#pragma once

#include "platform/win32.h"

class CSetupApp : public CWinApp {
  public:
    CSetupApp();
    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

class CSetupDlg : public CDialog {
  public:
    explicit CSetupDlg(CWnd* parent = nullptr);

  protected:
    void DoDataExchange(CDataExchange* exchange) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnHelpButton();

    HICON m_hIcon;

    DECLARE_MESSAGE_MAP()
};
