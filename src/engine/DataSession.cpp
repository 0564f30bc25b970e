/*
 * Keeps one session's settings, passwords and shared database directories. Opening a directory
 * reduces its path to a canonical key and either counts another user on the entry with that key or
 * adds a new entry. Releasing counts down and destroys the entry at zero, so each successful open
 * needs its own release. Directories hold a reference back to the session, which therefore has to
 * outlive them.
 */
#include "engine/DataSession.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "engine/DataDirectory.h"
#include "errors/EngineError.h"
#include "os/AsciiCase.h"
#include "os/Locale.h"
#include "os/OsPath.h"
#include "storage/FieldValidation.h"

namespace tabula {

namespace {

// An empty path becomes "/"; "/data" and "/data/" both come out as "/data/", so they compare equal
// as text.
std::string WithSeparator(std::string path)
{
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    return path;
}

bool IsMemoryName(const std::string &name) { return os::SameNameNoCase(TrimBlanks(name), "MEMORY"); }

} // namespace

uint16_t UserDefaultLanguageID()
{
    constexpr uint16_t kEnglishUnitedStates = 0x0409;
    std::string name;
    // The first variable that is set and not empty decides alone: LC_ALL=C with LANG=ru_RU gives
    // English, since LANG is never looked at.
    for (const char *var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char *v = std::getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    // "ru_RU.UTF-8@euro" -> "ru_RU"
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX")
        return kEnglishUnitedStates;
    const std::string language = name.substr(0, name.find('_'));
    const TLanguageInfo *byLanguage = nullptr;
    // An exact match such as "ru_RU" returns at once, even after a bare "ru" entry was noted; the
    // noted entry counts only once the whole list has been searched.
    for (const TLanguageInfo &l : Languages()) {
        if (l.languageId == 0)
            continue;
        if (name == l.icuLocale)
            return l.languageId;
        if (!byLanguage && language == l.icuLocale)
            byLanguage = &l;
    }
    if (!byLanguage) {
        // A language listed only with countries ("ar_SA"): its first entry.
        for (const TLanguageInfo &l : Languages())
            if (l.languageId != 0 && std::string(l.icuLocale).rfind(language + "_", 0) == 0)
                return l.languageId;
    }
    return byLanguage ? byLanguage->languageId : kEnglishUnitedStates;
}

TDataSession::TDataSession()
{
    // With the error code, a current directory that cannot be read yields an empty path instead of
    // an exception.
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    sessionDirectory_ = WithSeparator(TrimBlanks(cwd));
    // Single-byte code pages only on this platform, so no double-byte case.
    languageId_ = UserDefaultLanguageID();
}

// Tables closing here still read settings through the session, so the directories go while its
// members are alive.
TDataSession::~TDataSession()
{
    // Directories close their tables; last opened first.
    while (!directories_.empty())
        directories_.pop_back();
    passwords_.clear();
}

void TDataSession::SetPrivateDirectory(const std::string &directory)
{
    std::string d = TrimBlanks(directory);
    if (d.empty())
        return;
    d = WithSeparator(d);
    if (d != privateDirectory_)
        privateDirectory_ = d;
}

const std::string &TDataSession::PrivateDirectory() const
{
    return privateDirectory_.empty() ? sessionDirectory_ : privateDirectory_;
}

void TDataSession::AddPassword(const std::string &password)
{
    // Keeping each password once lets RemovePassword erase a single match and be done.
    if (password.empty() || HasPassword(password))
        return;
    passwords_.push_back(password);
}

void TDataSession::RemovePassword(const std::string &password)
{
    auto it = std::find(passwords_.begin(), passwords_.end(), password);
    if (it != passwords_.end())
        passwords_.erase(it);
}

bool TDataSession::HasPassword(const std::string &password) const
{
    return std::find(passwords_.begin(), passwords_.end(), password) != passwords_.end();
}

TDataDirectory *TDataSession::OpenDirectory(const std::string &databaseName, const std::string &directory)
{
    // Both stay empty for "MEMORY", so every in-memory open meets the same entry below.
    std::string path, universal;
    if (!IsMemoryName(databaseName)) {
        const std::string given = TrimBlanks(directory);
        path = given.empty() ? sessionDirectory_ : WithSeparator(given);
        // Two spellings of one directory (a symbolic link, "..", a relative
        // path) reach one directory object through its canonical name.
        std::string canonical;
        // A path that cannot be resolved is its own key and matches only by its spelling.
        universal = os::CanonicalPath(path, canonical) ? WithSeparator(canonical) : path;
    }
    for (const auto &d : directories_) {
        // Canonical paths are exact on this platform: two directories whose
        // names differ only in letter case are two directories.
        if (TrimBlanks(d->UniversalPath()) == TrimBlanks(universal)) {
            // The entry keeps the database name and path of its first opener; a later caller's are
            // dropped.
            ++d->userCount_;
            return d.get();
        }
    }
    auto d = std::make_unique<TDataDirectory>(*this, TrimBlanks(databaseName), path, universal);
    d->userCount_ = 1;
    directories_.push_back(std::move(d));
    return directories_.back().get();
}

int32_t TDataSession::ReleaseDirectory(const TDataDirectory *directory)
{
    auto it =
        std::find_if(directories_.begin(), directories_.end(), [&](const auto &d) { return d.get() == directory; });
    // The pointer is only compared, not followed, so null or an unknown address is refused.
    if (it == directories_.end() || (*it)->userCount_ <= 0)
        return -int32_t(err::AccessDenied);
    // Erasing destroys the directory with its tables, so the caller's pointer is dead after the
    // last release.
    if (--(*it)->userCount_ == 0)
        directories_.erase(it);
    return 0;
}

} // namespace tabula
