// Many callers on one soft token at once: eight processes of four threads
// each go through the library's exports (cards, login state, RSA, the
// symmetric ciphers, data files, parameter queries) while a ninth process
// takes a second token out and puts it back and changes the slot set with
// kavotoken. One worker is killed with SIGKILL halfway through. Every result
// is checked; a watchdog reports a call that does not return, with the
// stack of its thread. At the end the token's objects and sessions are
// counted and the named slot-list lock must be free.
//
//   load_test                  short run (a few seconds; the test suite's)
//   load_test --long           ten minutes
//   load_test --seconds N      N seconds
//
// The program runs itself again for each role (worker, hot plug, setup,
// final check), so every process starts with a library of its own.
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kavokey_mp.h"
#include "platform/ModuleLoader.h"
#include "softtoken/admin/StoreAdmin.h"
#include "tests/crypto/TestKeys.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 8;
constexpr int kThreads = 4;
constexpr int kKilledWorker = 0;
const char kUserPin[] = "load-user-1";
const char kSoPin[] = "load-so-pin-1";
const char kLabel[] = "LOAD1";
const char kSerial[] = "LOADSERIAL000001";
const char kContainer[] = "LOADRSA";
constexpr CK_SLOT_ID kHotSlot = 2;
constexpr CK_SLOT_ID kExtraSlot = 3;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Hex(int rc) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(rc));
    return buf;
}

// ---------------------------------------------------------------------------
// Worker: four threads through the exports.

enum Kind { kOpen, kLogin, kRsa, kSym, kFile, kParam, kKinds };
const char *const kKindNames[kKinds] = {"open", "login", "rsa", "sym", "file", "param"};

// What a worker thread is doing, for the watchdog.
struct ThreadState {
    pthread_t thread{};
    std::atomic<long long> callStartMs{0};  // 0: between calls
    std::atomic<const char *> call{""};
    long long ops[kKinds] = {};
    long long micros[kKinds] = {};  // time spent in operations of each kind
    long long changed = 0;          // calls that met a change made by another process
};

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

class Worker {
public:
    Worker(int index, double seconds) : m_index(index), m_seconds(seconds) {}
    int Run();

private:
    void Thread(int t);
    // Records a failure; false so that a check can end its operation.
    bool Fail(int t, const char *what, const std::string &detail);
    // KEY_OK, or (counted apart) one of the codes that the call gives when
    // another process changes the token or the slots under it.
    bool Expect(int t, const char *what, int rc, std::initializer_list<CK_RV> alsoPossible = {}) {
        if (rc == KEY_OK) return true;
        for (CK_RV code : alsoPossible) {
            if (rc == static_cast<int>(code)) {
                ++m_states[t].changed;
                return false;
            }
        }
        return Fail(t, what, "result " + Hex(rc) + " " + GetLastErrorMsg());
    }
    // One call of an export, watched.
    template <class F>
    int Call(int t, const char *name, F &&f) {
        m_states[t].call.store(name);
        m_states[t].callStartMs.store(NowMs());
        int rc = f();
        m_states[t].callStartMs.store(0);
        return rc;
    }
    bool OpenOp(int t);
    bool LoginOp(int t, CardHandle card);
    bool RsaOp(int t, CardHandle card, std::mt19937 &rng);
    bool SymOp(int t, CardHandle card, std::mt19937 &rng);
    bool FileOp(int t, CardHandle card, std::mt19937 &rng, unsigned seq);
    bool ParamOp(int t, CardHandle card);
    void Watchdog();
    bool CheckLeftovers();

    int m_index;
    double m_seconds;
    int m_alg = SYMALG_DES;
    ThreadState m_states[kThreads];
    std::atomic<bool> m_done{false};
    std::atomic<int> m_loggedIn{0};  // 1 once the user is logged in, -1 when that failed
    std::mutex m_errorsLock;
    int m_errors = 0;
};

Worker *g_worker = nullptr;

// SIGUSR1 from the watchdog: the stuck thread writes its own stack.
void StackReport(int) {
    void *frames[64];
    int n = backtrace(frames, 64);
    static const char head[] = "load_test: stack of the stuck thread:\n";
    (void)!write(2, head, sizeof head - 1);
    backtrace_symbols_fd(frames, n, 2);
}

