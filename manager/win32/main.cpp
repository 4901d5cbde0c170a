// kavokey-manager on Windows: the token list, the chosen token's details,
// containers and files, and the PIN form, in a plain Win32 dialog over the
// shipped library. Operations run on one worker thread, which hands its
// results back with a window message; the list follows the slot notice
// ("SLOTMESSAGE").
#include <windows.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Resource.h"
#include "manager/core/CertDetails.h"
#include "manager/core/TokenModel.h"
#include "platform/SlotMessage.h"

namespace {

using manager::Outcome;
using manager::Token;
using Then = std::function<void()>;

constexpr UINT kDone = WM_APP + 1;  // lParam: a Then* to run and delete

std::wstring Wide(const std::string &utf8) {
    if (utf8.empty()) return std::wstring();
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

void SetText(HWND dialog, int id, const std::string &utf8) {
    SetDlgItemTextW(dialog, id, Wide(utf8).c_str());
}

// The edit's text as a secret, then the edit emptied.
common::SecretBytes TakeSecret(HWND dialog, int id) {
    char text[256] = {};
    const UINT n = GetDlgItemTextA(dialog, id, text, sizeof text);
    common::SecretBytes secret(text, n);
    common::Wipe(text, sizeof text);
    SetDlgItemTextA(dialog, id, "");
    return secret;
}

std::string PinText(const manager::PinState &s) {
    if (s.locked) return "locked";
    if (s.finalTry) return "final try: one wrong PIN locks it";
    if (s.countLow) return "tries running low: a wrong PIN was given";
    return "in order";
}

// The one thread the operations run on, in order.
class Worker {
public:
    explicit Worker(HWND window) : m_window(window), m_thread([this] { Run(); }) {}
    ~Worker() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_jobs.clear();
        }
        m_wake.notify_one();
        m_thread.join();
    }
    void Post(std::function<Then()> job) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    void Run() {
        for (;;) {
            std::function<Then()> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_stop) return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            auto *then = new Then(job());
            if (!PostMessageW(m_window, kDone, 0, reinterpret_cast<LPARAM>(then))) delete then;
        }
    }

    HWND m_window;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<Then()>> m_jobs;
    bool m_stop = false;
    std::thread m_thread;
};

struct App {
    HWND dialog = nullptr;
    manager::TokenModel model;  // worker thread only; outlives the worker
    std::unique_ptr<Worker> worker;
    std::vector<Token> tokens;
    std::string serial;
    bool refreshing = false, again = false;

    // announce: the reading was asked for, and the status line says so.
    void Refresh(bool announce = false);
    void Show();
    void ReadSelected();
    void Apply();
};

App *g_app = nullptr;

void App::Refresh(bool announce) {
    if (refreshing) {
        again = true;
        return;
    }
    refreshing = true;
    worker->Post([this, announce]() -> Then {
        auto list = std::make_shared<std::vector<Token>>();
        const Outcome o = model.Tokens(*list);
        return [this, list, o, announce] {
            refreshing = false;
            if (!o.Ok())
                SetText(dialog, IDC_STATUS, o.Text());
            else if (announce)
                SetText(dialog, IDC_STATUS, std::to_string(list->size()) + " token(s) present");
            tokens = *list;
            HWND box = GetDlgItem(dialog, IDC_TOKENS);
            SendMessageW(box, LB_RESETCONTENT, 0, 0);
            int selected = -1;
            for (size_t i = 0; i < tokens.size(); ++i) {
                const std::string row = tokens[i].label + " (" + tokens[i].serial + ")";
                SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(row).c_str()));
                if (tokens[i].serial == serial) selected = static_cast<int>(i);
            }
            if (selected < 0 && !tokens.empty()) selected = 0;
            serial = selected >= 0 ? tokens[static_cast<size_t>(selected)].serial : std::string();
            SendMessageW(box, LB_SETCURSEL, static_cast<WPARAM>(selected), 0);
            Show();
            ReadSelected();
            if (again) {
                again = false;
                Refresh();
            }
        };
    });
}

void App::Show() {
    std::string text;
    for (const Token &t : tokens) {
        if (t.serial != serial) continue;
        const manager::TokenFacts &f = t.facts;
        text = "Label: " + t.label + "\nSerial number: " + t.serial +
               "\nManufacturer: " + t.manufacturer + "\nModel: " + f.model +
               "\nHardware version: " + f.hardwareVersion +
               "\nFirmware version: " + f.firmwareVersion +
               "\nPublic memory: " + std::to_string(f.freePublic) + " free of " +
               std::to_string(f.totalPublic) +
               "\nPrivate memory: " + std::to_string(f.freePrivate) + " free of " +
               std::to_string(f.totalPrivate) +
               "\nFree RSA key pairs: " + std::to_string(t.freeRsaPairs) +
               "\nUser PIN: " + PinText(f.user) + "\nSO PIN: " + PinText(f.so);
    }
    SetText(dialog, IDC_DETAILS, text);
}

