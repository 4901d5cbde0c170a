"""The manager's window driven through the accessibility tree (AT-SPI), on a
soft token store of two tokens: what the window lists and says is read from
the tree, buttons and rows are worked through it; text goes in through the
keyboard (xdotool), a field reached by its mnemonic, as GTK 4.8 does not
take text over AT-SPI.

    cases.py BIN_DIR CASE WORK_DIR   (run by run-case.sh)
"""
import os
import re
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

BIN, CASE, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
USER_PIN, SO_PIN = "246810", "13579135"
SERIALS = {1: "MGRWIN0000000001", 2: "MGRWIN0000000002"}
LABELS = {1: "ALPHA", 2: "BETA"}
TITLE = "Kavokey Token Manager"
ENV = dict(os.environ, KAVO_SOFTTOKEN_DIR=os.path.join(WORK, "store"),
           LANG="C.UTF-8", LANGUAGE="", LC_ALL="C.UTF-8", KAVOMGR_REPORT_STALL="1")


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def run(*argv, stdin=""):
    done = subprocess.run(argv, input=stdin.encode(), env=ENV, capture_output=True)
    return done.returncode, done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")


def kavotoken(*args, stdin=""):
    rc, out = run(os.path.join(BIN, "kavotoken"), *args, stdin=stdin)
    check(rc == 0, "kavotoken %s: %s" % (" ".join(args), out))


def kavokey(*args, stdin=""):
    return run(os.path.join(BIN, "kavokey"), *args, stdin=stdin)


def make_store():
    kavotoken("create", "--empty")
    for slot in (1, 2):
        kavotoken("add-slot", str(slot))
        kavotoken("set", str(slot), "serial=" + SERIALS[slot])
        # One a line, each with its repeat: SO, then user.
        pins = "%s\n%s\n%s\n%s\n" % (SO_PIN, SO_PIN, USER_PIN, USER_PIN)
        kavotoken("init", str(slot), LABELS[slot], stdin=pins)


def wait_for(what, probe, timeout=10.0):
    """probe() until it answers something true; its answer."""
    end = time.monotonic() + timeout
    while True:
        try:
            answer = probe()
        except Exception:  # a node gone while it was read
            answer = None
        if answer:
            return answer
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.1)


def named(node, name):
    # GTK 4.8 names a widget with an accessible label by the label and its
    # text (or its mnemonic label's) together: "View View", "令牌设备 令牌设备(T)".
    # Dialog buttons made with a mnemonic keep its mark in the first part.
    n = (node.name or "").replace("_", "")
    return n == name or n.startswith(name + " ")


def nodes(root, role=None, name=None, description=None, showing=True):
    # GTK 4.8 marks no node showing: visible is what it tells.
    found = []

    def walk(node, top=False):
        if node is None:
            return
        try:
            states = node.getState()
            if showing and not top and not states.contains(pyatspi.STATE_VISIBLE):
                return
            if ((role is None or node.getRoleName() == role) and
                    (name is None or named(node, name)) and
                    (description is None or node.description == description)):
                found.append(node)
            for i in range(node.childCount):
                walk(node.getChildAtIndex(i))
        except Exception:
            pass

    walk(root, True)
    return found


