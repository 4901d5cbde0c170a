#include "MainWindow.h"

#include <glib-unix.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Widgets.h"
#include "Worker.h"
#include "manager/core/CertDetails.h"
#include "manager/core/TokenModel.h"
#include "platform/SlotMessage.h"

namespace mgrgtk {

using manager::Container;
using manager::FileEntry;
using manager::KeySide;
using manager::KeySpec;
using manager::Outcome;
using manager::PinOwner;
using manager::PinState;
using manager::Token;
using Bytes = std::vector<unsigned char>;

namespace {

std::string PinText(const PinState &s) {
    if (s.locked) return _("locked");
    if (s.finalTry) return _("final try: one wrong PIN locks it");
    if (s.countLow) return _("tries running low: a wrong PIN was given");
    return _("in order");
}

std::string Number(long value) { return value < 0 ? _("unknown") : std::to_string(value); }

std::string TokenRowText(const Token &t) {
    return (t.label.empty() ? std::string(_("(no label)")) : t.label) + " (" + t.serial + ")";
}

bool ReadPath(const std::string &path, Bytes &data, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = _("cannot read ") + path;
        return false;
    }
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool WritePath(const std::string &path, const Bytes &data, std::string &error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) {
        error = _("cannot write ") + path;
        return false;
    }
    return true;
}

std::string Hex(const Bytes &data) {
    std::string text;
    char line[8];
    for (size_t i = 0; i < data.size(); ++i) {
        if (i > 0) text += (i % 16 == 0) ? "\n" : " ";
        std::snprintf(line, sizeof line, "%02X", data[i]);
        text += line;
    }
    return text;
}

bool Printable(const Bytes &data) {
    for (unsigned char c : data)
        if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7f) return false;
    return g_utf8_validate(reinterpret_cast<const char *>(data.data()),
                           static_cast<gssize>(data.size()), nullptr);
}

void ClearList(GtkWidget *list) {
    while (GtkWidget *child = gtk_widget_get_first_child(list))
        gtk_list_box_remove(GTK_LIST_BOX(list), child);
}

void AppendRow(GtkWidget *list, const std::string &text) {
    GtkWidget *label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_margin_start(label, 6);
    gtk_widget_set_margin_end(label, 6);
    gtk_widget_set_margin_top(label, 3);
    gtk_widget_set_margin_bottom(label, 3);
    gtk_list_box_append(GTK_LIST_BOX(list), label);
}

int SelectedIndex(GtkWidget *list) {
    GtkListBoxRow *row = gtk_list_box_get_selected_row(GTK_LIST_BOX(list));
    return row != nullptr ? gtk_list_box_row_get_index(row) : -1;
}

GtkWidget *Scrolled(GtkWidget *child) {
    GtkWidget *scroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), child);
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_widget_set_hexpand(scroll, TRUE);
    return scroll;
}

GtkWidget *NewGrid() {
    GtkWidget *grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    return grid;
}

GtkWidget *SpecChoice(GtkGrid *grid, int row, GtkWidget **signature) {
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget *exchange = gtk_check_button_new_with_mnemonic(_("E_xchange key"));
    *signature = gtk_check_button_new_with_mnemonic(_("Si_gnature key"));
    gtk_check_button_set_group(GTK_CHECK_BUTTON(*signature), GTK_CHECK_BUTTON(exchange));
    gtk_check_button_set_active(GTK_CHECK_BUTTON(exchange), TRUE);
    gtk_box_append(GTK_BOX(box), exchange);
    gtk_box_append(GTK_BOX(box), *signature);
    gtk_grid_attach(grid, gtk_label_new(_("Key spec")), 0, row, 1, 1);
    gtk_grid_attach(grid, box, 1, row, 2, 1);
    return box;
}

KeySpec SpecOf(GtkWidget *signature) {
    return gtk_check_button_get_active(GTK_CHECK_BUTTON(signature)) ? KeySpec::Signature
                                                                    : KeySpec::Exchange;
}

// One certificate or key side of a container, as a row of the list.
struct KeyRow {
    std::string container;
    KeySpec spec;
    const KeySide *side;
};

}  // namespace

class MainWindow : public std::enable_shared_from_this<MainWindow> {
public:
    explicit MainWindow(GtkApplication *app);
    ~MainWindow();
    void Build();
    void RefreshTokens(bool announce = false);

private:
    using Task = std::function<Outcome(manager::TokenModel &)>;

    // Runs the task on the worker with the busy indicator on, then shows its
    // outcome and reads the tokens again.
    void Run(const std::string &doing, Task task, std::function<void()> after = {});
    void SetBusy(bool busy, const std::string &doing);
    void Status(const std::string &text);
    void ShowTokens(const std::vector<Token> &tokens);
    void ShowSelected();
    void ReadSelected();
    void ShowContainers(std::vector<Container> containers, std::vector<FileEntry> files);
    void ShowKeyDetails();
    const KeyRow *SelectedKey() const;
    const FileEntry *SelectedFile() const;
    std::string Serial() const { return m_serial; }

