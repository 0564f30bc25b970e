#pragma once
// Byte streams. BLOB fields read and write their contents through a stream
// the dataset creates for them; TMemoryStream is the in-memory one that
// loading and saving go through.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream &) = delete;
    TStream &operator=(const TStream &) = delete;

    // Up to count bytes; returns how many were read.
    virtual int64_t Read(void *buffer, int64_t count) = 0;
    // Returns how many bytes were written.
    virtual int64_t Write(const void *buffer, int64_t count) = 0;
    // Returns the new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    // Cuts (or, where the stream can, extends) the stream to size bytes.
    virtual void SetSize(int64_t size) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
    int64_t Size();

    // The whole stream from the start, and writing a string at the position.
    std::string ReadAll();
    void WriteString(const std::string &bytes) { Write(bytes.data(), static_cast<int64_t>(bytes.size())); }
    // Copies count bytes (all, from the start, when count is 0) from source.
    int64_t CopyFrom(TStream &source, int64_t count);
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string bytes) : data_(bytes.begin(), bytes.end()) {}

    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;

    const std::vector<uint8_t> &Bytes() const { return data_; }
    std::string AsString() const { return std::string(data_.begin(), data_.end()); }
    void Clear()
    {
        data_.clear();
        pos_ = 0;
    }

private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};

} // namespace platform