def app_named(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == name:
            return a
    return None


class Manager:
    def __init__(self):
        self.log = open(os.path.join(WORK, "manager.log"), "w+")
        # A display busy with the other cases' starts may refuse the first
        # connection (EAGAIN): GTK then ends at once, and is started again.
        for attempt in range(3):
            self.proc = subprocess.Popen([os.path.join(BIN, "kavokey-manager")], env=ENV,
                                         stdout=self.log, stderr=self.log)
            try:
                self.proc.wait(1)
            except subprocess.TimeoutExpired:
                break
            time.sleep(0.5)
        self.app = wait_for("the manager on the accessibility bus",
                            lambda: app_named("kavokey-manager"), 20)
        wait_for("the token list", lambda: nodes(self.app, "list item"))

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.log.seek(0)
        return self.log.read()

    def frame(self, title):
        return wait_for("the window " + title,
                        lambda: next((f for f in nodes(self.app) if f.getRoleName() in
                                      ("frame", "dialog") and f.name == title), None))

    def one(self, role, name=None, description=None, root=None):
        return wait_for("%s %s%s" % (role, name or "", description or ""),
                        lambda: next(iter(nodes(root or self.app, role, name, description)), None))

    def click(self, name, root=None):
        self.one("push button", name, root=root).queryAction().doAction(0)

    def value(self, description):
        return self.one("label", description=description).name

    def status(self):
        return self.value("Status")

    def wait_status(self, pattern, timeout=15.0):
        return wait_for("a status matching " + pattern,
                        lambda: re.search(pattern, self.status()) and self.status(), timeout)

    def rows(self, list_name):
        lst = self.one("list", list_name)
        return [item.getChildAtIndex(0).name for item in nodes(lst, "list item")]

    def select(self, list_name, text):
        lst = self.one("list", list_name)
        items = nodes(lst, "list item")
        for i, item in enumerate(items):
            if text in item.getChildAtIndex(0).name:
                lst.querySelection().selectChild(i)
                return
        raise Failure("no row %r in %s: %r" % (text, list_name, self.rows(list_name)))

    def tab(self, name):
        tabs = self.one("page tab list")
        for i in range(tabs.childCount):
            t = tabs.getChildAtIndex(i)
            if t.childCount and t.getChildAtIndex(0).name == name:
                tabs.querySelection().selectChild(i)
                return
        raise Failure("no tab " + name)

    def key(self, title, key):
        """Presses a key in the window title."""
        window = wait_for("the X window " + title, lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
            capture_output=True, text=True).stdout.split())
        subprocess.run(["xdotool", "windowfocus", "--sync", window[-1]], check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True)

    def gone(self, title):
        wait_for("the window %s to close" % title, lambda: not any(
            f.name == title for f in nodes(self.app) if f.getRoleName() in ("frame", "dialog")))

    def type_at(self, title, mnemonic, text):
        """Focuses the field of the window title by its mnemonic and types."""
        window = wait_for("the X window " + title, lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
            capture_output=True, text=True).stdout.split())
        subprocess.run(["xdotool", "windowfocus", "--sync", window[-1]], check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+" + mnemonic], check=True)
        time.sleep(0.1)
        subprocess.run(["xdotool", "type", "--delay", "5", text], check=True)


def answer_pin_dialog(pin):
    """Types the PIN into the library's own dialog (kavokey-prompt) and
    presses Enter; None answers Escape."""
    window = wait_for("the library's PIN dialog", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--class", "kavokey-prompt"],
        capture_output=True, text=True).stdout.split(), 15)
    subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=True)
    if pin is None:
        subprocess.run(["xdotool", "key", "Escape"], check=True)
    else:
        subprocess.run(["xdotool", "type", "--delay", "5", pin], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)


def make_pfx(bits, common_name, password):
    key, cert, pfx = (os.path.join(WORK, n) for n in ("key.pem", "cert.pem", "id.p12"))
    rc, out = run("openssl", "req", "-x509", "-newkey", "rsa:%d" % bits, "-nodes", "-keyout", key,
                  "-out", cert, "-days", "365", "-subj", "/O=Kavo Test/CN=" + common_name)
    check(rc == 0, out)
    rc, out = run("openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx,
                  "-passout", "pass:" + password)
    check(rc == 0, out)
    rc, out = run("openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256")
    check(rc == 0, out)
    return pfx, out.strip().split("=", 1)[1]


def token_rows():
    return sorted("%s (%s)" % (LABELS[s], SERIALS[s]) for s in (1, 2))


# The cases ---------------------------------------------------------------

def case_token_list(m):
    check(sorted(m.rows("Tokens")) == token_rows(), "rows %r" % m.rows("Tokens"))
    for slot in (1, 2):
        m.select("Tokens", SERIALS[slot])
        wait_for("the details of " + LABELS[slot], lambda: m.value("Serial number") == SERIALS[slot])
        check(m.value("Label") == LABELS[slot], "label " + m.value("Label"))
        check(m.value("User PIN") == "in order", "user PIN " + m.value("User PIN"))
        check(m.value("Free RSA key pairs").isdigit(), m.value("Free RSA key pairs"))


