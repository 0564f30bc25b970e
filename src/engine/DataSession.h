#pragma once
// The engine side of a session: the settings every table operation of the
// session reads, the table passwords it knows, its private directory, and the
// database directories in use. Used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tabula {

class TDataDirectory;

class TDataSession {
public:
    TDataSession();
    ~TDataSession();
    TDataSession(const TDataSession &) = delete;
    TDataSession &operator=(const TDataSession &) = delete;

    // The current directory when the session was made, ending in '/'.
    const std::string &SessionDirectory() const { return sessionDirectory_; }

    // Where the maintenance operations put their temporary files. An empty
    // text leaves the stored value as it is.
    void SetPrivateDirectory(const std::string &directory);
    // The stored private directory, or the session directory when none.
    const std::string &PrivateDirectory() const;

    // Passwords match exactly, letter case included.
    void AddPassword(const std::string &password);
    void RemovePassword(const std::string &password);
    bool HasPassword(const std::string &password) const;
    void ClearPasswords() { passwords_.clear(); }
    const std::vector<std::string> &Passwords() const { return passwords_; }

    // Database components of the session naming one directory (by its
    // canonical path) share one directory object; "MEMORY" in any case is the
    // in-memory pseudo-directory. The session owns the object; it lives until
    // its last user releases it.
    TDataDirectory *OpenDirectory(const std::string &databaseName, const std::string &directory);
    // 0, or -11013 when the directory is not the session's or has no users.
    int32_t ReleaseDirectory(const TDataDirectory *directory);
    size_t DirectoryCount() const { return directories_.size(); }

    // Settings; a change applies to the next lock, step or file open.
    bool ForceBufferFlush() const { return forceBufferFlush_; }
    void SetForceBufferFlush(bool v) { forceBufferFlush_ = v; }
    bool StrictChangeDetection() const { return strictChangeDetection_; }
    void SetStrictChangeDetection(bool v) { strictChangeDetection_ = v; }
    uint8_t LockRetryCount() const { return lockRetryCount_; }
    void SetLockRetryCount(uint8_t v) { lockRetryCount_ = v; }
    uint16_t LockWaitTime() const { return lockWaitTime_; }
    void SetLockWaitTime(uint16_t v) { lockWaitTime_ = v; }
    // Read only by filter compilation and queries; tables use their own locale.
    uint16_t LanguageID() const { return languageId_; }
    void SetLanguageID(uint16_t v) { languageId_ = v; }
    uint16_t SortID() const { return sortId_; }
    void SetSortID(uint16_t v) { sortId_ = v; }
    // Code page of the text in tables without a language (LanguageID 0):
    // locate and filter comparisons that ignore letter case upper-case by
    // it; the dictionary stores its words in windows-1251. Keys of
    // case-insensitive indexes do not use it; they keep the English (United
    // States) mapping that stored files rely on.
    uint16_t NoLanguageCodePage() const { return noLanguageCodePage_; }
    void SetNoLanguageCodePage(uint16_t v) { noLanguageCodePage_ = v; }

    static constexpr uint8_t kDefaultLockRetryCount = 15;
    static constexpr uint16_t kDefaultLockWaitTime = 100;
    static constexpr uint16_t kDefaultNoLanguageCodePage = 1252;

private:
    std::string sessionDirectory_;
    std::string privateDirectory_;
    std::vector<std::string> passwords_;
    bool forceBufferFlush_ = false;
    bool strictChangeDetection_ = false;
    uint8_t lockRetryCount_ = kDefaultLockRetryCount;
    uint16_t lockWaitTime_ = kDefaultLockWaitTime;
    uint16_t languageId_ = 0;
    uint16_t sortId_ = 0;
    uint16_t noLanguageCodePage_ = kDefaultNoLanguageCodePage;
    std::vector<std::unique_ptr<TDataDirectory>> directories_;
};

// The user's default language identifier, from the locale environment
// (LC_ALL, LC_COLLATE, LANG); English (United States) when it names none of
// the listed languages.
uint16_t UserDefaultLanguageID();

} // namespace tabula
