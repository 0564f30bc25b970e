#pragma once
// Explicit little-endian reads and writes for the on-disk formats. Formats are
// never read by casting a struct over bytes; every field goes through these.

#include <cstdint>
#include <cstring>
#include <string>

namespace tabula {

inline uint8_t GetU8(const uint8_t *p) { return p[0]; }
inline uint16_t GetU16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t GetU64(const uint8_t *p) { return uint64_t(GetU32(p)) | (uint64_t(GetU32(p + 4)) << 32); }
inline int16_t GetI16(const uint8_t *p) { return int16_t(GetU16(p)); }
inline int32_t GetI32(const uint8_t *p) { return int32_t(GetU32(p)); }
inline int64_t GetI64(const uint8_t *p) { return int64_t(GetU64(p)); }
inline double GetF64(const uint8_t *p)
{
    uint64_t bits = GetU64(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

inline void PutU8(uint8_t *p, uint8_t v) { p[0] = v; }
inline void PutU16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void PutU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
inline void PutU64(uint8_t *p, uint64_t v)
{
    PutU32(p, uint32_t(v));
    PutU32(p + 4, uint32_t(v >> 32));
}
inline void PutI16(uint8_t *p, int16_t v) { PutU16(p, uint16_t(v)); }
inline void PutI32(uint8_t *p, int32_t v) { PutU32(p, uint32_t(v)); }
inline void PutI64(uint8_t *p, int64_t v) { PutU64(p, uint64_t(v)); }
inline void PutF64(uint8_t *p, double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    PutU64(p, bits);
}

// Short string: a length byte followed by the characters in a fixed room of
// `room` bytes (the length byte not counted). A length beyond the room is
// clamped, so a damaged length never reads past the field.
inline std::string GetShortString(const uint8_t *p, size_t room)
{
    size_t n = p[0];
    if (n > room)
        n = room;
    return std::string(reinterpret_cast<const char *>(p + 1), n);
}
// Writes the length byte and the characters and leaves the rest of the room
// as it was: in a stored header or field definition those bytes are as the
// writer left them in memory, and an update must not disturb them.
inline void PutShortStringKeepRoom(uint8_t *p, size_t room, const std::string &s)
{
    size_t n = s.size() < room ? s.size() : room;
    if (n > 255)
        n = 255;
    p[0] = uint8_t(n);
    std::memcpy(p + 1, s.data(), n);
}
// The same with the rest of the room zeroed.
inline void PutShortString(uint8_t *p, size_t room, const std::string &s)
{
    std::memset(p, 0, room + 1);
    PutShortStringKeepRoom(p, room, s);
}

} // namespace tabula