def case_hot_plug(m):
    for action, expected in (("remove", [token_rows()[0]]), ("insert", token_rows())):
        started = time.monotonic()
        kavotoken(action, "2")
        wait_for("the list after kavotoken " + action,
                 lambda: sorted(m.rows("Tokens")) == expected, 2)
        print("list followed kavotoken %s in %.2f s" % (action, time.monotonic() - started))


PFX_TITLE = "Import a PKCS#12 file"


def fill_pfx_import(m, pfx, password, container):
    """Opens the PKCS#12 import from the certificates tab and fills it in."""
    m.click("Import PKCS#12…")
    m.frame(PFX_TITLE)
    m.type_at(PFX_TITLE, "f", pfx)
    m.type_at(PFX_TITLE, "p", password)
    m.type_at(PFX_TITLE, "n", container)


def case_import_pkcs12(m):
    pfx, fingerprint = make_pfx(2048, "Window Alice", "pfx-pass")
    m.select("Tokens", SERIALS[1])
    m.tab("Certificates and keys")
    fill_pfx_import(m, pfx, "pfx-pass", "mail")
    m.click("Import", root=m.frame(PFX_TITLE))
    answer_pin_dialog(USER_PIN)  # the library asks for the login itself
    m.wait_status(r"importing the PKCS#12 file into 'mail': done")
    wait_for("the certificate row", lambda: any("Window Alice" in r for r in m.rows("Containers")))
    m.select("Containers", "Window Alice")
    details = wait_for("the details", lambda: "SHA-256" in m.value("Certificate details") and
                       m.value("Certificate details"))
    check("CN=Window Alice" in details, details)
    check("SHA-256: " + fingerprint in details, "fingerprint %s not in %s" % (fingerprint, details))
    check("Key size: 2048 bits" in details, details)


def case_wrong_pfx_password(m):
    pfx, _ = make_pfx(1024, "Window Bob", "right")
    m.tab("Certificates and keys")
    fill_pfx_import(m, pfx, "wrong", "mail")
    m.key(PFX_TITLE, "Return")  # Enter accepts the dialog
    m.wait_status("wrong password for the PKCS#12 file")
    check(m.rows("Containers") == [], "containers %r" % m.rows("Containers"))


def case_initialise(m):
    """The warning names the token that goes (the first of the list); the
    new user PIN works on it afterwards, the other token keeps its own."""
    first = m.rows("Tokens")[0]
    slot = next(s for s in (1, 2) if SERIALS[s] in first)
    m.click("Initialise token…")
    title = "Initialise the token"
    dialog = m.frame(title)
    warning = wait_for("the warning", lambda: next(
        (l.name for l in nodes(dialog, "label") if "erases everything" in l.name), None))
    check(SERIALS[slot] in warning and LABELS[slot] in warning, warning)
    m.type_at(title, "u", "424242")
    m.type_at(title, "a", "424242")
    m.click("Erase and initialise", root=dialog)
    m.wait_status(r"initialising the token: done", 30)
    # The token keeps its place, its serial number and the label kavotoken
    # gave it (the soft token keeps its configured label through InitCard).
    row = wait_for("the list read again", lambda: next(
        (r for r in m.rows("Tokens") if SERIALS[slot] in r), None))
    check(row == "%s (%s)" % (LABELS[slot], SERIALS[slot]), "row " + row)
    check(m.rows("Tokens")[0] == row, "order %r" % m.rows("Tokens"))
    rc, out = kavokey("login", "--stdin", "--index", "0", stdin="424242\n")
    check(rc == 0, "the new PIN on the initialised token: " + out)
    rc, out = kavokey("login", "--stdin", "--index", "1", stdin=USER_PIN + "\n")
    check(rc == 0, "the other token's PIN: " + out)


