// The framework's window classes and message maps (see afx_wnd.h).
#include "platform/afx/afx_wnd.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/afx/afx_app.h"
#include "platform/base/lasting.h"

namespace {

// Window objects by handle: the permanent ones (a CDialog while its dialog
// lives) and the temporary ones FromHandle makes, kept while their windows
// live.
struct Objects {
    // Guards both maps; Bind, Unbind, Bound and FromHandle each take it for the whole lookup or
    // change.
    std::mutex lock;
    std::map<HWND, CWnd*> permanent;
    std::map<HWND, std::unique_ptr<CWnd>> temporary;
};

// Made on the first call and never destroyed, so threads and destructors that run after static
// destruction at exit can still reach the tables.
Objects& WindowObjects() {
    static layer::Lasting<Objects> objects;
    return *objects;
}

void Bind(HWND hwnd, CWnd* window) {
    Objects& o = WindowObjects();
    std::lock_guard<std::mutex> guard(o.lock);
    // A second Bind for the same handle replaces the object bound before.
    o.permanent[hwnd] = window;
}

void Unbind(HWND hwnd) {
    Objects& o = WindowObjects();
    std::lock_guard<std::mutex> guard(o.lock);
    o.permanent.erase(hwnd);
}

CWnd* Bound(HWND hwnd) {
    Objects& o = WindowObjects();
    std::lock_guard<std::mutex> guard(o.lock);
    auto it = o.permanent.find(hwnd);
    return it == o.permanent.end() ? nullptr : it->second;
}

// The message a handler is running for, so that Default() can pass it on.
struct CurrentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Per thread: a handler sees only the message its own thread is handling, and null outside any
// handler.
thread_local CurrentMessage* current = nullptr;

class MessageScope {
  public:
    // Keeps the outer message, so a handler that sends a message back into the dialog procedure
    // finds its own message again once the inner one returns.
    explicit MessageScope(CurrentMessage* message) : saved_(current) { current = message; }
    ~MessageScope() { current = saved_; }
    MessageScope(const MessageScope&) = delete;
    MessageScope& operator=(const MessageScope&) = delete;

  private:
    CurrentMessage* saved_;
};

}  // namespace

// ---- message maps ----

const afx::MessageMap* CCmdTarget::ThisMessageMap() {
    static const afx::MessageEntry entries[] = {{0, 0, 0, nullptr}};
    static const afx::MessageMap map = {nullptr, entries};
    return &map;
}

const afx::MessageMap* CCmdTarget::GetMessageMap() const {
    return ThisMessageMap();
}

// GetMessageMap is virtual, so the most derived map is searched first and then each base through
// base(); the first matching entry wins, so a derived entry hides a base entry for the same
// message and id.
bool CCmdTarget::DispatchMessage(UINT message, UINT code, UINT id, LRESULT* result) {
    for (const afx::MessageMap* map = GetMessageMap(); map;
         map = map->base ? map->base() : nullptr) {
        for (const afx::MessageEntry* e = map->entries; e->message; ++e) {
            if (e->message != message)
                continue;
            // Other messages match on the message alone. ON_COMMAND(IDOK, ...) stores code 0, so a
            // click (BN_CLICKED, 0) on IDOK matches, but a notification with code 1 from that
            // control does not.
            if (message == WM_COMMAND && (e->code != code || e->id != id))
                continue;
            LRESULT answer = e->call(this);
            if (result)
                *result = answer;
            return true;
        }
    }
    return false;
}

// ---- CWnd ----

CWnd::~CWnd() {
    // Only when this object is still the one bound, so it never removes a binding that belongs to
    // another object.
    if (m_hWnd && Bound(m_hWnd) == this)
        Unbind(m_hWnd);
}

