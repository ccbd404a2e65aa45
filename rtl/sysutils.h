// Exception: every failure in this program is one of these, carrying the text
// that the user sees in the error box. Texts are UTF-8.
#pragma once

#include <exception>
#include <string>
#include <utility>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }

    std::string Message;
};

// Raised by the streams; distinct types only so that callers and tests can tell them apart.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
