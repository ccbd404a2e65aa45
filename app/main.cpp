// Start-up: the platform's backend, the application object, the two forms,
// then the message loop until the main window closes.
#include <cstdio>
#include <exception>
#include <memory>

#include "Unit1.h"
#include "Unit2.h"
#include "backend.h"
#include "forms.h"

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
        vcl::TApplication application;
        vcl::Application->Initialize();
        vcl::Application->Title = "MevaScreenVideo1.0";
        vcl::Application->CreateForm(Form1);
        vcl::Application->CreateForm(Form2);
        vcl::Application->Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        result = 1;
    }
    vcl::SetBackend(nullptr);
    return result;
}
