/*
 * Clears the form globals first, then makes the application object, initialises and titles it, and
 * creates Form1 before Form2.
 */
#include "startup.h"

#include "Unit1.h"
#include "Unit2.h"

std::unique_ptr<vcl::TApplication> StartProgram() {
    ResetUnit1();
    Form2 = nullptr;
    auto application = std::make_unique<vcl::TApplication>();
    vcl::Application->Initialize();
    vcl::Application->Title = "MevaScreenVideo1.0";
    vcl::Application->CreateForm(Form1);
    vcl::Application->CreateForm(Form2);
    return application;
}