bool Worker::Fail(int t, const char *what, const std::string &detail) {
    std::lock_guard<std::mutex> lock(m_errorsLock);
    if (++m_errors <= 20)
        std::fprintf(stderr, "load_test: worker %d thread %d: %s: %s\n", m_index, t, what,
                     detail.c_str());
    return false;
}

bool Worker::OpenOp(int t) {
    CardHandle card = nullptr;
    if (!Expect(t, "OpenSpecCard",
                Call(t, "OpenSpecCard", [&] { return OpenSpecCard(&card, kLabel); })))
        return false;
    bool ok = card != nullptr || Fail(t, "OpenSpecCard", "no handle");
    Call(t, "CloseCard", [&] { return CloseCard(card); });
    std::free(card);  // the caller's: allocated with the C runtime allocator
    unsigned count = 0;
    // A slot that goes, or a token pulled, between the module's slot list
    // and the question about the slot is the refresh's (and so the
    // count's) answer; so is a token that arrives between the refresh's
    // two slot-list calls (the second finds its buffer too small).
    if (!Expect(
            t, "GetCardCount", Call(t, "GetCardCount", [&] { return GetCardCount(&count); }),
            {CKR_SLOT_ID_INVALID, CKR_TOKEN_NOT_PRESENT, CKR_DEVICE_REMOVED, CKR_BUFFER_TOO_SMALL}))
        return false;
    // The test token, the hot-plugged one and the extra slot's.
    if (count < 1 || count > 3) ok = Fail(t, "GetCardCount", "count " + std::to_string(count));
    return ok;
}

bool Worker::LoginOp(int t, CardHandle card) {
    return Expect(t, "IsUserPINVerified",
                  Call(t, "IsUserPINVerified", [&] { return IsUserPINVerified(card); }));
}

bool Worker::RsaOp(int t, CardHandle card, std::mt19937 &rng) {
    Bytes plain(1 + rng() % 100);
    for (auto &b : plain) b = static_cast<unsigned char>(rng());
    Bytes sealed(256);
    unsigned long sealedLen = sealed.size();
    if (!Expect(t, "EncryptData", Call(t, "EncryptData", [&] {
                    return EncryptData(card, kContainer, sizeof kContainer - 1, KEY_SPEC_EXCHANGE,
                                       plain.data(), plain.size(), sealed.data(), &sealedLen);
                })))
        return false;
    if (sealedLen != 128) return Fail(t, "EncryptData", "length " + std::to_string(sealedLen));
    Bytes back(256);
    unsigned long backLen = back.size();
    if (!Expect(t, "DecryptData", Call(t, "DecryptData", [&] {
                    return DecryptData(card, kContainer, sizeof kContainer - 1, KEY_SPEC_EXCHANGE,
                                       sealed.data(), sealedLen, back.data(), &backLen);
                })))
        return false;
    back.resize(backLen);
    return back == plain || Fail(t, "DecryptData", "wrong plaintext");
}

bool Worker::SymOp(int t, CardHandle card, std::mt19937 &rng) {
    const size_t block = m_alg == SYMALG_SSF ? 16 : 8;
    Bytes plain(rng() % 70);
    for (auto &b : plain) b = static_cast<unsigned char>(rng());
    Bytes cipher(plain.size() + 32);
    unsigned long cipherLen = cipher.size();
    static const unsigned char none = 0;
    const unsigned char *in = plain.empty() ? &none : plain.data();
    if (!Expect(t, "SymEncryptData", Call(t, "SymEncryptData", [&] {
                    return SymEncryptData(card, in, plain.size(), cipher.data(), &cipherLen);
                })))
        return false;
    if (cipherLen != (plain.size() / block + 1) * block)
        return Fail(t, "SymEncryptData", "length " + std::to_string(cipherLen));
    Bytes back(cipherLen);
    unsigned long backLen = back.size();
    if (!Expect(t, "SymDecryptData", Call(t, "SymDecryptData", [&] {
                    return SymDecryptData(card, cipher.data(), cipherLen, back.data(), &backLen);
                })))
        return false;
    back.resize(backLen);
    return back == plain || Fail(t, "SymDecryptData", "wrong plaintext");
}

