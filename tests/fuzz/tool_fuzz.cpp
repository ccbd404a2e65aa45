// The whole of mpeg1enc, options to output file, on one input the fuzzer
// makes: its first byte picks the driver (picture files, a YUV4MPEG2 stream,
// raw frames of a size from the next bytes) and a few options, the rest is
// the input file (for pictures: one file, or two split at the middle). A run
// ends with status 0 and a stream that starts with a sequence header, or
// status 1 and no output file; never anything else, nothing left behind.
// Run with -rss_limit_mb well below a gigabyte: every input is bounded by
// what a 4095 x 4095 picture needs, whatever it claims.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "input.h"

int Mpeg1enc(int argc, char** argv);

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

std::string GDir;

void Write(const std::string& name, const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(name.c_str(), "wb");
    Check(f != nullptr);
    if (size > 0) Check(std::fwrite(data, 1, size, f) == size);
    Check(std::fclose(f) == 0);
}

// The names in the run's directory.
std::vector<std::string> Listing() {
    std::vector<std::string> names;
    DIR* d = opendir(GDir.c_str());
    Check(d != nullptr);
    while (const dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tool_fuzz.XXXXXX";
    Check(mkdtemp(dir.data()) != nullptr);
    GDir = dir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (GDir.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
    TFuzzInput in(data, size);
    const std::uint8_t mode = in.Byte();
    const std::string out = GDir + "/out.mpg";
    std::vector<std::string> args = {"mpeg1enc", "-o", out, "-q", std::to_string(1 + (mode >> 3) % 31), "-k",
                                     std::to_string((mode >> 2) & 1)};
    std::vector<std::string> inputs;
    switch (mode & 3) {
        case 0: {  // one picture file
            inputs = {GDir + "/a.pic"};
            Write(inputs[0], in.Here(), in.Left());
            break;
        }
        case 1: {  // two picture files
            inputs = {GDir + "/a.pic", GDir + "/b.pic"};
            const std::size_t half = in.Left() / 2;
            Write(inputs[0], in.Here(), half);
            Write(inputs[1], in.Here() + half, in.Left() - half);
            break;
        }
        case 2: {  // a YUV4MPEG2 stream
            inputs = {GDir + "/in.y4m"};
            Write(inputs[0], in.Here(), in.Left());
            break;
        }
        default: {  // raw frames, of a small size
            const int w = 1 + in.Byte() % 64, h = 1 + in.Byte() % 64;
            args.insert(args.end(), {"--raw", std::to_string(w) + "x" + std::to_string(h)});
            inputs = {GDir + "/in.raw"};
            Write(inputs[0], in.Here(), in.Left());
            break;
        }
    }
    args.insert(args.end(), inputs.begin(), inputs.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = Mpeg1enc(static_cast<int>(args.size()), argv.data());
    Check(status == 0 || status == 1);
    if (status == 0) {
        FILE* f = std::fopen(out.c_str(), "rb");
        Check(f != nullptr);
        std::uint8_t head[4] = {};
        Check(std::fread(head, 1, 4, f) == 4);
        std::fclose(f);
        Check(head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xB3);
        unlink(out.c_str());
    }
    // A failed run leaves no output and no temporary file.
    for (const std::string& i : inputs) unlink(i.c_str());
    Check(Listing().empty());
    return 0;
}
