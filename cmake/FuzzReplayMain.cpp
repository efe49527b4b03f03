// Replays fuzz inputs without libFuzzer: every file named on the command line,
// or every file inside a named folder, goes once through the fuzz entry point.
// A crash input found by the fuzzer is dropped into the corpus and stays a
// regression test from then on.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static int RunOne(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", p.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

int main(int argc, char **argv)
{
    int failures = 0;
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto &e : std::filesystem::recursive_directory_iterator(p))
                if (e.is_regular_file()) {
                    failures += RunOne(e.path());
                    ++count;
                }
        } else {
            failures += RunOne(p);
            ++count;
        }
    }
    std::printf("replayed %d inputs\n", count);
    // An empty corpus means the corpus folder was lost: that is a failure.
    return (failures == 0 && count > 0) ? 0 : 1;
}