    GtkWidget *TokenPage();
    GtkWidget *KeysPage();
    GtkWidget *FilesPage();
    GtkWidget *PinsPage();

    void ImportPkcs12Dialog();
    void ImportCertDialog();
    void ImportKeyPairDialog();
    void ExportCert(bool pem);
    void ExportPublicKey();
    void ViewFile();
    void SaveFile();
    void AddFileDialog();
    void DeleteFile();
    void InitialiseDialog();
    void ApplyPins();

    static gboolean OnSlotNotice(gint fd, GIOCondition, gpointer data);
    static gboolean OnTick(gpointer data);
    static void OnTokenSelected(GtkListBox *, GtkListBoxRow *, gpointer data);
    static void OnKeySelected(GtkListBox *, GtkListBoxRow *, gpointer data);

    GtkApplication *m_app;
    GtkWindow *m_window = nullptr;
    // The model outlives the worker, which ends (after its running job)
    // before the model goes.
    manager::TokenModel m_model;  // worker thread only
    Worker m_worker;
    platform::SlotMessageListener m_notices;
    guint m_noticeSource = 0, m_tickSource = 0;
    bool m_refreshing = false, m_refreshAgain = false;
    // The longest the main loop went without running while an operation
    // ran, in microseconds: the window must keep answering meanwhile.
    gint64 m_lastTick = 0, m_longestStall = 0;
    int m_operations = 0;

    std::vector<Token> m_tokens;
    std::string m_serial;  // the token shown
    std::vector<Container> m_containers;
    std::vector<KeyRow> m_keyRows;
    std::vector<FileEntry> m_files;

    GtkWidget *m_tokenList = nullptr, *m_keyList = nullptr, *m_fileList = nullptr;
    GtkWidget *m_keyDetails = nullptr, *m_spinner = nullptr, *m_status = nullptr;
    GtkWidget *m_notebook = nullptr;
    struct Field {
        const char *name;
        GtkWidget *value;
    };
    std::vector<Field> m_fields;
    GtkWidget *m_pinUser = nullptr, *m_pinSo = nullptr, *m_pinUnblock = nullptr;
    GtkWidget *m_oldPin = nullptr, *m_newPin = nullptr, *m_againPin = nullptr;
};

MainWindow::MainWindow(GtkApplication *app) : m_app(app) {}

MainWindow::~MainWindow() {
    if (m_noticeSource != 0) g_source_remove(m_noticeSource);
    if (m_tickSource != 0) g_source_remove(m_tickSource);
    // The longest the main loop went without running, for the tests that
    // measure it while a long operation runs.
    if (g_getenv("KAVOMGR_REPORT_STALL") != nullptr)
        std::fprintf(stderr, "kavokey-manager: longest main loop stall during operations %lld ms\n",
                     static_cast<long long>(m_longestStall / 1000));
}

void MainWindow::Build() {
    m_window = GTK_WINDOW(gtk_application_window_new(m_app));
    gtk_window_set_title(m_window, _("Kavokey Token Manager"));
    gtk_window_set_default_size(m_window, 900, 560);

    GtkWidget *header = gtk_header_bar_new();
    m_spinner = gtk_spinner_new();
    SetAccessibleName(m_spinner, _("Busy"));
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), m_spinner);
    auto self = this;
    gtk_header_bar_pack_start(GTK_HEADER_BAR(header),
                              MnemonicButton(_("_Refresh"), [self] { self->RefreshTokens(true); }));
    gtk_header_bar_pack_start(
        GTK_HEADER_BAR(header),
        MnemonicButton(_("I_nitialise token…"), [self] { self->InitialiseDialog(); }));
    gtk_window_set_titlebar(m_window, header);

    m_tokenList = gtk_list_box_new();
    SetAccessibleName(m_tokenList, _("Tokens"));
    g_signal_connect(m_tokenList, "row-selected", G_CALLBACK(OnTokenSelected), this);
    GtkWidget *left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget *tokensLabel = gtk_label_new_with_mnemonic(_("_Tokens"));
    gtk_label_set_mnemonic_widget(GTK_LABEL(tokensLabel), m_tokenList);
    gtk_box_append(GTK_BOX(left), tokensLabel);
    gtk_box_append(GTK_BOX(left), Scrolled(m_tokenList));
    gtk_widget_set_size_request(left, 240, -1);

    m_notebook = gtk_notebook_new();
    gtk_notebook_append_page(GTK_NOTEBOOK(m_notebook), TokenPage(),
                             gtk_label_new_with_mnemonic(_("_Details")));
    gtk_notebook_append_page(GTK_NOTEBOOK(m_notebook), KeysPage(),
                             gtk_label_new_with_mnemonic(_("_Certificates and keys")));
    gtk_notebook_append_page(GTK_NOTEBOOK(m_notebook), FilesPage(),
                             gtk_label_new_with_mnemonic(_("Data _files")));
    gtk_notebook_append_page(GTK_NOTEBOOK(m_notebook), PinsPage(),
                             gtk_label_new_with_mnemonic(_("_PINs")));

    GtkWidget *paned = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_paned_set_start_child(GTK_PANED(paned), left);
    gtk_paned_set_end_child(GTK_PANED(paned), m_notebook);
    gtk_paned_set_position(GTK_PANED(paned), 260);
    gtk_widget_set_vexpand(paned, TRUE);

    m_status = gtk_label_new(_("Reading the tokens…"));
    gtk_label_set_xalign(GTK_LABEL(m_status), 0);
    gtk_label_set_wrap(GTK_LABEL(m_status), TRUE);
    gtk_label_set_selectable(GTK_LABEL(m_status), TRUE);
    SetAccessibleDescription(m_status, _("Status"));
    gtk_widget_set_margin_start(m_status, 8);
    gtk_widget_set_margin_bottom(m_status, 6);

    GtkWidget *main = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_box_append(GTK_BOX(main), paned);
    gtk_box_append(GTK_BOX(main), m_status);
    gtk_window_set_child(m_window, main);

    if (m_notices.Fd() >= 0)
        m_noticeSource = g_unix_fd_add(m_notices.Fd(), G_IO_IN, OnSlotNotice, this);
    m_lastTick = g_get_monotonic_time();
    m_tickSource = g_timeout_add(10, OnTick, this);
    gtk_window_present(m_window);
    RefreshTokens(true);
}