void App::ReadSelected() {
    const std::string chosen = serial;
    if (chosen.empty()) return;
    worker->Post([this, chosen]() -> Then {
        auto containers = std::make_shared<std::vector<manager::Container>>();
        auto files = std::make_shared<std::vector<manager::FileEntry>>();
        model.Containers(chosen, *containers);
        model.Files(chosen, *files);
        return [this, chosen, containers, files] {
            if (serial != chosen) return;
            HWND keys = GetDlgItem(dialog, IDC_CONTAINERS);
            SendMessageW(keys, LB_RESETCONTENT, 0, 0);
            for (const manager::Container &c : *containers) {
                const std::pair<const char *, const manager::KeySide *> sides[] = {
                    {"exchange", &c.exchange}, {"signature", &c.signature}};
                for (const auto &side : sides) {
                    const manager::KeySide &s = *side.second;
                    if (!s.publicKey && !s.privateKey && s.certificate.empty()) continue;
                    std::string row = c.name + " - " + side.first;
                    manager::CertDetails d;
                    if (!s.certificate.empty() &&
                        manager::ReadCertDetails(s.certificate, time(nullptr), d))
                        row += " - " + d.subjectCommonName + (d.expired ? " (expired)" : "");
                    SendMessageW(keys, LB_ADDSTRING, 0,
                                 reinterpret_cast<LPARAM>(Wide(row).c_str()));
                }
            }
            HWND list = GetDlgItem(dialog, IDC_FILES);
            SendMessageW(list, LB_RESETCONTENT, 0, 0);
            for (const manager::FileEntry &f : *files) {
                const std::string row = f.name + " - " + std::to_string(f.size) + " bytes - " +
                                        (f.isPrivate ? "private" : "public");
                SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(row).c_str()));
            }
        };
    });
}

void App::Apply() {
    auto oldPin = std::make_shared<common::SecretBytes>(TakeSecret(dialog, IDC_OLD_PIN));
    auto newPin = std::make_shared<common::SecretBytes>(TakeSecret(dialog, IDC_NEW_PIN));
    const common::SecretBytes repeat = TakeSecret(dialog, IDC_AGAIN_PIN);
    if (repeat.size() != newPin->size() ||
        (!repeat.empty() && std::memcmp(repeat.data(), newPin->data(), repeat.size()) != 0)) {
        SetText(dialog, IDC_STATUS, "The new PINs differ: nothing changed.");
        return;
    }
    const bool unblock = IsDlgButtonChecked(dialog, IDC_PIN_UNBLOCK) == BST_CHECKED;
    const manager::PinOwner owner = IsDlgButtonChecked(dialog, IDC_PIN_SO) == BST_CHECKED
                                        ? manager::PinOwner::SecurityOfficer
                                        : manager::PinOwner::User;
    const std::string chosen = serial;
    SetText(dialog, IDC_STATUS, unblock ? "Unblocking the user PIN..." : "Changing the PIN...");
    worker->Post([this, chosen, unblock, owner, oldPin, newPin]() -> Then {
        const Outcome o = unblock ? model.Unblock(chosen, *oldPin, *newPin)
                                  : model.ChangePin(chosen, owner, *oldPin, *newPin);
        oldPin->clear();
        newPin->clear();
        return [this, o] {
            SetText(dialog, IDC_STATUS, o.Text());
            Refresh();
        };
    });
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    App *app = g_app;
    if (message != 0 && message == platform::SlotMessageId()) {
        app->Refresh();
        return TRUE;
    }
    switch (message) {
        case WM_INITDIALOG:
            app->dialog = dialog;
            app->worker = std::make_unique<Worker>(dialog);
            CheckRadioButton(dialog, IDC_PIN_USER, IDC_PIN_UNBLOCK, IDC_PIN_USER);
            app->Refresh(true);
            return TRUE;
        case kDone: {
            std::unique_ptr<Then> then(reinterpret_cast<Then *>(lParam));
            if (*then) (*then)();
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_TOKENS:
                    if (HIWORD(wParam) == LBN_SELCHANGE) {
                        const LRESULT i =
                            SendDlgItemMessageW(dialog, IDC_TOKENS, LB_GETCURSEL, 0, 0);
                        if (i >= 0 && static_cast<size_t>(i) < app->tokens.size()) {
                            app->serial = app->tokens[static_cast<size_t>(i)].serial;
                            app->Show();
                            app->ReadSelected();
                        }
                    }
                    return TRUE;
                case IDC_REFRESH:
                    app->Refresh(true);
                    return TRUE;
                case IDC_APPLY:
                    app->Apply();
                    return TRUE;
                case IDCANCEL:  // Escape or the close box
                    EndDialog(dialog, 0);
                    return TRUE;
            }
            break;
        case WM_CLOSE:
            EndDialog(dialog, 0);
            return TRUE;
    }
    return FALSE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    App app;
    g_app = &app;
    // The worker ends (after its running job) before the model goes.
    const INT_PTR rc =
        DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MANAGER), nullptr, DialogProc, 0);
    app.worker.reset();
    g_app = nullptr;
    return rc < 0 ? 1 : 0;
}
