/*
 * Connects database components to engine directories and takes them down again in a fixed order.
 * Connect resolves the session, settles on a name and path, and keeps the directory that the
 * session's engine opens; Disconnect closes the datasets first and then hands the directory back
 * to that same session. Name, directory, sharing and session can change only while disconnected.
 * The session counts the references, and this code only resets the count on disconnect.
 */
#include "dataset/TabulaDatabase.h"

#include <algorithm>
#include <cctype>

#include "dataset/DatasetConsts.h"
#include "dataset/TabulaDBDataSet.h"
#include "dataset/TabulaSession.h"
#include "engine/DataSession.h"
#include "errors/EngineError.h"
#include "dataaccess/DatabaseError.h"
#include "dataaccess/FieldDefs.h"

namespace tabula {

using platform::DatabaseError;
using platform::DatabaseErrorFmt;
using platform::SameName;

namespace {

// Bytes from 0x80 up pass, so a name may start with a non-ASCII letter, while a digit is refused.
bool MayBeginName(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }

} // namespace

TTabulaDatabase::TTabulaDatabase(const void *owner) : owner_(owner)
{
    std::lock_guard guard(Sessions().GlobalLock());
    Sessions().databases_.push_back(this);
}

TTabulaDatabase::TTabulaDatabase(TTabulaSession &session, const std::string &databaseName)
    : owner_(&session), databaseName_(databaseName), sessionName_(session.SessionName()), temporary_(true),
      tempSession_(&session)
{
    std::lock_guard guard(Sessions().GlobalLock());
    Sessions().databases_.push_back(this);
}

TTabulaDatabase::~TTabulaDatabase()
{
    try {
        Disconnect();
    } catch (...) {
    }
    // A dataset still holding a reference must not reach a freed component.
    for (TTabulaDBDataSet *ds : dataSets_)
        ds->DatabaseGone(this);
    std::lock_guard guard(Sessions().GlobalLock());
    auto &all = Sessions().databases_;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

TTabulaSession *TTabulaDatabase::Session() const
{
    if (temporary_)
        return tempSession_;
    return Sessions().FindSession(sessionName_);
}

bool TTabulaDatabase::IsPathName(const std::string &name) { return name.find_first_of("/\\:") != std::string::npos; }

void TTabulaDatabase::SetConnected(bool value)
{
    if (value)
        Connect();
    else
        Disconnect();
}

void TTabulaDatabase::CheckDisconnected() const
{
    if (Connected())
        DatabaseError(dmsg::DatabaseOpen);
}

// A clash raises unless both components share their handle. Without a session there is nothing to
// compare with, so a name set before its session exists is checked only in Connect.
void TTabulaDatabase::CheckDatabaseName(const std::string &name, TTabulaSession *session) const
{
    if (!session)
        return;
    for (TTabulaDatabase *db : session->Databases()) {
        if (db == this || !SameName(db->DatabaseName(), name))
            continue;
        // Components that share one directory object are meant to carry one name.
        if (handleShared_ && db->handleShared_)
            continue;
        DatabaseErrorFmt(dmsg::DatabaseNameExists, {name});
    }
}

void TTabulaDatabase::Connect()
{
    if (Connected())
        return;
    // Runs before the name check and while still disconnected, so the handler can still set the
    // name, directory or session.
    if (BeforeConnect)
        BeforeConnect(*this);
    if (databaseName_.empty() && !temporary_)
        DatabaseError(dmsg::DatabaseNameMissing);
    TTabulaSession &session = temporary_ ? *tempSession_ : Sessions().GetSession(sessionName_);
    if (!temporary_)
        CheckDatabaseName(databaseName_, &session);
    TSessionLock lock(session);

    // A temporary component named "C:\data" opens with an empty name and that path; a component
    // named "orders" opens with its own name and its Directory.
    std::string name = IsPathName(databaseName_) ? std::string() : databaseName_;
    std::string path = temporary_ && IsPathName(databaseName_) ? databaseName_ : directoryText_;
    if (handleShared_) {
        for (TTabulaDatabase *db : session.Databases()) {
            if (db != this && db->handleShared_ && db->Connected() && SameName(db->databaseName_, databaseName_)) {
                name = db->openName_;
                path = db->openPath_;
                break;
            }
        }
    }
    // A shared directory object is opened once more rather than borrowed, so
    // the first component to disconnect cannot free it under the others.
    directory_ = session.Handle()->OpenDirectory(name, path);
    // Stored as resolved, so a later sharer can copy the pair from any connected sharer, even
    // after the first one has disconnected.
    openName_ = name;
    openPath_ = path;
    connectedSession_ = &session;
}

void TTabulaDatabase::Disconnect()
{
    if (!Connected())
        return;
    // While this is set, CloseDatabase only lowers the count, so a dataset closing below cannot
    // disconnect or free this component a second time.
    disconnecting_ = true;
    try {
        for (size_t i = dataSets_.size(); i-- > 0;) {
            // Closing one dataset may take others off the list, so the index is checked again
            // before use.
            if (i < dataSets_.size())
                dataSets_[i]->Close();
        }
    } catch (...) {
        disconnecting_ = false;
        throw;
    }
    disconnecting_ = false;
    TTabulaSession &session = *connectedSession_;
    TSessionLock lock(session);
    // The fields are cleared before the release, so the component counts as disconnected even when
    // the release raises. The zeroed count makes a late CloseDatabase return at once.
    TDataDirectory *directory = directory_;
    directory_ = nullptr;
    connectedSession_ = nullptr;
    refCount_ = 0;
    if (session.Handle()) {
        const int32_t result = session.Handle()->ReleaseDirectory(directory);
        if (result < 0)
            RaiseEngineError(uint16_t(-result));
    }
}

void TTabulaDatabase::CloseDataSets()
{
    for (size_t i = dataSets_.size(); i-- > 0;) {
        if (i < dataSets_.size())
            dataSets_[i]->Close();
    }
}

void TTabulaDatabase::SetDatabaseName(const std::string &value)
{
    CheckDisconnected();
    // An empty name passes here and is refused in Connect; "2nd" and "C:\data" are refused at
    // once.
    if (!temporary_ && !value.empty()) {
        if (IsPathName(value) || !MayBeginName(static_cast<unsigned char>(value[0])))
            DatabaseErrorFmt(dmsg::DatabaseNameInvalid, {value});
        CheckDatabaseName(value, Session());
    }
    databaseName_ = value;
}

void TTabulaDatabase::SetDirectory(const std::string &value)
{
    CheckDisconnected();
    directoryText_ = value;
}

void TTabulaDatabase::SetHandleShared(bool value)
{
    CheckDisconnected();
    handleShared_ = value;
}

void TTabulaDatabase::SetSessionName(const std::string &value)
{
    CheckDisconnected();
    sessionName_ = value;
}

void TTabulaDatabase::SetKeepConnection(bool value)
{
    keepConnection_ = value;
    // A component opened directly, with no dataset reference, has a count of zero and so is
    // released here too.
    if (value || refCount_ > 0 || !Connected())
        return;
    if (temporary_)
        tempSession_->FreeTemporary(this); // this object is gone after the call
    else
        Disconnect();
}

void TTabulaDatabase::AddDataSet(TTabulaDBDataSet *dataSet)
{
    if (std::find(dataSets_.begin(), dataSets_.end(), dataSet) == dataSets_.end())
        dataSets_.push_back(dataSet);
}

void TTabulaDatabase::RemoveDataSet(TTabulaDBDataSet *dataSet)
{
    dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), dataSet), dataSets_.end());
}

} // namespace tabula
