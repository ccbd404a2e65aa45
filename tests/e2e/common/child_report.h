// The test's side of the stand-in URL opener (child_report.cpp): a folder
// holding it as xdg-open, put first in PATH for the program started while it
// exists, and what the opener reported once the program started it.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_program.h"

namespace e2e {

class ChildReport {
public:
    // opener: the stand-in's executable; dir: a folder of the test's own.
    ChildReport(const fs::path& opener, const fs::path& dir) : Report(dir / "child-report.txt") {
        const fs::path bin = dir / "opener";
        fs::create_directories(bin);
        fs::copy_file(opener, bin / "xdg-open", fs::copy_options::overwrite_existing);
        const char* path = std::getenv("PATH");
        FOldPath = path ? path : "";
        setenv("PATH", (bin.string() + ":" + FOldPath).c_str(), 1);
        setenv("MSV_CHILD_REPORT", Report.c_str(), 1);
    }
    ~ChildReport() {
        setenv("PATH", FOldPath.c_str(), 1);
        unsetenv("MSV_CHILD_REPORT");
    }

    bool Wait(int ms) const { return Poll([&] { return fs::exists(Report); }, ms); }
    std::string Text() const { return ReadText(Report); }
    // The descriptors beyond standard input, output and error ("N -> target").
    std::vector<std::string> Inherited() const {
        std::vector<std::string> out;
        for (const auto& [what, a, b] : Lines())
            if (what == "fd" && std::stol(a) > 2) out.push_back(a + " -> " + b);
        return out;
    }
    // Shared memory segments made by process pid that the opener could attach.
    std::vector<std::string> SegmentsOf(pid_t pid) const {
        std::vector<std::string> out;
        for (const auto& [what, a, b] : Lines())
            if (what == "shm" && b == std::to_string(pid)) out.push_back(a);
        return out;
    }

    fs::path Report;

private:
    struct Line {
        std::string What, A, B;
    };
    std::vector<Line> Lines() const {
        std::vector<Line> out;
        std::istringstream in(Text());
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream l(line);
            Line x;
            l >> x.What >> x.A;
            std::getline(l >> std::ws, x.B);
            out.push_back(x);
        }
        return out;
    }
    std::string FOldPath;
};

}  // namespace e2e