GtkWidget *MainWindow::TokenPage() {
    GtkWidget *grid = NewGrid();
    static const char *const kNames[] = {
        N_("Label"),
        N_("Serial number"),
        N_("Manufacturer"),
        N_("Model"),
        N_("Hardware version"),
        N_("Firmware version"),
        N_("Public memory"),
        N_("Private memory"),
        N_("Free memory"),
        N_("Free RSA key pairs"),
        N_("Certificates"),
        N_("User PIN"),
        N_("SO PIN"),
    };
    int row = 0;
    for (const char *name : kNames) {
        GtkWidget *caption = gtk_label_new(_(name));
        gtk_label_set_xalign(GTK_LABEL(caption), 1);
        GtkWidget *value = ValueLabel(_(name));
        gtk_grid_attach(GTK_GRID(grid), caption, 0, row, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), value, 1, row, 1, 1);
        m_fields.push_back(Field{name, value});
        ++row;
    }
    gtk_widget_set_margin_top(grid, 12);
    gtk_widget_set_margin_start(grid, 12);
    return grid;
}

GtkWidget *MainWindow::KeysPage() {
    auto self = this;
    m_keyList = gtk_list_box_new();
    SetAccessibleName(m_keyList, _("Containers"));
    g_signal_connect(m_keyList, "row-selected", G_CALLBACK(OnKeySelected), this);
    m_keyDetails = ValueLabel(_("Certificate details"));
    gtk_widget_set_valign(m_keyDetails, GTK_ALIGN_START);
    GtkWidget *buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_append(GTK_BOX(buttons),
                   MnemonicButton(_("Import PKCS#_12…"), [self] { self->ImportPkcs12Dialog(); }));
    gtk_box_append(GTK_BOX(buttons),
                   MnemonicButton(_("Import cert_ificate…"), [self] { self->ImportCertDialog(); }));
    gtk_box_append(GTK_BOX(buttons),
                   MnemonicButton(_("Import _key pair…"), [self] { self->ImportKeyPairDialog(); }));
    GtkWidget *exports = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_append(GTK_BOX(exports),
                   MnemonicButton(_("Export _as DER…"), [self] { self->ExportCert(false); }));
    gtk_box_append(GTK_BOX(exports),
                   MnemonicButton(_("Export as PE_M…"), [self] { self->ExportCert(true); }));
    gtk_box_append(GTK_BOX(exports),
                   MnemonicButton(_("Export p_ublic key…"), [self] { self->ExportPublicKey(); }));
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_box_append(GTK_BOX(box), Scrolled(m_keyList));
    gtk_box_append(GTK_BOX(box), m_keyDetails);
    gtk_box_append(GTK_BOX(box), exports);
    gtk_box_append(GTK_BOX(box), buttons);
    gtk_widget_set_margin_top(box, 6);
    gtk_widget_set_margin_start(box, 6);
    gtk_widget_set_margin_end(box, 6);
    return box;
}

GtkWidget *MainWindow::FilesPage() {
    auto self = this;
    m_fileList = gtk_list_box_new();
    SetAccessibleName(m_fileList, _("Files"));
    GtkWidget *buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_append(GTK_BOX(buttons), MnemonicButton(_("_View"), [self] { self->ViewFile(); }));
    gtk_box_append(GTK_BOX(buttons),
                   MnemonicButton(_("_Save to a file…"), [self] { self->SaveFile(); }));
    gtk_box_append(GTK_BOX(buttons),
                   MnemonicButton(_("_Add a file…"), [self] { self->AddFileDialog(); }));
    gtk_box_append(GTK_BOX(buttons), MnemonicButton(_("D_elete"), [self] { self->DeleteFile(); }));
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_box_append(GTK_BOX(box), Scrolled(m_fileList));
    gtk_box_append(GTK_BOX(box), buttons);
    gtk_widget_set_margin_top(box, 6);
    gtk_widget_set_margin_start(box, 6);
    gtk_widget_set_margin_end(box, 6);
    return box;
}

