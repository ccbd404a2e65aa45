// A stand-in for the desktop's URL opener (xdg-open), put first in PATH by the
// end-to-end tests: it writes what it inherited from the program that started
// it into the file $MSV_CHILD_REPORT, one line each,
//   fd N TARGET     every descriptor open in it (but the one it lists them with)
//   shm ID CPID     every SysV shared memory segment it could attach
//   url ARG         its first argument
// and exits 0. The report appears whole (written beside it, then renamed).
#include <dirent.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const char* report = std::getenv("MSV_CHILD_REPORT");
    if (!report || !*report) return 2;
    std::vector<std::string> lines;
    // Descriptors first, before this program opens anything of its own.
    if (DIR* d = opendir("/proc/self/fd")) {
        const int own = dirfd(d);
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const int fd = std::atoi(e->d_name);
            if (fd == own) continue;
            char target[4096];
            const ssize_t n = readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), target, sizeof target - 1);
            target[n > 0 ? n : 0] = '\0';
            lines.push_back("fd " + std::to_string(fd) + " " + target);
        }
        closedir(d);
    }
    // /proc/sysvipc/shm: a header, then key, shmid, perms, size, cpid, ...
    std::ifstream shm("/proc/sysvipc/shm");
    std::string line;
    std::getline(shm, line);
    while (std::getline(shm, line)) {
        std::istringstream in(line);
        long key = 0, size = 0, cpid = 0;
        int id = -1;
        std::string perms;
        if (!(in >> key >> id >> perms >> size >> cpid)) continue;
        void* at = shmat(id, nullptr, SHM_RDONLY);
        if (at == reinterpret_cast<void*>(-1)) continue;
        shmdt(at);
        lines.push_back("shm " + std::to_string(id) + " " + std::to_string(cpid));
    }
    lines.push_back(std::string("url ") + (argc > 1 ? argv[1] : ""));
    const std::string part = std::string(report) + ".part";
    {
        std::ofstream out(part);
        for (const std::string& l : lines) out << l << "\n";
        if (!out) return 1;
    }
    return std::rename(part.c_str(), report) == 0 ? 0 : 1;
}
