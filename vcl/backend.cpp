/*
 * Keeps the process-wide backend pointer, which SetBackend stores without taking ownership and
 * Backend refuses to hand out while null.
 */
#include "backend.h"

namespace vcl {

namespace {
IBackend* GBackend = nullptr;
}

IBackend& Backend() {
    if (!GBackend) throw Exception("No window backend has been set");
    return *GBackend;
}

bool HasBackend() { return GBackend != nullptr; }

void SetBackend(IBackend* backend) { GBackend = backend; }

}  // namespace vcl