GtkWidget *MainWindow::PinsPage() {
    auto self = this;
    GtkWidget *grid = NewGrid();
    GtkWidget *choice = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    m_pinUser = gtk_check_button_new_with_mnemonic(_("Change the _user PIN"));
    m_pinSo = gtk_check_button_new_with_mnemonic(_("Change the _SO PIN"));
    m_pinUnblock = gtk_check_button_new_with_mnemonic(_("Un_block the user PIN with the SO PIN"));
    gtk_check_button_set_group(GTK_CHECK_BUTTON(m_pinSo), GTK_CHECK_BUTTON(m_pinUser));
    gtk_check_button_set_group(GTK_CHECK_BUTTON(m_pinUnblock), GTK_CHECK_BUTTON(m_pinUser));
    gtk_check_button_set_active(GTK_CHECK_BUTTON(m_pinUser), TRUE);
    for (GtkWidget *w : {m_pinUser, m_pinSo, m_pinUnblock}) gtk_box_append(GTK_BOX(choice), w);
    gtk_grid_attach(GTK_GRID(grid), choice, 0, 0, 2, 1);
    m_oldPin = AddEntryRow(GTK_GRID(grid), 1, _("_Old PIN (SO PIN to unblock)"), true);
    m_newPin = AddEntryRow(GTK_GRID(grid), 2, _("N_ew PIN"), true);
    m_againPin = AddEntryRow(GTK_GRID(grid), 3, _("New PIN a_gain"), true);
    GtkWidget *apply = MnemonicButton(_("_Apply"), [self] { self->ApplyPins(); });
    gtk_widget_set_halign(apply, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), apply, 1, 4, 1, 1);
    gtk_widget_set_margin_top(grid, 12);
    gtk_widget_set_margin_start(grid, 12);
    gtk_widget_set_margin_end(grid, 12);
    return grid;
}

void MainWindow::SetBusy(bool busy, const std::string &doing) {
    if (busy) {
        gtk_spinner_start(GTK_SPINNER(m_spinner));
        if (!doing.empty()) Status(doing + "…");
    } else if (m_worker.Pending() == 0) {
        gtk_spinner_stop(GTK_SPINNER(m_spinner));
    }
}

void MainWindow::Status(const std::string &text) {
    gtk_label_set_text(GTK_LABEL(m_status), text.c_str());
}

void MainWindow::Run(const std::string &doing, Task task, std::function<void()> after) {
    SetBusy(true, doing);
    if (m_operations++ == 0) m_lastTick = g_get_monotonic_time();
    std::weak_ptr<MainWindow> weak = shared_from_this();
    m_worker.Post([this, weak, task, after]() -> Worker::Then {
        Outcome outcome = task(m_model);
        return [weak, outcome, after] {
            auto self = weak.lock();
            if (!self) return;
            --self->m_operations;
            self->SetBusy(false, "");
            self->Status(outcome.Text());
            if (after) after();
            self->RefreshTokens();
        };
    });
}

void MainWindow::RefreshTokens(bool announce) {
    // One reading at a time; a notice meanwhile asks for one more.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    // Only a reading the user asked for says so: after an operation the
    // status line keeps its outcome.
    SetBusy(true, announce ? _("Reading the tokens") : "");
    std::weak_ptr<MainWindow> weak = shared_from_this();
    m_worker.Post([this, weak, announce]() -> Worker::Then {
        auto tokens = std::make_shared<std::vector<Token>>();
        Outcome outcome = m_model.Tokens(*tokens);
        return [weak, tokens, outcome, announce] {
            auto self = weak.lock();
            if (!self) return;
            self->m_refreshing = false;
            self->SetBusy(false, "");
            if (!outcome.Ok())
                self->Status(outcome.Text());
            else if (gtk_label_get_text(GTK_LABEL(self->m_status)) ==
                     std::string(_("Reading the tokens")) + "…")
                self->Status(std::to_string(tokens->size()) + _(" token(s) present"));
            self->ShowTokens(*tokens);
            if (self->m_refreshAgain) {
                self->m_refreshAgain = false;
                self->RefreshTokens();
            }
        };
    });
}

