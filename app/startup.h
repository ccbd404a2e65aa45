// The program's start-up up to its message loop, on the backend that is set:
// the unit state as at program start, the application object with its title,
// the main window and the About box. main runs the loop after it; tests and
// benchmarks drive the forms themselves. The program ends with the returned
// application object.
#pragma once

#include <memory>

#include "forms.h"

std::unique_ptr<vcl::TApplication> StartProgram();
