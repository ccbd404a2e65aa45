#include "backend.h"

namespace vcl {

namespace {
IBackend* g_backend = nullptr;
}

IBackend& Backend() {
    if (!g_backend) throw Exception("No window backend has been set");
    return *g_backend;
}

void SetBackend(IBackend* backend) { g_backend = backend; }

}  // namespace vcl