// A file name of this worker and thread: "w<worker>t<thread>n<seq>".
std::string FileName(int worker, int t, unsigned seq) {
    return "w" + std::to_string(worker) + "t" + std::to_string(t) + "n" + std::to_string(seq);
}

// Content of a file, a function of its name.
Bytes FileContent(const std::string &name, size_t size) {
    Bytes b(size);
    std::hash<std::string> h;
    size_t x = h(name);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<unsigned char>((x >> (i % 8)) + i);
    return b;
}

// True when a listed name is one a worker makes.
bool WellFormed(const std::string &name) {
    unsigned w = 0, t = 0, n = 0;
    char tail = 0;
    return std::sscanf(name.c_str(), "w%ut%un%u%c", &w, &t, &n, &tail) == 3 && w < kWorkers &&
           t < kThreads && FileName(static_cast<int>(w), static_cast<int>(t), n) == name;
}

bool Worker::FileOp(int t, CardHandle card, std::mt19937 &rng, unsigned seq) {
    const std::string name = FileName(m_index, t, seq);
    const unsigned long len = name.size();
    const int type = seq % 2 ? FILE_TYPE_PRIVATE : FILE_TYPE_PUBLIC;
    const Bytes content = FileContent(name, 1 + rng() % 300);
    auto remove = [&] {
        return Expect(t, "KavoKeyDelFile", Call(t, "KavoKeyDelFile", [&] {
                          return KavoKeyDelFile(card, name.data(), len);
                      }));
    };
    if (!Expect(t, "KavoKeyCreateFile", Call(t, "KavoKeyCreateFile", [&] {
                    return KavoKeyCreateFile(card, name.data(), len, content.size(), type);
                })))
        return false;
    bool ok =
        Expect(t, "KavoKeyWriteData", Call(t, "KavoKeyWriteData", [&] {
                   return KavoKeyWriteData(card, name.data(), len, content.data(), content.size());
               }));
    Bytes back(400);
    unsigned long backLen = back.size();
    if (ok && Expect(t, "KavoKeyReadData", Call(t, "KavoKeyReadData", [&] {
                         return KavoKeyReadData(card, name.data(), len, back.data(), &backLen);
                     }))) {
        back.resize(backLen);
        if (back != content) ok = Fail(t, "KavoKeyReadData", name + ": not the bytes written");
    }
    FileListEntry entries[KAVO_FILE_LIST_MAX];
    unsigned long count = KAVO_FILE_LIST_MAX;
    // A file that another caller deletes between the search and the
    // reading of its attributes ends the list with the module's code.
    if (Expect(t, "KavoKeyListFile",
               Call(t, "KavoKeyListFile", [&] { return KavoKeyListFile(card, entries, &count); }),
               {CKR_OBJECT_HANDLE_INVALID})) {
        bool mine = false;
        for (unsigned long i = 0; i < count && i < KAVO_FILE_LIST_MAX; ++i) {
            const FileListEntry &e = entries[i];
            const std::string listed(reinterpret_cast<const char *>(e.name),
                                     std::min<size_t>(e.nameLen, sizeof e.name));
            if (!WellFormed(listed)) ok = Fail(t, "KavoKeyListFile", "stray file " + listed);
            if (listed == name) {
                mine = true;
                if (e.size != content.size() || e.type != static_cast<uint32_t>(type))
                    ok = Fail(t, "KavoKeyListFile", name + ": size or type changed");
            }
        }
        // A full list may leave this file out.
        if (!mine && count < KAVO_FILE_LIST_MAX)
            ok = Fail(t, "KavoKeyListFile", name + " not listed");
    }
    return remove() && ok;
}

bool Worker::ParamOp(int t, CardHandle card) {
    struct Query {
        unsigned selector;
        const char *expected;  // null: any value
    } queries[] = {{KAVO_PARAM_LABEL, kLabel},
                   {KAVO_PARAM_SERIAL, kSerial},
                   {KAVO_PARAM_FREE_MEMORY, nullptr}};
    bool ok = true;
    for (const Query &q : queries) {
        char out[64] = {};
        unsigned len = sizeof out;
        if (!Expect(t, "GetKavoKeyParam", Call(t, "GetKavoKeyParam", [&] {
                        return GetKavoKeyParam(card, q.selector, out, &len, 0);
                    }))) {
            ok = false;
            continue;
        }
        if (q.expected &&
            std::string(out, strnlen(out, std::min<size_t>(len, sizeof out))) != q.expected)
            ok = Fail(t, "GetKavoKeyParam",
                      "selector " + std::to_string(q.selector) + " gave " + std::string(out));
    }
    return ok;
}

