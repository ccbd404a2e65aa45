// Byte sinks. TStream::WriteBuffer writes all n bytes or throws; a failed write
// leaves nothing of itself behind, so that a caller may simply try again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sysutils.h"

class TStream {
public:
    virtual ~TStream() = default;
    virtual void WriteBuffer(const void* buffer, std::size_t count) = 0;
};

// A file opened in create mode: created, or emptied if it exists, for reading
// and writing, shared with no other program. The name is UTF-8.
class TFileStream : public TStream {
public:
    explicit TFileStream(const std::string& fileName);  // throws EFCreateError
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    void WriteBuffer(const void* buffer, std::size_t count) override;  // throws EWriteError
    const std::string& FileName() const { return FFileName; }
    std::uint64_t Size() const { return FSize; }

private:
    std::string FFileName;
    std::uint64_t FSize = 0;
#ifdef _WIN32
    void* FHandle = nullptr;
#else
    int FHandle = -1;
#endif
};

// Collects everything written to it; for tests and for in-memory encoding.
class TMemoryStream : public TStream {
public:
    void WriteBuffer(const void* buffer, std::size_t count) override;
    const std::vector<std::uint8_t>& Bytes() const { return FBytes; }
    std::size_t WriteCount() const { return FWriteCount; }
    void Clear() { FBytes.clear(); FWriteCount = 0; }

private:
    std::vector<std::uint8_t> FBytes;
    std::size_t FWriteCount = 0;
};