void MainWindow::ShowTokens(const std::vector<Token> &tokens) {
    m_tokens = tokens;
    g_signal_handlers_block_by_func(m_tokenList, reinterpret_cast<gpointer>(OnTokenSelected), this);
    ClearList(m_tokenList);
    int selected = -1;
    for (size_t i = 0; i < tokens.size(); ++i) {
        AppendRow(m_tokenList, TokenRowText(tokens[i]));
        if (tokens[i].serial == m_serial) selected = static_cast<int>(i);
    }
    if (selected < 0 && !tokens.empty()) selected = 0;
    if (selected >= 0)
        gtk_list_box_select_row(GTK_LIST_BOX(m_tokenList),
                                gtk_list_box_get_row_at_index(GTK_LIST_BOX(m_tokenList), selected));
    g_signal_handlers_unblock_by_func(m_tokenList, reinterpret_cast<gpointer>(OnTokenSelected),
                                      this);
    m_serial = selected >= 0 ? tokens[static_cast<size_t>(selected)].serial : std::string();
    ShowSelected();
    ReadSelected();
}

void MainWindow::ShowSelected() {
    const Token *t = nullptr;
    for (const Token &token : m_tokens)
        if (token.serial == m_serial) t = &token;
    auto set = [this](const char *name, const std::string &value) {
        for (Field &f : m_fields)
            if (std::string(f.name) == name) gtk_label_set_text(GTK_LABEL(f.value), value.c_str());
    };
    if (t == nullptr) {
        for (Field &f : m_fields) gtk_label_set_text(GTK_LABEL(f.value), "");
        return;
    }
    const manager::TokenFacts &f = t->facts;
    set("Label", t->label);
    set("Serial number", t->serial);
    set("Manufacturer", t->manufacturer);
    set("Model", f.model);
    set("Hardware version", f.hardwareVersion);
    set("Firmware version", f.firmwareVersion);
    set("Public memory",
        std::to_string(f.freePublic) + _(" free of ") + std::to_string(f.totalPublic));
    set("Private memory",
        std::to_string(f.freePrivate) + _(" free of ") + std::to_string(f.totalPrivate));
    set("Free memory", Number(t->freeMemory));
    set("Free RSA key pairs", Number(t->freeRsaPairs));
    set("Certificates", Number(t->certificates));
    set("User PIN", PinText(f.user));
    set("SO PIN", PinText(f.so));
}

void MainWindow::ReadSelected() {
    const std::string serial = m_serial;
    if (serial.empty()) {
        ShowContainers({}, {});
        return;
    }
    std::weak_ptr<MainWindow> weak = shared_from_this();
    m_worker.Post([this, weak, serial]() -> Worker::Then {
        auto containers = std::make_shared<std::vector<Container>>();
        auto files = std::make_shared<std::vector<FileEntry>>();
        m_model.Containers(serial, *containers);
        m_model.Files(serial, *files);
        return [weak, serial, containers, files] {
            auto self = weak.lock();
            if (!self || self->m_serial != serial) return;
            self->ShowContainers(*containers, *files);
        };
    });
}

void MainWindow::ShowContainers(std::vector<Container> containers, std::vector<FileEntry> files) {
    m_containers = std::move(containers);
    m_files = std::move(files);
    m_keyRows.clear();
    ClearList(m_keyList);
    const std::time_t now = std::time(nullptr);
    for (const Container &c : m_containers) {
        const std::pair<KeySpec, const KeySide *> sides[] = {{KeySpec::Exchange, &c.exchange},
                                                             {KeySpec::Signature, &c.signature}};
        for (const auto &side : sides) {
            const KeySide &s = *side.second;
            if (!s.publicKey && !s.privateKey && s.certificate.empty()) continue;
            std::string text =
                c.name + " · " + (side.first == KeySpec::Exchange ? _("exchange") : _("signature"));
            manager::CertDetails d;
            if (!s.certificate.empty() && manager::ReadCertDetails(s.certificate, now, d)) {
                text += " · " + d.subjectCommonName;
                if (d.expired)
                    text += _(" (expired)");
                else if (d.expiresSoon)
                    text += _(" (expires within 30 days)");
            } else if (s.certificate.empty()) {
                text += _(" · no certificate");
            }
            if (s.publicKey || s.privateKey)
                text += std::string(" · ") + (s.privateKey ? _("key pair") : _("public key"));
            m_keyRows.push_back(KeyRow{c.name, side.first, &s});
            AppendRow(m_keyList, text);
        }
    }
    ShowKeyDetails();
    ClearList(m_fileList);
    for (const FileEntry &f : m_files)
        AppendRow(m_fileList, f.name + " · " + std::to_string(f.size) + _(" bytes") + " · " +
                                  (f.isPrivate ? _("private") : _("public")));
}

const KeyRow *MainWindow::SelectedKey() const {
    const int i = SelectedIndex(m_keyList);
    return i >= 0 && static_cast<size_t>(i) < m_keyRows.size() ? &m_keyRows[static_cast<size_t>(i)]
                                                               : nullptr;
}

const FileEntry *MainWindow::SelectedFile() const {
    const int i = SelectedIndex(m_fileList);
    return i >= 0 && static_cast<size_t>(i) < m_files.size() ? &m_files[static_cast<size_t>(i)]
                                                             : nullptr;
}

