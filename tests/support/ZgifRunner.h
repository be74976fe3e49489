// Runs zgif as a script does, in a temporary folder of its own: exit status,
// standard output and standard error. ZGIF_PATH names the program.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zelk::test {

struct ZgifResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string SlurpFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ZgifRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "zgif-test-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs zgif with the arguments; no display is offered to it. Its output goes to
    // files beside the test folder, so the folder holds only what zgif wrote.
    ZgifResult Run(const std::vector<std::string>& args) const {
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY ";
        command += ShellQuote(ZGIF_PATH);
        for (const auto& a : args) {
            command += ' ';
            command += ShellQuote(a);
        }
        command += " >";
        command += ShellQuote(dir_ + ".stdout");
        command += " 2>";
        command += ShellQuote(dir_ + ".stderr");
        const int raw = std::system(command.c_str());
        ZgifResult r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = SlurpFile(dir_ + ".stdout");
        r.err = SlurpFile(dir_ + ".stderr");
        std::filesystem::remove(dir_ + ".stdout");
        std::filesystem::remove(dir_ + ".stderr");
        return r;
    }

    std::string dir_;
};

}  // namespace zelk::test
