// zgif resave on every corpus file and on files written as other encoders write
// them: what giflib reads before, it reads after, to the same indices; when
// zgif fails, its message names the file at fault.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/GifGenerator.h"
#include "tests/support/GiflibReference.h"

namespace fs = std::filesystem;

namespace {

using zelk::reference::Bytes;
using zelk::reference::DecodeWithGiflib;
using zelk::reference::GiflibDecode;

// Runs the zgif binary through the shell and judges its resave command from outside, by exit
// status, standard error and the file written. The fixture gives each test a temporary folder, and
// the corpus and generated tests pass their inputs to one helper that decodes the input and zgif's
// output with giflib and compares the frames. The last test checks instead which path the error
// message blames when resave has to fail.
std::string Quote(const std::string& s) {
    std::string q = "'";
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class Resave : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six trailing X in place, so they must come last and the string
        // must be writable.
        std::string pattern = (fs::temp_directory_path() / "zgif-resave-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string Write(const std::string& name, const Bytes& bytes) const {
        const std::string path = Path(name);
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before zgif opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Runs zgif resave IN OUT; the exit status and standard error.
    std::pair<int, std::string> Run(const std::string& in, const std::string& out) const {
        const std::string command =
            Quote(ZGIF_PATH) + " resave " + Quote(in) + " " + Quote(out) + " >/dev/null 2>" + Quote(Path("stderr"));
        // system returns a wait status, not an exit code; -1 stands for a shell that did not exit
        // normally.
        const int raw = std::system(command.c_str());
        std::stringstream err;
        err << std::ifstream(Path("stderr")).rdbuf();
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, err.str()};
    }

    // What giflib reads of in, it reads of the resaved file, index for index.
    void ExpectResavedLikeGiflib(const std::string& in) const {
        const GiflibDecode before = DecodeWithGiflib(zelk::reference::ReadFile(in));
        const std::string out = Path("resaved.gif");
        // Every input shares this output name, so an earlier result must not pass for this one.
        fs::remove(out);
        const auto [status, err] = Run(in, out);
        // When giflib rejects the input, zgif may accept or refuse it; only a refusal is checked,
        // for a message that begins with the input's path.
        if (!before.accepted) {
            if (status != 0) {
                EXPECT_EQ(err.rfind("zgif: " + in + ": ", 0), 0u) << err;
            }
            return;
        }
        ASSERT_EQ(status, 0) << err;
        const GiflibDecode after = DecodeWithGiflib(zelk::reference::ReadFile(out));
        ASSERT_TRUE(after.accepted);
        // Equal counts are asserted first because the loop indexes both lists.
        ASSERT_EQ(after.frames.size(), before.frames.size());
        for (size_t i = 0; i < before.frames.size(); ++i) EXPECT_TRUE(after.frames[i] == before.frames[i]) << "frame " << i;
    }

    std::string dir_;
};

TEST_F(Resave, CorpusFilesKeepGiflibsIndices) {
    const std::vector<fs::path> files = zelk::reference::CorpusGifs();
    // Without files the loop would pass having tested nothing.
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        ExpectResavedLikeGiflib(file.string());
    }
}

TEST_F(Resave, GeneratedFilesKeepGiflibsIndices) {
    for (const zelk::generator::GeneratedGif& gif : zelk::generator::GeneratedGifs()) {
        SCOPED_TRACE(gif.name);
        ExpectResavedLikeGiflib(Write(gif.name + ".gif", gif.bytes));
    }
}

TEST_F(Resave, ErrorsNameTheInputWhenItIsAtFault) {
    namespace gen = zelk::generator;
    // Frame 0 loads; frame 1 (10 x 10) ends after one pixel, which the check of
    // every frame before writing finds out.
    const gen::Frame whole{.width = 1, .height = 1, .code = gen::EncodeLzw({1}, {.codeSize = 2})};
    // The frame needs 10 x 10 = 100 indices and its data give one.
    const gen::Frame cut{.width = 10, .height = 10, .code = {2, 1, 0x0C, 0}};
    const std::string cutFile = Write("cut.gif", gen::WriteGif(10, 10, 2, {whole, cut}));
    const std::string noFrames = Write("empty.gif", gen::WriteGif(1, 1, 1, {}));
    const std::string good = Write("good.gif", gen::WriteGif(1, 1, 2, {whole}));
    struct Case {
        std::string in, out, message;
    };
    // The first two cases blame the input, the third the output, since good.gif itself is sound.
    const std::vector<Case> cases = {
        {cutFile, Path("a.gif"),
         "zgif: " + cutFile + ": frame 1 is damaged (its data end before the picture is full)"},
        {noFrames, Path("b.gif"), "zgif: " + noFrames + ": No GIF Data to write"},
        {good, Path("no-such-folder/c.gif"), "zgif: " + Path("no-such-folder/c.gif") + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const auto [status, err] = Run(c.in, c.out);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
        EXPECT_FALSE(fs::exists(c.out));
    }
}

}  // namespace