void MainWindow::ShowKeyDetails() {
    const KeyRow *row = SelectedKey();
    if (row == nullptr) {
        gtk_label_set_text(GTK_LABEL(m_keyDetails),
                           _("Choose a container to see its certificate."));
        return;
    }
    const KeySide &s = *row->side;
    std::string text = _("Container: ") + row->container + "\n";
    if (s.publicKey) text += _("Public key: ") + std::to_string(s.modulusBits) + _(" bits") + "\n";
    text +=
        s.privateKey ? _("Private key: present") : _("Private key: none seen (log in to see it)");
    manager::CertDetails d;
    if (!s.certificate.empty() && manager::ReadCertDetails(s.certificate, std::time(nullptr), d)) {
        text += std::string("\n") + _("Subject: ") + d.subject + "\n" + _("Issuer: ") + d.issuer +
                "\n" + _("Serial: ") + d.serial + "\n" + _("Valid from: ") + d.notBefore + "\n" +
                _("Valid until: ") + d.notAfter;
        if (d.expired)
            text += _(" (expired)");
        else if (d.expiresSoon)
            text += _(" (expires within 30 days)");
        if (d.notYetValid) text += _(" (not yet valid)");
        text += std::string("\n") + _("Key usage: ") +
                (d.keyUsage.empty() ? _("any") : d.keyUsage) + "\n" + _("Key size: ") +
                std::to_string(d.keyBits) + _(" bits") + "\n" + _("SHA-256: ") + d.sha256;
    } else {
        text += std::string("\n") + _("No certificate.");
    }
    gtk_label_set_text(GTK_LABEL(m_keyDetails), text.c_str());
}

void MainWindow::ApplyPins() {
    // The three entries are emptied before anything else: the PINs live on
    // only in the operation's own buffers, which it wipes.
    auto oldPin = std::make_shared<common::SecretBytes>(TakeSecret(m_oldPin));
    auto newPin = std::make_shared<common::SecretBytes>(TakeSecret(m_newPin));
    const common::SecretBytes again = TakeSecret(m_againPin);
    if (again.size() != newPin->size() ||
        (!again.empty() && std::memcmp(again.data(), newPin->data(), again.size()) != 0)) {
        Status(_("The new PINs differ: nothing changed."));
        return;
    }
    const std::string serial = Serial();
    if (gtk_check_button_get_active(GTK_CHECK_BUTTON(m_pinUnblock))) {
        Run(_("Unblocking the user PIN"), [serial, oldPin, newPin](manager::TokenModel &m) {
            Outcome o = m.Unblock(serial, *oldPin, *newPin);
            oldPin->clear();
            newPin->clear();
            return o;
        });
        return;
    }
    const PinOwner owner = gtk_check_button_get_active(GTK_CHECK_BUTTON(m_pinSo))
                               ? PinOwner::SecurityOfficer
                               : PinOwner::User;
    Run(owner == PinOwner::SecurityOfficer ? _("Changing the SO PIN") : _("Changing the user PIN"),
        [serial, owner, oldPin, newPin](manager::TokenModel &m) {
            Outcome o = m.ChangePin(serial, owner, *oldPin, *newPin);
            oldPin->clear();
            newPin->clear();
            return o;
        });
}

void MainWindow::ImportPkcs12Dialog() {
    GtkWidget *grid = NewGrid();
    GtkWidget *path = AddPathRow(GTK_GRID(grid), 0, m_window, _("PKCS#12 _file"), false);
    GtkWidget *password = AddEntryRow(GTK_GRID(grid), 1, _("File _password"), true);
    GtkWidget *name = AddEntryRow(GTK_GRID(grid), 2, _("Container _name"), false);
    GtkWidget *signature = nullptr;
    SpecChoice(GTK_GRID(grid), 3, &signature);
    const std::string serial = Serial();
    FormDialog(m_window, _("Import a PKCS#12 file"), _("_Import"), grid, [=] {
        Bytes file;
        std::string error;
        if (!ReadPath(EntryText(path), file, error)) {
            Status(error);
            return false;
        }
        auto secret = std::make_shared<common::SecretBytes>(TakeSecret(password));
        const std::string container = EntryText(name);
        const KeySpec spec = SpecOf(signature);
        Run(_("Importing the PKCS#12 file"), [=](manager::TokenModel &m) {
            Outcome o = m.ImportPkcs12(serial, file, *secret, container, spec);
            secret->clear();
            return o;
        });
        return true;
    });
}

void MainWindow::ImportCertDialog() {
    GtkWidget *grid = NewGrid();
    GtkWidget *path = AddPathRow(GTK_GRID(grid), 0, m_window, _("Certificate _file"), false);
    GtkWidget *name = AddEntryRow(GTK_GRID(grid), 1, _("Container _name"), false);
    GtkWidget *signature = nullptr;
    SpecChoice(GTK_GRID(grid), 2, &signature);
    const std::string serial = Serial();
    FormDialog(m_window, _("Import a certificate"), _("_Import"), grid, [=] {
        Bytes file;
        std::string error;
        if (!ReadPath(EntryText(path), file, error)) {
            Status(error);
            return false;
        }
        const std::string container = EntryText(name);
        const KeySpec spec = SpecOf(signature);
        Run(_("Importing the certificate"), [=](manager::TokenModel &m) {
            return m.ImportCertificate(serial, file, container, spec);
        });
        return true;
    });
}