void Worker::Thread(int t) {
    // Written before the thread's first call is marked, which is what the
    // watchdog reads first.
    m_states[t].thread = pthread_self();
    std::mt19937 rng(static_cast<unsigned>(m_index * 100 + t));
    // The process's first calls into the library: four threads and the
    // main thread's at once.
    CardHandle card = nullptr;
    if (!Expect(t, "OpenSpecCard",
                Call(t, "OpenSpecCard", [&] { return OpenSpecCard(&card, kLabel); })))
        return;
    const std::unique_ptr<void, void (*)(void *)> owner(card, std::free);
    while (m_loggedIn.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (m_loggedIn.load() < 0) return;
    // A key of the thread's own, in the handle's own key session.
    Bytes key(m_alg == SYMALG_DES ? 8 : m_alg == SYMALG_3DES ? 24 : 16);
    for (auto &b : key) b = static_cast<unsigned char>(rng());
    if (!Expect(t, "ImportSymKey", Call(t, "ImportSymKey", [&] {
                    return ImportSymKey(card, m_alg, key.data(), key.size());
                })))
        return;
    const auto end = Clock::now() + std::chrono::duration<double>(m_seconds);
    unsigned seq = 0;
    for (int step = t; Clock::now() < end; ++step) {
        const Kind kind = static_cast<Kind>(step % kKinds);
        const auto opStart = Clock::now();
        switch (kind) {
            case kOpen:
                OpenOp(t);
                break;
            case kLogin:
                LoginOp(t, card);
                break;
            case kRsa:
                RsaOp(t, card, rng);
                break;
            case kSym:
                SymOp(t, card, rng);
                break;
            case kFile:
                FileOp(t, card, rng, seq++);
                break;
            case kParam:
                ParamOp(t, card);
                break;
            default:
                break;
        }
        ++m_states[t].ops[kind];
        m_states[t].micros[kind] +=
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - opStart).count();
    }
}

void Worker::Watchdog() {
    const long long limitMs = 20000;
    while (!m_done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int t = 0; t < kThreads; ++t) {
            const long long start = m_states[t].callStartMs.load();
            if (start == 0 || NowMs() - start < limitMs) continue;
            std::fprintf(stderr, "load_test: worker %d thread %d: %s has not returned for %lld s\n",
                         m_index, t, m_states[t].call.load(), (NowMs() - start) / 1000);
            pthread_kill(m_states[t].thread, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            _exit(3);
        }
    }
}

// The soft token's own figures for this process: the slot session of the
// card and one key session per thread, and one secret key per thread; no
// working session stays open.
bool Worker::CheckLeftovers() {
    void *module = dlopen(platform::TokenModuleFileName(), RTLD_NOW | RTLD_NOLOAD);
    auto getList = module
                       ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))
                       : nullptr;
    CK_FUNCTION_LIST_PTR f = nullptr;
    if (getList == nullptr || getList(&f) != CKR_OK)
        return Fail(-1, "leftovers", "the library's token module is not loaded");
    CK_SLOT_ID slot = 0;
    CK_SLOT_ID slots[8];
    CK_ULONG n = 8;
    CK_TOKEN_INFO info{};
    if (f->C_GetSlotList(CK_TRUE, slots, &n) == CKR_OK) {
        for (CK_ULONG i = 0; i < n; ++i) {
            if (f->C_GetTokenInfo(slots[i], &info) == CKR_OK &&
                std::memcmp(info.label, kLabel, sizeof kLabel - 1) == 0 &&
                info.label[sizeof kLabel - 1] == ' ') {
                slot = slots[i];
                break;
            }
        }
    }
    if (slot == 0) return Fail(-1, "leftovers", "test token not found");
    bool ok = true;
    if (info.ulSessionCount != 1 + kThreads)
        ok = Fail(-1, "leftovers", std::to_string(info.ulSessionCount) + " sessions open");
    CK_SESSION_HANDLE s = 0;
    if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s) != CKR_OK)
        return Fail(-1, "leftovers", "no session");
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}};
    CK_OBJECT_HANDLE found[16];
    CK_ULONG count = 0;
    if (f->C_FindObjectsInit(s, tmpl, std::size(tmpl)) == CKR_OK) {
        f->C_FindObjects(s, found, 16, &count);
        f->C_FindObjectsFinal(s);
    }
    f->C_CloseSession(s);
    if (count != kThreads) ok = Fail(-1, "leftovers", std::to_string(count) + " secret keys");
    return ok;
}