def case_keyboard(m):
    """Mnemonics reach the tabs and buttons; Escape cancels a dialog."""
    m.key(TITLE, "alt+f")  # Data _files
    wait_for("the files tab", lambda: nodes(m.app, "push button", "Add a file…"))
    m.key(TITLE, "alt+a")  # _Add a file…
    title = "Add a data file"
    m.frame(title)
    m.key(title, "Escape")
    m.gone(title)
    check(m.rows("Files") == [], "a file appeared: %r" % m.rows("Files"))


def change_pin(m, old, new):
    m.tab("PINs")
    title = TITLE
    m.type_at(title, "o", old)
    m.type_at(title, "e", new)
    m.type_at(title, "g", new)
    m.click("Apply")


def case_change_pin(m):
    m.select("Tokens", SERIALS[1])
    change_pin(m, USER_PIN, "975310")
    m.wait_status(r"changing the user PIN: done")
    # The fields keep nothing once used.
    for field in ("Old PIN (SO PIN to unblock)", "New PIN", "New PIN again"):
        text = m.one("password text", field).queryText()
        check(text.characterCount == 0, field + " still holds text")
    # The old PIN no longer works; the new one does.
    change_pin(m, USER_PIN, "111111")
    m.wait_status(r"changing the user PIN failed: .*CKR_PIN_INCORRECT")
    rc, out = kavokey("login", "--stdin", "--label", LABELS[1], stdin="975310\n")
    check(rc == 0, "login with the new PIN: " + out)


def case_locked_pin(m):
    for _ in range(10):
        rc, out = kavokey("login", "--stdin", "--label", LABELS[1], stdin="000000\n")
        if "LOCKED" in out:
            break
    m.click("Refresh")
    m.select("Tokens", SERIALS[1])
    wait_for("the user PIN shown as locked", lambda: m.value("User PIN") == "locked")
    m.select("Tokens", SERIALS[2])
    wait_for("the other token's PIN in order", lambda: m.value("User PIN") == "in order")


def case_data_file(m):
    source = os.path.join(WORK, "notes.txt")
    with open(source, "w") as f:
        f.write("hello from the window\n")
    m.select("Tokens", SERIALS[2])
    m.tab("Data files")
    m.click("Add a file…")
    title = "Add a data file"
    m.frame(title)
    m.type_at(title, "f", source)
    m.type_at(title, "t", "notes")
    m.click("Add", root=m.frame(title))  # a public file: no login needed
    m.wait_status(r"adding the file 'notes': done")
    wait_for("the file row", lambda: "notes · 22 bytes · public" in m.rows("Files"))
    m.select("Files", "notes")
    m.click("View")
    viewer = m.frame("notes")
    text = m.one("text", "File contents", root=viewer).queryText()
    check(text.getText(0, -1) == "hello from the window\n", "read back %r" % text.getText(0, -1))


def case_login_cancel(m):
    key, cert = os.path.join(WORK, "k.pem"), os.path.join(WORK, "c.pem")
    rc, out = run("openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", key,
                  "-out", cert, "-days", "30", "-subj", "/CN=Window Carol")
    check(rc == 0, out)
    m.select("Tokens", SERIALS[1])
    m.tab("Certificates and keys")
    m.click("Import certificate…")
    title = "Import a certificate"
    m.frame(title)
    m.type_at(title, "f", cert)
    m.type_at(title, "n", "carol")
    m.click("Import", root=m.frame(title))
    answer_pin_dialog(None)
    m.wait_status(r"importing the certificate into 'carol' failed: .*0x30000004")
    check(m.rows("Containers") == [], "containers %r" % m.rows("Containers"))
    m.tab("Details")
    wait_for("no certificate counted", lambda: m.value("Certificates") == "0")


def case_long_import_keeps_answering(m):
    pfx, _ = make_pfx(4096, "Window Dave", "pfx-pass")
    m.select("Tokens", SERIALS[1])
    m.tab("Certificates and keys")
    fill_pfx_import(m, pfx, "pfx-pass", "big")
    m.click("Import", root=m.frame(PFX_TITLE))
    answer_pin_dialog(USER_PIN)
    # While it runs the window answers: its tabs switch and read back.
    m.tab("Details")
    check(m.value("Serial number") == SERIALS[1], "details while importing")
    m.wait_status(r"importing the PKCS#12 file into 'big': done", 60)


