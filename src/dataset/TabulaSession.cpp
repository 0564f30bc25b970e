/*
 * Holds the process-wide registry of sessions and database components, and the sessions that use
 * engine objects and hand out databases. A request enters through OpenDatabase, which locks and if
 * needed activates the session, finds a component or makes a temporary one, connects it and counts
 * the reference; CloseDatabase gives the reference back. Settings live in the session and are
 * copied to the engine on activation and on later changes. Sessions take one recursive global
 * lock, so nested calls on one thread work while other threads wait.
 */
#include "dataset/TabulaSession.h"

#include <algorithm>

#include "dataset/DatasetConsts.h"
#include "dataset/TabulaDBDataSet.h"
#include "dataset/TabulaDatabase.h"
#include "engine/DataSession.h"
#include "dataaccess/DatabaseError.h"
#include "dataaccess/FieldDefs.h"

namespace tabula {

using platform::DatabaseError;
using platform::DatabaseErrorFmt;
using platform::SameName;

// ---------------------------------------------------------------- session list

TTabulaSessionList &Sessions()
{
    static TTabulaSessionList list;
    return list;
}

TTabulaSessionList::TTabulaSessionList()
{
    // Built here rather than through the public constructor, which would
    // reach for this very list while it is being made.
    default_.reset(new TTabulaSession(TTabulaSession::TDefaultTag{}));
    default_->sessionName_ = "Default";
    sessions_.insert(sessions_.begin(), default_.get());
}

TTabulaSessionList::~TTabulaSessionList()
{
    try {
        default_->Deactivate();
    } catch (...) {
    }
    default_.reset();
    engineDefault_.reset();
}

TDataSession &TTabulaSessionList::EngineDefault()
{
    // Made at first use and kept until the list is destroyed, so the default session gets the same
    // object back when it is activated again.
    std::lock_guard guard(lock_);
    if (!engineDefault_)
        engineDefault_ = std::make_unique<TDataSession>();
    return *engineDefault_;
}

void TTabulaSessionList::Add(TTabulaSession *session)
{
    std::lock_guard guard(lock_);
    sessions_.push_back(session);
}

void TTabulaSessionList::Remove(TTabulaSession *session)
{
    std::lock_guard guard(lock_);
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
}

TTabulaSession *TTabulaSessionList::FindSession(const std::string &name) const
{
    std::lock_guard guard(lock_);
    // An empty name means the default session, so components that set no SessionName belong to it.
    if (name.empty())
        return default_.get();
    for (TTabulaSession *s : sessions_)
        if (SameName(s->SessionName(), name))
            return s;
    return nullptr;
}

TTabulaSession &TTabulaSessionList::GetSession(const std::string &name) const
{
    TTabulaSession *s = FindSession(name);
    if (!s)
        DatabaseErrorFmt(dmsg::SessionNameInvalid, {name});
    return *s;
}

std::vector<TTabulaSession *> TTabulaSessionList::List() const
{
    std::lock_guard guard(lock_);
    return sessions_;
}

size_t TTabulaSessionList::Count() const
{
    std::lock_guard guard(lock_);
    return sessions_.size();
}

void TTabulaSessionList::SetPasswordDialog(TPasswordDialog dialog)
{
    std::lock_guard guard(lock_);
    passwordDialog_ = std::move(dialog);
}

TTabulaSessionList::TPasswordDialog TTabulaSessionList::PasswordDialog() const
{
    std::lock_guard guard(lock_);
    return passwordDialog_;
}

std::vector<TTabulaDatabase *> TTabulaSessionList::AllDatabases() const
{
    std::lock_guard guard(lock_);
    return databases_;
}

int TTabulaSessionList::TakeSessionNumber()
{
    std::lock_guard guard(lock_);
    // The lowest free number is taken first: with 0 and 2 in use this gives 1, with 0 to 2 in use
    // it gives 3.
    for (size_t i = 0; i < numbers_.size(); ++i) {
        if (!numbers_[i]) {
            numbers_[i] = true;
            return int(i);
        }
    }
    numbers_.push_back(true);
    return int(numbers_.size() - 1);
}

void TTabulaSessionList::ReturnSessionNumber(int n)
{
    std::lock_guard guard(lock_);
    if (n >= 0 && size_t(n) < numbers_.size())
        numbers_[size_t(n)] = false;
}

// ---------------------------------------------------------------- session

TTabulaSession::TTabulaSession(const void *owner, std::string name)
    : owner_(owner), name_(std::move(name)), languageId_(UserDefaultLanguageID())
{
    TTabulaSessionList &list = Sessions();
    std::lock_guard guard(list.GlobalLock());
    // An owner whose session names itself automatically may have no second session. The check
    // comes before Add, so a refused session is never listed.
    if (owner_) {
        for (TTabulaSession *s : list.sessions_)
            if (s->owner_ == owner_ && s->autoSessionName_)
                DatabaseError(dmsg::AutoSessionExists);
    }
    list.Add(this);
}

TTabulaSession::TTabulaSession(TDefaultTag)
    : owner_(nullptr), name_("Session"), isDefault_(true), languageId_(UserDefaultLanguageID())
{}

TTabulaSession::~TTabulaSession()
{
    try {
        // Runs before Remove, because named database components find their session through the
        // list; once it was removed, Databases() would miss them and they would stay connected.
        Deactivate();
    } catch (...) {
    }
    if (sessionNumber_ >= 0)
        Sessions().ReturnSessionNumber(sessionNumber_);
    if (!isDefault_)
        Sessions().Remove(this);
}

bool TTabulaSession::IsDefault() const { return isDefault_; }

void TTabulaSession::SetActive(bool value)
{
    if (value)
        Activate();
    else
        Deactivate();
}

void TTabulaSession::Activate()
{
    std::lock_guard guard(Sessions().GlobalLock());
    if (Active())
        return;
    // The session is still inactive here, so the handler can set the session name before it is
    // checked.
    if (OnStartup)
        OnStartup(*this);
    if (sessionName_.empty())
        DatabaseError(dmsg::SessionNameMissing);
    if (!IsDefault())
        Sessions().DefaultSession().Activate();
    if (IsDefault()) {
        engine_ = &Sessions().EngineDefault();
    } else {
        ownEngine_ = std::make_unique<TDataSession>();
        engine_ = ownEngine_.get();
    }
    try {
        ApplySettings();
    } catch (...) {
        Deactivate();
        throw;
    }
}

void TTabulaSession::Deactivate()
{
    std::lock_guard guard(Sessions().GlobalLock());
    while (!temporaries_.empty()) {
        // Taken out of the vector before it is destroyed, since its datasets close during the
        // destruction and may reach this session again.
        std::unique_ptr<TTabulaDatabase> db = std::move(temporaries_.back());
        temporaries_.pop_back();
        db.reset(); // disconnects, closing its datasets
    }
    // Must finish while engine_ is set, because Disconnect returns the directory through it. These
    // components are only disconnected, not freed.
    for (TTabulaDatabase *db : Databases())
        db->Disconnect();
    engine_ = nullptr;
    ownEngine_.reset();
}

void TTabulaSession::ApplySettings()
{
    engine_->SetPrivateDirectory(privateDir_);
    engine_->SetStrictChangeDetection(strictChangeDetection_);
    engine_->SetForceBufferFlush(forceBufferFlush_);
    engine_->SetLockRetryCount(lockRetryCount_);
    engine_->SetLockWaitTime(lockWaitTime_);
    engine_->SetLanguageID(languageId_);
    engine_->SetSortID(sortId_);
    engine_->SetNoLanguageCodePage(noLanguageCodePage_);
}

// The setters store their value first and then call this. Without an engine only the stored value
// changes, and ApplySettings hands it over at the next activation.
template <class F>
void TTabulaSession::Apply(F &&f)
{
    std::lock_guard guard(Sessions().GlobalLock());
    if (engine_)
        f(*engine_);
}

void TTabulaSession::SetSessionName(const std::string &value)
{
    std::lock_guard guard(Sessions().GlobalLock());
    if (autoSessionName_)
        DatabaseError(dmsg::AutoSessionActive);
    if (Active())
        DatabaseError(dmsg::SessionActive);
    // FindSession would take an empty name for the default session, so clearing the name is let
    // through here and refused only by Activate.
    TTabulaSession *other = value.empty() ? nullptr : Sessions().FindSession(value);
    if (other && other != this)
        DatabaseErrorFmt(dmsg::SessionNameExists, {value});
    sessionName_ = value;
}

void TTabulaSession::SetAutoSessionName(bool value)
{
    std::lock_guard guard(Sessions().GlobalLock());
    if (value == autoSessionName_)
        return;
    if (Active())
        DatabaseError(dmsg::SessionActive);
    if (!value) {
        autoSessionName_ = false;
        Sessions().ReturnSessionNumber(sessionNumber_);
        sessionNumber_ = -1;
        return;
    }
    if (owner_) {
        for (TTabulaSession *s : Sessions().sessions_)
            if (s != this && s->owner_ == owner_)
                DatabaseError(dmsg::AutoSessionExclusive);
    }
    // Taken after the checks, so a refusal uses up no number. With name_ "Session" and number 0
    // the session name becomes "Session_1".
    sessionNumber_ = Sessions().TakeSessionNumber();
    sessionName_ = name_ + "_" + std::to_string(sessionNumber_ + 1);
    autoSessionName_ = true;
    if (!owner_)
        return;
    for (TTabulaDatabase *db : Sessions().databases_)
        if (db->Owner() == owner_ && !db->Temporary())
            db->SetSessionName(sessionName_);
    for (TTabulaDBDataSet *ds : Sessions().dataSets_)
        if (ds->Owner() == owner_)
            ds->SetSessionName(sessionName_);
}

void TTabulaSession::SetForceBufferFlush(bool value)
{
    forceBufferFlush_ = value;
    Apply([&](TDataSession &e) { e.SetForceBufferFlush(value); });
}

void TTabulaSession::SetLockRetryCount(uint8_t value)
{
    lockRetryCount_ = value;
    Apply([&](TDataSession &e) { e.SetLockRetryCount(value); });
}

void TTabulaSession::SetLockWaitTime(uint16_t value)
{
    lockWaitTime_ = value;
    Apply([&](TDataSession &e) { e.SetLockWaitTime(value); });
}

void TTabulaSession::SetPrivateDir(const std::string &value)
{
    privateDir_ = value;
    Apply([&](TDataSession &e) { e.SetPrivateDirectory(value); });
}

void TTabulaSession::SetStrictChangeDetection(bool value)
{
    strictChangeDetection_ = value;
    Apply([&](TDataSession &e) { e.SetStrictChangeDetection(value); });
}

void TTabulaSession::SetLanguageID(uint16_t value)
{
    languageId_ = value;
    Apply([&](TDataSession &e) { e.SetLanguageID(value); });
}

void TTabulaSession::SetSortID(uint16_t value)
{
    sortId_ = value;
    Apply([&](TDataSession &e) { e.SetSortID(value); });
}

void TTabulaSession::SetNoLanguageCodePage(uint16_t value)
{
    noLanguageCodePage_ = value;
    Apply([&](TDataSession &e) { e.SetNoLanguageCodePage(value); });
}

void TTabulaSession::AddPassword(const std::string &password)
{
    // The lock activates the session, so engine_ is set below. The session keeps no copy of the
    // passwords: a session with its own engine loses them on Deactivate.
    TSessionLock lock(*this);
    engine_->AddPassword(password);
}

void TTabulaSession::RemovePassword(const std::string &password)
{
    TSessionLock lock(*this);
    engine_->RemovePassword(password);
}

void TTabulaSession::RemoveAllPasswords()
{
    TSessionLock lock(*this);
    engine_->ClearPasswords();
}

std::vector<std::string> TTabulaSession::Passwords()
{
    TSessionLock lock(*this);
    return engine_->Passwords();
}

void TTabulaSession::Lock()
{
    std::recursive_mutex &m = Sessions().GlobalLock();
    m.lock();
    // Only the outermost lock activates. Unlock does not deactivate, so the session stays active
    // afterwards.
    if (lockCount_++ == 0 && !Active()) {
        try {
            Activate();
        } catch (...) {
            // Undone in full, because a caller that gets the exception has no lock to give back.
            --lockCount_;
            m.unlock();
            throw;
        }
    }
}

void TTabulaSession::Unlock()
{
    // Unlocking a mutex that is not held is undefined behaviour, so a call beyond the count does
    // nothing.
    if (lockCount_ <= 0)
        return;
    --lockCount_;
    Sessions().GlobalLock().unlock();
}

std::vector<TTabulaDatabase *> TTabulaSession::Databases() const
{
    std::lock_guard guard(Sessions().GlobalLock());
    std::vector<TTabulaDatabase *> out;
    // Membership is worked out afresh by asking each component for its session. The result is a
    // copy, so callers can walk it while components leave the global list.
    for (TTabulaDatabase *db : Sessions().databases_)
        if (db->Session() == this)
            out.push_back(db);
    return out;
}

TTabulaDatabase *TTabulaSession::FindDatabase(const std::string &databaseName) const
{
    for (TTabulaDatabase *db : Databases())
        if (SameName(db->DatabaseName(), databaseName))
            return db;
    return nullptr;
}

TTabulaDatabase *TTabulaSession::OpenDatabase(const std::string &databaseName, const void *owner)
{
    TSessionLock lock(*this);
    TTabulaDatabase *found = nullptr;
    for (TTabulaDatabase *db : Databases()) {
        if (!SameName(db->DatabaseName(), databaseName))
            continue;
        // The owner's own component wins over an earlier one of the same name, which serves only
        // as the fallback.
        if (db->Owner() == owner) {
            found = db;
            break;
        }
        if (!found)
            found = db;
    }
    if (!found) {
        // The temporary component carries the requested name, so a second request for the same
        // path finds it above and shares it.
        temporaries_.push_back(std::unique_ptr<TTabulaDatabase>(new TTabulaDatabase(*this, databaseName)));
        found = temporaries_.back().get();
        found->keepConnection_ = keepConnections_;
        try {
            found->Connect();
        } catch (...) {
            temporaries_.pop_back();
            throw;
        }
    } else {
        found->Connect();
    }
    // Counted only after Connect succeeded, so a failed open owes no CloseDatabase.
    ++found->refCount_;
    return found;
}

void TTabulaSession::CloseDatabase(TTabulaDatabase *database)
{
    TSessionLock lock(*this);
    if (!database || database->refCount_ <= 0)
        return;
    // The count drops in any case. From 2 to 1 the component stays connected; from 1 to 0 it is
    // released, unless connections are kept or Disconnect is already running.
    if (--database->refCount_ > 0 || database->keepConnection_ || database->disconnecting_)
        return;
    if (database->Temporary())
        FreeTemporary(database);
    else
        database->Disconnect();
}

void TTabulaSession::FreeTemporary(TTabulaDatabase *database)
{
    // A component that is not in the vector is ignored. The entry is erased first and the
    // component destroyed at the end of the function, so code that runs while its datasets close
    // sees a consistent vector. The caller's pointer is dead afterwards.
    auto it =
        std::find_if(temporaries_.begin(), temporaries_.end(), [&](const auto &p) { return p.get() == database; });
    if (it == temporaries_.end())
        return;
    std::unique_ptr<TTabulaDatabase> doomed = std::move(*it);
    temporaries_.erase(it);
}

bool TTabulaSession::PasswordRequest()
{
    if (OnPassword) {
        // A handler that leaves the flag alone means giving up. The shared dialog is asked only
        // when there is no handler.
        bool continueTrying = false;
        OnPassword(*this, continueTrying);
        return continueTrying;
    }
    if (auto dialog = Sessions().PasswordDialog())
        return dialog(*this);
    return false;
}

} // namespace tabula
