#pragma once
// Session components and the process-wide session list.
//
// A session component wraps one engine session: it keeps the settings while
// inactive and copies them into the engine session when it becomes active
// (and at once for every change while active). The list always holds the
// default session "Default", which uses the engine's own default session;
// every other session gets an engine session of its own.
//
// Database and table components find their session by name through the
// list; an empty name means the default session. One process-wide recursive
// lock guards the list, activation, deactivation and every database
// operation, so sessions may be used from several threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tabula {

class TDataSession;
class TTabulaDatabase;
class TTabulaDBDataSet;

class TTabulaSession {
public:
    // continueTrying: whether the table should be tried again (a password
    // was added to the session).
    using TPasswordEvent = std::function<void(TTabulaSession &sender, bool &continueTrying)>;
    using TNotifyEvent = std::function<void(TTabulaSession &sender)>;

    // owner: the form or module the component belongs to (for automatic
    // names); name: the component's own name.
    explicit TTabulaSession(const void *owner = nullptr, std::string name = {});
    ~TTabulaSession();
    TTabulaSession(const TTabulaSession &) = delete;
    TTabulaSession &operator=(const TTabulaSession &) = delete;

    const void *Owner() const { return owner_; }
    const std::string &Name() const { return name_; }

    std::string EngineVersion() const { return "2.04"; }
    void SetEngineVersion(const std::string &) {}

    bool Active() const { return engine_ != nullptr; }
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }

    bool AutoSessionName() const { return autoSessionName_; }
    void SetAutoSessionName(bool value);
    const std::string &SessionName() const { return sessionName_; }
    void SetSessionName(const std::string &value);

    bool ForceBufferFlush() const { return forceBufferFlush_; }
    void SetForceBufferFlush(bool value);
    bool KeepConnections() const { return keepConnections_; }
    void SetKeepConnections(bool value) { keepConnections_ = value; }
    uint8_t LockRetryCount() const { return lockRetryCount_; }
    void SetLockRetryCount(uint8_t value);
    uint16_t LockWaitTime() const { return lockWaitTime_; }
    void SetLockWaitTime(uint16_t value);
    const std::string &PrivateDir() const { return privateDir_; }
    void SetPrivateDir(const std::string &value);
    bool StrictChangeDetection() const { return strictChangeDetection_; }
    void SetStrictChangeDetection(bool value);
    uint16_t LanguageID() const { return languageId_; }
    void SetLanguageID(uint16_t value);
    uint16_t SortID() const { return sortId_; }
    void SetSortID(uint16_t value);
    // The single-byte code page of the text in tables without a language
    // (LanguageID 0): locate and filter comparisons that ignore letter case
    // upper-case by it. 1252 by default; the dictionary's words are 1251.
    uint16_t NoLanguageCodePage() const { return noLanguageCodePage_; }
    void SetNoLanguageCodePage(uint16_t value);

    TPasswordEvent OnPassword;
    TNotifyEvent OnStartup;

    // The table passwords the session knows (the session is activated).
    void AddPassword(const std::string &password);
    void RemovePassword(const std::string &password);
    void RemoveAllPasswords();
    std::vector<std::string> Passwords();

    // Nested; the first lock enters the process-wide lock and activates the
    // session, the last unlock leaves the lock.
    void Lock();
    void Unlock();

    // The database components of this session, temporary ones included.
    std::vector<TTabulaDatabase *> Databases() const;
    TTabulaDatabase *FindDatabase(const std::string &databaseName) const;
    // The component named databaseName (one with this owner first), or a new
    // temporary one for it; connected, its reference count raised.
    TTabulaDatabase *OpenDatabase(const std::string &databaseName, const void *owner = nullptr);
    // Lowers the reference count; at zero, unless it keeps its connection, a
    // temporary component is freed and any other disconnected.
    void CloseDatabase(TTabulaDatabase *database);

    // The engine's password callback: true when the table should be tried
    // again.
    bool PasswordRequest();

    // The engine session while active, else null.
    TDataSession *Handle() const { return engine_; }
    bool IsDefault() const;

