// Start-up: the platform's backend, the application object, the two forms,
// then the message loop until the main window closes.
#include <cstdio>
#include <exception>
#include <memory>

#include "backend.h"
#include "forms.h"
#include "startup.h"

int main(int argc, char** argv) {
    std::unique_ptr<vcl::IBackend> backend;
    try {
        backend = vcl::CreatePlatformBackend(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    vcl::SetBackend(backend.get());
    int result = 0;
    try {
        std::unique_ptr<vcl::TApplication> application = StartProgram();
        vcl::Application->Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        result = 1;
    }
    vcl::SetBackend(nullptr);
    return result;
}