void MainWindow::ImportKeyPairDialog() {
    GtkWidget *grid = NewGrid();
    GtkWidget *pubPath = AddPathRow(GTK_GRID(grid), 0, m_window, _("P_ublic key file"), false);
    GtkWidget *priPath = AddPathRow(GTK_GRID(grid), 1, m_window, _("P_rivate key file"), false);
    GtkWidget *name = AddEntryRow(GTK_GRID(grid), 2, _("Container _name"), false);
    GtkWidget *signature = nullptr;
    SpecChoice(GTK_GRID(grid), 3, &signature);
    const std::string serial = Serial();
    FormDialog(m_window, _("Import an RSA key pair"), _("_Import"), grid, [=] {
        Bytes pub;
        auto pri = std::make_shared<Bytes>();
        std::string error;
        if (!ReadPath(EntryText(pubPath), pub, error) ||
            !ReadPath(EntryText(priPath), *pri, error)) {
            Status(error);
            return false;
        }
        const std::string container = EntryText(name);
        const KeySpec spec = SpecOf(signature);
        Run(_("Importing the key pair"), [=](manager::TokenModel &m) {
            Outcome o = m.ImportKeyPair(serial, pub, *pri, container, spec);
            common::Wipe(*pri);
            return o;
        });
        return true;
    });
}

void MainWindow::ExportCert(bool pem) {
    const KeyRow *row = SelectedKey();
    if (row == nullptr || row->side->certificate.empty()) {
        Status(_("Choose a container with a certificate first."));
        return;
    }
    Bytes der = row->side->certificate;
    ChooseFile(m_window, _("Save the certificate"), true, [this, der, pem](std::string path) {
        Bytes out = der;
        if (pem) {
            const std::string text = manager::CertificatePem(der);
            out.assign(text.begin(), text.end());
        }
        std::string error;
        Status(WritePath(path, out, error) ? _("Saved the certificate to ") + path : error);
    });
}

void MainWindow::ExportPublicKey() {
    const KeyRow *row = SelectedKey();
    if (row == nullptr || !row->side->publicKey) {
        Status(_("Choose a container with a public key first."));
        return;
    }
    const std::string serial = Serial(), container = row->container;
    const KeySpec spec = row->spec;
    ChooseFile(m_window, _("Save the public key"), true, [=](std::string path) {
        const bool pem = path.size() > 4 && path.compare(path.size() - 4, 4, ".pem") == 0;
        Run(_("Exporting the public key"), [=](manager::TokenModel &m) {
            Bytes key;
            Outcome o = m.ExportPublicKey(serial, container, spec, pem, key);
            std::string error;
            if (o.Ok() && !WritePath(path, key, error)) return Outcome::Refused(o.what, error);
            return o;
        });
    });
}

void MainWindow::ViewFile() {
    const FileEntry *f = SelectedFile();
    if (f == nullptr) {
        Status(_("Choose a file first."));
        return;
    }
    const std::string serial = Serial(), name = f->name;
    auto data = std::make_shared<Bytes>();
    std::weak_ptr<MainWindow> weak = shared_from_this();
    Run(
        _("Reading the file"),
        [=](manager::TokenModel &m) { return m.ReadFile(serial, name, *data); },
        [weak, data, name] {
            auto self = weak.lock();
            if (!self || data->empty()) return;
            const bool text = Printable(*data);
            GtkWidget *view = gtk_text_view_new();
            gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
            gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
            const std::string shown = text ? std::string(data->begin(), data->end()) : Hex(*data);
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), shown.c_str(),
                                     -1);
            SetAccessibleName(view, _("File contents"));
            GtkWidget *scroll = Scrolled(view);
            gtk_widget_set_size_request(scroll, 480, 300);
            common::Wipe(*data);
            FormDialog(self->m_window, name.c_str(), _("_Close"), scroll, [] { return true; });
        });
}

void MainWindow::SaveFile() {
    const FileEntry *f = SelectedFile();
    if (f == nullptr) {
        Status(_("Choose a file first."));
        return;
    }
    const std::string serial = Serial(), name = f->name;
    ChooseFile(m_window, _("Save the file"), true, [=](std::string path) {
        Run(_("Saving the file"), [=](manager::TokenModel &m) {
            Bytes data;
            Outcome o = m.ReadFile(serial, name, data);
            std::string error;
            if (o.Ok() && !WritePath(path, data, error)) o = Outcome::Refused(o.what, error);
            common::Wipe(data);
            return o;
        });
    });
}