int Worker::Run() {
    g_worker = this;
    signal(SIGUSR1, StackReport);
    // One algorithm per process: the mechanism is the process's, set by
    // its latest import, so threads of one process cannot mix algorithms.
    const int algs[] = {SYMALG_DES, SYMALG_3DES, SYMALG_SSF};
    m_alg = algs[m_index % 3];
    std::thread watchdog([this] { Watchdog(); });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([this, t] { Thread(t); });
    CardHandle card = nullptr;
    // The login holds for every session of the process on the token; the
    // threads wait for it, and none logs in or out (that would end it for
    // the others).
    const bool loggedIn =
        Expect(-1, "OpenSpecCard", OpenSpecCard(&card, kLabel)) &&
        Expect(-1, "VerifyPIN",
               VerifyPIN(card, PIN_TYPE_USER, reinterpret_cast<const unsigned char *>(kUserPin),
                         static_cast<int>(sizeof kUserPin - 1)));
    m_loggedIn = loggedIn ? 1 : -1;
    for (auto &th : threads) th.join();
    m_done = true;
    watchdog.join();
    CheckLeftovers();
    std::free(card);
    // One line of counts for the coordinator.
    std::printf("ops");
    for (int k = 0; k < kKinds; ++k) {
        long long total = 0, micros = 0;
        for (const auto &s : m_states) {
            total += s.ops[k];
            micros += s.micros[k];
        }
        std::printf(" %s=%lld us.%s=%lld", kKindNames[k], total, kKindNames[k], micros);
    }
    long long changed = 0;
    for (const auto &s : m_states) changed += s.changed;
    std::printf(" changed=%lld errors=%d\n", changed, m_errors);
    return m_errors == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Setup, hot plug and the final check: processes of their own.

// The test key pair in the container, imported through the library.
int Setup() {
    const cryptotest::RsaKeyPair pair = cryptotest::LoadKeyPair(cryptotest::kRsa1024Pem);
    CardHandle card = nullptr;
    if (OpenSpecCard(&card, kLabel) != KEY_OK) return 1;
    if (VerifyPIN(card, PIN_TYPE_USER, reinterpret_cast<const unsigned char *>(kUserPin),
                  static_cast<int>(sizeof kUserPin - 1)) != KEY_OK)
        return 1;
    int rc = ImportRSAKey(card, kContainer, sizeof kContainer - 1, KEY_SPEC_EXCHANGE,
                          pair.publicDer.data(), static_cast<int>(pair.publicDer.size()),
                          pair.privateDer.data(), static_cast<int>(pair.privateDer.size()));
    std::free(card);
    if (rc != KEY_OK) std::fprintf(stderr, "load_test: ImportRSAKey: %s\n", Hex(rc).c_str());
    return rc == KEY_OK ? 0 : 1;
}

int Kavotoken(const std::string &dir, const std::string &args) {
    const std::string command =
        std::string(KAVO_KAVOTOKEN) + " --dir '" + dir + "' " + args + " >/dev/null";
    return std::system(command.c_str());
}

// Takes the second token out and puts it back every few hundred
// milliseconds; every fourth round a third slot with a token comes and goes.
int HotPlug(const std::string &dir, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    int failures = 0;
    for (int round = 0; Clock::now() < end; ++round) {
        failures += Kavotoken(dir, "remove " + std::to_string(kHotSlot)) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        failures += Kavotoken(dir, "insert " + std::to_string(kHotSlot)) != 0;
        if (round % 4 == 0)
            failures += Kavotoken(dir, "add-slot " + std::to_string(kExtraSlot)) != 0;
        if (round % 4 == 2)
            failures += Kavotoken(dir, "remove-slot " + std::to_string(kExtraSlot)) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    Kavotoken(dir, "remove-slot " + std::to_string(kExtraSlot) + " 2>/dev/null");
    if (failures) std::fprintf(stderr, "load_test: kavotoken failed %d times\n", failures);
    return failures == 0 ? 0 : 1;
}

// After the run: a new process finds the token (so the named lock is free:
// the killed worker's hold went with it), the killed worker's files are
// removed, and nobody else left one.
int Final() {
    alarm(30);  // a lock left held would block the first refresh for ever
    CardHandle card = nullptr;
    if (OpenSpecCard(&card, kLabel) != KEY_OK) return 1;
    if (VerifyPIN(card, PIN_TYPE_USER, reinterpret_cast<const unsigned char *>(kUserPin),
                  static_cast<int>(sizeof kUserPin - 1)) != KEY_OK)
        return 1;
    int bad = 0;
    for (int pass = 0; pass < 4; ++pass) {
        FileListEntry entries[KAVO_FILE_LIST_MAX];
        unsigned long count = KAVO_FILE_LIST_MAX;
        if (KavoKeyListFile(card, entries, &count) != KEY_OK) return 1;
        if (count == 0) break;
        for (unsigned long i = 0; i < count && i < KAVO_FILE_LIST_MAX; ++i) {
            const std::string name(reinterpret_cast<const char *>(entries[i].name),
                                   std::min<size_t>(entries[i].nameLen, 20));
            if (name.rfind("w" + std::to_string(kKilledWorker) + "t", 0) != 0) {
                std::fprintf(stderr, "load_test: file %s left behind\n", name.c_str());
                ++bad;
            }
            KavoKeyDelFile(card, name.data(), name.size());
        }
    }
    std::free(card);
    return bad == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Coordinator.

struct Child {
    pid_t pid = -1;
    std::string out;  // file with its standard output
};

Child Spawn(const std::vector<std::string> &args, const std::string &outFile) {
    std::fflush(stdout);
    Child c;
    c.out = outFile;
    c.pid = fork();
    if (c.pid == 0) {
        if (!outFile.empty()) (void)!freopen(outFile.c_str(), "w", stdout);
        std::vector<char *> argv;
        static std::string self = "/proc/self/exe";
        argv.push_back(const_cast<char *>("load_test"));
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(self.c_str(), argv.data());
        _exit(127);
    }
    return c;
}

// Exit code, or 128 + signal.
int WaitFor(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

size_t StoredObjects(const std::string &dir) {
    std::string state;
    kst::StoreAdmin(dir).Describe(state);
    const size_t at = state.find("objects: ");
    return at == std::string::npos ? 0 : std::stoul(state.substr(at + 9));
}

bool MakeStore(const std::string &dir) {
    kst::StoreAdmin admin(dir);
    if (admin.Create(false) != CKR_OK) return false;
    kst::SlotSettings test;
    test.id = 1;
    test.token.label = kLabel;
    test.token.serial = kSerial;
    test.token.totalPublicMemory = 1024 * 1024;
    test.token.totalPrivateMemory = 1024 * 1024;
    kst::SlotSettings hot;
    hot.id = kHotSlot;
    hot.token.label = "LOAD2";
    return admin.AddSlot(test) == CKR_OK && admin.AddSlot(hot) == CKR_OK &&
           admin.InitToken(1, kLabel, kSoPin, kUserPin) == CKR_OK &&
           admin.InitToken(kHotSlot, "LOAD2", kSoPin, kUserPin) == CKR_OK;
}

int Coordinate(double seconds) {
    char tmpl[] = "/tmp/kavo-load-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 2;
    const std::string root = tmpl;
    const std::string store = root + "/store";
    const std::string runtime = root + "/run";
    mkdir(runtime.c_str(), 0700);
    // A lock of the run's own: other programs of this user do not wait on
    // it, and it does not wait on them.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("KAVO_SOFTTOKEN_DIR", store.c_str(), 1);
    int failures = 0;
    auto fail = [&](const std::string &what) {
        std::fprintf(stderr, "load_test: %s\n", what.c_str());
        ++failures;
    };
    if (!MakeStore(store)) {
        fail("store not made");
        return 1;
    }
    if (WaitFor(Spawn({"--setup"}, "").pid) != 0) {
        fail("setup failed");
        std::system(("rm -rf '" + root + "'").c_str());
        return 1;
    }
    const size_t objectsBefore = StoredObjects(store);
    std::printf("load_test: %d processes x %d threads, %.0f s, hot plug every 300 ms\n", kWorkers,
                kThreads, seconds);
    const std::string secs = std::to_string(seconds);
    std::vector<Child> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.push_back(Spawn({"--worker", std::to_string(i), secs},
                                root + "/worker" + std::to_string(i) + ".txt"));
    Child hotplug = Spawn({"--hotplug", store, secs}, "");
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 2));
    kill(workers[kKilledWorker].pid, SIGKILL);

    // A worker's own watchdog ends it when a call hangs; this one covers a
    // process that hangs outside a call.
    std::atomic<bool> over{false};
    std::thread guard([&] {
        const auto limit = start + std::chrono::duration<double>(seconds + 60);
        while (!over.load() && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!over.load()) {
            std::fprintf(stderr, "load_test: the run did not end; stopping it\n");
            for (const Child &w : workers) kill(w.pid, SIGABRT);
        }
    });
    for (int i = 0; i < kWorkers; ++i) {
        const int rc = WaitFor(workers[i].pid);
        if (i == kKilledWorker) {
            if (rc != 128 + SIGKILL) fail("worker 0 was not killed: " + std::to_string(rc));
        } else if (rc != 0) {
            fail("worker " + std::to_string(i) + " ended with " + std::to_string(rc));
        }
    }
    if (WaitFor(hotplug.pid) != 0) fail("hot plug failed");
    const double elapsed = Seconds(Clock::now() - start);
    over = true;
    guard.join();

    // Operations per kind over the workers that ran to the end.
    std::map<std::string, long long> ops;
    for (int i = 0; i < kWorkers; ++i) {
        if (i == kKilledWorker) continue;
        std::ifstream in(workers[i].out);
        std::string word;
        in >> word;
        while (in >> word) {
            const size_t eq = word.find('=');
            if (eq != std::string::npos) ops[word.substr(0, eq)] += std::stoll(word.substr(eq + 1));
        }
    }
    // Every thread takes the kinds in turn, so the counts are alike; the
    // time per operation tells the kinds apart.
    for (const char *kind : kKindNames) {
        const long long n = ops[kind];
        const double ms = n ? ops[std::string("us.") + kind] / 1000.0 / n : 0;
        std::printf("  %-6s %10lld ops  %9.1f ops/s  %8.2f ms per operation\n", kind, n,
                    n / elapsed, ms);
    }
    std::printf("  calls that met another process's change: %lld\n", ops["changed"]);
    std::printf("  errors %lld\n", ops["errors"]);

    if (WaitFor(Spawn({"--final"}, "").pid) != 0) fail("final check failed (lock or files)");
    const size_t objectsAfter = StoredObjects(store);
    if (objectsAfter != objectsBefore)
        fail("token objects: " + std::to_string(objectsBefore) + " before, " +
             std::to_string(objectsAfter) + " after");
    std::system(("rm -rf '" + root + "'").c_str());
    std::printf("load_test: %s\n", failures == 0 ? "passed" : "FAILED");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string role = args.empty() ? "" : args[0];
    if (role == "--worker" && args.size() == 3)
        return Worker(std::atoi(args[1].c_str()), std::atof(args[2].c_str())).Run();
    if (role == "--hotplug" && args.size() == 3)
        return HotPlug(args[1], std::atof(args[2].c_str()));
    if (role == "--setup") return Setup();
    if (role == "--final") return Final();
    if (role == "--help" || role == "-h") {
        std::printf(
            "usage: load_test [--long | --seconds N]\n"
            "  8 processes x 4 threads on one soft token while a second token is\n"
            "  plugged in and out; short run by default, --long runs ten minutes.\n");
        return 0;
    }
    double seconds = 4;
    if (role == "--long") seconds = 600;
    if (role == "--seconds" && args.size() == 2) seconds = std::atof(args[1].c_str());
    if (!role.empty() && role != "--long" && role != "--seconds") {
        std::fprintf(stderr, "load_test: unknown argument %s (see --help)\n", role.c_str());
        return 2;
    }
    if (seconds <= 0) return 2;
    return Coordinate(seconds);
}
