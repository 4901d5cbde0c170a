#include "tests/tools/CliFixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/LibraryCopy.h"
#include "tools/kavokey/Cli.h"

namespace clitest {

namespace {

std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Points a standard stream's descriptor at a file for its lifetime.
class Redirect {
public:
    Redirect(FILE *stream, const std::string &path) : m_stream(stream) {
        std::fflush(m_stream);
        m_saved = dup(fileno(m_stream));
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f != nullptr) {
            dup2(fileno(f), fileno(m_stream));
            std::fclose(f);
        }
    }
    ~Redirect() {
        std::fflush(m_stream);
        dup2(m_saved, fileno(m_stream));
        close(m_saved);
    }
    Redirect(const Redirect &) = delete;
    Redirect &operator=(const Redirect &) = delete;

private:
    FILE *m_stream;
    int m_saved;
};

}  // namespace

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void CliTest::SetUp() {
    // The library's PIN dialog needs a display; the tests have none.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}

void CliTest::TearDown() {}

void CliTest::WriteFile(const std::string &name, const std::string &content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
}

Outcome CliTest::RunHere(const std::vector<std::string> &argv, const std::string &input) {
    WriteFile("here-input", input);
    EXPECT_NE(std::freopen(Path("here-input").c_str(), "rb", stdin), nullptr);
    Outcome o;
    {
        Redirect out(stdout, Path("here-out"));
        Redirect err(stderr, Path("here-err"));
        o.exitCode = kavokey::Main(argv);
    }
    o.out = ReadText(Path("here-out"));
    o.err = ReadText(Path("here-err"));
    return o;
}

Outcome CliTest::RunShell(const std::string &command, const std::string &input) {
    WriteFile("shell-input", input);
    const std::string line = "cd '" + m_store.Dir() +
                             "' && env -u DISPLAY -u WAYLAND_DISPLAY PATH='" + kavotest::BinDir() +
                             "':\"$PATH\" bash -c '" + command +
                             "' <shell-input >shell-out 2>shell-err";
    Outcome o;
    const int status = std::system(line.c_str());
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = ReadText(Path("shell-out"));
    o.err = ReadText(Path("shell-err"));
    return o;
}

Outcome CliTest::Kavokey(const std::string &args, const std::string &input) {
    return RunShell("kavokey " + args, input);
}

Outcome CliTest::Kavotoken(const std::string &args, const std::string &input) {
    return RunShell("kavotoken " + args, input);
}

}  // namespace clitest