private:
    friend class TTabulaDatabase;
    friend class TTabulaSessionList;

    struct TDefaultTag {};
    explicit TTabulaSession(TDefaultTag);

    void Activate();
    void Deactivate();
    void ApplySettings();
    // Runs f on the engine session under the lock when active.
    template <class F>
    void Apply(F &&f);
    void FreeTemporary(TTabulaDatabase *database);

    const void *owner_;
    std::string name_;
    bool isDefault_ = false;
    std::string sessionName_;
    bool autoSessionName_ = false;
    int sessionNumber_ = -1;
    bool forceBufferFlush_ = false;
    bool keepConnections_ = true;
    uint8_t lockRetryCount_ = 15;
    uint16_t lockWaitTime_ = 100;
    std::string privateDir_;
    bool strictChangeDetection_ = false;
    uint16_t languageId_;
    uint16_t sortId_ = 0;
    uint16_t noLanguageCodePage_ = 1252;
    int lockCount_ = 0;
    TDataSession *engine_ = nullptr;          // the engine session while active
    std::unique_ptr<TDataSession> ownEngine_; // for a session other than the default
    std::vector<std::unique_ptr<TTabulaDatabase>> temporaries_;
};

// Holds the session's lock for a scope, released on every path out of an
// operation.
class TSessionLock {
public:
    explicit TSessionLock(TTabulaSession &session) : session_(session) { session_.Lock(); }
    ~TSessionLock() { session_.Unlock(); }
    TSessionLock(const TSessionLock &) = delete;
    TSessionLock &operator=(const TSessionLock &) = delete;

private:
    TTabulaSession &session_;
};

// The process-wide list of session components.
class TTabulaSessionList {
public:
    // Shows the password dialog for a session without OnPassword; true when
    // it was closed with "&OK". The program registers its dialog at start-up;
    // the command-line tool registers none and adds the password it was given.
    using TPasswordDialog = std::function<bool(TTabulaSession &session)>;

    TTabulaSessionList(const TTabulaSessionList &) = delete;
    TTabulaSessionList &operator=(const TTabulaSessionList &) = delete;

    TTabulaSession &DefaultSession() { return *default_; }
    // Empty name: the default session; otherwise compared without regard to
    // letter case. None: null.
    TTabulaSession *FindSession(const std::string &name) const;
    // As FindSession; a missing name raises "Session name %s is not valid.".
    TTabulaSession &GetSession(const std::string &name) const;
    std::vector<TTabulaSession *> List() const;
    size_t Count() const;

    void SetPasswordDialog(TPasswordDialog dialog);
    TPasswordDialog PasswordDialog() const;

    std::recursive_mutex &GlobalLock() const { return lock_; }

    // Every database and dataset component of the process, for the owner-wide
    // renaming of an automatic session name.
    std::vector<TTabulaDatabase *> AllDatabases() const;

private:
    friend TTabulaSessionList &Sessions();
    friend class TTabulaSession;
    friend class TTabulaDatabase;
    friend class TTabulaDBDataSet;

    TTabulaSessionList();
    ~TTabulaSessionList();

    void Add(TTabulaSession *session);
    void Remove(TTabulaSession *session);
    int TakeSessionNumber();
    void ReturnSessionNumber(int n);
    TDataSession &EngineDefault();

    mutable std::recursive_mutex lock_;
    std::vector<TTabulaSession *> sessions_;
    std::vector<bool> numbers_;
    std::vector<TTabulaDatabase *> databases_;
    std::vector<TTabulaDBDataSet *> dataSets_;
    TPasswordDialog passwordDialog_;
    std::unique_ptr<TDataSession> engineDefault_;
    std::unique_ptr<TTabulaSession> default_;
};

TTabulaSessionList &Sessions();

} // namespace tabula