def case_chinese_texts(m):
    """Run in the Simplified Chinese of the user's locale (see main)."""
    check(m.frame("Kavokey 令牌管理器"), "no Chinese title")
    m.select("令牌设备", SERIALS[1])
    wait_for("the details in Chinese", lambda: m.value("设备序列号") == SERIALS[1])
    check(m.value("用户PIN码") == "正常", "user PIN " + m.value("用户PIN码"))
    check(m.one("push button", "刷新(R)"), "no Chinese refresh button")


def picture(name):
    """The manager's window as a picture in KAVOMGR_SHOTS_DIR."""
    time.sleep(0.5)  # the last change drawn
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE],
                            capture_output=True, text=True).stdout.split()
    check(window, "no manager window")
    out = os.path.join(os.environ["KAVOMGR_SHOTS_DIR"], name)
    subprocess.run(["import", "-window", window[-1], out], check=True)
    print("made " + out)


def case_screenshots(m):
    """Not a test: the pictures of docs/ and the AppStream metadata."""
    m.select("Tokens", SERIALS[1])
    wait_for("the details", lambda: m.value("Serial number") == SERIALS[1])
    picture("manager-tokens-linux.png")
    pfx, _ = make_pfx(2048, "Alice Example", "pfx-pass")
    m.tab("Certificates and keys")
    fill_pfx_import(m, pfx, "pfx-pass", "mail")
    m.click("Import", root=m.frame(PFX_TITLE))
    answer_pin_dialog(USER_PIN)
    m.wait_status(r"importing the PKCS#12 file into 'mail': done")
    wait_for("the certificate row", lambda: any("Alice Example" in r for r in m.rows("Containers")))
    m.select("Containers", "Alice Example")
    wait_for("the details", lambda: "SHA-256" in m.value("Certificate details"))
    picture("manager-certificates-linux.png")
    m.tab("PINs")
    picture("manager-pins-linux.png")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    if CASE not in CASES:
        print("no case %s; cases: %s" % (CASE, " ".join(sorted(CASES))))
        return 2
    make_store()
    if CASE == "chinese_texts":
        ENV["LANGUAGE"] = "zh_CN"
    try:
        m = Manager()
    except Failure as e:
        print("FAILED: %s; the manager said:" % e)
        with open(os.path.join(WORK, "manager.log")) as log:
            sys.stdout.write(log.read())
        return 1
    failure = None
    try:
        CASES[CASE](m)
    except GLib.GError as e:
        # The accessibility bus lost a window whose program still runs: the
        # bus, not the manager, failed (seen on a loaded machine), and the
        # case is worth one more run. A program that ended is a failure.
        if m.proc.poll() is None:
            m.stop()
            print("RETRY: the accessibility bus lost the running window: %s" % e)
            return 3
        failure = "the manager ended: %s" % e
    except Failure as e:
        failure = str(e)
        try:
            failure += " (status: %r)" % m.status()
        except Exception:
            pass
        shots = os.environ.get("KAVOMGR_FAILURE_SHOTS")
        if shots:  # the screen as it was, for whoever reads the failure
            subprocess.run(["import", "-window", "root", os.path.join(shots, CASE + ".png")])
    log = m.stop()
    sys.stdout.write(log)
    stall = re.search(r"longest main loop stall during operations (\d+) ms", log)
    if failure is None and stall is None:
        failure = "the manager did not end cleanly"
    # The limit is for a plain build; a sanitizer build only reports.
    limit = os.environ.get("KAVOMGR_STALL_LIMIT_MS")
    if (failure is None and CASE == "long_import_keeps_answering" and limit and
            int(stall.group(1)) > int(limit)):
        failure = "the main loop stalled for %s ms (limit %s ms)" % (stall.group(1), limit)
    if failure:
        print("FAILED: " + failure)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
