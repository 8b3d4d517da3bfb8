// The framework's window classes, as the installer uses them: a window
// object over a handle (CWnd), a dialog run from a template (CDialog), the
// paint device context (CPaintDC), and message maps.
//
// Our own small framework on the layer's dialogs (win_dialog.h). A CDialog's
// DoModal runs DialogBoxParamA with a dialog procedure of ours that binds
// the object to its window at WM_INITDIALOG and then looks each message up
// in the object's message map, its base classes' maps after it. A handler
// found handles the message; anything else gets the dialog manager's
// default handling. A command none of the dialog's maps knows is offered to
// the application object's map (AfxGetApp()).
//
// A message map, in a class declaration and in its source:
//
//   class CMyDlg : public CDialog {
//       ...
//       afx_msg void OnPaint();
//       afx_msg void OnHelpButton();
//       DECLARE_MESSAGE_MAP()
//   };
//   BEGIN_MESSAGE_MAP(CMyDlg, CDialog)
//       ON_WM_PAINT()
//       ON_BN_CLICKED(3, OnHelpButton)
//   END_MESSAGE_MAP()
//
// A handler is named by its member name, optionally qualified by a base
// class (ON_COMMAND(ID_HELP, CWinApp::OnHelp)), and called on the object as
// written there: unqualified names of virtual functions call the override.
#pragma once

#include "platform/calls/gdi/win_gdi.h"
#include "platform/calls/gdi/win_gdi_brushes.h"
#include "platform/calls/gdi/win_gdi_raster.h"
#include "platform/calls/gdi/win_gdi_text.h"
#include "platform/calls/kernel/win_base.h"
#include "platform/calls/user/win_dialog.h"
#include "platform/calls/user/win_geometry.h"
#include "platform/calls/user/win_message.h"
#include "platform/calls/user/win_window.h"

// Marks message handlers in class declarations; nothing to the compiler.
#define afx_msg

// The standard Help command.
#define ID_HELP 0xE146

class CCmdTarget;

namespace afx {

struct MessageEntry {
    UINT message;  // 0 ends a map
    UINT code;     // a WM_COMMAND's notification code (BN_CLICKED is 0)
    UINT id;       // a WM_COMMAND's control or command id
    // Calls the handler on the object; its answer where the message has one.
    LRESULT (*call)(CCmdTarget* target);
};

struct MessageMap {
    const MessageMap* (*base)();  // null for the root
    const MessageEntry* entries;
};

}  // namespace afx

class CCmdTarget {
  public:
    CCmdTarget() = default;
    virtual ~CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    // Runs the handler of this object's maps for the message (for
    // WM_COMMAND, `code` and `id` are its notification and id); false when
    // none has one.
    bool DispatchMessage(UINT message, UINT code, UINT id, LRESULT* result);

    static const afx::MessageMap* ThisMessageMap();

  protected:
    virtual const afx::MessageMap* GetMessageMap() const;
};

// clang-format off
#define DECLARE_MESSAGE_MAP()                                          \
  public:                                                              \
    static const afx::MessageMap* ThisMessageMap();                    \
  protected:                                                           \
    const afx::MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                         \
    const afx::MessageMap* theClass::GetMessageMap() const {           \
        return ThisMessageMap();                                       \
    }                                                                  \
    const afx::MessageMap* theClass::ThisMessageMap() {                \
        using ThisClass [[maybe_unused]] = theClass;                   \
        using TheBaseClass = baseClass;                                \
        static const afx::MessageEntry entries[] = {

#define END_MESSAGE_MAP()                                              \
            {0, 0, 0, nullptr}};                                       \
        static const afx::MessageMap map = {&TheBaseClass::ThisMessageMap, entries}; \
        return &map;                                                   \
    }

#define ON_WM_PAINT()                                                  \
    {WM_PAINT, 0, 0, [](CCmdTarget* target) -> LRESULT {               \
        static_cast<ThisClass*>(target)->OnPaint();                    \
        return 0;                                                      \
    }},
#define ON_WM_QUERYDRAGICON()                                          \
    {WM_QUERYDRAGICON, 0, 0, [](CCmdTarget* target) -> LRESULT {       \
        return reinterpret_cast<LRESULT>(                              \
            static_cast<ThisClass*>(target)->OnQueryDragIcon());       \
    }},
#define ON_COMMAND(id, memberFxn)                                      \
    {WM_COMMAND, 0, static_cast<UINT>(id), [](CCmdTarget* target) -> LRESULT { \
        static_cast<ThisClass*>(target)->memberFxn();                  \
        return 0;                                                      \
    }},
#define ON_BN_CLICKED(id, memberFxn)                                   \
    {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), [](CCmdTarget* target) -> LRESULT { \
        static_cast<ThisClass*>(target)->memberFxn();                  \
        return 0;                                                      \
    }},
// clang-format on

// A rectangle with its sizes.
struct CRect : public RECT {
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
    LONG Width() const { return right - left; }
    LONG Height() const { return bottom - top; }
    operator RECT*() { return this; }
    operator const RECT*() const { return this; }
};

// A window object over a handle. Objects made by GetDlgItem (or FromHandle
// for a window without one) are temporary: the framework keeps them while
// their window lives.
class CWnd : public CCmdTarget {
  public:
    CWnd() = default;
    ~CWnd() override;

    HWND m_hWnd = nullptr;

    // The caller checks the object itself: a null object has no handle.
    HWND GetSafeHwnd() const { return m_hWnd; }
    static CWnd* FromHandle(HWND hwnd);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    void SetWindowText(LPCSTR text);
    CWnd* GetDlgItem(int id) const;
    CWnd* SetFocus();
    BOOL IsIconic() const;
    void GetClientRect(RECT* rect) const;
    void Invalidate(BOOL erase = TRUE);

    // The dialog manager's default handling of the message being handled.
    LRESULT Default();

  protected:
    afx_msg void OnPaint();
};

// What DoDataExchange is given: the direction and the dialog.
class CDataExchange {
  public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

class CDialog : public CWnd {
  public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);

    // Runs the dialog modally; EndDialog's result, or -1 when it cannot be
    // made.
    virtual INT_PTR DoModal();
    // Exchanges data (DoDataExchange) and centres a template placed at 0,0
    // on the desktop. TRUE: the focus goes to the first tab stop.
    virtual BOOL OnInitDialog();
    // IDOK: takes the data back and ends with IDOK. IDCANCEL: ends with
    // IDCANCEL.
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int result);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    // The dialog procedure DoModal gives the layer (lParam: the CDialog).
    static INT_PTR CALLBACK DialogProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  protected:
    virtual void DoDataExchange(CDataExchange* exchange);

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

    DECLARE_MESSAGE_MAP()
};

// A device context for painting a window (BeginPaint to EndPaint).
class CDC {
  public:
    CDC() = default;
    virtual ~CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC m_hDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
};

class CPaintDC : public CDC {
  public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override;

    PAINTSTRUCT m_ps{};

  protected:
    HWND m_hWnd;
};