void MainWindow::AddFileDialog() {
    GtkWidget *grid = NewGrid();
    GtkWidget *path = AddPathRow(GTK_GRID(grid), 0, m_window, _("_File to add"), false);
    GtkWidget *name = AddEntryRow(GTK_GRID(grid), 1, _("Name on the _token"), false);
    GtkWidget *priv =
        gtk_check_button_new_with_mnemonic(_("P_rivate (needs the user PIN to read)"));
    gtk_grid_attach(GTK_GRID(grid), priv, 1, 2, 2, 1);
    const std::string serial = Serial();
    FormDialog(m_window, _("Add a data file"), _("_Add"), grid, [=] {
        auto data = std::make_shared<Bytes>();
        std::string error;
        const std::string source = EntryText(path);
        if (!ReadPath(source, *data, error)) {
            Status(error);
            return false;
        }
        std::string onToken = EntryText(name);
        if (onToken.empty()) {
            char *base = g_path_get_basename(source.c_str());
            onToken = base;
            g_free(base);
        }
        const bool isPrivate = gtk_check_button_get_active(GTK_CHECK_BUTTON(priv));
        Run(_("Adding the file"), [=](manager::TokenModel &m) {
            Outcome o = m.AddFile(serial, onToken, *data, isPrivate);
            common::Wipe(*data);
            return o;
        });
        return true;
    });
}

void MainWindow::DeleteFile() {
    const FileEntry *f = SelectedFile();
    if (f == nullptr) {
        Status(_("Choose a file first."));
        return;
    }
    const std::string serial = Serial(), name = f->name;
    Confirm(m_window, _("Delete the file?"),
            _("The file ") + ("'" + name + "'") + _(" is deleted from the token for good."),
            _("_Delete"), [=] {
                Run(_("Deleting the file"),
                    [=](manager::TokenModel &m) { return m.DeleteFile(serial, name); });
            });
}

void MainWindow::InitialiseDialog() {
    if (m_tokens.empty()) {
        Status(_("No token to initialise."));
        return;
    }
    // The library initialises the first token of its list, whichever is chosen.
    const Token first = m_tokens.front();
    GtkWidget *grid = NewGrid();
    GtkWidget *warning = gtk_label_new(nullptr);
    char *markup = g_markup_printf_escaped(
        _("<b>Initialising erases everything on the token</b> “%s” (serial %s): every certificate, "
          "key and data file. It cannot be undone."),
        first.label.c_str(), first.serial.c_str());
    gtk_label_set_markup(GTK_LABEL(warning), markup);
    g_free(markup);
    gtk_label_set_wrap(GTK_LABEL(warning), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(warning), 50);
    gtk_grid_attach(GTK_GRID(grid), warning, 0, 0, 2, 1);
    GtkWidget *pin = AddEntryRow(GTK_GRID(grid), 1, _("New _user PIN"), true);
    GtkWidget *again = AddEntryRow(GTK_GRID(grid), 2, _("New user PIN _again"), true);
    FormDialog(m_window, _("Initialise the token"), _("_Erase and initialise"), grid, [=] {
        auto newPin = std::make_shared<common::SecretBytes>(TakeSecret(pin));
        const common::SecretBytes repeat = TakeSecret(again);
        if (repeat.size() != newPin->size() ||
            std::memcmp(repeat.data(), newPin->data(), repeat.size()) != 0) {
            Status(_("The new PINs differ: nothing changed."));
            return false;
        }
        Run(_("Initialising the token"), [newPin](manager::TokenModel &m) {
            Outcome o = m.Initialise(*newPin);
            newPin->clear();
            return o;
        });
        return true;
    });
}

gboolean MainWindow::OnSlotNotice(gint, GIOCondition, gpointer data) {
    auto *self = static_cast<MainWindow *>(data);
    if (self->m_notices.Drain()) self->RefreshTokens();
    return G_SOURCE_CONTINUE;
}

gboolean MainWindow::OnTick(gpointer data) {
    auto *self = static_cast<MainWindow *>(data);
    const gint64 now = g_get_monotonic_time();
    if (now - self->m_lastTick > self->m_longestStall)
        self->m_longestStall = now - self->m_lastTick;
    self->m_lastTick = now;
    return G_SOURCE_CONTINUE;
}

void MainWindow::OnTokenSelected(GtkListBox *, GtkListBoxRow *row, gpointer data) {
    auto *self = static_cast<MainWindow *>(data);
    if (row == nullptr) return;
    const int i = gtk_list_box_row_get_index(row);
    if (i < 0 || static_cast<size_t>(i) >= self->m_tokens.size()) return;
    self->m_serial = self->m_tokens[static_cast<size_t>(i)].serial;
    self->ShowSelected();
    self->ReadSelected();
}

void MainWindow::OnKeySelected(GtkListBox *, GtkListBoxRow *, gpointer data) {
    static_cast<MainWindow *>(data)->ShowKeyDetails();
}

std::shared_ptr<MainWindow> ShowMainWindow(GtkApplication *app) {
    auto window = std::make_shared<MainWindow>(app);
    window->Build();
    return window;
}

}  // namespace mgrgtk