// A bound object wins; otherwise a temporary, which stays valid until a later call finds its
// window gone. Null for a null or dead handle.
CWnd* CWnd::FromHandle(HWND hwnd) {
    if (!hwnd)
        return nullptr;
    if (CWnd* window = Bound(hwnd))
        return window;
    Objects& o = WindowObjects();
    // Temporary objects of windows that have gone are dropped here, once
    // the lock is let go (their destructors look at the tables too).
    std::vector<std::unique_ptr<CWnd>> gone;
    // Declared after `gone`, so the lock is released before those objects are destroyed; their
    // destructors call Bound, which takes this same mutex.
    std::lock_guard<std::mutex> guard(o.lock);
    for (auto it = o.temporary.begin(); it != o.temporary.end();) {
        // Every call sweeps temporaries whose windows no longer exist.
        if (!IsWindow(it->first)) {
            gone.push_back(std::move(it->second));
            it = o.temporary.erase(it);
        } else {
            ++it;
        }
    }
    if (!IsWindow(hwnd))
        return nullptr;
    // operator[] makes an empty slot that is filled once, so repeated calls for one live handle
    // return the same object.
    auto& slot = o.temporary[hwnd];
    if (!slot) {
        slot = std::make_unique<CWnd>();
        slot->m_hWnd = hwnd;
    }
    return slot.get();
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

void CWnd::SetWindowText(LPCSTR text) {
    ::SetWindowTextA(m_hWnd, text);
}

CWnd* CWnd::GetDlgItem(int id) const {
    return FromHandle(::GetDlgItem(m_hWnd, id));
}

CWnd* CWnd::SetFocus() {
    return FromHandle(::SetFocus(m_hWnd));
}

BOOL CWnd::IsIconic() const {
    return ::IsIconic(m_hWnd);
}

void CWnd::GetClientRect(RECT* rect) const {
    ::GetClientRect(m_hWnd, rect);
}

void CWnd::Invalidate(BOOL erase) {
    ::InvalidateRect(m_hWnd, nullptr, erase);
}

// Outside a handler, or for a message meant for another window, nothing is passed on and the
// answer is 0.
LRESULT CWnd::Default() {
    if (!current || current->hwnd != m_hWnd)
        return 0;
    return layer::DefaultDialogHandling(current->hwnd, current->message, current->wParam,
                                        current->lParam);
}

void CWnd::OnPaint() {
    Default();
}

// ---- CDialog ----

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

INT_PTR CDialog::DoModal() {
    // With no parent the dialog has no owner.
    HWND owner = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
    INT_PTR result = DialogBoxParamA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(m_nIDTemplate), owner,
                                     DialogProcedure, reinterpret_cast<LPARAM>(this));
    // The window is gone once DialogBoxParamA returns; clearing the handle keeps later calls and
    // the destructor away from it.
    m_hWnd = nullptr;
    return result;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    layer::DialogResource t;
    // Only a template placed at 0,0 is moved; if the resource is not found, the dialog stays where
    // it is.
    if (layer::FindDialogResource(static_cast<WORD>(m_nIDTemplate), &t) && t.x == 0 && t.y == 0) {
        RECT r;
        RECT desktop;
        if (::GetWindowRect(m_hWnd, &r) && ::GetWindowRect(GetDesktopWindow(), &desktop)) {
            LONG w = r.right - r.left;
            // For example, with a desktop 1024 wide and a dialog 300 wide, left = (1024 - 300) / 2
            // = 362.
            LONG h = r.bottom - r.top;
            ::MoveWindow(m_hWnd, desktop.left + (desktop.right - desktop.left - w) / 2,
                         desktop.top + (desktop.bottom - desktop.top - h) / 2, w, h, FALSE);
        }
    }
    return TRUE;
}

void CDialog::OnOK() {
    if (UpdateData(TRUE))
        EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::EndDialog(int result) {
    ::EndDialog(m_hWnd, result);
}

// Runs DoDataExchange in the given direction and returns TRUE in every case.
BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

// Messages that arrive before WM_INITDIALOG find no bound object and return FALSE, so they get the
// default handling.
INT_PTR CALLBACK CDialog::DialogProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CDialog* dialog = nullptr;
    if (message == WM_INITDIALOG) {
        dialog = reinterpret_cast<CDialog*>(lParam);
        if (!dialog)
            return FALSE;
        dialog->m_hWnd = hwnd;
        Bind(hwnd, dialog);
    } else {
        dialog = static_cast<CDialog*>(Bound(hwnd));
    }
    if (!dialog)
        return FALSE;
    CurrentMessage now{hwnd, message, wParam, lParam};
    // Lasts until the procedure returns, so Default() inside any handler sees this message.
    MessageScope scope(&now);
    if (message == WM_INITDIALOG)
        return dialog->OnInitDialog();
    if (message == WM_DESTROY) {
        // After WM_DESTROY, later messages for this handle find no object.
        Unbind(hwnd);
        return FALSE;
    }
    // For a WM_COMMAND, the high word of wParam is the notification and the low word is the id:
    // wParam 0x00000001 gives code 0 (BN_CLICKED) and id 1.
    UINT code = message == WM_COMMAND ? HIWORD(wParam) : 0;
    UINT id = message == WM_COMMAND ? LOWORD(wParam) : 0;
    LRESULT result = 0;
    bool handled = dialog->DispatchMessage(message, code, id, &result);
    // Commands the dialog does not take go on to the application, as the
    // framework routes them.
    if (!handled && message == WM_COMMAND && AfxGetApp())
        handled = AfxGetApp()->DispatchMessage(message, code, id, &result);
    if (!handled)
        return FALSE;
    // TRUE only marks the message handled. WM_QUERYDRAGICON is answered directly in the return
    // value, so its handler's icon handle is returned.
    return message == WM_QUERYDRAGICON ? static_cast<INT_PTR>(result) : TRUE;
}

// ---- CPaintDC ----

CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window ? window->m_hWnd : nullptr) {
    m_hDC = ::BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC() {
    // EndPaint runs only after a BeginPaint that succeeded.
    if (m_hDC)
        ::EndPaint(m_hWnd, &m_ps);
}
