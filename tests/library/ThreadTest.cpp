// Decoders and encoders on several threads at once: each thread gets the pictures
// it gets alone. Nothing in the library is shared between them; this test runs
// under ThreadSanitizer too.
#include <gtest/gtest.h>
#include <zelk/gif.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadCorpusFile(const std::string& name) {
    std::ifstream in(std::filesystem::path(ZELK_CORPUS_DIR) / "wuffs" / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first frames of the file decoded, then encoded again and decoded: a digest of
// both. A dozen frames keep the test quick under ThreadSanitizer.
std::vector<std::uint64_t> DecodeAndEncode(const Bytes& file) {
    constexpr int kFrames = 12;
    std::vector<std::uint64_t> digests;
    zelk::gif::Decoder decoder = zelk::gif::Decoder::open(file);
    const zelk::gif::Info info = decoder.info();
    Bytes encoded;
    zelk::gif::Encoder encoder([&](std::span<const std::uint8_t> b) { encoded.insert(encoded.end(), b.begin(), b.end()); },
                               info.width, info.height);
    const auto digest = [](std::span<const std::uint8_t> bytes) {
        std::uint64_t h = 1469598103934665603ull;
        for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
        return h;
    };
    for (int i = 0; i < kFrames; ++i) {
        auto frame = decoder.next();
        if (!frame) break;
        digests.push_back(digest(frame->rgba));
        encoder.add_rgba(frame->rgba, frame->delay_ms);
    }
    encoder.finish();
    zelk::gif::Decoder again = zelk::gif::Decoder::open(encoded);
    while (auto frame = again.next()) digests.push_back(digest(frame->rgba));
    return digests;
}

TEST(LibraryThreads, DecodersAndEncodersOnTwoThreadsGetWhatTheyGetAlone) {
    const Bytes first = ReadCorpusFile("gifplayer-muybridge.gif");
    const Bytes second = ReadCorpusFile("animated-red-blue.gif");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const auto alone = std::vector{DecodeAndEncode(first), DecodeAndEncode(second)};
    std::vector<std::uint64_t> together[2];
    std::thread a([&] { together[0] = DecodeAndEncode(first); });
    std::thread b([&] { together[1] = DecodeAndEncode(second); });
    a.join();
    b.join();
    EXPECT_EQ(together[0], alone[0]);
    EXPECT_EQ(together[1], alone[1]);
}

}  // namespace
